#pragma once

#include "pluginhost/engine/AutomaticSampling.h"
#include "pluginhost/engine/CaptureRequest.h"
#include "pluginhost/engine/OutputBusMapping.h"

#include <optional>
#include <span>

namespace kovani::pluginhost
{
// The item that sends the sweep's controller change and renders until the
// outputs fall silent; empty when the settings carry no controller value.
std::optional<CaptureRequest> createControllerSetupRequest(const AutomaticSamplingSettings& settings,
                                                           std::span<const OutputBusMapping> rows);

// Throws std::runtime_error when the set-up render ended before the plug-in
// had been silent for the hold length.
void measureControllerSettling(const CaptureRequest& request, const CaptureResult& result);
} // namespace kovani::pluginhost
