#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/gui/X11Display.h"
#include "style/StudioControls.h"
#include "support/NoDisplay.h"

// Each test process gets its own configuration, data (the Trash) and temporary folders, so tests
// never touch the user's files and run side by side.
int main(int argc, char** argv)
{
    // A browser left on its default scanner starts its own executable to test a plug-in:
    // a test binary is no scanner, and must not run its tests again as that child.
    if (argc > 1 && std::string_view(argv[1]) == "--scan-plugin")
        return 64;
    testing::InitGoogleTest(&argc, argv);

    // A test that runs this binary again as its child (one that is meant to crash)
    // hands it its own folders: the child may never get to remove folders of its own.
    const char* inherited = std::getenv("KOVANI_TEST_ROOT");
    const bool ownsRoot = inherited == nullptr;
    char pattern[] = "/tmp/kovani-test-XXXXXX";
    const char* root = ownsRoot ? ::mkdtemp(pattern) : inherited;
    if (root == nullptr)
        return 2;
    const std::filesystem::path base(root);
    std::filesystem::create_directories(base / "config");
    std::filesystem::create_directories(base / "tmp");
    std::filesystem::create_directories(base / "data");
    ::setenv("KOVANI_TEST_ROOT", base.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
    ::setenv("TMPDIR", (base / "tmp").c_str(), 1);
    // The desktop Trash a clean-up moves entries to is under it.
    ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);

    kovani::test::useNoDisplayUnlessSet();
    const bool model = kovani::test::runsWithNoDisplay();
    if (!model)
        kovani::platform::prepareX11Display();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        // As the app does: text drawn with the default typeface uses the embedded one,
        // so no test depends on the machine's font configuration.
        if (!model)
            juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypeface(StudioControls::monoTypeface());
        result = RUN_ALL_TESTS();
        // Checked before the framework's shutdown deletes its window system.
        if (model && kovani::test::frameworkReachedForDisplay())
        {
            std::fprintf(stderr, "A test without the label gui reached for a graphical display: it needs the "
                                 "label, or no window, desktop or clipboard.\n");
            result = 1;
        }
    }

    std::error_code ignored;
    if (ownsRoot)
        std::filesystem::remove_all(base, ignored);
    return result;
}
