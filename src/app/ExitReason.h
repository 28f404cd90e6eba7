#pragma once

#include <string>

// Why the process ends before its window shows, or without the user closing it:
// one sentence, in the log and on the standard error stream, so a start that ends
// is never silent wherever its output goes.
void sayWhyStudioEnds(const std::string& sentence);
