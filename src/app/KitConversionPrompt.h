#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/gui/ScopedMessageBox.h"

namespace kitdocument
{
// Asks whether a kit in the older format may be converted. The box is held in
// `holder` (replacing the one held); Convert runs onConfirm, any other answer
// onCancel; neither runs once `parent` is gone. Returns at once.
void confirmMigration(juce::Component& parent, kovani::compat::ScopedMessageBox& holder,
                      std::function<void()> onConfirm, std::function<void()> onCancel);
} // namespace kitdocument
