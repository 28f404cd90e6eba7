/*
 * Builds the JSON text of a bulk capture preset from its configuration. serialisePreset fills the
 * root object, a helper makes each nested object, and juce::JSON turns the finished tree into
 * text. finishPresetConfiguration runs before any of this, and the settings written come from its
 * result; the other parts are taken from the argument. The property names and the words written
 * for modes are the file format, so changing one changes what a reader has to accept.
 */
#include "pluginhost/bulk/BulkCapturePresetStore.h"

namespace kovani::pluginhost
{
namespace
{
juce::var mappingObject(const PluginOutputMapping& source)
{
    // Works on the copy normaliseOutputTrackNames returns, so the caller's mapping stays as it is
    // and the rows written are the normalised ones.
    const auto mapping = normaliseOutputTrackNames(source);
    auto* object = new juce::DynamicObject();
    // The var takes a counted reference to the new object straight away, so it is freed if a later
    // step throws; the raw pointer is only for filling it in.
    juce::var result(object);
    object->setProperty("schemaVersion", mapping.schemaVersion);
    object->setProperty("presetName", mapping.presetName);
    object->setProperty("plugin", pluginIdentityObject(mapping.identity));
    juce::Array<juce::var> outputs;
    for (const auto& row : mapping.outputs)
    {
        auto* output = new juce::DynamicObject();
        // Added while still empty: the array's var and the pointer share one object, so the
        // properties set below show up in the array.
        outputs.add(juce::var(output));
        output->setProperty("busIndex", row.busIndex);
        output->setProperty("busIdentifier", row.busIdentifier);
        output->setProperty("pluginBusName", row.pluginBusName);
        output->setProperty("sourceChannelCount", row.sourceChannelCount);
        output->setProperty("trackName", row.trackName);
        output->setProperty("mixerInput", row.mixerInput);
        output->setProperty("enabled", row.enabled);
        output->setProperty("explicitlyUnused", row.explicitlyUnused);
        output->setProperty("roundRobinReference", row.roundRobinReference);
        // 1 gives "mono" and 2 gives "stereo"; 0 and any other number are written as "auto".
        output->setProperty("channelMode", row.channelMode == 1 ? "mono" : row.channelMode == 2 ? "stereo" : "auto");
    }
    // Set after the loop because the var takes a copy of the array; rows added later would not
    // reach the object.
    object->setProperty("outputs", outputs);
    return result;
}

juce::var similarityObject(const SampleSimilaritySettings& s)
{
    auto* object = new juce::DynamicObject();
    juce::var result(object);
    // Two words cover the mode: whatever is not singleChannel is written as "all-channels", so a
    // new mode would need its own word here.
    object->setProperty("comparisonMode", s.comparisonMode == SampleSimilaritySettings::singleChannel ? "single-channel"
                                                                                                      : "all-channels");
    object->setProperty("windowSeconds", s.windowSeconds);
    object->setProperty("maxLagSeconds", s.maxLagSeconds);
    object->setProperty("minimumCorrelation", s.minimumCorrelation);
    object->setProperty("silenceFloorDb", s.silenceFloorDb);
    object->setProperty("minimumWindowSeconds", s.minimumWindowSeconds);
    object->setProperty("durationToleranceSeconds", s.durationToleranceSeconds);
    object->setProperty("durationToleranceFraction", s.durationToleranceFraction);
    return result;
}

juce::var settingsObject(const AutomaticSamplingSettings& s)
{
    auto* object = new juce::DynamicObject();
    juce::var result(object);
    object->setProperty("midiChannel", s.midiChannel);
    object->setProperty("noteNumber", s.noteNumber);
    object->setProperty("controllerNumber", s.controllerNumber);
    object->setProperty("highestVelocity", s.highestVelocity);
    object->setProperty("lowestVelocity", s.lowestVelocity);
    object->setProperty("passes", s.passes);
    object->setProperty("maxRoundRobins", s.maxRoundRobins);
    object->setProperty("sampleRate", s.sampleRate);
    object->setProperty("blockSize", s.blockSize);
    object->setProperty("noteLengthSeconds", s.noteLengthSeconds);
    object->setProperty("maximumCaptureSeconds", s.maximumCaptureSeconds);
    object->setProperty("minimumTailCaptureSeconds", s.minimumTailCaptureSeconds);
    object->setProperty("tailReleaseSeconds", s.tailReleaseSeconds);
    object->setProperty("tailHoldSeconds", s.tailHoldSeconds);
    // Widening a float to double is exact, so the cast itself loses nothing: -60.1f goes on as
    // about -60.0999985, the value the float really holds.
    object->setProperty("activityThresholdDb", static_cast<double>(s.activityThresholdDb));
    object->setProperty("tailSilenceThresholdDb", static_cast<double>(s.tailSilenceThresholdDb));
    object->setProperty("monoDifferenceThreshold", s.monoDifferenceThreshold);
    object->setProperty("monoDetectionSignalFloorDb", static_cast<double>(s.monoDetectionSignalFloorDb));
    // Any mode but offline is written as "paced-realtime".
    object->setProperty("processingMode",
                        s.processingMode == CaptureProcessingMode::offline ? "offline" : "paced-realtime");
    object->setProperty("transportIsPlaying", s.transportIsPlaying);
    object->setProperty("removeDuplicates", s.removeDuplicates);
    // Nested as an object of its own, not flattened among the settings, so its property names
    // cannot clash with those above.
    object->setProperty("similaritySettings", similarityObject(s.similaritySettings));
    return result;
}

juce::var instrumentObject(const BulkCaptureInstrument& row)
{
    auto* object = new juce::DynamicObject();
    juce::var result(object);
    object->setProperty("enabled", row.enabled);
    object->setProperty("name", row.name);
    object->setProperty("articulation", row.articulation);
    // Both group properties are left out when there is no group; a group name without a group is
    // therefore not written.
    if (row.mappingGroup.isNotEmpty())
    {
        object->setProperty("mappingGroup", row.mappingGroup);
        object->setProperty("mappingGroupName", row.mappingGroupName);
    }
    object->setProperty("midiNote", row.midiNote);
    // An unset value is left out rather than written as 0, which keeps 0 usable as a real
    // controller value.
    if (row.controllerValue)
        object->setProperty("controllerValue", *row.controllerValue);
    return result;
}
} // namespace

juce::String BulkCapturePresetStore::serialisePreset(const BulkCaptureConfiguration& configuration)
{
    // Called first so that a configuration it throws on never gets as far as building the tree.
    const auto checked = finishPresetConfiguration(configuration);
    auto* root = new juce::DynamicObject();
    juce::var document(root);
    // This is the version of the preset as a whole; the mapping object carries a schemaVersion of
    // its own, taken from the mapping.
    root->setProperty("schemaVersion", 2);
    root->setProperty("format", "kovani-bulk-capture");
    root->setProperty("name", configuration.name);
    root->setProperty("controllerStepSize", configuration.controllerStepSize);
    root->setProperty("mapping", mappingObject(configuration.mapping));
    root->setProperty("settings", settingsObject(checked.settings));
    // Rows are added in the configuration's order, disabled ones included, since enabled is
    // written as a property of the row.
    juce::Array<juce::var> instruments;
    for (const auto& row : configuration.instruments)
        instruments.add(instrumentObject(row));
    root->setProperty("instruments", instruments);
    // The whole text is made before its size is judged, because the limit counts UTF-8 bytes, as
    // the file would hold them, and not characters. A text of exactly maxPresetBytes still passes.
    // The message divides in whole numbers, so a limit of 4194304 bytes would read as 4 MB.
    auto text = juce::JSON::toString(document);
    // What no reader would take back is not written.
    if (text.getNumBytesAsUTF8() > maxPresetBytes)
        throwInvalidPreset("the preset would be larger than " + juce::String(maxPresetBytes / (1024 * 1024)) + " MB");
    return text;
}
} // namespace kovani::pluginhost
