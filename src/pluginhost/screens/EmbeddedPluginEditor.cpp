/*
 * Shows one plug-in editor at a time in a scrolling viewport, without making the editor a child of
 * what scrolls. The viewport moves an empty content component of the editor's size, while the
 * editor sits in a host with its own native view, kept over the visible part of that content.
 * Sizes travel both ways: resized() fits a resizable editor to the viewport, and the editor's new
 * size comes back to the host as a listener call that resizes the content.
 */
#include "pluginhost/screens/EmbeddedPluginEditor.h"

#include <cmath>

#include "log/Log.h"

namespace kovani::pluginhost
{
namespace
{
const juce::String selectText = "Select a plug-in to open its editor.";
const juce::String noEditorText =
    "This plug-in does not provide an editor.\nYou can still sample it using the note and capture controls.";
const juce::String openElsewhereText = "This plug-in's editor is already open elsewhere.";
const juce::String refusedText = "The plug-in could not open its editor.";
} // namespace

juce::Point<int> constrainedEditorSize(juce::AudioProcessorEditor& editor, int width, int height)
{
    auto* constrainer = editor.getConstrainer();
    if (constrainer == nullptr)
        return {width, height};
    int w = width;
    int h = height;
    const double ratio = constrainer->getFixedAspectRatio();
    if (ratio > 0.0 && std::isfinite(ratio))
    {
        // The area is first cut to the ratio of width to height: with a ratio of 2, 400 by 300
        // becomes 400 by 200, and 800 by 300 becomes 600 by 300.
        if (w <= h * ratio)
            h = std::max(1, static_cast<int>(std::floor(w / ratio)));
        else
            w = std::max(1, static_cast<int>(std::floor(h * ratio)));
    }
    juce::Rectangle<int> bounds(0, 0, w, h);
    // Only the bottom and right edges count as stretched. A minimum size can make the result
    // larger than the area, and that excess is what asks for a scroll bar.
    constrainer->checkBounds(bounds, juce::Rectangle<int>(0, 0, editor.getWidth(), editor.getHeight()),
                             juce::Rectangle<int>(0, 0, width, height), false, false, true, true);
    return {bounds.getWidth(), bounds.getHeight()};
}

juce::Point<int> fitEditorToViewport(int viewportWidth, int viewportHeight, int thickness,
                                     const std::function<juce::Point<int>(int, int)>& fit)
{
    const int w1 = std::max(1, viewportWidth);
    const int h1 = viewportHeight;
    const auto first = fit(w1, h1);
    bool needsVertical = first.y > h1;
    bool needsHorizontal = first.x > w1;
    if (!needsVertical && !needsHorizontal)
        return first;

    // A bar takes room from the other direction: an editor at least 350 high in a 400 by 300
    // viewport with bars of 10 needs a vertical bar, so it is fitted again to 390 by 300.
    const int w2 = std::max(1, viewportWidth - (needsVertical ? thickness : 0));
    const int h2 = std::max(1, viewportHeight - (needsHorizontal ? thickness : 0));
    const auto second = fit(w2, h2);
    const bool before[] = {needsVertical, needsHorizontal};
    // A need once found is kept, even if the second size would do without it. The second pass can
    // therefore only add a bar, and the third result is final.
    needsHorizontal = needsHorizontal || second.x > w2;
    needsVertical = needsVertical || second.y > h2;
    if (before[0] == needsVertical && before[1] == needsHorizontal)
        return second;

    const int w3 = std::max(1, viewportWidth - (needsVertical ? thickness : 0));
    const int h3 = std::max(1, viewportHeight - (needsHorizontal ? thickness : 0));
    return fit(w3, h3);
}

EmbeddedPluginEditor::EmbeddedPluginEditor()
{
    viewport.setScrollBarsShown(true, true, false, false);
    viewport.setScrollOnDragMode(juce::Viewport::ScrollOnDragMode::never);
    addChildComponent(viewport);
    emptyStateLabel.setJustificationType(juce::Justification::centred);
    emptyStateLabel.setInterceptsMouseClicks(false, false);
    emptyStateLabel.setText(selectText, juce::dontSendNotification);
    addAndMakeVisible(emptyStateLabel);
}

EmbeddedPluginEditor::~EmbeddedPluginEditor()
{
    closeEditor();
}

void EmbeddedPluginEditor::showText(const juce::String& text)
{
    viewport.setVisible(false);
    emptyStateLabel.setText(text, juce::dontSendNotification);
    emptyStateLabel.setVisible(true);
}

void EmbeddedPluginEditor::openEditor(juce::AudioProcessor& newProcessor)
{
    // Only an open editor makes this a no-op; a processor whose last attempt gave no editor is
    // tried again.
    if (&newProcessor == processor && editor != nullptr)
        return;
    closeEditor();
    processor = &newProcessor;

    // A plug-in that fails here must leave the screen working: its failure is the text shown.
    try
    {
        if (!newProcessor.hasEditor())
        {
            showText(noEditorText);
            return;
        }
        if (newProcessor.getActiveEditor() != nullptr)
        {
            showText(openElsewhereText);
            return;
        }
        // createEditorIfNeeded() hands back the active editor if there is one, so the test above
        // keeps this class from owning an editor that is in use elsewhere.
        editor.reset(newProcessor.createEditorIfNeeded());
    }
    catch (const std::exception& failure)
    {
        writeLogLine(LogLevel::error,
                     fmt::format("The plug-in could not open its editor: {}", loggedText(failure.what())));
        editor.reset();
    }
    if (editor == nullptr)
    {
        showText(refusedText);
        return;
    }

    editor->setEnabled(editingEnabled);
    // The content needs its size and its place in the viewport before updatePlacement() reads
    // them. The viewport is still hidden here, so the host stays hidden too until setVisible(true)
    // below reaches it through componentVisibilityChanged().
    content.setSize(editor->getWidth(), editor->getHeight());
    viewport.setViewedComponent(&content, false);
    nativeHost = std::make_unique<NativeEditorHost>(content, *editor);
    nativeHost->updatePlacement();
    viewport.setViewPosition(0, 0);
    emptyStateLabel.setVisible(false);
    viewport.setVisible(true);
    resized();
}

void EmbeddedPluginEditor::closeEditor()
{
    // The order matters: the host lets go of the editor, the processor hears of the deletion while
    // the editor still exists, and then the editor is deleted. The host goes after it, with
    // nothing left to release.
    if (nativeHost != nullptr)
        nativeHost->stopListening();
    if (editor != nullptr)
    {
        if (processor != nullptr)
            processor->editorBeingDeleted(editor.get());
        editor.reset();
    }
    nativeHost.reset();
    viewport.setViewedComponent(nullptr, false);
    processor = nullptr;
    showText(selectText);
}

void EmbeddedPluginEditor::setEditingEnabled(bool enabled)
{
    editingEnabled = enabled;
    if (editor != nullptr)
        editor->setEnabled(enabled);
}

void EmbeddedPluginEditor::resized()
{
    // Sizing the editor runs its own code and that of its listeners; a call that leads back here
    // meanwhile is dropped.
    if (layingOut)
        return;
    const juce::ScopedValueSetter<bool> guard(layingOut, true);
    viewport.setBounds(getLocalBounds());
    emptyStateLabel.setBounds(12, 12, std::max(0, getWidth() - 24), std::max(0, getHeight() - 24));
    if (editor == nullptr || !editor->isResizable() || viewport.getWidth() <= 0 || viewport.getHeight() <= 0)
        return;
    auto* fitted = editor.get();
    const auto size = fitEditorToViewport(viewport.getWidth(), viewport.getHeight(), viewport.getScrollBarThickness(),
                                          [fitted](int w, int h) { return constrainedEditorSize(*fitted, w, h); });
    editor->setSize(std::max(1, size.x), std::max(1, size.y));
}

EmbeddedPluginEditor::NativeEditorHost::NativeEditorHost(juce::Component& contentToFollow,
                                                         juce::AudioProcessorEditor& editorToHold)
    : juce::ComponentMovementWatcher(&contentToFollow), content(contentToFollow), editor(&editorToHold)
{
    setName("Embedded plug-in native container");
    setOpaque(true);
    addAndMakeVisible(editorToHold);
    editorToHold.addComponentListener(this);
}

EmbeddedPluginEditor::NativeEditorHost::~NativeEditorHost()
{
    stopListening();
}

void EmbeddedPluginEditor::NativeEditorHost::stopListening()
{
    if (editor != nullptr)
    {
        editor->removeComponentListener(this);
        removeChildComponent(editor);
    }
    editor = nullptr;
}

float EmbeddedPluginEditor::NativeEditorHost::getDesktopScaleFactor() const
{
    // The host is a desktop component of its own, so it takes the scale of the window it lies in;
    // with a different scale its bounds would not match the content.
    if (auto* top = content.getTopLevelComponent(); top != nullptr && top != this)
        return top->getDesktopScaleFactor();
    return juce::Component::getDesktopScaleFactor();
}

void EmbeddedPluginEditor::NativeEditorHost::paint(juce::Graphics& g)
{
    g.fillAll(content.findColour(juce::ResizableWindow::backgroundColourId));
}

void EmbeddedPluginEditor::NativeEditorHost::componentMovedOrResized(juce::Component& component, bool wasMoved,
                                                                     bool wasResized)
{
    // Moves of the watched content and its parents arrive here as well as those of the editor; the
    // base class turns the former into the two-argument call.
    if (&component != editor)
    {
        juce::ComponentMovementWatcher::componentMovedOrResized(component, wasMoved, wasResized);
        return;
    }
    // The editor took a new size: the scroll range follows it.
    content.setSize(editor->getWidth(), editor->getHeight());
    updatePlacement();
}

void EmbeddedPluginEditor::NativeEditorHost::componentMovedOrResized(bool, bool)
{
    updatePlacement();
}

void EmbeddedPluginEditor::NativeEditorHost::componentPeerChanged()
{
    updatePlacement();
}

void EmbeddedPluginEditor::NativeEditorHost::componentVisibilityChanged()
{
    updatePlacement();
}

void EmbeddedPluginEditor::NativeEditorHost::updatePlacement()
{
    if (editor == nullptr || updating)
        return;
    // Positioning the editor below makes it report a move, which leads back here; the flag ends
    // that loop.
    const juce::ScopedValueSetter<bool> guard(updating, true);

    auto* peer = content.getPeer();
    const juce::uint32 peerId = peer != nullptr ? peer->getUniqueID() : 0;
    // A different id means that the content has entered, left or changed its window. The editor
    // leaves the host while the host changes its native parent, and returns afterwards.
    if (peerId != attachedPeerId)
    {
        setVisible(false);
        removeChildComponent(editor);
        if (isOnDesktop())
            removeFromDesktop();
        attachedPeerId = peerId;
        if (peer != nullptr)
            addToDesktop(0, peer->getNativeHandle());
        editor->setVisible(true);
        addChildComponent(editor);
    }

    if (peer != nullptr && content.getParentComponent() != nullptr)
    {
        auto& top = peer->getComponent();
        // The rectangles are in the window's coordinates. Content of 800 by 600, scrolled down by
        // 100 in a viewport of 400 by 300 at (12, 50), starts at (12, -50). Cut by the viewport,
        // it puts the host at (12, 50) with 400 by 300, and the editor at (0, -100) inside the
        // host.
        auto visible = top.getLocalArea(&content, content.getLocalBounds());
        for (auto* ancestor = content.getParentComponent(); ancestor != nullptr && ancestor != &top;
             ancestor = ancestor->getParentComponent())
            visible = visible.getIntersection(top.getLocalArea(ancestor, ancestor->getLocalBounds()));
        visible = visible.getIntersection(top.getLocalBounds());
        if (visible.getWidth() <= 0 || visible.getHeight() <= 0)
            visible = {};
        setBounds(visible);
        editor->setTopLeftPosition(top.getLocalPoint(&content, juce::Point<int>()) - visible.getPosition());
        // The host is not a child of the screen's components, so hiding one of those does not hide
        // it; the content's showing state is applied here.
        setVisible(content.isShowing() && !visible.isEmpty());
        return;
    }
    setVisible(false);
    editor->setTopLeftPosition(content.getPosition());
}
} // namespace kovani::pluginhost
