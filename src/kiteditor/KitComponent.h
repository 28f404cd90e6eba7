#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>
#include <rapidjson/document.h>

#include "kitdocument/CapturedGroups.h"
#include "kiteditor/ArticulationPanel.h"
#include "kiteditor/DragPointer.h"
#include "kiteditor/SoundComponent.h"
#include "platform/gui/ScopedMessageBox.h"
#include "style/KitViewStyle.h"

// The kit editor screen: the instrument pads, the articulation panel of the
// selected instrument and the kit's name and picture. Every edit is written
// straight through to the kit file. Message thread only.
class KitComponent : public juce::Component, public juce::DragAndDropContainer, public juce::Timer
{
public:
    using PanelViewState = KitPanelViewState;
    using CapturedGroupSound = kitdocument::CapturedGroupSound;
    using SourceDetails = juce::DragAndDropTarget::SourceDetails;

    class PanelDivider : public juce::Component
    {
    public:
        ~PanelDivider() override;
        void mouseDown(const juce::MouseEvent&) override;
        void mouseDrag(const juce::MouseEvent&) override;
        void paint(juce::Graphics&) override;

        std::function<void(int newX)> onDrag;
        int dragStartX = 0;
    };

    class PadViewport : public juce::Viewport
    {
    public:
        bool keyPressed(const juce::KeyPress&) override;
    };

    KitComponent();
    ~KitComponent() override;

    std::function<void(juce::Button&)> onAddInstrument;
    std::function<void(juce::Button&, std::size_t)> onChooseArticulationSounds;
    std::function<void(juce::Button&)> onChangeKitPicture;
    std::function<void(const std::filesystem::path&)> onOpenSound;
    std::function<void()> onPreviewSelectedSound;
    std::function<void(const std::filesystem::path&)> onSoundRemoved;
    std::function<void()> onStopPreview;
    std::function<void(const juce::String&)> onKitRenamed;
    std::function<void(const std::string& title, const std::string& message)> onError;

    KitViewStyle::LookAndFeel lookAndFeel;
    juce::Component padContainer;
    PadViewport padViewport;
    ArticulationPanel articulationPanel;
    std::vector<PanelViewState> panelViewStates;
    std::optional<std::size_t> shownPanelInstrument;
    PanelDivider panelDivider;
    double panelWidthFraction = 0.25;
    int selectedArticulation = -1;
    std::uint64_t revision = 0;
    std::filesystem::path kitPath;
    std::optional<std::size_t> selectedInstrument;
    rapidjson::Document kitDocument;
    std::vector<std::unique_ptr<SoundComponent>> soundComponents;
    juce::Image kitPicture;
    juce::Label kitNameLabel;
    bool updatingKitName = false;
    int padHeight = 144;
    juce::TextButton kitPictureButton{"picture"};
    juce::TextButton addInstrumentButton{"+"};
    kovani::compat::ScopedMessageBox confirmationBox;
    bool confirmationOpen = false;
    std::unique_ptr<juce::FileChooser> pictureChooser;
    std::optional<SourceDetails> dragDetails;
    std::optional<juce::MouseInputSource> dragMouseSource;
    DragPointer dragPointer;

    // The screen.
    // Shows a kit: takes the file path and the document (which must pass the
    // schema check in the current form; throws otherwise), loads its picture,
    // rebuilds the pads and scrolls back to the top for another kit.
    void openDocument(const std::filesystem::path& kitFile, rapidjson::Document&& document);
    void clearKit();
    juce::String getKitName() const;
    std::vector<std::size_t> getSelectedInstrumentIndices() const;
    void selectPadAt(int position);
    bool keyPressed(const juce::KeyPress&) override;
    void paint(juce::Graphics&) override;
    void resized() override;

    // The write-through of the kit document.
    void prepareKitDocument();
    void saveKitDocument();
    void writeKitFile(const std::filesystem::path& kitFile, const rapidjson::Value& kit);
    bool assignInstrumentIdentities(rapidjson::Document& kit);
    bool assignInstrumentNames(rapidjson::Document& kit, const juce::File& kitFile);
    std::filesystem::path resolveKitPath(const std::filesystem::path& path) const;
    std::filesystem::path makeKitRelativePath(const std::filesystem::path& path) const;
    std::filesystem::path getKitPicturePath() const;
    std::filesystem::path getSelectedSoundPath() const;
    bool addSoundAsInstrument(const std::filesystem::path& soundProject);
    // After a sound project was saved elsewhere: its name and channels on the pads
    // and rows that show it; the kit document is not changed.
    void refreshAfterSoundSave(const std::filesystem::path& soundProject, const juce::String& name,
                               const juce::StringArray& channels);

    // The pads and their actions.
    void rebuildSoundComponents();
    void refreshArticulationPreviewChannels();
    void selectInstrumentPad(SoundComponent& pad, bool extendSelection);
    void deselectInstrumentPad(SoundComponent& pad);
    void moveInstrument(SoundComponent& pad, juce::Point<int> releasePoint);
    void changeInstrumentColour(std::size_t instrument, juce::Colour colour);

    // The articulation panel.
    void refreshArticulationPanel();
    static std::pair<int, int> articulationControllerRange(const rapidjson::Value& instrument, int articulation);
    void renameSelectedInstrument(const juce::String& text);
    void changeControllerRange(int articulation, int lower, int upper, bool lowerLimitMoved);
    void setControllerRangeLinking(bool linked);
    void refreshControllerRanges(std::size_t instrument);

    void updateArticulationMapping(int articulation, const juce::String& text);
    // Rebuilds the pads after an edit; each pad keeps its preview channel list and choice.
    void rebuildKeepingPreviewChannels();

    // Dragging articulations: the validity test every target and drop applies,
    // the start from a row or group, and the tracking while the button is held.
    bool isValidArticulationDrag(const SourceDetails& details) const;
    void startArticulationDrag(int articulation, juce::Component& source, const juce::MouseEvent& event,
                               bool wholeGroup, const juce::ScaledImage& image);
    void dragOperationStarted(const SourceDetails&) override;
    void dragOperationEnded(const SourceDetails&) override;
    void timerCallback() override;

    // The four drops; each validates now and edits on the next message loop turn.
    void dropArticulation(const SourceDetails& details, std::size_t destinationInstrument);
    void dropArticulationInGroup(const SourceDetails& details, int targetArticulation);
    void dropArticulationOutOfGroup(const SourceDetails& details, int insertionIndex);
    void dropArticulationInList(const SourceDetails& details, int insertionIndex);

    // Removals.
    bool confirmRemoveSelectedSounds();
    // Asks before removing the instruments; the pad menu and the Delete key both come here.
    // Nothing new is asked while a removal question is open.
    void confirmRemoveInstruments(std::vector<std::size_t> instruments, const juce::String& name);
    void removeInstruments(std::vector<std::size_t> instruments);
    void confirmRemoveArticulation(int articulation);

    // One finished sound of a bulk capture into the kit; false with *error set on failure.
    bool addCapturedControllerGroup(const std::filesystem::path& soundProject, const juce::String& instrumentName,
                                    const juce::String& mapping, const std::vector<CapturedGroupSound>& group,
                                    juce::String* error, const juce::String& sharedGroup = {});

    // Pictures.
    void applyInstrumentImage(SoundComponent& pad, const rapidjson::Value& instrument);
    void chooseInstrumentPicture(std::size_t instrument);
    void changeInstrumentImage(std::size_t instrument, const juce::String& kind);
    // The chosen picture's half of chooseInstrumentPicture, once the chooser answered.
    void completeInstrumentPicture(std::size_t instrument, const juce::File& chosen);

private:
    // A question asked about the document before it changed no longer applies.
    void closeConfirmation();
    // The document changed: a pending question is dropped and stale drags do nothing.
    void noteDocumentChanged();
    // Runs an edit; a std::exception becomes onError with the title.
    void guarded(const std::string& title, const std::function<void()>& edit);
    void reportError(const std::string& title, const std::string& message);
    void bindPad(SoundComponent& pad);
    void storeShownPanelView();
    SoundComponent* padForInstrument(std::size_t instrument) const;
    rapidjson::Value* instrumentAt(std::size_t index);
    void kitNameEdited();
    // The deferred half of the panel drops: checks, a copy edited by `edit`, the
    // write, then the commit. `edit` returns the selection, or nothing to do.
    void commitPanelDrop(const SourceDetails& details, const std::string& title,
                         const std::function<std::optional<int>(rapidjson::Document&, std::size_t, int, bool)>& edit,
                         bool focusPanel);
    void finishArticulationDrop(const SourceDetails& details, std::size_t destination);
    void showPadSelected(std::size_t position);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KitComponent)
};

// The name shown for an articulation's sound: the project's "name", else the
// file name without extension; "No sound assigned" for an empty path.
juce::String soundProjectDisplayName(const std::filesystem::path& soundProject);
