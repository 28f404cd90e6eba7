/*
 * Lets tests search what was logged, either in the bounded history or through a recorder that
 * hangs its own sink on spdlog's default logger. The sink collects from construction to
 * destruction of the recorder, and readers get copies, so logging can go on while a test looks
 * through them.
 */
#include "support/LogLines.h"

#include <mutex>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "log/Log.h"

namespace kovani::test
{
bool logContains(const std::string& text)
{
    for (const auto& line : LogHistory::instance().snapshot())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// recorded() is called from outside spdlog and does not take the base class's lock, so the lines
// have a mutex of their own.
class LogRecorder::Sink : public spdlog::sinks::base_sink<std::mutex>
{
public:
    std::vector<std::string> recorded() const
    {
        std::lock_guard lock(recordedMutex);
        return lines;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        std::lock_guard lock(recordedMutex);
        // The payload is a view that lasts only for this call, hence the copy; it is the bare
        // message, without time or level.
        lines.emplace_back(message.payload.data(), message.payload.size());
    }
    void flush_() override {}

private:
    mutable std::mutex recordedMutex;
    std::vector<std::string> lines;
};

LogRecorder::LogRecorder() : sink(std::make_shared<Sink>())
{
    spdlog::default_logger()->sinks().push_back(sink);
}

LogRecorder::~LogRecorder()
{
    auto& sinks = spdlog::default_logger()->sinks();
    // Removal goes by pointer, so other recorders alive at the same time keep their sinks.
    std::erase(sinks, std::static_pointer_cast<spdlog::sinks::sink>(sink));
}

std::vector<std::string> LogRecorder::lines() const
{
    return sink->recorded();
}

std::vector<std::string> LogRecorder::linesWith(const std::string& text) const
{
    std::vector<std::string> found;
    for (auto& line : lines())
        if (line.find(text) != std::string::npos)
            found.push_back(std::move(line));
    return found;
}
} // namespace kovani::test
