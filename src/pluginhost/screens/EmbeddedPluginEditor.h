#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace kovani::pluginhost
{
// A plug-in's own editor inside a screen: a scrolling area whose native child
// view follows the visible part of the area, or a text saying why there is no
// editor. Message thread only.
class EmbeddedPluginEditor : public juce::Component
{
public:
    EmbeddedPluginEditor();
    ~EmbeddedPluginEditor() override;

    // The processor must outlive the open editor: owners close it before they unload the plug-in.
    void openEditor(juce::AudioProcessor& processor);
    void closeEditor();
    void setEditingEnabled(bool enabled);

    void resized() override;

    juce::AudioProcessorEditor* getEditor() const { return editor.get(); }
    const juce::Label& getEmptyStateLabel() const { return emptyStateLabel; }
    juce::Viewport& getViewport() { return viewport; }

    class NativeEditorHost;
    NativeEditorHost* getNativeHost() const { return nativeHost.get(); }

private:
    void showText(const juce::String& text);

    juce::Viewport viewport{"Embedded plug-in editor viewport"};
    juce::Component content;
    juce::Label emptyStateLabel;
    juce::AudioProcessor* processor = nullptr;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<NativeEditorHost> nativeHost;
    bool editingEnabled = true;
    bool layingOut = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EmbeddedPluginEditor)
};

// The heavyweight view that holds the editor: a child of the window's native
// view, placed over the visible part of the scrolled content.
class EmbeddedPluginEditor::NativeEditorHost : public juce::Component, public juce::ComponentMovementWatcher
{
public:
    NativeEditorHost(juce::Component& content, juce::AudioProcessorEditor& editor);
    ~NativeEditorHost() override;

    float getDesktopScaleFactor() const override;
    void paint(juce::Graphics& g) override;
    void componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized) override;
    void componentMovedOrResized(bool wasMoved, bool wasResized) override;
    void componentPeerChanged() override;
    void componentVisibilityChanged() override;

    void updatePlacement();
    void stopListening();

private:
    juce::Component& content;
    juce::AudioProcessorEditor* editor;
    juce::uint32 attachedPeerId = 0;
    bool updating = false;
};

// The size an editor accepts for a viewport of that size: a resizable editor is
// fitted in up to three passes, reserving the scroll bar thickness on the sides
// where its size still needs a scroll bar. fit(w, h) gives the editor's size for an area.
juce::Point<int> fitEditorToViewport(int viewportWidth, int viewportHeight, int scrollBarThickness,
                                     const std::function<juce::Point<int>(int, int)>& fit);

// The size the editor accepts for the area (w, h): its fixed aspect ratio and its constrainer.
juce::Point<int> constrainedEditorSize(juce::AudioProcessorEditor& editor, int width, int height);
} // namespace kovani::pluginhost
