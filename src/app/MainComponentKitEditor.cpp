// The main window's side of the kit editor: its nine callbacks, the choosers
// that add sounds and pictures to the kit, and the kit sound preview.
#include "app/MainComponent.h"

#include <cmath>

#include <fmt/format.h>

#include "app/Settings.h"
#include "common/Json.h"
#include "kitdocument/DraftFolder.h"
#include "kitdocument/KitEdits.h"
#include "kitdocument/PictureDecoding.h"

// Connects the kit editor to this window, so that the editor reports what the user asked for and
// the work is done here. The lambdas hold a plain this, unlike the choosers and menus below, so
// they may only be called while this component lives.
void MainComponent::bindKitEditorCallbacks()
{
    kitComponent.onAddInstrument = [this](juce::Button& button) { showAddInstrumentMenu(button); };
    kitComponent.onChangeKitPicture = [this](juce::Button&) { chooseKitPicture(); };
    kitComponent.onChooseArticulationSounds = [this](juce::Button&, std::size_t instrument)
    { chooseArticulationsForInstrument(instrument); };
    kitComponent.onOpenSound = [this](const std::filesystem::path& path) { openKitSound(path); };
    kitComponent.onPreviewSelectedSound = [this] { previewSelectedKitSound(); };
    kitComponent.onSoundRemoved = [this](const std::filesystem::path& path) { forgetKitPreviewSound(path); };
    kitComponent.onStopPreview = [this] { cancelKitPreviewSound(); };
    kitComponent.onKitRenamed = [this](const juce::String& name)
    {
        // The name is held here and in the tracks view, so a rename has to reach both. The way
        // back to the kit is switched on only while a kit path is set.
        currentKitName = name;
        tracksView.setReturnToKit(!currentKitPath.empty(), currentKitName);
    };
    kitComponent.onError = [this](const std::string& title, const std::string& message)
    { showMessageBox(title, message, juce::MessageBoxIconType::WarningIcon); };
}

// The menu is shown asynchronously and this method returns before a choice is made. Item numbers
// start at 1 because JUCE reports a dismissed menu as 0, which matches no branch below.
void MainComponent::showAddInstrumentMenu(juce::Button& button)
{
    juce::PopupMenu menu;
    menu.addItem(1, "Open Existing Sound");
    menu.addItem(2, "Create New Sound");
    menu.addItem(3, "Capture VST/AU Kit");
    juce::Component::SafePointer<MainComponent> self(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&button),
                       [self](int result)
                       {
                           // The window can be closed while the menu is open; the SafePointer is
                           // then null.
                           if (self == nullptr)
                               return;
                           if (result == 1)
                               self->chooseSoundForCurrentKit();
                           else if (result == 2)
                               self->createSoundForCurrentKit({});
                           else if (result == 3)
                               self->pluginCaptureButtonClicked();
                       });
}

// The chooser is a member because JUCE needs it alive until its callback has run; a local one
// would be destroyed on return, with the dialog still open.
void MainComponent::chooseSoundForCurrentKit()
{
    fileChooser = std::make_unique<juce::FileChooser>(
        "Choose a file to open...", chooserStartFolder(Settings::getInstance().lastSoundFolder), "*.k-studio", false);
    juce::Component::SafePointer<MainComponent> self(this);
    fileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                             [self](const juce::FileChooser& chooser)
                             {
                                 const auto chosen = chooser.getResult();
                                 // A cancelled chooser yields an empty File, which leaves the
                                 // remembered folder as it was.
                                 if (self == nullptr || chosen == juce::File())
                                     return;
                                 // The folder is remembered before the sound is added, so the next
                                 // chooser starts there even when adding fails.
                                 Settings::getInstance().lastSoundFolder =
                                     chosen.getParentDirectory().getFullPathName().toStdString();
                                 self->saveSettings();
                                 self->kitComponent.addSoundAsInstrument(chosen.getFullPathName().toStdString());
                             });
}

// One local function, create, does the work for both routes: at once with a generated path for a
// draft, or from the chooser's callback for any other kit. onDone gets true only after the sound
// was saved and added to the kit, and false after a cancel or failure. It is not called when the
// window is gone.
void MainComponent::createSoundForCurrentKit(std::function<void(bool)> onDone)
{
    juce::Component::SafePointer<MainComponent> self(this);
    // Remembered because the chooser answers later, when another kit may be open; the new sound
    // must not end up in that one.
    const auto requestedKit = currentKitPath;
    const auto create = [self, requestedKit, onDone](const juce::File& project)
    {
        if (self == nullptr)
            return;
        // Lets the code below report its result without testing for an empty onDone each time.
        // Capturing by reference is fine as it is used only within this call.
        const auto done = [&](bool created)
        {
            if (onDone)
                onDone(created);
        };
        // An empty File is a cancelled chooser. This test comes before the folder is created and
        // the workspace emptied, so a cancel or a change of kit costs the open sound nothing.
        if (project == juce::File() || self->currentKitPath != requestedKit)
        {
            done(false);
            return;
        }
        auto& main = *self;
        try
        {
            // A generated draft folder does not exist yet and must be there before the save. A
            // folder that already exists counts as success.
            if (const auto result = project.getParentDirectory().createDirectory(); result.failed())
                throw std::runtime_error(result.getErrorMessage().toStdString());
            // Emptying comes first, so that the name and paths set next belong to the new sound.
            // The importer is used right afterwards, so the workspace must still have one after
            // this call.
            main.emptySoundWorkspace();
            main.importer->name = project.getFileNameWithoutExtension().toStdString();
            main.importer->projectFolder = project.getParentDirectory().getFullPathName().toStdString();
            main.importer->projectPath = project.getFullPathName().toStdString();
            main.currentSoundPath = main.importer->projectPath;
            // The order matters: the project file is written first, and the kit gets an entry for
            // it only if that save succeeded.
            if (main.importer->save() && main.kitComponent.addSoundAsInstrument(main.importer->projectPath))
            {
                main.showKitEditor(false);
                done(true);
                return;
            }
            // Reached when the save or the adding returned false. The workspace is emptied again
            // so that it does not stay on a sound the kit does not contain.
            main.emptySoundWorkspace();
            done(false);
        }
        catch (const std::exception& error)
        {
            main.showMessageBox("Cannot create sound", error.what(), juce::MessageBoxIconType::WarningIcon);
            done(false);
        }
    };

    const auto kitFile = juce::File(juce::String::fromUTF8(currentKitPath.string().c_str()));
    const auto dataFolder = Settings::getInstance().applicationDataFolder();
    // A draft has its own managed folder, so no location is asked for and the sound is created
    // there directly.
    if (!currentKitPath.empty() && kitdocument::isManagedDraftFolder(currentKitPath, dataFolder))
    {
        // Picks a folder name not yet taken and names the project after it. With no Sound folder
        // present the result is sounds/Sound/Sound.k-studio; if that folder exists, a number in
        // brackets is added to both names.
        const auto folder =
            kitFile.getParentDirectory().getChildFile("sounds").getNonexistentChildFile("Sound", "", true);
        create(folder.getChildFile(folder.getFileName() + ".k-studio"));
        return;
    }
    fileChooser =
        std::make_unique<juce::FileChooser>("Create sound ...", kitFile.getParentDirectory(), "*.k-studio", false);
    fileChooser->launchAsync(juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                                 juce::FileBrowserComponent::warnAboutOverwriting,
                             [create](const juce::FileChooser& chooser)
                             {
                                 const auto chosen = chooser.getResult();
                                 // A cancel is passed on as the empty File that create tests for.
                                 // Otherwise the extension is replaced, so a typed Kick or
                                 // Kick.wav both become Kick.k-studio.
                                 create(chosen == juce::File() ? chosen : chosen.withFileExtension(".k-studio"));
                             });
}

// Adds the chosen sounds to one instrument, given by its position in the kit's list. That position
// is only meaningful for the kit state it was taken from, so path and revision are noted before
// the chooser opens and compared when it answers.
void MainComponent::chooseArticulationsForInstrument(std::size_t index)
{
    juce::Component::SafePointer<MainComponent> self(this);
    const auto requestedKit = kitComponent.kitPath;
    const auto requestedRevision = kitComponent.revision;
    fileChooser = std::make_unique<juce::FileChooser>("Choose articulation sounds...",
                                                      chooserStartFolder(Settings::getInstance().lastSoundFolder),
                                                      "*.k-studio", false);
    fileChooser->launchAsync(
        juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles |
            juce::FileBrowserComponent::canSelectMultipleItems,
        [self, requestedKit, requestedRevision, index](const juce::FileChooser& chooser)
        {
            const auto chosen = chooser.getResults();
            if (self == nullptr || chosen.isEmpty())
                return;
            auto& kit = self->kitComponent;
            // In a changed kit the same index could name a different instrument, so the whole
            // selection is refused before any file is read.
            if (kit.kitPath != requestedKit || kit.revision != requestedRevision)
            {
                self->showMessageBox("Cannot add articulations",
                                     "The kit changed while choosing sounds. Select the instrument and try again.",
                                     juce::MessageBoxIconType::WarningIcon);
                return;
            }
            Settings::getInstance().lastSoundFolder = chosen[0].getParentDirectory().getFullPathName().toStdString();
            self->saveSettings();
            // Each file is checked, added and saved on its own. If the third of four fails, the
            // first two stay in the kit and the fourth is not tried.
            for (const auto& file : chosen)
            {
                try
                {
                    kit.prepareKitDocument();
                    auto& instruments = kit.kitDocument["instruments"];
                    // RapidJSON guards an array index only with an assertion, so the range is
                    // tested here before the element is used.
                    if (index >= instruments.Size())
                        throw std::runtime_error("The selected instrument is no longer available");
                    if (file.getFullPathName().isEmpty() || !file.existsAsFile())
                        throw std::runtime_error("The selected sound file does not exist");
                    const std::filesystem::path path(file.getFullPathName().toStdString());
                    // The file has to parse, and its top level has to be a JSON object, before the
                    // kit document is changed.
                    if (!readJsonDocument(path)->IsObject())
                        throw std::runtime_error("The selected file is not a sound project");
                    auto& allocator = kit.kitDocument.GetAllocator();
                    auto& instrument = instruments[static_cast<rapidjson::SizeType>(index)];
                    if (!instrument.HasMember("articulations"))
                        instrument.AddMember("articulations", rapidjson::Value(rapidjson::kArrayType), allocator);
                    auto& list = instrument["articulations"];
                    // The allocator makes the document keep its own copy of this text; the local
                    // string ends with this pass of the loop.
                    const auto relative = kit.makeKitRelativePath(path).string();
                    rapidjson::Value articulation(rapidjson::kObjectType);
                    articulation.AddMember("soundPath", rapidjson::Value(relative.c_str(), allocator), allocator);
                    articulation.AddMember("color", rapidjson::Value("", allocator), allocator);
                    articulation.AddMember("mapping", rapidjson::Value("", allocator), allocator);
                    list.PushBack(articulation, allocator);
                    try
                    {
                        kit.saveKitDocument();
                    }
                    catch (const std::exception&)
                    {
                        // The new entry is the last one, so PopBack removes exactly that and the
                        // document in memory no longer holds an articulation the save failed on.
                        // The rethrow leads to the outer handler, which reports it and ends the
                        // loop.
                        auto& again = kit.kitDocument["instruments"][static_cast<rapidjson::SizeType>(index)];
                        again["articulations"].PopBack();
                        throw;
                    }
                    kit.selectedInstrument = index;
                    // The new articulation is last in the list: with three entries the selected
                    // index becomes 2.
                    kit.selectedArticulation = static_cast<int>(list.Size()) - 1;
                    kit.rebuildSoundComponents();
                    // Runs after the rebuild so that it marks the pads now on screen. All pads of
                    // this instrument are selected, not just the new one.
                    for (auto& pad : kit.soundComponents)
                        if (pad->instrumentIndex == index && !pad->selected)
                        {
                            pad->setSelected(true);
                            pad->repaint();
                        }
                }
                catch (const std::exception& error)
                {
                    if (auto callback = kit.onError)
                        callback("Cannot add articulation", error.what());
                    return;
                }
            }
        });
}

// Decodes the chosen picture first and touches the kit document only when that succeeded. Document
// and shown image then change together, and a failed save takes both back.
void MainComponent::chooseKitPicture()
{
    fileChooser = std::make_unique<juce::FileChooser>("Choose kit picture...",
                                                      chooserStartFolder(Settings::getInstance().lastKitFolder),
                                                      "*.png;*.jpg;*.jpeg", false);
    juce::Component::SafePointer<MainComponent> self(this);
    fileChooser->launchAsync(
        juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
        [self](const juce::FileChooser& chooser)
        {
            const auto chosen = chooser.getResult();
            if (self == nullptr || chosen == juce::File())
                return;
            auto& kit = self->kitComponent;
            // A failed save puts the old picture back, in the document and on screen.
            std::optional<std::string> oldPicture;
            // Tells the rollback which way to go: write the old text back, or remove a member that
            // was not there before.
            bool hadPicture = false;
            const auto oldImage = kit.kitPicture;
            try
            {
                kit.prepareKitDocument();
                if (chosen.getFullPathName().isEmpty())
                    throw std::runtime_error("Picture file is empty");
                std::string refusal;
                const auto image =
                    kovani::decodePictureFile(std::filesystem::path(chosen.getFullPathName().toStdString()), &refusal);
                // A refusal carries its own reason, shown as it is; an invalid image without one
                // gets the general message below.
                if (!refusal.empty())
                    throw std::runtime_error(refusal);
                if (!image.isValid())
                    throw std::runtime_error("The selected file is not a supported image");
                hadPicture = kit.kitDocument.HasMember("picture");
                oldPicture = jsonTextMember(kit.kitDocument, "picture");
                const auto relative =
                    kit.makeKitRelativePath(std::filesystem::path(chosen.getFullPathName().toStdString())).string();
                auto& allocator = kit.kitDocument.GetAllocator();
                // RapidJSON's AddMember does not look for an existing name, so adding to a kit
                // that already has a picture would leave two members of that name.
                if (hadPicture)
                    kit.kitDocument["picture"].SetString(relative.c_str(), allocator);
                else
                    kit.kitDocument.AddMember("picture", rapidjson::Value(relative.c_str(), allocator), allocator);
                kit.kitPicture = image;
                kit.saveKitDocument();
                kit.repaint();
            }
            catch (const std::exception& error)
            {
                // Failures in the checks and the decoding come before oldPicture is read, so it is
                // empty, nothing has changed and nothing is put back.
                if (oldPicture)
                {
                    if (hadPicture)
                        kit.kitDocument["picture"].SetString(oldPicture->c_str(), kit.kitDocument.GetAllocator());
                    else
                        kit.kitDocument.RemoveMember("picture");
                    kit.kitPicture = oldImage;
                    kit.repaint();
                }
                if (auto callback = kit.onError)
                    callback("Cannot change kit picture", error.what());
            }
        });
}

// Drops what the preview holds for one sound: a running load, the selection, the playing mark and
// the cached copy. Each is compared by path, so the state of other sounds stays.
void MainComponent::forgetKitPreviewSound(const std::filesystem::path& soundProject)
{
    if (soundProject == kitPreviewLoadingPath)
    {
        // The load is asked to stop and the generation moves on, so a result that still carries
        // the old number can be told from a current one.
        kitPreviewToken.cancel();
        ++kitPreviewGeneration;
        kitPreviewLoading = false;
        kitPreviewLoadingPath.clear();
        // The progress display may belong to other work, which keeps it while the window is busy.
        hideProgressUnlessBusy();
    }
    if (soundProject == selectedKitSoundPath)
        selectedKitSoundPath.clear();
    if (soundProject == kitPreviewPlayingPath)
        kitPreviewPlayingPath.clear();
    // Erasing a path that was never cached does nothing, so no lookup is needed first.
    kitPreviewCache.erase(soundProject);
}
