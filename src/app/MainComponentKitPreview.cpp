// The kit sound preview: the selected sound of the kit editor is loaded once on
// a job thread, kept in a cache, and played hit by hit through the kit preview player.
#include "app/MainComponent.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

// Plays the selected kit sound one hit per request, loading it on first use.
// previewSelectedKitSound looks in kitPreviewCache and either plays the entry or starts a load,
// whose result comes back to the message thread and plays if that sound is still selected. A
// generation number ties each load to its cache entry, so late results are dropped. The play order
// built here holds positions within the first track's chops, taken from the members of the last
// statistics entry: with chops 10, 20, 30, members 30 and 10 give 2 and 0. Members without a chop
// are left out.
std::vector<std::size_t> kitPreviewSampleList(const DrumImporter& sound)
{
    std::vector<std::size_t> list;
    if (sound.samplesStats == nullptr || sound.samplesStats->empty() || sound.tracks == nullptr ||
        sound.tracks->empty() || sound.tracks->front() == nullptr || sound.tracks->front()->chops == nullptr)
        return list;
    const auto& chops = *sound.tracks->front()->chops;
    for (const int member : sound.samplesStats->back().members)
        if (const auto chop = chops.find(member); chop != chops.end())
            list.push_back(static_cast<std::size_t>(std::distance(chops.begin(), chop)));
    return list;
}

// The result tells keyPressed whether the space key was used up. It is false when no sound is
// selected, so the key can then go on to the tracks view.
bool MainComponent::previewSelectedKitSound()
{
    const auto path = kitComponent.getSelectedSoundPath();
    if (path.empty())
        return false;
    if (const auto entry = kitPreviewCache.find(path); entry != kitPreviewCache.end())
    {
        // A second press during the load does nothing more; the sound plays by itself when the
        // load ends.
        if (entry->second.loading)
            return true;
        if (entry->second.sound != nullptr && entry->second.sound->fatSamples != nullptr &&
            !entry->second.sound->fatSamples->empty())
            return playKitPreviewSound(path);
    }
    // While another sound is loading, this request is swallowed rather than queued, and has to be
    // repeated later.
    if (kitPreviewLoading)
        return true;
    startLoadingKitPreviewSound(path);
    return true;
}

void MainComponent::startLoadingKitPreviewSound(const std::filesystem::path& soundProject)
{
    // Cancelling stops the old job, and the raised generation rejects a result it may already have
    // posted.
    kitPreviewToken.cancel();
    const int generation = ++kitPreviewGeneration;
    auto sound = std::make_shared<DrumImporter>(false);
    // Creates the entry or reuses one without playable samples. Its generation must match when the
    // result arrives.
    auto& entry = kitPreviewCache[soundProject];
    entry.generation = generation;
    entry.loading = true;
    entry.nextPosition = 0;
    kitPreviewLoading = true;
    kitPreviewLoadingPath = soundProject;
    // A running long operation owns the progress bar, so the preview only uses it when idle. A
    // negative value makes JUCE draw a bar without a fixed position.
    if (!busy)
    {
        progress = -1.0;
        progressBar.setPercentageDisplay(false);
        setProgressText(fmt::format("loading preview: {} ... ", soundProject.filename().string()));
        progressBar.setVisible(true);
        resized();
    }

    juce::Component::SafePointer<MainComponent> self(this);
    kitPreviewToken = jobRunner.run(
        [self, generation, soundProject, sound](kovani::studio::CancellationToken token)
        {
            // Failure is carried to the message thread as text, because the message box and the
            // cache are handled there.
            std::string error;
            bool hasSamples = false;
            try
            {
                double unread = 0.0;
                // The importer gets a cancel check to call during the load; the progress it writes
                // to unread is not shown.
                sound->loadProject(soundProject, unread, [token] { return token.isCancelled(); }, {});
                hasSamples = sound->fatSamples != nullptr && !sound->fatSamples->empty();
            }
            catch (const std::exception& failure)
            {
                error = failure.what();
            }
            // Nothing is posted after a cancel: cancelKitPreviewSound resets the loading state
            // itself.
            if (token.isCancelled())
                return;
            juce::MessageManager::callAsync(
                [self, token, generation, soundProject, sound, hasSamples, error]
                {
                    // Cancelling can also happen between the post and this call, so token,
                    // component and generation are checked again.
                    if (token.isCancelled() || self == nullptr || self->kitPreviewGeneration != generation)
                        return;
                    auto& main = *self;
                    const auto entry = main.kitPreviewCache.find(soundProject);
                    if (entry == main.kitPreviewCache.end() || entry->second.generation != generation)
                        return;
                    // Loading state is reset before the outcomes are told apart, so a failed load
                    // does not block the next one.
                    entry->second.loading = false;
                    main.kitPreviewLoading = false;
                    main.kitPreviewLoadingPath.clear();
                    main.hideProgressUnlessBusy();
                    if (!error.empty())
                    {
                        // Dropping the entry makes the next request load the sound again instead
                        // of finding a failed one.
                        main.kitPreviewCache.erase(entry);
                        main.showMessageBox(fmt::format("Cannot preview: {}", soundProject.filename().string()), error,
                                            juce::MessageBoxIconType::WarningIcon);
                        return;
                    }
                    if (!hasSamples)
                    {
                        main.kitPreviewCache.erase(entry);
                        main.showMessageBox("Cannot preview sound",
                                            "The selected sound does not contain playable samples.",
                                            juce::MessageBoxIconType::WarningIcon);
                        return;
                    }
                    // The sound stays cached even if the selection has moved on; it is just not
                    // played then.
                    entry->second.sound = sound;
                    entry->second.nextPosition = 0;
                    if (main.kitComponent.getSelectedSoundPath() == soundProject)
                        main.playKitPreviewSound(soundProject);
                });
        });
}

// Returns false only when the sound is not cached. Cases that end in a message or in silence still
// count as handled.
bool MainComponent::playKitPreviewSound(const std::filesystem::path& soundProject)
{
    const auto entry = kitPreviewCache.find(soundProject);
    if (entry == kitPreviewCache.end() || entry->second.sound == nullptr)
        return false;
    const auto& sound = *entry->second.sound;
    const auto list = kitPreviewSampleList(sound);
    if (list.empty())
    {
        showMessageBox("Cannot preview sound", "The selected sound does not contain playable round robin samples.",
                       juce::MessageBoxIconType::WarningIcon);
        return true;
    }
    // With three hits the positions run 0, 1, 2, 0: at 2, the next one would equal the size and
    // becomes 0. A stored position past the end also restarts at 0.
    auto position = entry->second.nextPosition;
    if (position >= list.size())
        position = 0;
    entry->second.nextPosition = position + 1 == list.size() ? 0 : position + 1;
    const auto sample = list[position];

    // The channel comes from the pad of the selected instrument, else from the first pad marked
    // selected, else it stays 0.
    int channel = 0;
    const SoundComponent* pad = nullptr;
    if (kitComponent.selectedInstrument)
        for (const auto& each : kitComponent.soundComponents)
            if (each->instrumentIndex == *kitComponent.selectedInstrument)
            {
                pad = each.get();
                break;
            }
    if (pad == nullptr)
        for (const auto& each : kitComponent.soundComponents)
            if (each->selected)
            {
                pad = each.get();
                break;
            }
    // A negative channel choice counts as channel 0.
    if (pad != nullptr)
        channel = std::max(pad->selectedPreviewChannel, 0);
    // The list comes from the chops, the samples from the last analysis: an index
    // past the samples is never played.
    if (sound.fatSamples == nullptr || sample >= sound.fatSamples->size() || (*sound.fatSamples)[sample] == nullptr)
        return true;
    // The sample may have fewer layers than the pad has channels: channel 5 with three layers
    // becomes 2.
    const auto layers = static_cast<int>((*sound.fatSamples)[sample]->layers.size());
    if (layers > 0)
        channel = std::min(channel, layers - 1);
    double decibels = 0.0;
    if (sound.tracks != nullptr && static_cast<std::size_t>(channel) < sound.tracks->size() &&
        (*sound.tracks)[static_cast<std::size_t>(channel)] != nullptr)
        decibels = (*sound.tracks)[static_cast<std::size_t>(channel)]->pregain;
    // Pregain is in decibels: 0 gives 1.0, -20 gives 0.1, and -100 or less is silent.
    const auto gain = decibels > -100.0 ? static_cast<float>(std::pow(10.0, decibels * 0.05)) : 0.0f;

    // The player gets this sound's samples before play, because the index passed there counts
    // within them.
    kitPreviewPlayer->fatSamplesUpdated(sound.fatSamples);
    kitPreviewPlayer->play(channel, static_cast<int>(sample), gain);
    kitPreviewPlayingPath = soundProject;
    return true;
}

// Drops everything the preview holds. The generation is raised as well as the token cancelled, so
// a result already posted finds neither its generation nor its cache entry.
void MainComponent::cancelKitPreviewSound()
{
    kitPreviewToken.cancel();
    ++kitPreviewGeneration;
    kitPreviewCache.clear();
    kitPreviewLoadingPath.clear();
    selectedKitSoundPath.clear();
    kitPreviewPlayingPath.clear();
    kitPreviewLoading = false;
    hideProgressUnlessBusy();
}
