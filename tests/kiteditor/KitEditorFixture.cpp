/*
 * Puts a kit editor on screen over a temporary kit folder and records what it reports, so tests
 * can act on it and then compare the file and the records. SetUp fixes kitFile before writeSound
 * and openKit use it, and openKit fills the document and rebuilds the editor. The mouse helpers
 * build JUCE events and call a component's handlers directly, without going through the desktop's
 * own event dispatch.
 */
#include "kiteditor/KitEditorFixture.h"

#include "common/Json.h"
#include "kitdocument/InstrumentPictures.h"
#include "kitdocument/KitDocument.h"
#include "kitdocument/KitEdits.h"
#include "support/MessageLoop.h"

namespace kovani::test
{
void KitEditorTest::SetUp()
{
    kitFile = folder / "Rock Kit" / "Rock Kit.k-studio-kit";
    std::filesystem::create_directories(kitFile.parent_path());
    kit = std::make_unique<KitComponent>();
    kit->setSize(1400, 900);
    // A top-level component needs its place on the desktop before it can take keyboard focus.
    kit->addToDesktop(0);
    kit->setVisible(true);
    kit->onError = [this](const std::string& title, const std::string& message)
    { errors.emplace_back(title, message); };
    kit->onSoundRemoved = [this](const std::filesystem::path& path) { removedSounds.push_back(path); };
    kit->onPreviewSelectedSound = [this] { ++previews; };
}

void KitEditorTest::TearDown()
{
    kit.reset();
    // Runs backwards because deleting a dialog takes it off the desktop's list.
    for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
        if (auto* dialog = dynamic_cast<juce::DialogWindow*>(juce::Desktop::getInstance().getComponent(i)))
            delete dialog;
}

void KitEditorTest::writeSound(const std::string& file, const std::string& name,
                               const std::vector<std::string>& mixerInputs)
{
    // Joins the names as quoted JSON strings without escaping, so a name must not contain a quote
    // or a backslash.
    std::string inputs;
    for (const auto& input : mixerInputs)
        inputs += (inputs.empty() ? "\"" : ", \"") + input + "\"";
    writeFile(kitFile.parent_path() / "sounds" / file,
              R"({"name": ")" + name + R"(", "mixerInputs": [)" + inputs + R"(], "audioFiles": []})");
}

void KitEditorTest::openKit(const std::string& json)
{
    writeFile(kitFile, json);
    auto document = kitdocument::readJsonFile(kitFile);
    // Leaves just this function on failure, so the editor keeps its former document and the test
    // goes on.
    ASSERT_TRUE(kitdocument::validate(document));
    const juce::File file(kitFile.string());
    bool changed = kit->assignInstrumentNames(document, file);
    // The call stands left of || so that it runs even when changed is already true.
    changed = kit->assignInstrumentIdentities(document) || changed;
    changed = assignInstrumentImages(document, file) || changed;
    if (changed)
        kitdocument::writeKitFile(kitFile, document);
    kit->kitDocument.Swap(document);
    kit->kitPath = kitFile;
    // An index from the former kit could point at a different instrument or past the end.
    kit->selectedInstrument.reset();
    kit->rebuildSoundComponents();
}

rapidjson::Document KitEditorTest::onDisk() const
{
    return kitdocument::readJsonFile(kitFile);
}

std::string KitEditorTest::diskText() const
{
    return readFile(kitFile);
}

SoundComponent& KitEditorTest::pad(std::size_t position) const
{
    return *kit->soundComponents.at(position);
}

juce::MouseEvent mouseEvent(juce::Component& component, juce::Point<float> position, juce::ModifierKeys mods,
                            int clicks, std::optional<juce::Point<float>> downPosition, bool dragged)
{
    const auto now = juce::Time::getCurrentTime();
    // Without a down position the press counts as made here, so the event has no drag distance.
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                            now, downPosition.value_or(position), now, clicks, dragged);
}

void click(juce::Component& component, juce::Point<float> position, juce::ModifierKeys mods, int clicks)
{
    component.mouseDown(mouseEvent(component, position, mods, clicks));
    component.mouseUp(mouseEvent(component, position, mods, clicks));
}

void dragWithin(juce::Component& component, juce::Point<float> from, juce::Point<float> to)
{
    // from and to are in the parent's coordinates; the component may move while dragged.
    const auto local = [&](juce::Point<float> parentPoint) { return parentPoint - component.getPosition().toFloat(); };
    // Taken once at the press, while local() is worked out anew for each event, because the
    // component may have moved.
    const auto downLocal = local(from);
    component.mouseDown(mouseEvent(component, downLocal));
    constexpr int steps = 8;
    for (int step = 1; step <= steps; ++step)
    {
        // From x 20 to 100 the steps fall on 30, 40 and so on; the eighth is the end point.
        const auto point = from + (to - from) * (static_cast<float>(step) / steps);
        component.mouseDrag(
            mouseEvent(component, local(point), juce::ModifierKeys::leftButtonModifier, 1, downLocal, true));
    }
    component.mouseUp(mouseEvent(component, local(to), juce::ModifierKeys::leftButtonModifier, 1, downLocal, true));
}

std::vector<std::string> instrumentNames(const rapidjson::Value& kit)
{
    std::vector<std::string> names;
    for (const auto& instrument : kit["instruments"].GetArray())
        names.push_back(jsonTextMember(instrument, "name"));
    return names;
}
} // namespace kovani::test
