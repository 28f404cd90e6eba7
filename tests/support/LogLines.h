#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kovani::test
{
// True when a line of the in-memory log history contains the text.
bool logContains(const std::string& text);

// Every line logged while it lives, from any thread: the history keeps only the last
// hundred, too few for a clean-up of many entries.
class LogRecorder
{
public:
    LogRecorder();
    ~LogRecorder();
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    std::vector<std::string> lines() const;
    // The lines that contain the text.
    std::vector<std::string> linesWith(const std::string& text) const;

    class Sink;

private:
    std::shared_ptr<Sink> sink;
};
} // namespace kovani::test
