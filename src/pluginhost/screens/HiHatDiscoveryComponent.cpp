/*
 * Collects a note, a controller and a velocity, hands them to the start callback and shows the
 * status and results that are sent back. The button starts or cancels according to
 * discoveryRunning, but a click does not change that flag: setDiscoveryRunning() does, so the
 * owner has to report both the start and the end of a run. Whether the results box is empty also
 * steers the status, both when a setting changes and when a run ends. The layout is chosen by
 * width and then cut to the height.
 */
#include "pluginhost/screens/HiHatDiscoveryComponent.h"

#include <algorithm>

#include "pluginhost/screens/GuiCallbackGuard.h"

namespace kovani::pluginhost
{
namespace
{
const juce::String readyText = "Ready to discover hi-hat openings.";
const juce::String startingText = "Starting hi-hat opening discovery...";
constexpr int fieldRowHeight = 32;
constexpr int fieldRowGap = 6;
constexpr int buttonWidth = 164;

void setUpSlider(juce::Slider& slider, double minimum, double maximum, double initial, const juce::String& tooltip)
{
    slider.setSliderStyle(juce::Slider::IncDecButtons);
    slider.setTextBoxStyle(juce::Slider::TextBoxLeft, false, 40, fieldRowHeight);
    slider.setRange(minimum, maximum, 1.0);
    slider.setValue(initial, juce::dontSendNotification);
    slider.setTooltip(tooltip);
}

// A caption and its slider side by side in a zone, each cut to what the zone leaves.
void placeField(juce::Component& caption, juce::Component& slider, juce::Rectangle<int> zone, int captionWidth)
{
    caption.setBounds(zone.removeFromLeft(captionWidth));
    zone.removeFromLeft(4);
    // A zone of 150 with a caption of 68 leaves 78 after the gap of 4; in a wider zone the slider
    // stops at 84.
    slider.setBounds(zone.removeFromLeft(std::min(84, zone.getWidth())));
}
} // namespace

HiHatDiscoveryComponent::HiHatDiscoveryComponent()
{
    titleCaption.setText("Hi-hat opening discovery", juce::dontSendNotification);
    titleCaption.captionColour = juce::Colour(0xffc9cdd4);
    noteCaption.setText("MIDI note", juce::dontSendNotification);
    controllerCaption.setText("Controller (CC)", juce::dontSendNotification);
    velocityCaption.setText("Velocity", juce::dontSendNotification);
    for (auto* caption : {&noteCaption, &controllerCaption, &velocityCaption})
        caption->setMinimumHorizontalScale(0.8f);

    setUpSlider(noteSlider, 0, 127, 42, "MIDI note used for each hi-hat discovery hit.");
    setUpSlider(controllerSlider, 0, 119, 4,
                "MIDI continuous-controller number. Values 120-127 are Channel Mode messages and are not used.");
    setUpSlider(velocitySlider, 1, 127, 100, "Fixed MIDI velocity used for each discovery hit.");
    for (auto* slider : {&noteSlider, &controllerSlider, &velocitySlider})
        slider->onValueChange = [this]
        { guardGuiCallback("changing discovery settings", [this] { settingsChanged(); }); };

    discoverButton.onClick = [this] { guardGuiCallback("starting a hi-hat discovery", [this] { buttonClicked(); }); };

    statusLabel.setFont(capturetable::controlFont());
    statusLabel.setColour(juce::Label::textColourId, juce::Colour(0xffb6bbc1));
    statusLabel.setMinimumHorizontalScale(0.75f);
    setStatus(readyText);

    resultsBox.setMultiLine(true, true);
    resultsBox.setReadOnly(true);
    resultsBox.setCaretVisible(false);
    resultsBox.setScrollbarsShown(true);
    resultsBox.setFont(capturetable::controlFont());

    hintLabel.setText("Duration-based boundaries are estimates and may be ambiguous.", juce::dontSendNotification);
    hintLabel.setFont(capturetable::controlFont());
    hintLabel.setColour(juce::Label::textColourId, juce::Colour(0xffd9a83a));
    hintLabel.setJustificationType(juce::Justification::centredLeft);
    hintLabel.setMinimumHorizontalScale(0.75f);

    for (juce::Component* passive : std::initializer_list<juce::Component*>{
             &titleCaption, &noteCaption, &controllerCaption, &velocityCaption, &statusLabel, &hintLabel})
        passive->setInterceptsMouseClicks(false, false);

    for (juce::Component* child : std::initializer_list<juce::Component*>{
             &titleCaption, &noteCaption, &noteSlider, &controllerCaption, &controllerSlider, &velocityCaption,
             &velocitySlider, &discoverButton, &statusLabel, &resultsBox, &hintLabel})
        addAndMakeVisible(child);

    refreshEmptyResultsText();
    updateControls();
    setSize(736, 184);
}

HiHatDiscoveryComponent::~HiHatDiscoveryComponent() = default;

void HiHatDiscoveryComponent::refreshEmptyResultsText()
{
    // The box is given a finished colour, so a new look and feel does not show in this text until
    // the colour is computed again.
    const auto colour = capturetable::scaledAlpha(getLookAndFeel().findColour(juce::Label::textColourId), 0.6f);
    resultsBox.setTextToShowWhenEmpty("No opening ranges discovered yet.", colour);
}

void HiHatDiscoveryComponent::lookAndFeelChanged()
{
    refreshEmptyResultsText();
}

void HiHatDiscoveryComponent::setStatus(const juce::String& text)
{
    statusLabel.setText(text, juce::dontSendNotification);
    statusLabel.setTooltip(text);
}

void HiHatDiscoveryComponent::updateControls()
{
    // Locked during a run, so that the user cannot move the values away from those the run was
    // started with.
    const bool slidersEnabled = pluginReady && !discoveryRunning;
    for (auto* slider : {&noteSlider, &controllerSlider, &velocitySlider})
        slider->setEnabled(slidersEnabled);
    const juce::String text = discoveryRunning ? "Cancel" : "Discover openings";
    if (discoverButton.getButtonText() != text)
        discoverButton.setButtonText(text);
    // A run can be cancelled even if the plug-in is no longer ready.
    discoverButton.setEnabled(discoveryRunning || pluginReady);
    discoverButton.setTooltip(discoveryRunning ? "Cancel hi-hat opening discovery."
                                               : "Capture the hi-hat at each value of the selected MIDI controller.");
}

void HiHatDiscoveryComponent::buttonClicked()
{
    if (discoveryRunning)
    {
        // A copy is called, so the member may be replaced or cleared while the callback runs.
        if (auto cancel = onCancelDiscovery)
            cancel();
        return;
    }
    if (!pluginReady)
        return;
    // Cleared before the callback, so that results delivered before it returns are not wiped.
    resultsBox.clear();
    setStatus(startingText);
    if (auto start = onStartDiscovery)
        start(juce::roundToInt(noteSlider.getValue()), juce::roundToInt(controllerSlider.getValue()),
              juce::roundToInt(velocitySlider.getValue()));
}

void HiHatDiscoveryComponent::settingsChanged()
{
    // With an empty box no result can be out of date, and the current status stays.
    if (resultsBox.isEmpty())
        return;
    resultsBox.clear();
    setStatus("Settings changed - run discovery again.");
}

void HiHatDiscoveryComponent::setDiscoveryRunning(bool running)
{
    requireMessageThread("Hi-hat discovery panel updates");
    // Only the change from idle clears the panel; a repeated report of a running discovery keeps
    // what is shown.
    if (running && !discoveryRunning)
    {
        resultsBox.clear();
        setStatus(startingText);
    }
    const bool wasRunning = discoveryRunning;
    discoveryRunning = running;
    // A run that ends with an empty box loses its last status to the ready text, so a closing
    // message has to be sent after this call. With results in the box the status stays.
    if (wasRunning && !running && resultsBox.isEmpty())
        setStatus(readyText);
    updateControls();
}

juce::String HiHatDiscoveryComponent::progressText(std::uint64_t done, std::uint64_t total, const juce::String& phase,
                                                   bool running)
{
    const auto trimmed = phase.trim();
    // The count is capped at the total: the phase "Rendering" with 5 of 4 reads "Rendering - 4 /
    // 4". Without a total the phase stands alone, and without either the running flag chooses the
    // text.
    if (total != 0)
    {
        juce::String text = trimmed;
        if (trimmed.isNotEmpty())
            text << " - ";
        return text + juce::String(std::min(done, total)) + " / " + juce::String(total);
    }
    if (trimmed.isNotEmpty())
        return trimmed;
    return running ? "Discovering hi-hat openings..." : readyText;
}

void HiHatDiscoveryComponent::showProgress(std::uint64_t done, std::uint64_t total, const juce::String& phase)
{
    requireMessageThread("Hi-hat discovery panel updates");
    setStatus(progressText(done, total, phase, discoveryRunning));
}

void HiHatDiscoveryComponent::showResult(const juce::String& text)
{
    requireMessageThread("Hi-hat discovery panel updates");
    const auto trimmed = text.trim();
    resultsBox.setText(trimmed, false);
    // An empty result clears the box but leaves the status as it was.
    if (trimmed.isNotEmpty())
        setStatus("Discovery result");
    // Back to the start, so that a long result is shown from its first line.
    resultsBox.setCaretPosition(0);
}

// Places the captions, sliders and button from y downwards in the width c and returns the bottom
// of the last row, not yet cut to the panel's height. From y = 40, one to four rows end at 72,
// 110, 148 and 186.
int HiHatDiscoveryComponent::layoutFields(int y, int c)
{
    const auto row = [&](int index)
    { return juce::Rectangle<int>(8, y + index * (fieldRowHeight + fieldRowGap), c, fieldRowHeight); };
    // Puts the button at the right end of a row and returns what is left beside it, less a gap of
    // 8.
    const auto rightButton = [&](juce::Rectangle<int> r)
    {
        const int width = std::min(buttonWidth, r.getWidth());
        discoverButton.setBounds(r.getRight() - width, r.getY(), width, r.getHeight());
        return r.withWidth(std::max(0, r.getWidth() - width - 8));
    };
    const int w = c + 16;
    int rows = 1;
    // At the narrowest, w = 660 and c = 644, the button and its gap leave 472. The note and
    // controller zones with their gaps use 346, so velocity gets 126 and its slider 58.
    if (w >= 660)
    {
        auto zone = rightButton(row(0));
        placeField(noteCaption, noteSlider, zone.removeFromLeft(150), 68);
        noteSlider.setSize(std::min(noteSlider.getWidth(), 78), noteSlider.getHeight());
        zone.removeFromLeft(8);
        placeField(controllerCaption, controllerSlider, zone.removeFromLeft(180), 94);
        controllerSlider.setSize(std::min(controllerSlider.getWidth(), 82), controllerSlider.getHeight());
        zone.removeFromLeft(8);
        placeField(velocityCaption, velocitySlider, zone, 64);
    }
    else if (w >= 380)
    {
        rows = 2;
        auto first = row(0);
        // This is 45 percent of the width without the gap of 8, in whole numbers: c = 500 gives
        // 221 to the note and leaves 271 for the controller.
        const int left = std::clamp((45 * c - 360) / 100, 0, c);
        placeField(noteCaption, noteSlider, first.removeFromLeft(left), 68);
        first.removeFromLeft(8);
        placeField(controllerCaption, controllerSlider, first, 94);
        placeField(velocityCaption, velocitySlider, rightButton(row(1)), 64);
    }
    else
    {
        // At w = 316 velocity keeps 128 beside the button, which gives a slider of 60; in a
        // narrower panel the button takes a row of its own.
        rows = w >= 316 ? 3 : 4;
        placeField(noteCaption, noteSlider, row(0), 68);
        placeField(controllerCaption, controllerSlider, row(1), 94);
        if (rows == 3)
            placeField(velocityCaption, velocitySlider, rightButton(row(2)), 64);
        else
        {
            placeField(velocityCaption, velocitySlider, row(2), 64);
            discoverButton.setBounds(row(3));
        }
    }
    return y + rows * fieldRowHeight + (rows - 1) * fieldRowGap;
}

void HiHatDiscoveryComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int c = std::max(w - 16, 0);
    // Rows from the top are cut where the height runs out.
    const auto cut = [h](juce::Rectangle<int> r)
    { return r.withHeight(std::clamp(h - r.getY(), 0, r.getHeight())).withY(std::min(r.getY(), std::max(h, 0))); };

    // With h = 120 a row at 110 keeps a height of 10; with h = 100 it is moved up to 100 and gets
    // none.
    titleCaption.setBounds(cut({8, 4, c, 24}));
    topSeparator = cut({8, 32, c, 1});
    // The fields are laid out in full first, because the status and the results are placed from
    // their uncut bottom.
    const int fieldsBottom = layoutFields(40, c);
    for (juce::Component* field :
         std::initializer_list<juce::Component*>{&noteCaption, &noteSlider, &controllerCaption, &controllerSlider,
                                                 &velocityCaption, &velocitySlider, &discoverButton})
        field->setBounds(cut(field->getBounds()));
    statusLabel.setBounds(cut({8, fieldsBottom + 6, c, 20}));

    // The hint gets a taller area below a width of 560 and is held to the bottom edge; the results
    // take what lies between. At 736 by 184 the fields end at 72, the status starts at 78, the
    // results run from 102 to 156 and the hint from 160 to 180.
    const int hintHeight = w >= 560 ? 20 : 38;
    const int hintY = std::max(h - 4 - hintHeight, 0);
    hintLabel.setBounds(8, hintY, c, std::min(hintHeight, h));
    const int resultsY = fieldsBottom + 6 + 20 + 4;
    resultsBox.setBounds(8, std::min(resultsY, std::max(h, 0)), c, std::max(0, hintY - 4 - resultsY));
    bottomSeparator = {8, h - 1, c, h > 0 ? 1 : 0};
}

void HiHatDiscoveryComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff2b2e35));
    g.setColour(juce::Colour(0xff343b45));
    // Both rectangles come from resized(), which leaves them without height where the panel is too
    // low to show them.
    g.fillRect(topSeparator);
    g.fillRect(bottomSeparator);
}
} // namespace kovani::pluginhost
