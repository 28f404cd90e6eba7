// Importing audio files as a track of the sound.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "log/Log.h"
#include "common/Parallel.h"
#include "sound/AudioFileBounds.h"
#include "sound/CheckedAudioFile.h"
#include "sound/DrumImporter.h"
#include "sound/FiniteSamples.h"
#include "sound/NaturalOrder.h"
#include "sound/TrackAudioBuffer.h"
#include "sound/WavSampleReader.h"

namespace
{
std::string fullPath(const juce::URL& url)
{
    return url.getLocalFile().getFullPathName().toStdString();
}

// The text the first two sorted file names share up to their first differing number.
std::string deriveTrackName(const juce::Array<juce::URL>& files)
{
    if (files.size() < 2)
        return {};
    const auto first = splitDigitRuns(files[0].getLocalFile().getFileName().toRawUTF8());
    const auto second = splitDigitRuns(files[1].getLocalFile().getFileName().toRawUTF8());
    std::string trackName;
    const auto common = std::min(first.size(), second.size());
    for (std::size_t i = 0; i < common; ++i)
    {
        if (isDigitRun(first[i]) && isDigitRun(second[i]) && compareDigitRuns(first[i], second[i]) != 0)
            break;
        trackName += first[i];
    }
    return trackName;
}

// What the path names when that is no file a reader can open; empty for a regular file
// and for nothing at all, which each way in reports in its own words.
std::string notAFileProblem(const std::string& path)
{
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error == std::errc::too_many_symbolic_link_levels)
        return fmt::format("{} is a symbolic link that leads round in a loop, not an audio file.", path);
    if (error == std::errc::filename_too_long)
        return fmt::format("{} is a name too long for the file system to open.", path);
    if (error && status.type() != std::filesystem::file_type::not_found)
        return fmt::format("{} cannot be opened: {}.", path, error.message());
    return ::notAFileProblem(path, status.type());
}

// The file checked, with its first reader; throws the sentence of a file refused.
std::unique_ptr<CheckedAudioFile> openChecked(juce::AudioFormatManager& formats, const juce::URL& url)
{
    if (const auto problem = notAFileProblem(fullPath(url)); !problem.empty())
        throw std::runtime_error(problem);
    auto checked = std::make_unique<CheckedAudioFile>(formats, url.getLocalFile());
    if (!checked->problem.empty())
        throw std::runtime_error(checked->problem);
    if (checked->reader == nullptr)
    {
        // The framework says the same for a missing file and one it cannot decode.
        if (url.getLocalFile().existsAsFile())
            throw std::runtime_error(fmt::format("{} is not an audio file that Studio can read.", fullPath(url)));
        throw std::runtime_error(fmt::format("Can't find: {}", fullPath(url)));
    }
    return checked;
}

// Floating-point audio may hold NaN or infinity, which no take is to carry on.
void checkFinite(const juce::AudioFormatReader& reader, const juce::AudioBuffer<float>& audio, int position, int length,
                 const juce::File& file)
{
    if (!reader.usesFloatingPointData)
        return;
    if (const auto problem = nonFiniteSamplesProblem(audio, position, length, file); !problem.empty())
        throw std::runtime_error(problem);
}

// Reads the first length frames of the reader's file into audio from frame position
// on, through a view of its own so that readers on several threads never share one
// buffer object. A plain WAV of the buffer's channel count is read by direct, when
// there is one.
void readFrames(juce::AudioFormatReader& reader, const WavSampleReader* direct, juce::AudioBuffer<float>& audio,
                int position, int length, juce::int64 readerStart, const CheckedAudioFile& checked)
{
    if (length <= 0)
        return;
    // The caller has marked the buffer as written; taking the pointers writes nothing.
    const auto channels = const_cast<float* const*>(audio.getArrayOfReadPointers());
    if (direct != nullptr && direct->channels() == audio.getNumChannels())
    {
        std::vector<float*> starts(channels, channels + audio.getNumChannels());
        for (auto& start : starts)
            start += position;
        direct->read(starts.data(), readerStart, length);
    }
    else
    {
        juce::AudioBuffer<float> view(channels, audio.getNumChannels(), position, length);
        // A read that failed leaves integer samples unconverted, which are no floats.
        if (!reader.read(&view, 0, length, readerStart, true, true))
            checked.opened()->throwFailure();
    }
    checkFinite(reader, audio, position, length, juce::File(checked.opened()->getFullPathName()));
}

// What the readers read of a file changed meanwhile was not given to them: the file is refused.
void checkUnchanged(const CheckedAudioFile& checked)
{
    if (const auto problem = checked.changeProblem(); !problem.empty())
        throw std::runtime_error(problem);
}

// A long file is read in ranges on several threads: a plain WAV by one direct reader,
// shared by every core, anything else with a framework reader per range of 1 Mi frames,
// made from the file as checked once.
void readWholeFile(const CheckedAudioFile& checked, const juce::URL& url, juce::AudioFormatReader& reader,
                   juce::AudioBuffer<float>& audio, int length)
{
    auto direct = WavSampleReader::open(checked.opened(), reader);
    // Used only where it fills this buffer; otherwise every range needs a framework reader of its own.
    if (direct != nullptr && direct->channels() != audio.getNumChannels())
        direct.reset();
    const int cores = usableCoreCount();
    // A direct range is worth a thread from 128 Ki frames on.
    const int rangeFrames =
        direct != nullptr ? std::max(1 << 17, static_cast<int>((static_cast<std::int64_t>(length) + cores - 1) / cores))
        : checked.readsInOnePass() ? std::max(1, length)
                                   : 1 << 20;
    const auto ranges = static_cast<std::size_t>((static_cast<std::int64_t>(length) + rangeFrames - 1) / rangeFrames);
    audio.getArrayOfWritePointers(); // marks the buffer as written once, before the threads start
    runInParallel(ranges, cores,
                  [&](std::size_t range)
                  {
                      const int begin = static_cast<int>(range) * rangeFrames;
                      const int count = std::min(rangeFrames, length - begin);
                      if (range == 0 || direct != nullptr)
                      {
                          readFrames(reader, direct.get(), audio, begin, count, begin, checked);
                          return;
                      }
                      const auto own = checked.createAnotherReader();
                      if (own == nullptr)
                          checkUnchanged(checked);
                      if (own == nullptr)
                          throw std::runtime_error(
                              fmt::format("{} could not be opened again while it was read.", fullPath(url)));
                      readFrames(*own, nullptr, audio, begin, count, begin, checked);
                  });
    checkUnchanged(checked);
}

// The buffer a track is read into, as long as the sound's longest track. Only the
// frames past the file's are cleared: the reads write every other frame, and the
// reader itself zeroes what a short file cannot give.
std::shared_ptr<juce::AudioBuffer<float>> makeImportBuffer(int channels, int fileFrames, int longestTrack)
{
    auto audio = makeTrackAudioBuffer(channels, std::max(fileFrames, longestTrack));
    if (longestTrack > fileFrames)
        for (int ch = 0; ch < channels; ++ch)
            audio->clear(ch, fileFrames, longestTrack - fileFrames);
    return audio;
}

std::string rateText(double rate)
{
    return juce::String(rate, 0).toStdString();
}

constexpr const char* tooLongMessage = "file length too big";

// The frames of a track are counted in an int; what holds more is refused, the file named.
void checkIntLength(std::int64_t frames, const std::string& what)
{
    if (frames > INT_MAX)
        throw std::runtime_error(
            fmt::format("{}: {} {} frames; a track holds at most {}.", tooLongMessage, what, frames, INT_MAX));
}

// A header can claim gigabytes that the file does not hold: refused before a buffer is made.
void checkHeader(const CheckedAudioFile& checked)
{
    if (const auto problem = checked.boundsProblem(); !problem.empty())
        throw std::runtime_error(problem);
}

void checkTrackSize(std::int64_t frames, const juce::AudioFormatReader& first, const juce::URL& url)
{
    if (const auto problem = trackSizeProblem(frames, first.numChannels, url.getLocalFile()); !problem.empty())
        throw std::runtime_error(problem);
}
// Reading a file allocates what its header claims, which may be more than the machine
// has: the user learns which file, not the allocator's name for the failure.
template <typename Reading> void readNamingFilesOnBadAlloc(const juce::Array<juce::URL>& files, Reading&& reading)
{
    try
    {
        reading();
    }
    catch (const std::bad_alloc&)
    {
        throw std::runtime_error(
            files.size() > 1 ? fmt::format("There is not enough memory to read {} and the other {} files of its track.",
                                           fullPath(files[0]), files.size() - 1)
                             : fmt::format("There is not enough memory to read {}.", fullPath(files[0])));
    }
}

// An individual-WAV track: the files in natural order, one chop each, read at once.
void readIndividualFiles(Track& track, juce::Array<juce::URL>& files, int maxTrackLength)
{
    if (files.size() >= 2)
    {
        std::vector<juce::URL> sorted(files.begin(), files.end());
        std::sort(sorted.begin(), sorted.end(), naturalOrderLess);
        files.clearQuick();
        for (auto& url : sorted)
            files.add(url);
    }
    track.audioFiles = files;
    const auto derivedName = deriveTrackName(files);

    logLine(LogLevel::debug, "loading audio files:");
    std::vector<std::unique_ptr<CheckedAudioFile>> checked;
    std::vector<juce::AudioFormatReader*> readers;
    std::int64_t total = 0;
    for (const auto& url : files)
    {
        checked.push_back(openChecked(track.formatManager, url));
        readers.push_back(checked.back()->reader.get());
        checkHeader(*checked.back());
        checkIntLength(readers.back()->lengthInSamples, fullPath(url) + " has");
        total += readers.back()->lengthInSamples;
        // The sum must stay an int sample count, like a long WAV's length.
        checkIntLength(total, fmt::format("the files of the track up to {} have", fullPath(url)));
        checkTrackSize(readers.back()->lengthInSamples, *readers.back(), url);
        checkTrackSize(total, *readers.front(), files[0]);
    }
    const double rate = readers.front()->sampleRate;
    for (std::size_t i = 1; i < readers.size(); ++i)
        if (readers[i]->sampleRate != rate)
            throw std::runtime_error(
                fmt::format("{} has a sample rate of {} Hz, but the first file of the track has {} Hz",
                            fullPath(files[static_cast<int>(i)]), rateText(readers[i]->sampleRate), rateText(rate)));

    track.numSamples = static_cast<int>(total);
    track.sampleRate = rate;
    track.chops->clear();
    track.audio = makeImportBuffer(static_cast<int>(std::max(1u, readers.front()->numChannels)), track.numSamples,
                                   maxTrackLength);

    // The files are independent: several threads read them at once.
    std::vector<int> positions(readers.size(), 0);
    for (std::size_t i = 1; i < readers.size(); ++i)
        positions[i] = positions[i - 1] + static_cast<int>(readers[i - 1]->lengthInSamples);
    track.audio->getArrayOfWritePointers();
    runInParallel(readers.size(), usableCoreCount(),
                  [&](std::size_t i)
                  {
                      const auto direct = WavSampleReader::open(checked[i]->opened(), *readers[i]);
                      readFrames(*readers[i], direct.get(), *track.audio, positions[i],
                                 static_cast<int>(readers[i]->lengthInSamples), 0, *checked[i]);
                      checkUnchanged(*checked[i]);
                  });

    int position = 0;
    for (auto& reader : readers)
    {
        const int length = static_cast<int>(reader->lengthInSamples);
        auto chop = std::make_shared<Track::Chop>();
        chop->start = position;
        chop->end = position + length;
        chop->length = length;
        (*track.chops)[position] = chop;
        position += length;
    }

    track.name = derivedName;
    if (track.name.empty() && files.size() == 1)
        track.name = files[0].getLocalFile().getFileNameWithoutExtension().toStdString();
    track.individualWav = true;
}

// A long-WAV track: the one file, read in ranges.
void readLongFile(Track& track, const juce::Array<juce::URL>& files, int maxTrackLength)
{
    const auto& url = files[0];
    const auto file = url.getLocalFile();
    track.name = file.getFileNameWithoutExtension().toStdString();
    if (const auto problem = notAFileProblem(fullPath(url)); !problem.empty())
        throw std::runtime_error(problem);
    if (file.getFullPathName().isEmpty() || !file.existsAsFile())
        throw std::runtime_error(fmt::format("{} does not exist", fullPath(url)));

    track.audioFiles = files;
    const auto checked = openChecked(track.formatManager, url);
    auto& reader = checked->reader;
    // A length the header lies about is the file's damage, not its length.
    checkHeader(*checked);
    checkIntLength(reader->lengthInSamples, fullPath(url) + " has");
    checkTrackSize(reader->lengthInSamples, *reader, url);

    track.numSamples = static_cast<int>(reader->lengthInSamples);
    track.audio =
        makeImportBuffer(static_cast<int>(std::max(1u, reader->numChannels)), track.numSamples, maxTrackLength);
    track.sampleRate = reader->sampleRate;
    readWholeFile(*checked, url, *reader, *track.audio, track.numSamples);
    track.individualWav = false;
}

bool isSilent(const juce::AudioBuffer<float>& audio, int from, int to)
{
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const float* samples = audio.getReadPointer(ch);
        for (int i = from; i < to; ++i)
            if (samples[i] != 0.0f)
                return false;
    }
    return true;
}

// Whether realigning the track would give it the audio it has: every hit already at
// its slot and silence around the hits. Tracks added one by one would otherwise have
// every earlier track copied again for each new one.
bool isAligned(const Track& track, const std::vector<int>& slotStarts, int total)
{
    const auto& audio = *track.audio;
    if (audio.getNumSamples() != total || track.chops->size() != slotStarts.size())
        return false;
    int silentFrom = 0;
    std::size_t k = 0;
    for (const auto& [start, chop] : *track.chops)
    {
        if (start != slotStarts[k++] || chop->start != start)
            return false;
        if (!isSilent(audio, silentFrom, start))
            return false;
        silentFrom = std::max(silentFrom, std::clamp(chop->end, start, total));
    }
    return isSilent(audio, silentFrom, total);
}
} // namespace

void DrumImporter::addTrack(juce::Array<juce::URL> files, TrackImportMode mode, const std::vector<Track::Chop>& cuts)
{
    if (files.isEmpty())
        throw std::invalid_argument("A track must contain at least one WAV file");
    if (mode == TrackImportMode::longWav && files.size() > 1)
        throw std::invalid_argument("A long-WAV track must contain exactly one WAV file");

    const bool individual = mode == TrackImportMode::individualWavs;
    if (tracks->empty())
    {
        individualWav = individual;
    }
    else
    {
        if (individual != individualWav)
            throw std::invalid_argument("Individual-WAV and long-WAV tracks cannot be mixed in the same sound");
        if (individualWav && static_cast<std::size_t>(files.size()) != tracks->front()->chops->size())
            throw std::runtime_error("This track must have the same number of wavs as the previous one");
    }

    auto track = std::make_shared<Track>(tracks->size());

    readNamingFilesOnBadAlloc(files,
                              [&]
                              {
                                  if (individual)
                                      readIndividualFiles(*track, files, maxTrackLength);
                                  else
                                      readLongFile(*track, files, maxTrackLength);
                              });

    // Tracks of one sound play at one rate; a different one would export at the wrong pitch.
    if (!tracks->empty() && sampleRate > 0.0 && track->sampleRate != sampleRate)
        throw std::runtime_error(fmt::format("This track's sample rate is {} Hz, but the sound's tracks use {} Hz",
                                             rateText(track->sampleRate), rateText(sampleRate)));

    if (individual)
    {
        for (const auto& cut : cuts)
            copyActiveFlag(*track->chops, cut);
    }
    else
    {
        for (const auto& cut : cuts)
        {
            auto copy = std::make_shared<Track::Chop>(cut);
            copy->rmsMeasurement.reset();
            (*track->chops)[cut.start] = copy;
        }
    }

    maxTrackLength = std::max(maxTrackLength, track->numSamples);
    if (track->audio->getNumSamples() != maxTrackLength)
        track->audio->setSize(track->audio->getNumChannels(), maxTrackLength, true, true);

    track->delegate = this;
    sampleRate = track->sampleRate;
    tracks->push_back(track);
    trackBaseNames.push_back(track->name);

    listChopsInOrder();
    validateAllCuts(false);

    if (individualWav)
        realignIndividualTracks();

    calculateAlternativeSamples(false);
    updateTracksLoad();
    updateInfo();
}

void DrumImporter::realignIndividualTracks()
{
    if (tracks->empty())
        return;
    const std::size_t hitCount = tracks->front()->chops->size();

    std::vector<std::int64_t> slots(hitCount, 0);
    for (const auto& track : *tracks)
    {
        std::size_t k = 0;
        for (auto it = track->chops->begin(); it != track->chops->end() && k < hitCount; ++it, ++k)
        {
            const auto next = std::next(it);
            const std::int64_t span = next != track->chops->end()
                                          ? static_cast<std::int64_t>(next->second->start) - it->second->start
                                          : static_cast<std::int64_t>(it->second->end) - it->second->start;
            slots[k] = std::max(slots[k], span);
        }
    }

    std::vector<int> slotStarts(hitCount, 0);
    std::int64_t total = 0;
    for (std::size_t k = 0; k < hitCount; ++k)
    {
        slotStarts[k] = static_cast<int>(total);
        total += slots[k];
        if (total > INT_MAX)
            throw std::runtime_error(tooLongMessage);
    }

    for (auto& track : *tracks)
    {
        if (track->chops->empty() || isAligned(*track, slotStarts, static_cast<int>(total)))
            continue;
        const auto& source = *track->audio;
        auto aligned = std::make_shared<juce::AudioBuffer<float>>(source.getNumChannels(), static_cast<int>(total));
        auto alignedChops = std::make_shared<Track::ChopMap>();

        // Every sample is written once: the hit's audio, then silence up to the next
        // slot. Clearing the whole buffer first would touch it twice.
        const int channels = source.getNumChannels();
        int written = 0;
        const auto silenceUpTo = [&](int end)
        {
            for (int ch = 0; ch < channels && end > written; ++ch)
                aligned->clear(ch, written, end - written);
            written = std::max(written, end);
        };
        std::size_t k = 0;
        for (const auto& [start, chop] : *track->chops)
        {
            if (k >= hitCount)
                break;
            const int target = slotStarts[k++];
            const int count = std::clamp(std::min(chop->end, source.getNumSamples()) - chop->start, 0,
                                         aligned->getNumSamples() - target);
            silenceUpTo(target);
            if (count > 0 && chop->start >= 0)
            {
                for (int ch = 0; ch < channels; ++ch)
                    aligned->copyFrom(ch, target, source, ch, chop->start, count);
                written = std::max(written, target + count);
            }
            auto moved = std::make_shared<Track::Chop>(chop->movedBy(target - chop->start));
            (*alignedChops)[target] = moved;
        }
        silenceUpTo(aligned->getNumSamples());

        track->chops = alignedChops;
        track->audio = aligned;
    }
}
