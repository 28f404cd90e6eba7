#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>
#include <vector>

#include "pluginhost/engine/AutomaticSampling.h"
#include "pluginhost/engine/OutputBusMapping.h"
#include "pluginhost/engine/OutputProbe.h"

// The rules behind the single-sound capture screen, kept apart from its
// components so that they can be checked on their own.
namespace kovani::pluginhost::capturescreen
{
// The note a chooser id stands for: the id minus 1 when that is a MIDI note, else 60.
int noteForChooserId(int selectedId);

// The settings of a velocity sweep taken from the screen's controls.
AutomaticSamplingSettings sweepSettings(int noteChooserId, double passes, double maxRoundRobins, int renderModeId,
                                        bool removeDuplicates);

// The settings of the one test hit of an output-mode detection.
AutomaticSamplingSettings probeSettings(int noteChooserId, int renderModeId);
OutputProbeSettings probeAnalysisSettings();

// A new child of the sound's folder for its capture: "<sound>-plugin-capture",
// numbered 2, 3, ... when taken.
juce::File captureFolderFor(const juce::File& soundFile);

// "Rendering MIDI velocity 127, pass 1/3 (1/381)" and so on: what the status
// line reads when `done` of `total` captures have been rendered.
juce::String renderingStatus(unsigned long done, unsigned long total, int passes);

// The first status of a sweep, with its mode.
juce::String sweepStartStatus(int passes, std::size_t requestCount, CaptureProcessingMode mode);

// The error status of a sweep that failed. It advises the real-time mode only
// when the sweep ran offline and failed while rendering: invalid audio or a
// file that cannot be written fail the same way in either mode.
juce::String sweepFailureStatus(const juce::String& error, int renderModeId);

// "Detection complete: ..." for a probe summary.
juce::String detectionSummary(const OutputProbeSummary& summary);

// A live normalised L/R difference taken into a row's detection; true when the
// row's mode or its largest difference changed.
bool takeLiveEvidence(OutputBusMapping& row, std::optional<double> difference, double monoThreshold = 0.001);

// Forgets what was detected of the row: mono for a one-channel bus, none otherwise.
void resetDetection(OutputBusMapping& row);

// The problems of the mapping stated under the table: each one once, one per
// line, in the order found, those the table also marks at a row included. A
// problem several buses have is one line for all of them ("Buses 2–16 need ...").
juce::String mappingProblemToState(const std::vector<OutputMappingProblem>& problems);

// The percentage the similarity progress posts, 0 to 100.
int similarityPercent(std::size_t done, std::size_t total);
} // namespace kovani::pluginhost::capturescreen
