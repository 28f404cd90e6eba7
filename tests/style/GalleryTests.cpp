/*
 * Renders screens of JUCE controls in the application, workspace and kit-editor looks and writes
 * them as pictures for a person to look at. Gallery lays out common controls in rows, with a few
 * differences between the first two looks, and KitGallery shows the buttons that the kit-editor
 * look tells apart by component identifier. Each test attaches a look, writes a snapshot and
 * detaches the look again before it is destroyed. The assertions only prove that a picture was
 * written and can be loaded; colours and shapes are not checked here.
 */
#include <gtest/gtest.h>

#include "style/KitViewStyle.h"
#include "style/MyLookAndFeel.h"
#include "style/StudioControls.h"
#include "style/StudioPalette.h"
#include "support/Snapshot.h"

#include <memory>
#include <vector>

namespace
{
// Supplies only the names for the bar. The menus stay empty because the snapshot never opens one.
struct MenuModel : juce::MenuBarModel
{
    juce::StringArray getMenuBarNames() override { return {"File", "Track", "View"}; }
    juce::PopupMenu getMenuForIndex(int, const juce::String&) override { return {}; }
    void menuItemSelected(int, int) override {}
};

// A screenful of controls in one look, for looking at the snapshot.
class Gallery : public juce::Component
{
public:
    // With workspace set, the gallery gets a menu bar on top and a property panel at the bottom;
    // otherwise a one-letter button and a scroll bar fill the last row.
    explicit Gallery(bool workspace)
    {
        setSize(640, 470);
        // The top of the current row, moved on by each block. Without the menu bar the rows start
        // at 10, 50, 86, 126, 166, 200 and 236. With it they all sit 24 lower, so the property
        // panel ends at 410, inside the height of 470.
        int y = 10;
        if (workspace)
        {
            menuBar.setModel(&menuModel);
            place(menuBar, 0, 0, 640, 24);
            y = 34;
        }

        auto& cancel = add<juce::TextButton>("Cancel");
        place(cancel, 10, y, 110, 28);
        auto& save = add<juce::TextButton>("Save kit");
        // The look reads this property when it draws the button, so it has to be set before the
        // snapshot.
        save.getProperties().set(MyLookAndFeel::primaryActionProperty, true);
        place(save, 130, y, 110, 28);
        place(add<juce::TextButton>("+"), 250, y, 28, 28);
        auto& disabled = add<juce::TextButton>("Disabled");
        disabled.setEnabled(false);
        place(disabled, 288, y, 110, 28);
        auto& on = add<juce::TextButton>("Toggled");
        on.setToggleState(true, juce::dontSendNotification);
        place(on, 408, y, 110, 28);

        y += 40;
        auto& ticked = add<juce::ToggleButton>("Normalise");
        ticked.setToggleState(true, juce::dontSendNotification);
        place(ticked, 10, y, 150, 24);
        auto& invalid = add<juce::ToggleButton>("I agree");
        invalid.getProperties().set(MyLookAndFeel::validationErrorProperty, true);
        place(invalid, 170, y, 150, 24);
        auto& off = add<juce::ToggleButton>("Disabled");
        off.setToggleState(true, juce::dontSendNotification);
        off.setEnabled(false);
        place(off, 330, y, 150, 24);

        y += 36;
        auto& rate = add<juce::ComboBox>();
        // The identifiers count up from 1, so selecting 2 below shows "48 kHz".
        rate.addItemList({"44.1 kHz", "48 kHz"}, 1);
        rate.setSelectedId(2, juce::dontSendNotification);
        place(rate, 10, y, 180, 28);
        auto& output = add<juce::ComboBox>();
        // Nothing is selected here, so the snapshot shows the placeholder together with the error
        // outline.
        output.setTextWhenNothingSelected("Choose an output");
        output.getProperties().set(MyLookAndFeel::validationErrorProperty, true);
        place(output, 200, y, 200, 28);
        auto& editor = add<juce::TextEditor>();
        MyLookAndFeel::styleTextEditor(editor, "Kit name", "gallery-kit-name");
        editor.setText("Studio Kit 1", false);
        place(editor, 410, y, 200, 28);

        y += 40;
        auto& slider = add<juce::Slider>(juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
        slider.setRange(-60.0, 0.0, 0.1);
        slider.setValue(-18.0, juce::dontSendNotification);
        place(slider, 10, y, 300, 28);
        auto& bar = add<juce::Slider>(juce::Slider::LinearBar, juce::Slider::TextBoxLeft);
        bar.setRange(0.0, 127.0, 1.0);
        bar.setValue(80.0, juce::dontSendNotification);
        place(bar, 320, y, 140, 28);
        // Gets no value and so stays at its minimum of 0, to show the bar without a fill.
        auto& empty = add<juce::Slider>(juce::Slider::LinearBar, juce::Slider::NoTextBox);
        empty.setRange(0.0, 1.0);
        place(empty, 470, y, 140, 28);

        y += 40;
        // The bar keeps a reference to progress, not a copy, so that member has to outlive it.
        auto& progressBar = add<juce::ProgressBar>(progress);
        place(progressBar, 10, y, 300, 22);
        auto& filled = add<juce::Label>("filled", "Filled label");
        filled.setColour(juce::Label::backgroundColourId, StudioPalette::inputBackground);
        filled.setColour(juce::Label::outlineColourId, StudioPalette::controlBorder);
        place(filled, 320, y, 140, 24);
        auto& caption = add<juce::Label>();
        MyLookAndFeel::styleLabel(caption, "CAPTION TEXT");
        place(caption, 470, y, 140, 24);

        y += 34;
        header.addColumn("Name", 1, 200);
        header.addColumn("Velocity", 2, 120);
        header.addColumn("Round robin", 3, 150);
        header.setSortColumnId(2, true);
        place(header, 10, y, 600, 26);

        y += 36;
        if (workspace)
        {
            juce::Array<juce::PropertyComponent*> rows;
            // The panel takes ownership of the rows in addSection, which is why they are created
            // with plain new and are not put in owners.
            rows.add(new juce::SliderPropertyComponent(juce::Value(juce::var(35.0)), "Attack", 0.0, 100.0, 0.1));
            rows.add(new juce::TextPropertyComponent(juce::Value(juce::var("Snare top")), "Track name", 64, false));
            rows.add(new juce::BooleanPropertyComponent(juce::Value(juce::var(true)), "Cross fading", "On"));
            properties.addSection("Sound properties", rows);
            place(properties, 10, y, 400, 150);
        }
        else
        {
            place(add<juce::TextButton>("A"), 10, y, 28, 28);
            auto& area = add<juce::ScrollBar>(true);
            area.setRangeLimits(0.0, 100.0);
            area.setCurrentRange(20.0, 30.0);
            place(area, 50, y, 12, 120);
        }
    }

    // The bar holds only a plain pointer to the model, so the link is cut before the members are
    // destroyed.
    ~Gallery() override { menuBar.setModel(nullptr); }

    void paint(juce::Graphics& g) override { g.fillAll(StudioPalette::windowBackground); }

    // Creates a control and keeps it alive, but does not show it; place does that. Passing the new
    // control on to place keeps its creation and position together.
    template <typename Type, typename... Args> Type& add(Args&&... args)
    {
        auto owned = std::make_unique<Type>(std::forward<Args>(args)...);
        auto& ref = *owned;
        owners.push_back(std::move(owned));
        return ref;
    }

    // Also used for the members, such as the header and the panel, which do not go through add.
    void place(juce::Component& c, int x, int y, int w, int h)
    {
        addAndMakeVisible(c);
        c.setBounds(x, y, w, h);
    }

private:
    // Declared before owners, so it is destroyed after the progress bar that refers to it.
    double progress = 0.42;
    MenuModel menuModel;
    juce::MenuBarComponent menuBar;
    juce::TableHeaderComponent header;
    juce::PropertyPanel properties;
    // Holds pointers, so the references handed out by add stay valid when the vector grows.
    std::vector<std::unique_ptr<juce::Component>> owners;
};

// Kit buttons as the kit editor shows them.
class KitGallery : public juce::Component
{
public:
    KitGallery()
    {
        setSize(420, 140);
        // The identifiers are what the kit-editor look goes by: an exact match for the tile and a
        // prefix for the collapse toggle. The third one only starts like the tile's, so it should
        // look like the ordinary button below it.
        addSound.setComponentID(KitViewStyle::addSoundButtonId);
        collapse.setComponentID(juce::String(KitViewStyle::articulationGroupCollapsePrefix) + "1");
        notTile.setComponentID("kit-add-sound-2");
        for (auto* b : {&addSound, &collapse, &notTile, &pad})
            addAndMakeVisible(b);
        addSound.setBounds(10, 10, 120, 120);
        collapse.setBounds(140, 10, 130, 28);
        notTile.setBounds(140, 50, 130, 28);
        pad.setBounds(280, 10, 130, 28);
    }

    void paint(juce::Graphics& g) override { g.fillAll(StudioPalette::windowBackground); }

private:
    juce::TextButton addSound{"Add sound"}, collapse{"- Snare hits"}, notTile{"Not a tile"}, pad{"Kick"};
};

// A missing or unreadable file gives an invalid image and so returns false. Both galleries are
// much wider than 100, which leaves room to notice a picture that is far too small.
bool hasPixels(const juce::File& png)
{
    const auto image = juce::ImageFileFormat::loadFrom(png);
    return image.isValid() && image.getWidth() > 100;
}

TEST(StyleGallery, ApplicationLook)
{
    MyLookAndFeel lookAndFeel;
    lookAndFeel.setDefaultSansSerifTypeface(StudioControls::monoTypeface());
    // The look also becomes the default, because code that asks for the application font goes
    // through the default look and not through the gallery's.
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    {
        // The inner block destroys the gallery while the look still exists; after it the default
        // is cleared, so no pointer to the local look remains.
        Gallery gallery(false);
        gallery.setLookAndFeel(&lookAndFeel);
        EXPECT_TRUE(hasPixels(kovani::test::writeSnapshot(gallery, "style-application-gallery")));
        gallery.setLookAndFeel(nullptr);
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

TEST(StyleGallery, WorkspaceLook)
{
    // Declared before the gallery, so it is destroyed after it.
    StudioControls::LookAndFeel lookAndFeel;
    Gallery gallery(true);
    gallery.setLookAndFeel(&lookAndFeel);
    EXPECT_TRUE(hasPixels(kovani::test::writeSnapshot(gallery, "style-workspace-gallery")));
    gallery.setLookAndFeel(nullptr);
}

TEST(StyleGallery, KitEditorButtons)
{
    KitViewStyle::LookAndFeel lookAndFeel;
    KitGallery gallery;
    gallery.setLookAndFeel(&lookAndFeel);
    EXPECT_TRUE(hasPixels(kovani::test::writeSnapshot(gallery, "style-kit-gallery")));
    gallery.setLookAndFeel(nullptr);
}
} // namespace
