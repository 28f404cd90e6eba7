// Nothing of its own: the target around it compiles the precompiled headers that
// the targets of its group reuse.
