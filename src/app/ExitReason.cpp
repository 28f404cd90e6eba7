/*
 * Logs the sentence as an error and prints it to stderr, flushed at once.
 */
#include "app/ExitReason.h"

#include <cstdio>

#include "log/Log.h"

void sayWhyStudioEnds(const std::string& sentence)
{
    logLine(LogLevel::error, "{}", loggedText(sentence));
    std::fprintf(stderr, "%s\n", sentence.c_str());
    std::fflush(stderr);
}
