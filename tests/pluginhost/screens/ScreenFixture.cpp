/*
 * Shows a test's component in a bare window on the desktop, records what its first paint looked
 * like, and finds and clicks what is on screen. ShownComponent installs its own look-and-feel as
 * the global default before it creates the window, and takes it down again after the window is
 * gone.
 */
#include "ScreenFixture.h"

#include "style/StudioControls.h"
#include "support/MessageLoop.h"
#include "support/UserInput.h"

namespace kovani::test
{
ShownComponent::ShownComponent(juce::Component& content, int width, int height)
{
    lookAndFeel.setDefaultSansSerifTypeface(StudioControls::monoTypeface());
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    documentWindow = std::make_unique<juce::DocumentWindow>("Screen under test", juce::Colour(0xff2b2e35), 0);
    documentWindow->setUsingNativeTitleBar(false);
    documentWindow->setTitleBarHeight(0);
    content.setSize(width, height);
    documentWindow->setContentNonOwned(&content, true);
    documentWindow->setTopLeftPosition(40, 40);
    documentWindow->setVisible(true);
    pumpMessagesFor(std::chrono::milliseconds(50));
}

ShownComponent::~ShownComponent()
{
    // The window does not own the content, so it is detached first. The window is then destroyed
    // while the look-and-feel still exists, and the global default is cleared before the
    // lookAndFeel member dies.
    documentWindow->clearContentComponent();
    documentWindow.reset();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

FirstPaintWitness::FirstPaintWitness(juce::Component& parent, std::function<juce::String()> describeParent)
    : describe(std::move(describeParent))
{
    setInterceptsMouseClicks(false, false);
    parent.addAndMakeVisible(*this);
    setBounds(0, 0, 1 << 14, 1 << 14); // the parent clips it to its own size
}

void FirstPaintWitness::paint(juce::Graphics&)
{
    if (seenPaint)
        return;
    // Set before the snapshot, which paints the parent with its children, this one included:
    // without the flag paint would call itself endlessly.
    seenPaint = true;
    seen = describe();
    auto& parent = *getParentComponent();
    picture = parent.createComponentSnapshot(parent.getLocalBounds(), true, 1.0f);
}

juce::Point<int> centreOf(const juce::Component& component)
{
    return component.getLocalBounds().getCentre();
}

void clickCentre(juce::Component& component)
{
    clickAt(component, centreOf(component));
}

juce::Component* findDesktopWindow(const juce::String& name)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent(i); window->getName() == name && window->isShowing())
            return window;
    return nullptr;
}
} // namespace kovani::test
