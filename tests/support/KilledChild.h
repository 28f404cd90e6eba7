#pragma once

#include <functional>

namespace kovani::test
{
using Step = std::function<void()>;
using StepwiseWork = std::function<void(const Step& afterStep)>;

// What a child does once its work is done without reaching the step to be killed at.
enum class WhenStepsRunOut
{
    endNormally,
    beKilled, // as if killed at the end, before anything it made is published or undone
};

// Runs the work in a forked child process; true when the child was killed with SIGKILL
// (the work raising it itself), false when it ended normally. A child ending any other
// way (another signal, an exception, a nonzero exit) fails the test and gives false.
bool killedInChild(const std::function<void()>& work);

// Runs the work in a forked child that kills itself with SIGKILL, as from outside, at
// the work's step-th step (counted from 1, a step being a call of afterStep); a work of
// fewer steps ends as whenStepsRunOut says. True when the child was killed.
bool killedAtStep(int step, const StepwiseWork& work, WhenStepsRunOut whenStepsRunOut);

// From now on this process (a child's) is killed with SIGKILL as it starts to write to
// the file open as fd: the write never happens, whatever came just before it did. For
// a kill between two system calls that no step of the work's own lies between.
void killOnWriteTo(int fd);
} // namespace kovani::test
