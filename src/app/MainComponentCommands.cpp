// After the sound workspace saved a sound: the kit editor and a cached kit
// preview of that sound take its new name and track settings.
#include <algorithm>

#include "app/MainComponent.h"

void MainComponent::refreshKitAfterSoundSave(const std::filesystem::path& soundProject)
{
    // Only a sound the workspace holds (one with a project file) has anything to show.
    if (currentSoundPath.empty() || importer == nullptr || importer->tracks == nullptr)
        return;
    const auto& tracks = *importer->tracks;
    juce::StringArray channels;
    for (const auto& track : tracks)
        channels.add(juce::String::fromUTF8(track->mixerInput.c_str()));
    kitComponent.refreshAfterSoundSave(soundProject, juce::String::fromUTF8(importer->name.c_str()), channels);

    const auto cached = kitPreviewCache.find(soundProject);
    if (cached == kitPreviewCache.end() || cached->second.sound == nullptr || cached->second.sound->tracks == nullptr)
        return;
    auto& previewTracks = *cached->second.sound->tracks;
    for (std::size_t i = 0; i < std::min(previewTracks.size(), tracks.size()); ++i)
    {
        previewTracks[i]->mixerInput = tracks[i]->mixerInput;
        previewTracks[i]->pregain = tracks[i]->pregain;
    }
}
