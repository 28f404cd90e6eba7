#pragma once

#include <memory>

// True when the weak pointer refers to what the shared one owns (both empty counts as
// the same). Unlike comparing weak.lock() with it, this takes no reference: no atomic
// count changes, which matters in loops over every hit. The weak pointer keeps the
// control block alive, so no other object can be mistaken for the one it refers to.
template <typename T> bool sameOwner(const std::weak_ptr<T>& weak, const std::shared_ptr<T>& shared)
{
    return !weak.owner_before(shared) && !shared.owner_before(weak);
}
