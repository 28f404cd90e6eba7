#pragma once

#include <filesystem>
#include <string>

#include <rapidjson/document.h>

namespace kovani::test
{
// A real 16-bit mono WAV file with a short sine.
void writeWav(const std::filesystem::path& file, int frames = 64);

// A real 2 x 2 PNG picture.
void writePng(const std::filesystem::path& file);

// A sound project whose "audioFiles" is the given JSON array text.
void writeSoundProject(const std::filesystem::path& file, const std::string& audioFilesJson);

rapidjson::Document parse(const std::string& json);

// A well-formed draft folder below applicationData/drafts; returns its kit file.
std::filesystem::path makeDraft(const std::filesystem::path& applicationData, const std::string& id,
                                const std::string& kitJson = R"({"name": "Untitled Kit", "instruments": []})");
} // namespace kovani::test
