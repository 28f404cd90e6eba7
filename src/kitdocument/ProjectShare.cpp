/*
 * Copies a kit and the sounds, audio and pictures it names into a new folder, and rewrites the
 * references so that they point at the copies. One run reads and checks the kit first, gathers the
 * files in a set keyed by resolved source path, plans a destination for each, and only then makes
 * the folder and fills it. Sound projects and the kit are written from their parsed documents
 * instead of being copied. The stages share the copy set and pointers into the kit's document, so
 * their order matters: references must be resolved before their text is rewritten.
 */
#include "kitdocument/ProjectShare.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <optional>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "common/Json.h"
#include "platform/FileRead.h"
#include "kitdocument/ChunkedCopy.h"
#include "kitdocument/FileSignature.h"
#include "kitdocument/FolderHandles.h"
#include "kitdocument/FolderGuard.h"
#include "kitdocument/KitDocument.h"
#include "kitdocument/PathOrder.h"

namespace fs = std::filesystem;

namespace kovani::studio
{
namespace
{
constexpr std::size_t copyChunkSize = 1048576;

[[noreturn]] void fail(const std::string& message, const fs::path& path)
{
    // The path is appended as it is, so each message passed in ends with its own separator.
    throw std::runtime_error(message + path.string());
}

fs::path resolvePath(const fs::path& path)
{
    // Normalising works on the text alone: ".." is folded without looking at the disk and symbolic
    // links stay in the path. PathLess and the folder helpers depend on this form.
    if (path.has_root_directory())
        return path.lexically_normal();
    std::error_code error;
    const auto absolute = fs::absolute(path, error);
    if (error)
        fail("cannot resolve path: ", path);
    return absolute.lexically_normal();
}

std::string_view referenceOf(const rapidjson::Value& value)
{
    // The view points into the JSON value, so it must be used before that value's text is
    // replaced.
    return {value.GetString(), value.GetStringLength()};
}

// Paths are kept as text here: a kit can name thousands of files, and path
// objects split themselves into elements on every copy.
std::string resolveAgainst(std::string_view reference, const std::string& referringFile)
{
    // The referring file's path is resolved already, so its folder is normal.
    if (kitdocument::isPlainRelative(reference))
        return kitdocument::joinPath(kitdocument::parentText(referringFile), reference);
    // Absolute references and those with "." or ".." or doubled slashes come here.
    // "../audio/a.wav" named by "/k/sounds/s" becomes "/k/sounds/../audio/a.wav" and then
    // "/k/audio/a.wav".
    const fs::path path(reference);
    return resolvePath(path.has_root_directory() ? path : fs::path(kitdocument::parentText(referringFile)) / path)
        .native();
}

// A kit that opens must also share, so a byte-order mark is skipped here as well.
rapidjson::Document readJson(const fs::path& path, const std::string& label)
{
    // Not a FIFO or device, and not a file that would fill memory.
    const auto content = kovani::platform::readRegularFile(path, kovani::platform::maxDocumentBytes);
    if (content.problem == kovani::platform::FileReadProblem::tooLarge)
        fail(label + " is larger than 64 MB: ", path);
    if (content.problem != kovani::platform::FileReadProblem::none)
        fail("cannot open " + label + ": ", path);
    std::string_view view(content.bytes);
    if (view.starts_with("\xEF\xBB\xBF"))
        view.remove_prefix(3);

    rapidjson::Document document;
    const auto result = parseJson(document, view);
    if (result.IsError())
        throw std::runtime_error("cannot parse " + label + " " + path.string() + ": " +
                                 rapidjson::GetParseError_En(result.Code()));
    return document;
}

void writeJson(const fs::path& path, const rapidjson::Value& document)
{
    std::string text;
    try
    {
        text = kitdocument::serializeJson(document, path.filename().string());
    }
    catch (const std::runtime_error&)
    {
        // The serializer's own error knows only the file name; this one gives the user the full
        // path.
        fail("cannot write shared project file: ", path);
    }
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    if (!stream.is_open())
        fail("cannot write shared project file: ", path);
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closed before the test, because buffered bytes may only reach the disk here and a full disk
    // would otherwise go unnoticed.
    stream.close();
    if (!stream)
        fail("cannot write shared project file: ", path);
}

// Holds the state of one share and is good for a single run: run() consumes the original
// references by overwriting them in the parsed documents.
class Share
{
public:
    Share(const fs::path& kitFileIn, const fs::path& shareFolderIn, const std::function<void(double)>& progressIn,
          kovani::platform::WorkEntryLock* workLockIn, kovani::platform::WorkRecord* workRecordIn)
        : progress(progressIn), workLock(workLockIn), workRecord(workRecordIn)
    {
        report(0.0);
        kitFile = resolvePath(kitFileIn).native();
        shareFolder = resolvePath(shareFolderIn);
    }

    ProjectShare::Result run()
    {
        requireExisting(kitFile, "kit file");
        std::error_code error;
        // An early check that spares reading the whole project when the name is taken. It claims
        // nothing; the mkdir in createShareFolder decides.
        if (fs::status(shareFolder, error).type() != fs::file_type::not_found)
            fail("share folder already exists: ", shareFolder);
        if (!fs::is_directory(fs::status(shareFolder.parent_path(), error)) || error)
            fail("share folder parent does not exist: ", shareFolder.parent_path());

        // From here to planDestinations nothing is written, so a broken reference or an invalid
        // sound file is reported before a share folder exists.
        kit = readJson(kitFile, "kit file");
        collectSoundReferences();
        collectPictureReferences();
        loadSoundProjects();
        collectPictures();

        planDestinations();
        report(0.05);
        createShareFolder();
        // Set up directly after the folder is made, so that a failure in any later step falls
        // under it. keep() has to stay after the last write.
        kitdocument::FolderGuard guard(shareFolder);

        copyFiles();
        const auto sharedKit = shareFolder / fs::path(kitFile).filename();
        // Changes the document only in memory. It must follow every step that resolves kit
        // references, since the new text is relative to the share and no longer leads to the
        // sources.
        rewriteKit();
        writeJson(sharedKit, kit);
        rewriteSoundProjects();
        report(1.0);
        guard.keep();
        // The kit is not added to the copy set for itself, hence the extra one: two sounds, three
        // audio files and one picture give 7 files.
        return {shareFolder, sharedKit, soundProjects.size(), audioFileCount, copySet.size() + 1};
    }

private:
    // A parsed sound file together with the audio it names. The list has one element per
    // reference, duplicates included, so that rewriteSoundProjects can match them by position.
    struct SoundProject
    {
        rapidjson::Document document;
        std::vector<std::string> audio; // the resolved audio files in walk order
    };

    // A file to copy; its size comes from the query that found it.
    struct CopyEntry
    {
        // Taken before the copy and used for progress only; the copy does not stop at this size.
        // The destination stays empty until planDestinations.
        std::uintmax_t size = 0;
        bool audio = false;
        std::string destination;
    };

    using CopySet = std::map<std::string, CopyEntry, kitdocument::PathLess>;

    // The size of a regular file after following links, or nothing.
    std::optional<std::uintmax_t> existingFileSize(const std::string& path)
    {
        struct stat info
        {
        };
        const auto at = sourceFolders.place(path);
        // Flag 0 makes fstatat follow a link in the last element, so a link to a regular file
        // counts as that file.
        if (::fstatat(at.folder, at.name, &info, 0) != 0 || !S_ISREG(info.st_mode))
            return std::nullopt;
        return static_cast<std::uintmax_t>(info.st_size);
    }

    std::uintmax_t requireExisting(const std::string& path, const std::string& label)
    {
        const auto size = existingFileSize(path);
        if (!size)
            fail(label + " does not exist: ", path);
        return *size;
    }

    // The hint is where the file goes if known, so the set is not searched twice.
    CopySet::iterator addToCopySet(const std::string& file, std::uintmax_t size,
                                   std::optional<CopySet::iterator> hint = std::nullopt)
    {
        // try_emplace leaves an existing entry alone, so a file named twice is copied once and
        // keeps its first size and its audio mark.
        if (hint)
            return copySet.try_emplace(*hint, file, CopyEntry{size, false, {}});
        return copySet.try_emplace(file, CopyEntry{size, false, {}}).first;
    }

    void report(double fraction) const
    {
        if (progress)
            progress(fraction);
    }

    [[noreturn]] void invalidKit(const std::string& detail) const
    {
        fail("invalid kit file (" + detail + "): ", kitFile);
    }

    // Gathers pointers to the sound references of either kit layout. The current layout is strict
    // and throws on a malformed entry, while the legacy list passes over entries without a usable
    // path.
    void collectSoundReferences()
    {
        if (!kit.IsObject())
            invalidKit("expected an object");
        if (kit.HasMember("instruments"))
        {
            // With both lists present there would be no telling which one holds the kit's sounds.
            if (kit.HasMember("sounds"))
                invalidKit("contains both instruments and legacy sounds");
            auto& instruments = kit["instruments"];
            if (!instruments.IsArray())
                invalidKit("instruments must be an array");
            for (auto& instrument : instruments.GetArray())
            {
                if (!instrument.IsObject() || !instrument.HasMember("articulations") ||
                    !instrument["articulations"].IsArray())
                    invalidKit("each instrument must contain an articulations array");
                for (auto& articulation : instrument["articulations"].GetArray())
                {
                    if (!articulation.IsObject() || !articulation.HasMember("soundPath") ||
                        !articulation["soundPath"].IsString())
                        invalidKit("each articulation must contain a soundPath string");
                    // An empty soundPath is valid and names no file, so it stays empty in the
                    // shared kit.
                    if (articulation["soundPath"].GetStringLength() != 0)
                        soundReferences.push_back(&articulation["soundPath"]);
                }
            }
            // Set only after each instrument has been found to be an object, which
            // collectPictureReferences relies on when it calls FindMember.
            hasInstruments = true;
        }
        else if (kit.HasMember("sounds") && kit["sounds"].IsArray())
        {
            for (auto& sound : kit["sounds"].GetArray())
                if (sound.IsObject() && sound.HasMember("path") && sound["path"].IsString() &&
                    sound["path"].GetStringLength() != 0)
                    soundReferences.push_back(&sound["path"]);
        }
        else
            invalidKit("missing instruments or legacy sounds array");
    }

    void collectPictureReferences()
    {
        if (!hasInstruments)
            return;
        for (auto& instrument : kit["instruments"].GetArray())
        {
            const auto image = instrument.FindMember("imagePath");
            if (image == instrument.MemberEnd())
                continue;
            if (!image->value.IsString())
                invalidKit("instrument imagePath must be a string");
            if (image->value.GetStringLength() != 0)
                pictureReferences.push_back(&image->value);
        }
    }

    // Checks and parses the sounds. Articulations that use the same sound share one parsed
    // project, so its audio list is built once and it is written once.
    void loadSoundProjects()
    {
        for (const auto* reference : soundReferences)
        {
            const auto sound = resolveAgainst(referenceOf(*reference), kitFile);
            addToCopySet(sound, requireExisting(sound, "referenced sound file"));
            if (soundProjects.contains(sound))
                continue;

            SoundProject project{readJson(sound, "sound file"), {}};
            if (!project.document.IsObject() || !project.document.HasMember("audioFiles") ||
                !project.document["audioFiles"].IsArray())
                fail("invalid sound file (missing audioFiles array): ", sound);
            // The same walk is used again when the references are rewritten. Both passes must
            // visit the entries in the same order, or audio files would be swapped.
            walkAudioFiles(project.document["audioFiles"], sound,
                           [&](rapidjson::Value& entry)
                           { project.audio.push_back(resolveAudio(referenceOf(entry), sound)); });
            soundProjects.emplace(sound, std::move(project));
        }
    }

    template <typename Visit>
    static void walkAudioFiles(rapidjson::Value& entries, const std::string& sound, Visit&& visit)
    {
        for (auto& entry : entries.GetArray())
        {
            // audioFiles may nest arrays to any depth; the strings are visited depth first, in
            // document order.
            if (entry.IsArray())
                walkAudioFiles(entry, sound, visit);
            else if (!entry.IsString())
                fail("invalid audioFiles entry in: ", sound);
            else if (entry.GetStringLength() == 0)
                fail("empty audio file reference in: ", sound);
            else
                visit(entry);
        }
    }

    // Finds the audio file, checks it and adds it to the copy set.
    std::string resolveAudio(std::string_view reference, const std::string& sound)
    {
        // A reference is looked up beside the sound file first and beside the kit second. For
        // "audio/a.wav" in "/k/sounds/s" that means "/k/sounds/audio/a.wav", then
        // "/k/audio/a.wav".
        auto nearSound = resolveAgainst(reference, sound);
        // Found and checked already through another entry.
        const auto place = copySet.lower_bound(nearSound);
        // lower_bound may return the next larger path, so the key is compared as well. The audio
        // mark is needed too: a file present only as a picture or sound still has to be marked and
        // counted.
        if (place != copySet.end() && place->first == nearSound && place->second.audio)
            return nearSound;

        std::string audio;
        auto size = existingFileSize(nearSound);
        if (size)
            audio = nearSound;
        else if (!reference.starts_with('/'))
        {
            // An absolute reference resolves to the same path from both places, so only relative
            // ones get this second try.
            auto nearKit = resolveAgainst(reference, kitFile);
            if (nearKit != nearSound && (size = existingFileSize(nearKit)))
                audio = std::move(nearKit);
        }
        if (audio.empty())
            fail("referenced audio file does not exist: ", nearSound);
        // Its signature is checked on the file the copy opens (copyFiles).
        auto entry = addToCopySet(audio, *size, audio == nearSound ? std::optional(place) : std::nullopt);
        // Counts distinct files: further references to the same audio leave the count unchanged.
        if (!entry->second.audio)
        {
            entry->second.audio = true;
            ++audioFileCount;
        }
        return audio;
    }

    std::string resolvePicture(const rapidjson::Value& reference, const std::string& label)
    {
        auto picture = resolveAgainst(referenceOf(reference), kitFile);
        const auto size = requireExisting(picture, label);
        // Pictures are checked here, before the share folder is made, whereas audio signatures
        // wait for the copy.
        if (!kitdocument::hasPictureSignature(picture))
            fail(label + " is not a PNG, JPEG or GIF picture: ", picture);
        addToCopySet(picture, size);
        return picture;
    }

    void collectPictures()
    {
        for (const auto* reference : pictureReferences)
            resolvePicture(*reference, "referenced instrument picture");
        const auto picture = kit.FindMember("picture");
        // A kit picture that is not a string is passed over and left as it is, unlike an
        // instrument's imagePath, which makes the kit invalid.
        if (picture != kit.MemberEnd() && picture->value.IsString() && picture->value.GetStringLength() != 0)
        {
            kitPicture = resolvePicture(picture->value, "referenced kit picture");
            kitPictureValue = &picture->value;
        }
    }

    // Finds the deepest folder that holds all the files and keeps the layout below it under
    // "files". For "/k/audio/a.wav" and "/k/sounds/s" the base starts as "/k/audio" and climbs to
    // "/k", giving "files/audio/a.wav" and "files/sounds/s".
    void planDestinations()
    {
        // A kit without references has no first entry to start from; the share then holds just the
        // kit.
        if (copySet.empty())
            return;
        std::string base(kitdocument::parentText(copySet.begin()->first));
        for (const auto& [file, entry] : copySet)
            while (!kitdocument::isInsideFolder(file, base))
            {
                const auto parent = kitdocument::parentText(base);
                // The parent of "/" is "/" itself, so without this test the climb could loop for
                // ever.
                if (parent == base || parent.empty())
                    throw std::runtime_error("project files are on unrelated filesystem roots");
                base = std::string(parent);
            }
        const auto files = kitdocument::joinPath(shareFolder.native(), "files");
        for (auto& [file, entry] : copySet)
        {
            auto relative = std::string(kitdocument::pathBelow(file, base));
            if (relative.empty())
            {
                const auto lexical = fs::path(file).lexically_relative(base);
                if (lexical.empty() || lexical.has_root_directory() || *lexical.begin() == "..")
                    fail("cannot preserve project path: ", file);
                relative = lexical.native();
            }
            entry.destination = kitdocument::joinPath(files, relative);
            // The sum is the divisor for progress, so it includes the sound projects, which are
            // not copied.
            totalBytes += entry.size;
        }
    }

    // The exclusive mkdir claims the name: of two shares racing for it, one fails.
    void createShareFolder() const
    {
        // Bounds the retries when the new folder is lost before its lock is taken. Only that case
        // loops; a failed mkdir ends the attempt with an error.
        constexpr int attempts = 8;
        for (int attempt = 0; attempt < attempts; ++attempt)
        {
            // Recorded before it is made: a kill right after the mkdir leaves a folder the
            // start-up clean-up can still prove its own.
            if (workRecord != nullptr)
                workRecord->reserve(shareFolder, kovani::platform::RecordedKind::folder);
            if (::mkdir(shareFolder.c_str(), 0777) == 0)
            {
                // Lost only to another share's cleaner, before the lock was taken: made again.
                if (workLock == nullptr || workLock->claim(shareFolder))
                {
                    if (workRecord != nullptr)
                        workRecord->note(shareFolder);
                    return;
                }
                continue;
            }
            // Saved at once, because withdraw() may make system calls that change errno.
            const int error = errno;
            if (workRecord != nullptr)
                workRecord->withdraw();
            if (error == EEXIST)
                fail("cannot create share folder: ", shareFolder);
            throw fs::filesystem_error("cannot create share folder", shareFolder,
                                       std::error_code(error, std::generic_category()));
        }
        fail("cannot create share folder: ", shareFolder);
    }

    void copyFiles()
    {
        // One buffer serves all the files, so memory use does not grow with the project.
        std::vector<char> buffer(copyChunkSize);
        std::uintmax_t copied = 0;
        kitdocument::DestinationFolders madeFolders;
        // The copy opens every source by its path anew.
        sourceFolders.forget();
        kitdocument::FolderHandles copyFolders;
        kitdocument::CopyHooks hooks;
        hooks.chunk = [&](std::size_t count)
        {
            // Copying fills the range from 0.05 to 0.95, so half the bytes report 0.5. A project
            // of empty files has a total of 0 and must not be divided by.
            copied += count;
            if (totalBytes != 0)
                report(0.05 + 0.9 * static_cast<double>(copied) / static_cast<double>(totalBytes));
        };
        for (const auto& [source, entry] : copySet)
        {
            // Made for sound projects too, although they are skipped below: writeJson opens its
            // file later and does not create folders.
            madeFolders.make(kitdocument::parentText(entry.destination));
            // Sound projects are written with rewritten references afterwards: a copy would be overwritten.
            if (soundProjects.contains(source))
            {
                // Their bytes are in totalBytes, so they are counted as done here; otherwise the
                // copy would end short of 0.95.
                if (entry.size != 0)
                    hooks.chunk(static_cast<std::size_t>(entry.size));
                continue;
            }
            // A received kit could name any readable file; only audio goes into a share. The
            // check reads the file the copy has open, so the file is opened once.
            bool sourceOpened = false;
            // Assigned anew for each file, since it captures that file's path and audio mark.
            // Pictures pass without a check here because resolvePicture has made one.
            hooks.opened = [&source = source, audio = entry.audio, &sourceOpened](int fd)
            {
                // Set before the signature check, as it records only that the source could be
                // opened.
                sourceOpened = true;
                if (audio && !kitdocument::hasAudioSignature(fd))
                    fail("referenced audio file is not a WAV, AIFF, FLAC or Ogg file: ", source);
            };
            std::error_code reason;
            const auto failure = kitdocument::copyFileInChunks(
                sourceFolders.place(source), copyFolders.place(entry.destination), buffer, hooks, &reason);
            if (failure == kitdocument::CopyFailure::cannotRead)
                fail("cannot read project file: ", source);
            // cannotOpen can concern either side of the copy. The flag tells them apart: if the
            // source was never opened, the source is to blame; otherwise the error below names the
            // shared file.
            if (failure == kitdocument::CopyFailure::cannotOpen && !sourceOpened)
                fail("cannot copy project file: ", source);
            // The share's own file could not be made or written: a full disk or a missing
            // permission is the user's to mend there.
            if (failure != kitdocument::CopyFailure::none)
                throw std::runtime_error("cannot write shared file: " + entry.destination + ": " + reason.message());
        }
    }

    static std::string relativeReference(const std::string& destination, std::string_view folder)
    {
        // Covers files below the folder: "/out/files/a.wav" seen from "/out" is "files/a.wav".
        // Others need "..", as "/out/files/audio/a.wav" seen from "/out/files/sounds" gives
        // "../audio/a.wav".
        if (const auto below = kitdocument::pathBelow(destination, folder); !below.empty())
            return std::string(below);
        const auto relative = fs::path(destination).lexically_relative(fs::path(folder));
        if (relative.empty() || relative.has_root_directory())
            fail("cannot create a relative reference to: ", destination);
        return relative.generic_string();
    }

    static void setText(rapidjson::Value& value, const std::string& text, rapidjson::Document& owner)
    {
        // Passing the allocator makes the value copy the text, which is needed because callers
        // hand in temporaries. The owner must be the document that holds the value, so that both
        // live equally long.
        value.SetString(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), owner.GetAllocator());
    }

    void rewriteKit()
    {
        auto rewrite = [&](rapidjson::Value& value)
        {
            // Resolves the original text once more to find the entry in the copy set, so each
            // value may be rewritten only once.
            const auto file = resolveAgainst(referenceOf(value), kitFile);
            setText(value, relativeReference(copySet.at(file).destination, shareFolder.native()), kit);
        };
        for (auto* reference : soundReferences)
            rewrite(*reference);
        for (auto* reference : pictureReferences)
            rewrite(*reference);
        // Uses the path kept by collectPictures, so this reference is not resolved again.
        if (kitPictureValue != nullptr)
            setText(*kitPictureValue, relativeReference(copySet.at(kitPicture).destination, shareFolder.native()), kit);
    }

    void rewriteSoundProjects()
    {
        // Named references, not a structured binding: the lambda below captures them.
        for (auto& shared : soundProjects)
        {
            const auto& sound = shared.first;
            auto& project = shared.second;
            const auto& soundDestination = copySet.at(sound).destination;
            // References are made relative to the sound's own folder in the share. Audio that was
            // found beside the kit therefore resolves beside the sound afterwards.
            const auto soundFolder = kitdocument::parentText(soundDestination);
            std::size_t next = 0;
            walkAudioFiles(project.document["audioFiles"], sound,
                           [&](rapidjson::Value& entry)
                           {
                               // Takes the file that resolveAudio chose for this position, since
                               // resolving the text again would have to repeat the search in two
                               // places.
                               const auto& audio = project.audio.at(next++);
                               const auto destination = copySet.find(audio);
                               if (destination == copySet.end())
                                   fail("internal error while sharing audio file: ", audio);
                               setText(entry, relativeReference(destination->second.destination, soundFolder),
                                       project.document);
                           });
            writeJson(soundDestination, project.document);
        }
    }

    // Only a reference, so the caller's function must outlive this object; create() runs it within
    // a single call.
    const std::function<void(double)>& progress;
    kovani::platform::WorkEntryLock* workLock = nullptr;
    kovani::platform::WorkRecord* workRecord = nullptr;
    std::string kitFile;
    fs::path shareFolder;
    rapidjson::Document kit;
    bool hasInstruments = false;
    // These point into the kit's document. After they are collected, the document must not be
    // replaced, nor members or array elements added or removed; changing a string's text is fine.
    std::vector<rapidjson::Value*> soundReferences;
    std::vector<rapidjson::Value*> pictureReferences;
    rapidjson::Value* kitPictureValue = nullptr;
    std::string kitPicture;
    // Keyed by the same resolved paths as copySet, which lets copyFiles recognise a sound and
    // rewriteSoundProjects find its destination.
    std::map<std::string, SoundProject, kitdocument::PathLess> soundProjects;
    // Every file to copy with its size and destination; the copy follows this order.
    CopySet copySet;
    std::size_t audioFileCount = 0;
    std::uintmax_t totalBytes = 0;
    kitdocument::FolderHandles sourceFolders;
};
} // namespace

ProjectShare::Result ProjectShare::create(const fs::path& kitFile, const fs::path& shareFolder,
                                          const std::function<void(double)>& progress,
                                          kovani::platform::WorkEntryLock* workLock,
                                          kovani::platform::WorkRecord* workRecord)
{
    return Share(kitFile, shareFolder, progress, workLock, workRecord).run();
}
} // namespace kovani::studio
