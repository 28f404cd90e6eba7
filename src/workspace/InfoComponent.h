#pragma once

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/gui/ScopedMessageBox.h"
#include "sound/DrumImporter.h"

// Calls a function whenever a juce::Value changes.
class ValueWithLambda : public juce::Value::Listener
{
public:
    ValueWithLambda();
    ~ValueWithLambda() override;
    void valueChanged(juce::Value& changed) override;

    std::function<void(juce::Value&)> callback;
    juce::Value value;
};

// A slider row that commits its value once, when the mouse drag ends.
class DemoSliderPropertyComponent : public juce::SliderPropertyComponent
{
public:
    DemoSliderPropertyComponent(const juce::String& label, double minimum, double maximum, double step, double initial,
                                std::function<void(double)> setter);
    ~DemoSliderPropertyComponent() override;
    void setValue(double newValue) override;
    double getValue() const override;
    // Takes the value from getter, unless the slider is being dragged.
    void refresh() override;

    std::function<void(double)> setter;
    std::function<double()> getter;
    double currentValue;
};

// A single-line text row that reports every committed edit.
class TextPropertyWithLambda : public juce::TextPropertyComponent
{
public:
    TextPropertyWithLambda(const juce::Value& initial, const juce::String& label,
                           std::function<void(const juce::String&)> callback);
    ~TextPropertyWithLambda() override;
    void setText(const juce::String& newText) override;
    juce::String getText() const override;
    // Takes the text from getter, unless the user is typing in the row.
    void refresh() override;
    bool isBeingEdited() const;

    juce::String text;
    std::function<void(const juce::String&)> onTextChanged;
    std::function<juce::String()> getter;
};

// The "Sound properties" panel: the chopping and grouping settings of the edited
// sound, written straight into it (recalculating where the grouping depends on
// them), and the process-wide hit-detection threshold of the rows.
class InfoComponent : public juce::Component, public DrumImporter::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void soundSettingsChanged(float thresholdDb) {}
    };

    InfoComponent();
    ~InfoComponent() override;

    // Rebuilds every row for the sound (null: no sound).
    void setImporter(DrumImporter* sound);
    // Another sound rebuilds the panel; the attached one only refreshes the rows'
    // values, so an edit the user has not finished stays.
    void infoUpdated(DrumImporter* sender) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    // The setter of the hit-detection threshold row.
    void setHitDetectThreshold(double value);
    // Shows an error raised by a row's setter; the sound keeps its old value.
    void showSetterError(const std::exception& error);

    std::unique_ptr<juce::ConcertinaPanel> concertina;
    ValueWithLambda crossfadeValue;
    DrumImporter* importer = nullptr;
    juce::ListenerList<Listener> listeners;
    juce::PropertyPanel* propertyPanel = nullptr;
    kovani::compat::ScopedMessageBox messageBox;

private:
    juce::Array<juce::PropertyComponent*> createNamesSection();
    juce::Array<juce::PropertyComponent*> createSlidersSection();
    juce::Array<juce::PropertyComponent*> createToggles();
};
