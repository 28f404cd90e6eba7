/*
 * Postpones work by way of an eventfd that is ready at once but numbered high, and builds on that
 * a holder for objects to be released late.
 */
#include "platform/gui/LateMessage.h"

#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace kovani::platform
{
namespace
{
// A descriptor numbered above every one the process has opened so far: the loop
// calls the handlers of a round in the order of their descriptors.
int highDescriptor()
{
    // The starting count of 1 makes the descriptor readable from the outset, so no write is needed
    // to trigger it.
    const int event = ::eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);
    if (event < 0)
        return -1;
    rlimit limit{};
    const int floor =
        ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur / 2, 4096)) : 0;
    // Takes the lowest free number from floor up: with a limit of 1024 that is 512 or above. On
    // failure the original descriptor serves.
    const int high = floor > event ? ::fcntl(event, F_DUPFD_CLOEXEC, floor) : -1;
    if (high < 0)
        return event;
    ::close(event);
    return high;
}
} // namespace

void callAfterPendingEvents(std::function<void()> function)
{
    const int descriptor = highDescriptor();
    if (descriptor < 0)
    {
        juce::MessageManager::callAsync(std::move(function));
        return;
    }
    auto pending = std::make_shared<std::function<void()>>(std::move(function));
    juce::LinuxEventLoop::registerFdCallback(descriptor,
                                             [pending](int fd)
                                             {
                                                 // Unregistered and closed before the work runs, so
                                                 // the callback fires only once.
                                                 juce::LinuxEventLoop::unregisterFdCallback(fd);
                                                 ::close(fd);
                                                 if (auto work = std::exchange(*pending, nullptr))
                                                     work();
                                             });
}

LateDeletions::~LateDeletions()
{
    deleteAll();
}

void LateDeletions::add(std::shared_ptr<void> object)
{
    // Drops the slots whose late call has already run.
    std::erase_if(waiting, [](const auto& slot) { return *slot == nullptr; });
    auto slot = std::make_shared<std::shared_ptr<void>>(std::move(object));
    waiting.push_back(slot);
    // Only waiting owns the slot; if the holder has gone or was emptied, the weak pointer finds
    // nothing and the call does nothing.
    callAfterPendingEvents(
        [weak = std::weak_ptr(slot)]
        {
            if (auto held = weak.lock())
                held->reset();
        });
}

void LateDeletions::deleteAll()
{
    // A deleted object may add another: taken out first.
    while (!waiting.empty())
    {
        auto slots = std::exchange(waiting, {});
        for (auto& slot : slots)
            slot->reset();
    }
}
} // namespace kovani::platform
