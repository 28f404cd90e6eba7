/*
 * Lays out and runs the row of one track: a column of controls on the left and the waveform in the
 * remaining width. tracksLoaded picks the track from the shared list by index and fills the
 * controls from it; later edits go from the controls straight into that track. Presses on the row,
 * the name label and the resize handle reach the same mouse methods, which report to
 * trackListeners instead of selecting or resizing anything themselves. resized stores the text
 * areas that paint draws into, so it has to run first.
 */
#include "workspace/TrackComponent.h"

#include <algorithm>

#include "style/StyleDrawing.h"
#include "common/MixerInputs.h"
#include "log/Log.h"
#include "style/StudioControls.h"
#include "style/StudioPalette.h"

TrackComponent::TrackComponent(int index, bool individualWavs)
    : individualWavTrack(individualWavs), trackIndex(index), waveform(index, individualWavs)
{
    addAndMakeVisible(waveform);
    addAndMakeVisible(nameLabel);
    addAndMakeVisible(mixerInputBox);
    addAndMakeVisible(meter);
    addAndMakeVisible(gainSlider);

    resizeHandle.setName("Track height resize handle");
    resizeHandle.setMouseCursor(juce::MouseCursor::UpDownResizeCursor);
    resizeHandle.setMouseClickGrabsKeyboardFocus(false);
    resizeHandle.addMouseListener(this, false);
    // Added last so that it lies in front of the waveform, whose bottom pixels it overlaps across
    // the full width.
    addAndMakeVisible(resizeHandle);

    nameLabel.setText("...", juce::dontSendNotification);
    nameLabel.setFont(StudioControls::monoFont(16.0f));
    nameLabel.setColour(juce::Label::textColourId, StudioPalette::textPrimary);
    nameLabel.setBorderSize({});
    nameLabel.setJustificationType(juce::Justification::centredLeft);
    // A child takes the mouse events over its own area, so without this a click on the name would
    // not select the row.
    nameLabel.addMouseListener(this, false);

    mixerInputBox.setEditableText(true);
    mixerInputBox.setJustificationType(juce::Justification::centredLeft);
    mixerInputBox.setName("Mixer input");
    mixerInputBox.setTextWhenNothingSelected("unassigned");
    mixerInputBox.setTooltip("Mixer input for this track");
    mixerInputBox.setColour(juce::ComboBox::backgroundColourId, StudioPalette::widgetBackground);
    mixerInputBox.setColour(juce::ComboBox::textColourId, StudioPalette::textPrimary);
    // Item ids start at 1 because a ComboBox uses id 0 for no selection. mixerInputChanged
    // subtracts the 1 again.
    for (std::size_t i = 0; i < kovani::pluginhost::mixerInputIds.size(); ++i)
        mixerInputBox.addItem(juce::String(std::string(kovani::pluginhost::mixerInputIds[i])), static_cast<int>(i) + 1);
    // The text of an editable ComboBox is a child Label that lies over it and meets the mouse
    // first, so it carries the tooltip too.
    for (auto* child : mixerInputBox.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            label->setTooltip("Mixer input for this track");
    mixerInputBox.setSelectedId(0, juce::dontSendNotification);
    mixerInputBox.onChange = [this] { mixerInputChanged(); };

    gainSlider.setRange(-12.0, 12.0, 0.1);
    gainSlider.setValue(0.0, juce::dontSendNotification);
    gainSlider.setSliderStyle(juce::Slider::LinearHorizontal);
    gainSlider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 86, 24);
    gainSlider.setTextValueSuffix(" dB");
    // The wheel scrolls the list of rows; a wheel step that happens to pass over a
    // slider must not change the track's gain.
    gainSlider.setScrollWheelEnabled(false);
    gainTextBoxWheel.slider = &gainSlider;
    // The true asks for events from nested children as well, which brings in the wheel over the
    // slider's text box.
    gainSlider.addMouseListener(&gainTextBoxWheel, true);
    gainSlider.setName("Track gain");
    gainSlider.setTooltip("Track gain in decibels");
    gainSlider.setColour(juce::Slider::backgroundColourId, StudioPalette::waveformBackground);
    gainSlider.setColour(juce::Slider::thumbColourId, StudioPalette::textSecondary);
    gainSlider.setColour(juce::Slider::textBoxBackgroundColourId, StudioPalette::widgetBackground);
    gainSlider.setColour(juce::Slider::textBoxTextColourId, StudioPalette::textSecondary);
    gainSlider.onValueChange = [this]
    {
        logLine(LogLevel::debug, "pregain changed: {}", gainSlider.getValue());
        // There is no track until the first list arrives, and the slider can already be moved
        // before that.
        if (track != nullptr)
            track->pregain = gainSlider.getValue();
    };
}

TrackComponent::~TrackComponent()
{
    // Listeners are held as plain pointers, so they are taken off while the row and all its
    // members still exist.
    resizeHandle.removeMouseListener(this);
    nameLabel.removeMouseListener(this);
    gainSlider.removeMouseListener(&gainTextBoxWheel);
}

int TrackComponent::columnWidth(int width)
{
    // Two fifths of the width, at most 240: a row 500 wide gives 200, and from 600 on it stays at
    // 240. Layout and painting both call this, so the divider and the waveform's left edge agree.
    return std::min(std::max(std::min(2 * width / 5, 240), 0), width);
}

void TrackComponent::setTrackIndex(int index)
{
    trackIndex = index;
    // The waveform keeps its own copy of the index, so both must change together. The track
    // pointer stays as it is until tracksLoaded or samplesStatsUpdated looks it up by the new
    // index.
    waveform.trackIndex = static_cast<std::size_t>(index);
    repaint();
}

int TrackComponent::screenY(const juce::MouseEvent& event) const
{
    // Screen coordinates, because the handle moves with the row's bottom edge when the height
    // changes; a position relative to the handle would shift during the drag.
    return event.getScreenPosition().y;
}

void TrackComponent::mouseDown(const juce::MouseEvent& event)
{
    if (event.eventComponent == &resizeHandle)
    {
        // A press on the handle never selects the row, whatever the button. Clearing the flag
        // first means that only an enabled left press starts a drag.
        resizeDragging = false;
        if (!isEnabled())
            return;
        if (event.mods.isLeftButtonDown())
        {
            resizeDragging = true;
            dragStartY = screenY(event);
            trackListeners.call([this](Listener& l) { l.trackResizeStarted(trackIndex); });
        }
        return;
    }
    if (event.mods.isLeftButtonDown())
        markerClicked(event);
}

void TrackComponent::mouseDrag(const juce::MouseEvent& event)
{
    if (event.eventComponent != &resizeHandle || !resizeDragging || !isEnabled() || !event.mods.isLeftButtonDown())
        return;
    // The offset is the whole distance since the press, not since the last event, which is the
    // form dragRowHeights takes together with the heights at the start of the drag.
    const int offset = screenY(event) - dragStartY;
    trackListeners.call([this, offset](Listener& l) { l.trackResizeDragged(trackIndex, offset); });
}

void TrackComponent::mouseUp(const juce::MouseEvent&)
{
    // Only the flag is checked, not the button or the enabled state, so a row disabled in mid-drag
    // still reports the end that belongs to its start.
    if (!resizeDragging)
        return;
    resizeDragging = false;
    trackListeners.call([this](Listener& l) { l.trackResizeEnded(trackIndex); });
}

void TrackComponent::markerClicked(const juce::MouseEvent&)
{
    trackListeners.call([this](Listener& l) { l.trackSelected(trackIndex); });
}

void TrackComponent::samplesStatsUpdated(const std::shared_ptr<std::vector<DrumImporter::Stat>>& stats,
                                         const std::shared_ptr<DrumImporter::TrackList>& tracks,
                                         const DrumImporter::DbRanges& ranges, double fadeOutSeconds, double unused)
{
    if (tracks == nullptr || trackIndex < 0 || static_cast<std::size_t>(trackIndex) >= tracks->size())
        return;
    // The new list may hold other track objects, so the pointer is taken again; otherwise later
    // edits would go to the old one. The name, mixer input and gain on show are refreshed by
    // tracksLoaded alone.
    track = (*tracks)[static_cast<std::size_t>(trackIndex)];
    waveform.samplesStatsUpdated(stats, tracks, ranges, fadeOutSeconds, unused);
}

void TrackComponent::TextBoxWheel::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    auto* row = slider != nullptr ? slider->getParentComponent() : nullptr;
    // A wheel event on the slider itself already travels up to the row, because its own wheel
    // handling is off; passing it on here as well would scroll twice.
    if (event.eventComponent == slider || row == nullptr)
        return;
    row->mouseWheelMove(event.getEventRelativeTo(row), wheel);
}

void TrackComponent::tracksLoaded(const std::shared_ptr<DrumImporter::TrackList>& tracks, int maxLength)
{
    if (tracks == nullptr || trackIndex < 0 || static_cast<std::size_t>(trackIndex) >= tracks->size())
        return;
    track = (*tracks)[static_cast<std::size_t>(trackIndex)];
    // Runs before the null check, so the waveform receives the list even when this row's entry is
    // null.
    waveform.tracksLoaded(tracks, maxLength);
    if (track == nullptr)
        return;
    isStereo = track->audio != nullptr && track->audio->getNumChannels() >= 2;
    // Track names are UTF-8, which juce::String does not assume for a plain char pointer.
    const auto name = juce::String::fromUTF8(track->name.c_str());
    nameLabel.setText(kovani::style::upperCase(name), juce::dontSendNotification);
    nameLabel.setTooltip(name);
    // An input outside the list has index 0 and is shown as plain text. Neither call notifies, so
    // filling the box does not run mixerInputChanged and write back to the track.
    if (const int id = kovani::pluginhost::mixerInputIndex(track->mixerInput); id != 0)
        mixerInputBox.setSelectedId(id, juce::dontSendNotification);
    else
        mixerInputBox.setText(juce::String::fromUTF8(track->mixerInput.c_str()), juce::dontSendNotification);
    // The slider holds -12 to 12 in steps of 0.1, so a pregain of 2.34 is shown as 2.3. If this
    // moves the slider, onValueChange runs later from the message loop and stores the slider's
    // value in the track.
    gainSlider.setValue(track->pregain, juce::sendNotificationAsync);
    repaint();
}

void TrackComponent::mixerInputChanged()
{
    if (track == nullptr)
        return;
    // The id is 0 when the text matches no item exactly. Typed text is then trimmed: empty clears
    // the input, a known name is stored, and anything else puts the track's present input back in
    // the box.
    const int id = mixerInputBox.getSelectedId();
    if (id >= 1 && id <= static_cast<int>(kovani::pluginhost::mixerInputIds.size()))
    {
        track->mixerInput = std::string(kovani::pluginhost::mixerInputIds[static_cast<std::size_t>(id - 1)]);
        return;
    }
    const auto typed = mixerInputBox.getText().trim().toStdString();
    if (typed.empty())
        track->mixerInput.clear();
    else if (kovani::pluginhost::mixerInputIndex(typed) != 0)
        track->mixerInput = typed;
    else
        mixerInputBox.setText(juce::String::fromUTF8(track->mixerInput.c_str()), juce::dontSendNotification);
}

void TrackComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int column = columnWidth(w);
    waveform.setBounds(column, 0, w - column, h);
    resizeHandle.setBounds(0, h - std::min(h, 6), w, std::min(h, 6));

    // Three lines and two gaps of 6 make up the content. A height of 112 gives lines of 26,
    // content 90 and top 11; from 116 on the lines stay at 28, and below 30 they vanish.
    const int line = h < 30 ? 0 : std::min((h - 32) / 3, 28);
    const int content = 3 * line + 12;
    const int top = std::min(std::max((h - content) / 2, 0), 12);
    // Takes off 12 pixels on the left and 20 on the right, where the meter stands. A column of 240
    // leaves 208: number 22, name 156, a gap of 4 and channel 26.
    const int inner = std::max(column, 32) - 32;

    const int l1 = std::min(content, line);
    const int numberWidth = std::min(inner, 22);
    numberArea = {12, top, numberWidth, l1};
    const int channelWidth = std::min(inner - numberWidth, 26);
    channelArea = {std::max(column, 32) - 20 - channelWidth, top, channelWidth, l1};
    nameLabel.setBounds(12 + numberWidth, top, std::max(inner - numberWidth - channelWidth - 4, 0), l1);

    // left is the content height not yet used; each gap and line is cut to it, so none runs past
    // the content.
    int left = content - l1;
    int gap = std::min(left, 6);
    const int y2 = top + l1 + gap;
    left -= gap;
    const int l2 = std::min(left, line);
    left -= l2;
    const int captionWidth = std::min(inner, 40);
    inputCaptionArea = {12, y2, captionWidth, l2};
    mixerInputBox.setBounds(12 + captionWidth, y2, inner - captionWidth, l2);

    gap = std::min(left, 6);
    const int y3 = y2 + l2 + gap;
    left -= gap;
    const int l3 = std::min(left, line);
    gainCaptionArea = {12, y3, captionWidth, l3};
    gainSlider.setBounds(12 + captionWidth, y3, inner - captionWidth, l3);

    // Stretches to the same margin below as above, but is never shorter than the three lines.
    meter.setBounds(column - 8, top, 4, std::max(h - 2 * top, content));
}

void TrackComponent::paint(juce::Graphics& g)
{
    const int h = getHeight();
    const int column = columnWidth(getWidth());
    // Only the column is filled, since the waveform covers everything to its right.
    g.setColour(selected ? StudioPalette::hoverBackground : StudioPalette::panelBackground);
    g.fillRect(0, 0, column, h);
    if (selected)
    {
        g.setColour(StudioPalette::accent);
        g.fillRect(0, 0, 3, h);
    }
    g.setFont(StudioControls::monoFont(11.0f));
    g.setColour(StudioPalette::textDisabled);
    // Shown from 1 and padded to two digits: index 0 reads "01".
    g.drawText(juce::String(trackIndex + 1).paddedLeft('0', 2), numberArea, juce::Justification::centredLeft, true);
    g.setColour(StudioPalette::textMuted);
    g.drawText(isStereo ? "L/R" : "M", channelArea, juce::Justification::centredRight, true);
    g.setColour(StudioPalette::textCaption);
    g.setFont(StudioControls::monoFont(11.0f).withExtraKerningFactor(0.08f));
    g.drawText("INPUT", inputCaptionArea, juce::Justification::centredLeft, true);
    g.drawText("GAIN", gainCaptionArea, juce::Justification::centredLeft, true);
}

void TrackComponent::paintOverChildren(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    // These lines are drawn after the children because the waveform reaches the bottom of the row
    // and would cover the lower one.
    g.setColour(StudioPalette::border);
    if (h > 0)
        g.fillRect(columnWidth(w) - 1, 0, 1, h);
    if (w > 0)
        g.fillRect(0, h - 1, w, 1);
}
