/*
 * Builds the rows that edit one sound and writes each committed edit back into it. setImporter
 * throws the old panel away and builds new rows, which capture the sound's raw pointer, so rows
 * stay tied to the sound they were built for. When that sound reports new values, infoUpdated
 * refreshes the rows through their getters instead, sparing an edit in progress. Settings that
 * alter the grouping recalculate the alternative samples after the write, and some clear the
 * stored level ranges first. The hit-detection threshold is the exception: it is shared by the
 * process and announced to listeners.
 */
#include "workspace/InfoComponent.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "log/Log.h"
#include "style/StudioPalette.h"
#include "workspace/CalculatedHits.h"
#include "workspace/VelocityColours.h"

namespace
{
// The sound model's grouping values.
constexpr int peakGrouping = 0;
constexpr int rmsGrouping = 1;

void recalculate(DrumImporter& sound, bool keepSampleEdits)
{
    sound.calculateAlternativeSamples(keepSampleEdits);
}

// The tracks pointer may be null as well as empty; both count as having nothing to recalculate.
bool hasTracks(const DrumImporter& sound)
{
    return sound.tracks != nullptr && !sound.tracks->empty();
}

// Commits whole milliseconds to the sound. A failure is caught here, shown through the owning
// panel, and the slider goes back to what the sound holds.
class RmsWindowProperty : public juce::SliderPropertyComponent
{
public:
    RmsWindowProperty(DrumImporter* sound, InfoComponent& panel)
        : juce::SliderPropertyComponent("RMS Window-ms", 1.0, 1000.0, 1.0), importer(sound), owner(panel)
    {
        slider.setScrollWheelEnabled(false);
        // Without this, a drag would recalculate the grouping at every step instead of once on
        // release.
        slider.setChangeNotificationOnlyOnRelease(true);
        slider.setTooltip("RMS grouping measures this many milliseconds from the start of each chop on the first "
                          "(reference) track, or the whole chop if shorter. Used when RR Grouping is RMS; default "
                          "50 ms.");
        slider.setValue(getValue(), juce::dontSendNotification);
    }

    void setValue(double x) override
    {
        if (importer == nullptr)
            return;
        // A setter error must never leave the slider's callback: show it and keep the old value.
        try
        {
            // Rounds to the nearest millisecond, so 49.6 becomes 50. The range check comes before
            // the write, so a refused number leaves the sound untouched.
            const auto n = std::llround(x);
            if (n < 1 || n > 1000)
                throw std::invalid_argument("RMS window must be between 1 and 1000 ms");
            if (n == importer->rmsWindowMs)
                return;
            importer->rmsWindowMs = static_cast<int>(n);
            // The window matters only to RMS grouping. Under peak grouping the number is just
            // stored, and takes effect at a later recalculation with RMS.
            if (importer->roundRobinGrouping == rmsGrouping)
            {
                importer->alternativeSampleDbRanges.clear();
                if (hasTracks(*importer))
                    recalculate(*importer, false);
            }
        }
        catch (const std::exception& error)
        {
            // Sends no notification, as one would call setValue again from inside its own error
            // handling.
            slider.setValue(getValue(), juce::dontSendNotification);
            owner.showSetterError(error);
        }
    }

    double getValue() const override { return importer != nullptr ? importer->rmsWindowMs : 50; }

    DrumImporter* importer;
    InfoComponent& owner;
};

// Switches the sound between peak and RMS grouping. Combo ids are one above the grouping values
// because JUCE keeps id 0 for "nothing selected".
class RoundRobinGroupingProperty : public juce::PropertyComponent
{
public:
    explicit RoundRobinGroupingProperty(DrumImporter* sound) : juce::PropertyComponent("RR Grouping"), importer(sound)
    {
        const juce::String tip = "Compare hits using peak level or the RMS level of the initial window on the first "
                                 "(reference) track. Separation-Db applies to the selected measurement.";
        comboBox.addItem("Peak", 1);
        comboBox.addItem("RMS", 2);
        comboBox.setTooltip(tip);
        setTooltip(tip);
        addAndMakeVisible(comboBox);
        comboBox.onChange = [this]
        {
            if (importer == nullptr)
                return;
            const int wanted = comboBox.getSelectedId() == 2 ? rmsGrouping : peakGrouping;
            // Picking the current grouping again must not discard the ranges or recalculate.
            if (importer->roundRobinGrouping == wanted)
                return;
            importer->roundRobinGrouping = wanted;
            // The ranges belong to the other measurement, so they go before the recalculation, and
            // go even when there are no tracks yet.
            importer->alternativeSampleDbRanges.clear();
            if (hasTracks(*importer))
                recalculate(*importer, false);
        };
        refresh();
    }

    void refresh() override
    {
        const bool rms = importer != nullptr && importer->roundRobinGrouping == rmsGrouping;
        // Silent, so that showing the sound's state does not run onChange and write back to it.
        comboBox.setSelectedId(rms ? 2 : 1, juce::dontSendNotification);
    }

    DrumImporter* importer;
    juce::ComboBox comboBox;
};
} // namespace

ValueWithLambda::ValueWithLambda()
{
    value.addListener(this);
}

ValueWithLambda::~ValueWithLambda() = default;

// Runs when the value changes from either side, by the user's toggle or by code calling setValue.
// The callback may be empty.
void ValueWithLambda::valueChanged(juce::Value& changed)
{
    if (callback)
        callback(changed);
}

// The slider's movements only reach currentValue through setValue; the setter runs from onDragEnd,
// so a costly recalculation happens once per drag.
DemoSliderPropertyComponent::DemoSliderPropertyComponent(const juce::String& label, double minimum, double maximum,
                                                         double step, double initial,
                                                         std::function<void(double)> valueSetter)
    : juce::SliderPropertyComponent(label, minimum, maximum, step, 1.0), setter(std::move(valueSetter)),
      currentValue(initial)
{
    slider.setSliderStyle(juce::Slider::LinearBar);
    slider.setScrollWheelEnabled(false);
    slider.setValue(initial, juce::dontSendNotification);
    slider.onDragEnd = [this]
    {
        currentValue = slider.getValue();
        if (setter)
            setter(currentValue);
    };
}

DemoSliderPropertyComponent::~DemoSliderPropertyComponent() = default;

void DemoSliderPropertyComponent::setValue(double newValue)
{
    currentValue = newValue;
}

double DemoSliderPropertyComponent::getValue() const
{
    return currentValue;
}

void DemoSliderPropertyComponent::refresh()
{
    // A refresh in mid-drag would pull the slider from under the mouse.
    if (slider.isMouseButtonDown())
        return;
    if (getter)
        currentValue = getter();
    // The base class copies getValue() into the slider, so currentValue has to be updated before
    // this call.
    juce::SliderPropertyComponent::refresh();
}

// Allows 200 characters on one editable line. The row keeps its own copy in text, and the
// overridden getText and setText work on that copy rather than on the initial Value.
TextPropertyWithLambda::TextPropertyWithLambda(const juce::Value& initial, const juce::String& label,
                                               std::function<void(const juce::String&)> callback)
    : juce::TextPropertyComponent(initial, label, 200, false, true), text(initial.toString()),
      onTextChanged(std::move(callback))
{
}

TextPropertyWithLambda::~TextPropertyWithLambda() = default;

void TextPropertyWithLambda::setText(const juce::String& newText)
{
    logLine(LogLevel::debug, "text property: {}", loggedText(newText.toStdString()));
    text = newText;
    if (onTextChanged)
        onTextChanged(newText);
}

juce::String TextPropertyWithLambda::getText() const
{
    return text;
}

// The base class edits through a child Label, so the row counts as being edited while such a child
// has its editor open.
bool TextPropertyWithLambda::isBeingEdited() const
{
    for (auto* child : getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child); label != nullptr && label->isBeingEdited())
            return true;
    return false;
}

void TextPropertyWithLambda::refresh()
{
    // Refreshing now would replace the half-typed text with the sound's current name.
    if (isBeingEdited())
        return;
    if (getter)
        text = getter();
    juce::TextPropertyComponent::refresh();
}

InfoComponent::InfoComponent()
{
    setOpaque(true);
    setImporter(nullptr);
}

InfoComponent::~InfoComponent()
{
    // The callback holds a raw sound pointer; dropping it first keeps a late change of the value
    // from writing through it.
    crossfadeValue.callback = nullptr;
}

void InfoComponent::infoUpdated(DrumImporter* sender)
{
    if (sender != importer || propertyPanel == nullptr)
    {
        setImporter(sender);
        return;
    }
    // The toggle has no getter, so its value is pushed here before the rows refresh.
    if (importer != nullptr && static_cast<bool>(crossfadeValue.value.getValue()) != importer->crossFading)
        crossfadeValue.value.setValue(importer->crossFading);
    propertyPanel->refreshAll();
}

void InfoComponent::setHitDetectThreshold(double value)
{
    // The shared threshold is set before the listeners run, so one that reads it back sees the new
    // value.
    setHitDetectThresholdDb(static_cast<float>(value));
    const auto reported = static_cast<float>(value);
    listeners.call([reported](Listener& l) { l.soundSettingsChanged(reported); });
}

void InfoComponent::showSetterError(const std::exception& error)
{
    logLine(LogLevel::warn, "sound setting refused: {}", loggedText(error.what()));
    // The box's handle is kept in messageBox, so a further error replaces the one held there.
    messageBox = kovani::compat::showScopedAsync(
        kovani::compat::makeOptionsOk(juce::MessageBoxIconType::WarningIcon, "Invalid setting",
                                      juce::String::fromUTF8(error.what()), "ok "),
        nullptr);
}

// Must set importer first, because the section builders read it. Null is allowed and gives the
// same rows with default values and setters that do nothing to a sound.
void InfoComponent::setImporter(DrumImporter* sound)
{
    importer = sound;
    if (concertina != nullptr)
        removeChildComponent(concertina.get());
    concertina = std::make_unique<juce::ConcertinaPanel>();
    addAndMakeVisible(*concertina);

    auto* panel = new juce::PropertyPanel("Sound properties");
    panel->addSection({}, createNamesSection());
    panel->addSection({}, createSlidersSection());
    panel->addSection({}, createToggles());
    // The concertina owns the panel (the true below), so this raw pointer is valid only as long as
    // that concertina and is replaced together with it.
    propertyPanel = panel;
    concertina->addPanel(0, panel, true);
    concertina->setMaximumPanelSize(panel, panel->getTotalContentHeight());
    // A header height of zero hides the concertina's own title bar; paint draws the title instead.
    concertina->setPanelHeaderSize(panel, 0);
    // The new concertina has no bounds yet, and this component's size has not changed, so JUCE
    // would not call this by itself.
    resized();
}

juce::Array<juce::PropertyComponent*> InfoComponent::createNamesSection()
{
    const juce::Value name(importer != nullptr ? juce::String::fromUTF8(importer->name.c_str()) : juce::String());
    auto* sound = importer;
    auto* row = new TextPropertyWithLambda(name, "Sound Name",
                                           [sound](const juce::String& text)
                                           {
                                               if (sound != nullptr)
                                                   sound->name = text.toStdString();
                                           });
    // Reads the sound at each refresh, so a rename made elsewhere shows up. The name is stored as
    // UTF-8.
    row->getter = [sound] { return sound != nullptr ? juce::String::fromUTF8(sound->name.c_str()) : juce::String(); };
    return {row};
}

juce::Array<juce::PropertyComponent*> InfoComponent::createSlidersSection()
{
    auto* sound = importer;
    // A row of the sound: shows read(sound), and the sound takes write(sound, value)
    // at the end of a drag; the row reads the sound again when the sound reports new values.
    const auto soundRow =
        [sound](const juce::String& label, double minimum, double maximum, double step, auto read, auto write)
    {
        const auto show = [sound, read] { return sound != nullptr ? static_cast<double>(read(*sound)) : 0.0; };
        auto* row = new DemoSliderPropertyComponent(label, minimum, maximum, step, show(),
                                                    [sound, write](double value)
                                                    {
                                                        if (sound != nullptr)
                                                            write(*sound, value);
                                                    });
        row->getter = show;
        return row;
    };
    juce::Array<juce::PropertyComponent*> rows;
    rows.add(soundRow(
        "Trans-Smooth.", 0, 1, 0.1, [](DrumImporter& s) { return s.transientAttack; },
        [](DrumImporter& s, double v) { s.transientAttack = v; }));
    // Shown in milliseconds but stored in seconds: 50 on the slider is 0.05 in the sound.
    rows.add(soundRow(
        "Trans-Dur.", 0, 200, 1, [](DrumImporter& s) { return s.transientDuration * 1000.0; },
        [](DrumImporter& s, double v) { s.transientDuration = v / 1000.0; }));
    rows.add(soundRow(
        "Silence-Db", -100, 0, 1, [](DrumImporter& s) { return s.silenceDb; },
        [](DrumImporter& s, double v)
        {
            s.silenceDb = static_cast<float>(v);
            recalculate(s, false);
        }));
    // Works without a sound too, since the threshold is not part of one.
    auto* threshold = new DemoSliderPropertyComponent("Hit Detect-Db", -60, 0, 1, hitDetectThresholdDb,
                                                      [this](double v) { setHitDetectThreshold(v); });
    threshold->getter = [] { return static_cast<double>(hitDetectThresholdDb); };
    rows.add(threshold);
    rows.add(soundRow(
        "Max Chop-Secs", 0, 30, 0.1, [](DrumImporter& s) { return s.maxChopLength; },
        [](DrumImporter& s, double v)
        {
            s.maxChopLength = std::max(v, 0.0);
            recalculate(s, false);
        }));
    rows.add(soundRow(
        "Separation-Db", 0, 5, 0.1, [](DrumImporter& s) { return s.separationDb; },
        [](DrumImporter& s, double v)
        {
            s.separationDb = static_cast<float>(v);
            // Cleared before recalculating, so the new separation is not applied to ranges made
            // with the old one.
            s.alternativeSampleDbRanges.clear();
            recalculate(s, false);
        }));
    rows.add(new RoundRobinGroupingProperty(importer));
    rows.add(new RmsWindowProperty(importer, *this));
    rows.add(soundRow(
        "Fade out", 0, 5000, 10, [](DrumImporter& s) { return s.sampleFadeOutMs; },
        [](DrumImporter& s, double v)
        {
            s.sampleFadeOutMs = static_cast<int>(v);
            // The only setting here that recalculates with sample edits kept. Without tracks, just
            // the sample statistics are updated.
            if (hasTracks(s))
                recalculate(s, true);
            else
                s.updateSamplesStats();
        }));
    rows.add(soundRow(
        "Choke time", 0, 1, 0.1, [](DrumImporter& s) { return s.chokeTime; },
        [](DrumImporter& s, double v) { s.chokeTime = v; }));
    return rows;
}

juce::Array<juce::PropertyComponent*> InfoComponent::createToggles()
{
    // juce::Value notifies its listeners asynchronously, so this change arrives after the callback
    // below is in place and merely writes the sound's own value back to it.
    if (importer != nullptr)
        crossfadeValue.value.setValue(importer->crossFading);
    auto* sound = importer;
    crossfadeValue.callback = [sound](juce::Value& value)
    {
        if (sound != nullptr)
            sound->crossFading = static_cast<bool>(value.getValue());
    };
    return {new juce::BooleanPropertyComponent(crossfadeValue.value, "Crossfading", {})};
}

void InfoComponent::paint(juce::Graphics& g)
{
    g.fillAll(StudioPalette::panelBackground);
    drawPanelTitle(g, {0, 0, getWidth(), std::min(getHeight(), 32)}, "Sound properties");
    if (getHeight() > 0)
    {
        g.setColour(StudioPalette::border);
        g.fillRect(getWidth() - 1, 0, 1, getHeight());
    }
}

void InfoComponent::resized()
{
    // Leaves room for the title drawn in paint. At 200 by 100 the concertina gets x 5, y 38, width
    // 190 and height 60; at height 20 the subtraction would give -4, so it is held at 0.
    const int t = std::min(getHeight(), 36);
    if (concertina != nullptr)
        concertina->setBounds(5, t + 2, std::max(getWidth() - 10, 0), std::max(getHeight() - t - 4, 0));
}
