#pragma once

#include <rapidjson/document.h>

namespace kitdocument
{
// The shape of a sound project's "audioFiles": 0 empty, 1 long-WAV (strings),
// 2 individual-WAV (arrays of strings). Throws std::invalid_argument otherwise.
int classifyAudioFiles(const rapidjson::Value& audioFiles);
} // namespace kitdocument
