/*
 * Shows a plug-in's editor in a desktop window that is kept for as long as the same processor is
 * shown. The close button only hides it, so show can bring the same window back; close and the
 * destructor destroy it. The processor is remembered by address without being owned, so close has
 * to be called before that processor is destroyed. The editing switch is stored outside the window
 * and applied again on each show.
 */
#include "pluginhost/screens/PluginEditorWindow.h"

namespace kovani::pluginhost
{
PluginEditorWindow::Window::Window(const juce::String& title)
    : juce::DocumentWindow(title, juce::Colour(0xff2b2e35), juce::DocumentWindow::closeButton)
{
}

PluginEditorWindow::Window::~Window()
{
    // The content is this window's own member and not owned by the base class, so it is detached
    // before the member is destroyed.
    clearContentComponent();
    editor.closeEditor();
}

void PluginEditorWindow::Window::closeButtonPressed()
{
    setVisible(false);
}

PluginEditorWindow::~PluginEditorWindow()
{
    close();
}

// Fits the editor between 240 x 180 and the given area less 40 in height. For an area of 1200 x
// 800 the limit is 1200 x 760, so an editor of 1500 x 100 gets 1200 x 180; without an editor size
// it is 640 x 360.
juce::Point<int> PluginEditorWindow::windowSizeFor(std::optional<juce::Point<int>> editorSize,
                                                   juce::Rectangle<int> userArea)
{
    const int maximumWidth = std::max(240, userArea.getWidth());
    const int maximumHeight = std::max(180, userArea.getHeight() - 40);
    if (!editorSize.has_value())
        return {std::min(maximumWidth, 640), std::min(maximumHeight, 360)};
    const int width = editorSize->x < 240 ? 240 : std::min(maximumWidth, editorSize->x);
    const int height = editorSize->y < 180 ? 180 : std::min(maximumHeight, editorSize->y);
    return {width, height};
}

void PluginEditorWindow::show(juce::AudioProcessor& newProcessor)
{
    if (&newProcessor != processor || window == nullptr)
    {
        // The old window goes first, and the new one stays local until it is complete. If opening
        // the editor throws, no window is kept and the next show starts afresh.
        window.reset();
        processor = nullptr;
        auto made = std::make_unique<Window>(newProcessor.getName());
        made->setUsingNativeTitleBar(true);
        made->setResizable(true, false);
        made->setResizeLimits(240, 180, 8192, 8192);
        made->editor.openEditor(newProcessor);

        // Used only when no primary display is reported.
        juce::Rectangle<int> area(0, 0, 1200, 800);
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        {
            const auto user = display->userArea;
            area = user.withSizeKeepingCentre(std::max(0, user.getWidth() - 80), std::max(0, user.getHeight() - 80));
        }
        std::optional<juce::Point<int>> editorSize;
        if (const auto* editor = made->editor.getEditor())
            editorSize = juce::Point<int>(editor->getWidth(), editor->getHeight());
        const auto size = windowSizeFor(editorSize, area);
        made->editor.setSize(size.x, size.y);
        made->setContentNonOwned(&made->editor, true);
        made->centreWithSize(made->getWidth(), made->getHeight());
        window = std::move(made);
        processor = &newProcessor;
    }
    window->editor.setEditingEnabled(editingEnabled);
    window->setVisible(true);
    window->toFront(true);
}

void PluginEditorWindow::setEditingEnabled(bool enabled)
{
    editingEnabled = enabled;
    if (window != nullptr)
        window->editor.setEditingEnabled(enabled);
}

void PluginEditorWindow::close()
{
    window.reset();
    processor = nullptr;
}
} // namespace kovani::pluginhost
