#pragma once

#include "common/CancellationToken.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace kovani::pluginhost
{
// The clean-up of what killed captures left that a capture runs before it starts, on a
// job of the main window as the clean-up of an opened kit runs: a folder with many
// leftovers, or on a slow share, keeps the window painting, and a cancel stops it before
// its next entry. Belongs to the message thread.
class CaptureLeftoverJob
{
public:
    using Job = std::function<void(studio::CancellationToken)>;
    // Removes what is left, asking keepGoing before each entry.
    using Clear = std::function<void(const std::function<bool()>& keepGoing)>;

    CaptureLeftoverJob();
    ~CaptureLeftoverJob();
    CaptureLeftoverJob(const CaptureLeftoverJob&) = delete;
    CaptureLeftoverJob& operator=(const CaptureLeftoverJob&) = delete;

    // Starts a job on the main window's runner; without one the clean-up runs in place.
    std::function<studio::CancellationToken(Job)> startJob;
    // Called on the job before each entry: tests hold the clean-up there.
    std::function<void(const studio::CancellationToken&)> beforeStep;

    // Runs clear, then done on the message thread with whether it went to its end. done
    // is dropped once this is gone or has started again; it runs before start returns
    // when the clean-up ran in place.
    void start(Clear clear, std::function<void(bool finished)> done);
    void cancel() { token.cancel(); }
    bool isRunning() const { return running; }

private:
    studio::CancellationToken token;
    std::shared_ptr<std::uint64_t> generation;
    bool running = false;
};
} // namespace kovani::pluginhost
