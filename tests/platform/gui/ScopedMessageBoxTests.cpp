/*
 * Opens real JUCE alert windows through showScopedAsync, clicks their buttons and pumps the
 * message loop until the callback has delivered its number. The box object controls the window's
 * lifetime: destroying it, assigning over it or calling close() takes the window down without a
 * callback, while a click reports a result. The tests therefore keep the box in a named variable
 * for as long as they need the window.
 */
#include <optional>

#include <gtest/gtest.h>

#include "platform/gui/ScopedMessageBox.h"
#include "support/ComponentSearch.h"
#include "support/MessageLoop.h"
#include "support/Snapshot.h"

namespace
{
using kovani::compat::makeOptionsOk;
using kovani::compat::makeOptionsOkCancel;
using kovani::compat::showScopedAsync;
using kovani::test::findButton;
using kovani::test::pumpMessagesUntil;

TEST(ScopedMessageBox, OkCancelAnswersOneForOkAndZeroForCancel)
{
    for (const auto& [buttonText, expected] : {std::pair{"OK", 1}, std::pair{"Cancel", 0}})
    {
        // An empty optional means no answer yet, which a plain int could not tell apart from the 0
        // that Cancel gives.
        std::optional<int> result;
        auto box = showScopedAsync(
            makeOptionsOkCancel(juce::MessageBoxIconType::QuestionIcon, "Discard draft?", "The draft will be deleted."),
            [&](int r) { result = r; });
        ASSERT_NE(box.getWindow(), nullptr);
        EXPECT_TRUE(box.getWindow()->isCurrentlyModal());
        kovani::test::writeSnapshot(*box.getWindow(), "scoped-message-box");

        auto* button = findButton(*box.getWindow(), buttonText);
        ASSERT_NE(button, nullptr);
        button->triggerClick();
        // triggerClick() only posts the click, so the loop must run before result is read. The
        // ASSERT also keeps an empty optional from being dereferenced below.
        ASSERT_TRUE(pumpMessagesUntil([&] { return result.has_value(); }));
        EXPECT_EQ(*result, expected);
        EXPECT_EQ(box.getWindow(), nullptr);
    }
}

TEST(ScopedMessageBox, SingleButtonAnswersZeroWithItsText)
{
    std::optional<int> result;
    auto box =
        showScopedAsync(makeOptionsOk(juce::MessageBoxIconType::WarningIcon, "Cannot save kit", "Disk full.", "ok "),
                        [&](int r) { result = r; });
    auto* button = findButton(*box.getWindow(), "ok ");
    ASSERT_NE(button, nullptr);
    button->triggerClick();
    ASSERT_TRUE(pumpMessagesUntil([&] { return result.has_value(); }));
    // A lone button answers 0, the number Cancel gives in the two-button box, so callers cannot
    // read 1 as "OK" everywhere.
    EXPECT_EQ(*result, 0);
}

TEST(ScopedMessageBox, ClosingDismissesWithoutCallingBack)
{
    bool called = false;
    // SafePointer turns null when its component is deleted, so the window can still be checked
    // after the box has gone.
    juce::Component::SafePointer<juce::AlertWindow> window;
    {
        auto box = showScopedAsync(makeOptionsOk(juce::MessageBoxIconType::InfoIcon, "Kit sent", "Done."),
                                   [&](int) { called = true; });
        window = box.getWindow();
        ASSERT_NE(window.getComponent(), nullptr);

        // The move must hand over the same window rather than close it; the end of the scope then
        // destroys moved and with it the window.
        kovani::compat::ScopedMessageBox moved = std::move(box);
        EXPECT_EQ(moved.getWindow(), window.getComponent());
    }
    EXPECT_EQ(window.getComponent(), nullptr);
    // Lets a callback that was wrongly queued arrive; without it, called could be false just
    // because no message had run.
    kovani::test::pumpMessagesFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(called);
    EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

TEST(ScopedMessageBox, ANewerBoxAssignedOverAnOlderOneClosesIt)
{
    int calls = 0;
    auto box =
        showScopedAsync(makeOptionsOk(juce::MessageBoxIconType::InfoIcon, "first", "first"), [&](int) { ++calls; });
    juce::Component::SafePointer<juce::AlertWindow> first = box.getWindow();
    // The right side is evaluated first, so the second window is already open when the assignment
    // closes the first.
    box = showScopedAsync(makeOptionsOk(juce::MessageBoxIconType::InfoIcon, "second", "second"), [&](int) { ++calls; });
    EXPECT_EQ(first.getComponent(), nullptr);
    EXPECT_NE(box.getWindow(), nullptr);
    box.close();
    kovani::test::pumpMessagesFor(std::chrono::milliseconds(50));
    EXPECT_EQ(calls, 0);
}
} // namespace
