#pragma once

#include "pluginhost/screens/EmbeddedPluginEditor.h"

namespace kovani::pluginhost
{
// A plug-in's editor in a floating window of its own. The close button only
// hides the window; showing the same plug-in again brings it back.
class PluginEditorWindow
{
public:
    PluginEditorWindow() = default;
    ~PluginEditorWindow();

    void show(juce::AudioProcessor& processor);
    void setEditingEnabled(bool enabled);
    void close();

    class Window : public juce::DocumentWindow
    {
    public:
        explicit Window(const juce::String& title);
        ~Window() override;

        void closeButtonPressed() override;

        EmbeddedPluginEditor editor;
    };

    Window* getWindow() const { return window.get(); }

    // The window size for an editor of that size (or none) on a screen area.
    static juce::Point<int> windowSizeFor(std::optional<juce::Point<int>> editorSize, juce::Rectangle<int> userArea);

private:
    std::unique_ptr<Window> window;
    juce::AudioProcessor* processor = nullptr;
    bool editingEnabled = true;

    JUCE_DECLARE_NON_COPYABLE(PluginEditorWindow)
};
} // namespace kovani::pluginhost
