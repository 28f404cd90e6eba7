#pragma once

namespace kovani::test
{
// Model tests run with a DISPLAY that no X server can have (CTest sets it): without
// one, the framework would try ":0.0". Gives a test process started without DISPLAY
// that name too.
void useNoDisplayUnlessSet();

// True when DISPLAY is that name: the process runs as a model test.
bool runsWithNoDisplay();

// Whether the framework has started its X window system in this process: a test
// that made it do so reached for a display, whether or not one answered.
bool frameworkReachedForDisplay();
} // namespace kovani::test
