#pragma once

#include <filesystem>

// Recognises file kinds by their first bytes, whatever their names say.
namespace kitdocument
{
// PNG, JPEG or GIF.
bool hasPictureSignature(const std::filesystem::path& file);

// WAV (RIFF, RF64 or BW64), AIFF or AIFF-C, FLAC or Ogg, in a file already
// open, read from its start without moving its position.
bool hasAudioSignature(int openFile);
} // namespace kitdocument
