#include <gtest/gtest.h>

#include "app/GuiAppApplication.h"
#include "support/ComponentSearch.h"
#include "support/MessageLoop.h"
#include "support/RealInput.h"
#include "support/UserInput.h"

// Real keys and clicks through the main window. Keys go to the component with
// the keyboard focus, and a window of another test process on the same display
// could take the focus away, so these tests run alone.
namespace
{
using kovani::test::pumpMessagesUntil;

// Command keys reach the main component from the moment the window shows, and
// again after a dialog or a message box closes, without a click in the window.
TEST(MainWindow, CommandKeysWorkFromTheStartAndAfterDialogsClose)
{
    using kovani::test::findWindow;
    using kovani::test::sendKeys;
    GuiAppApplication::MainWindow window("Kovani Studio (2.2.3)");
    auto audioSettings = [] { return findWindow<juce::DialogWindow>("Audio Settings"); };
    auto openAudioSettings = [&]
    {
        EXPECT_TRUE(sendKeys(window, "ctrl+comma"));
        return pumpMessagesUntil([&] { return audioSettings() != nullptr; }, std::chrono::seconds(5));
    };
    auto closeAudioSettings = [&]
    {
        EXPECT_TRUE(sendKeys(*audioSettings(), "Escape"));
        return pumpMessagesUntil([&] { return audioSettings() == nullptr; }, std::chrono::seconds(5));
    };

    ASSERT_TRUE(openAudioSettings()) << "at the start";
    ASSERT_TRUE(closeAudioSettings());
    ASSERT_TRUE(openAudioSettings()) << "after a dialog closed";
    ASSERT_TRUE(closeAudioSettings());

    window.mainComponent->showMessageBox("Kit transfer failed", "kovani did not answer.",
                                         juce::MessageBoxIconType::WarningIcon);
    ASSERT_TRUE(pumpMessagesUntil([&] { return window.mainComponent->messageBox.getWindow() != nullptr; }));
    ASSERT_TRUE(sendKeys(*window.mainComponent->messageBox.getWindow(), "Return"));
    ASSERT_TRUE(pumpMessagesUntil([&] { return window.mainComponent->messageBox.getWindow() == nullptr; }));

    EXPECT_TRUE(openAudioSettings()) << "after a message box closed";
    delete audioSettings();
}

// The Audio Settings dialog as the File command opens it from the main window.
struct AudioSettingsFromTheMainWindow
{
    GuiAppApplication::MainWindow window{"Kovani Studio (2.2.3)"};
    juce::DialogWindow* dialog = nullptr;

    AudioSettingsFromTheMainWindow()
    {
        window.mainComponent->menuItemSelected(1015, 0);
        pumpMessagesUntil([&] { return (dialog = kovani::test::findWindow<juce::DialogWindow>("Audio Settings")); });
        // The user clicks into a dialog that is up and has the focus.
        if (dialog != nullptr)
            kovani::test::waitUntilFocused(*dialog);
    }
    ~AudioSettingsFromTheMainWindow() { delete kovani::test::findWindow<juce::DialogWindow>("Audio Settings"); }

    template <typename Type> Type& child(const char* id) { return *kovani::test::findById<Type>(*dialog, id); }
};

// Records how the address field's outline is painted: its colour and the area
// the paint could reach.
struct OutlineRecorder : juce::LookAndFeel_V4
{
    void drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor) override
    {
        const auto id = editor.hasKeyboardFocus(true) ? juce::TextEditor::focusedOutlineColourId
                                                      : juce::TextEditor::outlineColourId;
        paints.emplace_back(editor.findColour(id), g.getClipBounds());
        juce::LookAndFeel_V4::drawTextEditorOutline(g, width, height, editor);
    }

    std::vector<std::pair<juce::Colour, juce::Rectangle<int>>> paints;
};

// After an unacceptable address the field is outlined in red; the first key
// typed resets the colours, and the outline on screen must follow at once.
TEST(MainWindow, TheAddressErrorOutlineGoesWhenTheUserTypes)
{
    AudioSettingsFromTheMainWindow settings;
    ASSERT_NE(settings.dialog, nullptr);
    auto& editor = settings.child<juce::TextEditor>("kovaniEndpoint");
    OutlineRecorder recorder;
    editor.setLookAndFeel(&recorder);

    kovani::test::clickAt(editor, editor.getLocalBounds().getCentre());
    ASSERT_TRUE(kovani::test::sendKeys(*settings.dialog, "ctrl+a BackSpace"));
    ASSERT_TRUE(pumpMessagesUntil([&] { return editor.isEmpty(); }));
    auto& apply = settings.child<juce::TextButton>("applySettings");
    kovani::test::clickAt(apply, apply.getLocalBounds().getCentre());
    const juce::Colour errorColour(0xffe27d73);
    ASSERT_TRUE(
        pumpMessagesUntil([&] { return !recorder.paints.empty() && recorder.paints.back().first == errorColour; }))
        << "the error outline is painted";

    recorder.paints.clear();
    ASSERT_TRUE(kovani::test::sendKeys(*settings.dialog, "k"));
    ASSERT_TRUE(pumpMessagesUntil([&] { return editor.getText() == "k"; }));
    const auto outlineRepainted = [&]
    {
        for (const auto& [colour, clip] : recorder.paints)
            if (colour != errorColour && clip.contains(0, 0) &&
                clip.contains(editor.getWidth() - 1, editor.getHeight() - 1))
                return true;
        return false;
    };
    EXPECT_TRUE(pumpMessagesUntil(outlineRepainted, std::chrono::seconds(2)))
        << "the whole outline is painted again in the normal colour";
    EXPECT_TRUE(settings.child<juce::Label>("kovaniEndpointError").getText().isEmpty());
    editor.setLookAndFeel(nullptr);
}
} // namespace
