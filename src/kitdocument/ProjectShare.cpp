#include "kitdocument/ProjectShare.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <sys/stat.h>

#include "common/Json.h"
#include "kitdocument/ChunkedCopy.h"
#include "kitdocument/FileSignature.h"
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
    throw std::runtime_error(message + path.string());
}

fs::path resolvePath(const fs::path& path)
{
    if (path.has_root_directory())
        return path.lexically_normal();
    std::error_code error;
    const auto absolute = fs::absolute(path, error);
    if (error)
        fail("cannot resolve path: ", path);
    return absolute.lexically_normal();
}

fs::path referenceOf(const rapidjson::Value& value)
{
    return fs::path(std::string(value.GetString(), value.GetStringLength()));
}

fs::path resolveAgainst(const fs::path& reference, const fs::path& referringFile)
{
    return resolvePath(reference.has_root_directory() ? reference : referringFile.parent_path() / reference);
}

// A kit that opens must also share, so a byte-order mark is skipped here as well.
rapidjson::Document readJson(const fs::path& path, const std::string& label)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream.is_open())
        fail("cannot open " + label + ": ", path);
    std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    std::string_view view(text);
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
        fail("cannot write shared project file: ", path);
    }
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    if (!stream.is_open())
        fail("cannot write shared project file: ", path);
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    stream.close();
    if (!stream)
        fail("cannot write shared project file: ", path);
}

// Removes the share folder unless the share got to the end.
class ShareFolderGuard
{
public:
    explicit ShareFolderGuard(const fs::path& folder) : path(folder) {}
    ~ShareFolderGuard()
    {
        if (!finished)
        {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    }
    ShareFolderGuard(const ShareFolderGuard&) = delete;
    ShareFolderGuard& operator=(const ShareFolderGuard&) = delete;

    void finish() { finished = true; }

private:
    const fs::path& path;
    bool finished = false;
};

class Share
{
public:
    Share(const fs::path& kitFileIn, const fs::path& shareFolderIn, const std::function<void(double)>& progressIn)
        : progress(progressIn)
    {
        report(0.0);
        kitFile = resolvePath(kitFileIn);
        shareFolder = resolvePath(shareFolderIn);
    }

    ProjectShare::Result run()
    {
        requireExisting(kitFile, "kit file");
        std::error_code error;
        if (fs::status(shareFolder, error).type() != fs::file_type::not_found)
            fail("share folder already exists: ", shareFolder);
        if (!fs::is_directory(fs::status(shareFolder.parent_path(), error)) || error)
            fail("share folder parent does not exist: ", shareFolder.parent_path());

        kit = readJson(kitFile, "kit file");
        collectSoundReferences();
        collectPictureReferences();
        loadSoundProjects();
        copySet.insert(audioFiles.begin(), audioFiles.end());
        collectPictures();

        planDestinations();
        report(0.05);
        createShareFolder();
        ShareFolderGuard guard(shareFolder);

        copyFiles();
        const auto sharedKit = shareFolder / kitFile.filename();
        rewriteKit();
        writeJson(sharedKit, kit);
        rewriteSoundProjects();
        report(1.0);
        guard.finish();
        return {shareFolder, sharedKit, soundProjects.size(), audioFiles.size(), copySet.size() + 1};
    }

private:
    struct SoundProject
    {
        rapidjson::Document document;
        std::vector<fs::path> audio; // the resolved audio files in walk order
    };

    // A regular file after following links; its size is kept for the progress total.
    bool isExistingFile(const fs::path& path)
    {
        struct stat info
        {
        };
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return false;
        knownSizes[path.native()] = static_cast<std::uintmax_t>(info.st_size);
        return true;
    }

    void requireExisting(const fs::path& path, const std::string& label)
    {
        if (!isExistingFile(path))
            fail(label + " does not exist: ", path);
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

    void collectSoundReferences()
    {
        if (!kit.IsObject())
            invalidKit("expected an object");
        if (kit.HasMember("instruments"))
        {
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
                    if (articulation["soundPath"].GetStringLength() != 0)
                        soundReferences.push_back(&articulation["soundPath"]);
                }
            }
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

    void loadSoundProjects()
    {
        for (const auto* reference : soundReferences)
        {
            const auto sound = resolveAgainst(referenceOf(*reference), kitFile);
            requireExisting(sound, "referenced sound file");
            copySet.insert(sound);
            if (soundProjects.contains(sound))
                continue;

            SoundProject project{readJson(sound, "sound file"), {}};
            if (!project.document.IsObject() || !project.document.HasMember("audioFiles") ||
                !project.document["audioFiles"].IsArray())
                fail("invalid sound file (missing audioFiles array): ", sound);
            walkAudioFiles(project.document["audioFiles"], sound,
                           [&](rapidjson::Value& entry)
                           {
                               const auto audio = resolveAudio(referenceOf(entry), sound);
                               project.audio.push_back(audio);
                               audioFiles.insert(audio);
                           });
            soundProjects.emplace(sound, std::move(project));
        }
    }

    template <typename Visit>
    static void walkAudioFiles(rapidjson::Value& entries, const fs::path& sound, Visit&& visit)
    {
        for (auto& entry : entries.GetArray())
        {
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

    fs::path resolveAudio(const fs::path& reference, const fs::path& sound)
    {
        const auto nearSound = resolveAgainst(reference, sound);
        fs::path audio;
        if (isExistingFile(nearSound))
            audio = nearSound;
        else if (!reference.has_root_directory())
        {
            const auto nearKit = resolveAgainst(reference, kitFile);
            if (nearKit != nearSound && isExistingFile(nearKit))
                audio = nearKit;
        }
        if (audio.empty())
            fail("referenced audio file does not exist: ", nearSound);
        // A received kit could name any readable file; only audio goes into a share.
        if (!kitdocument::hasAudioSignature(audio))
            fail("referenced audio file is not a WAV, AIFF, FLAC or Ogg file: ", audio);
        return audio;
    }

    fs::path resolvePicture(const rapidjson::Value& reference, const std::string& label)
    {
        const auto picture = resolveAgainst(referenceOf(reference), kitFile);
        requireExisting(picture, label);
        if (!kitdocument::hasPictureSignature(picture))
            fail(label + " is not a PNG, JPEG or GIF picture: ", picture);
        copySet.insert(picture);
        return picture;
    }

    void collectPictures()
    {
        for (const auto* reference : pictureReferences)
            resolvePicture(*reference, "referenced instrument picture");
        const auto picture = kit.FindMember("picture");
        if (picture != kit.MemberEnd() && picture->value.IsString() && picture->value.GetStringLength() != 0)
        {
            kitPicture = resolvePicture(picture->value, "referenced kit picture");
            kitPictureValue = &picture->value;
        }
    }

    void planDestinations()
    {
        if (copySet.empty())
            return;
        auto base = copySet.begin()->parent_path();
        for (const auto& file : copySet)
            while (!kitdocument::isInsideFolder(file, base))
            {
                const auto parent = base.parent_path();
                if (parent == base || parent.empty())
                    throw std::runtime_error("project files are on unrelated filesystem roots");
                base = parent;
            }
        for (const auto& file : copySet)
        {
            const auto relative = file.lexically_relative(base);
            if (relative.empty() || relative.has_root_directory() || *relative.begin() == "..")
                fail("cannot preserve project path: ", file);
            destinations.emplace(file, shareFolder / "files" / relative);
            if (const auto known = knownSizes.find(file.native()); known != knownSizes.end())
            {
                totalBytes += known->second;
                continue;
            }
            std::error_code error;
            const auto size = fs::file_size(file, error);
            if (error)
                fail("cannot get project file size: ", file);
            totalBytes += size;
        }
    }

    // The exclusive mkdir claims the name: of two shares racing for it, one fails.
    void createShareFolder() const
    {
        if (::mkdir(shareFolder.c_str(), 0777) == 0)
            return;
        const int error = errno;
        if (error == EEXIST)
            fail("cannot create share folder: ", shareFolder);
        throw fs::filesystem_error("cannot create share folder", shareFolder,
                                   std::error_code(error, std::generic_category()));
    }

    void copyFiles()
    {
        std::vector<char> buffer(copyChunkSize);
        std::uintmax_t copied = 0;
        std::set<fs::path, kitdocument::PathLess> madeFolders;
        for (const auto& [source, destination] : destinations)
        {
            if (madeFolders.insert(destination.parent_path()).second)
                fs::create_directories(destination.parent_path());
            kitdocument::CopyHooks hooks;
            hooks.chunk = [&](std::size_t count)
            {
                copied += count;
                if (totalBytes != 0)
                    report(0.05 + 0.9 * static_cast<double>(copied) / static_cast<double>(totalBytes));
            };
            const auto result = kitdocument::copyFileInChunks(source, destination, buffer, hooks);
            if (result.failure == kitdocument::CopyFailure::cannotRead)
                fail("cannot read project file: ", source);
            if (result.failure != kitdocument::CopyFailure::none)
                fail("cannot copy project file: ", source);
        }
    }

    std::string relativeReference(const fs::path& destination, const fs::path& folder) const
    {
        const auto relative = destination.lexically_relative(folder);
        if (relative.empty() || relative.has_root_directory())
            fail("cannot create a relative reference to: ", destination);
        return relative.generic_string();
    }

    static void setText(rapidjson::Value& value, const std::string& text, rapidjson::Document& owner)
    {
        value.SetString(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), owner.GetAllocator());
    }

    void rewriteKit()
    {
        auto rewrite = [&](rapidjson::Value& value)
        {
            const auto file = resolveAgainst(referenceOf(value), kitFile);
            setText(value, relativeReference(destinations.at(file), shareFolder), kit);
        };
        for (auto* reference : soundReferences)
            rewrite(*reference);
        for (auto* reference : pictureReferences)
            rewrite(*reference);
        if (kitPictureValue != nullptr)
            setText(*kitPictureValue, relativeReference(destinations.at(kitPicture), shareFolder), kit);
    }

    void rewriteSoundProjects()
    {
        for (auto& [sound, project] : soundProjects)
        {
            const auto& soundDestination = destinations.at(sound);
            std::size_t next = 0;
            walkAudioFiles(project.document["audioFiles"], sound,
                           [&](rapidjson::Value& entry)
                           {
                               const auto& audio = project.audio.at(next++);
                               const auto destination = destinations.find(audio);
                               if (destination == destinations.end())
                                   fail("internal error while sharing audio file: ", audio);
                               setText(entry, relativeReference(destination->second, soundDestination.parent_path()),
                                       project.document);
                           });
            writeJson(soundDestination, project.document);
        }
    }

    const std::function<void(double)>& progress;
    fs::path kitFile;
    fs::path shareFolder;
    rapidjson::Document kit;
    bool hasInstruments = false;
    std::vector<rapidjson::Value*> soundReferences;
    std::vector<rapidjson::Value*> pictureReferences;
    rapidjson::Value* kitPictureValue = nullptr;
    fs::path kitPicture;
    std::map<fs::path, SoundProject, kitdocument::PathLess> soundProjects;
    std::set<fs::path, kitdocument::PathLess> audioFiles;
    std::set<fs::path, kitdocument::PathLess> copySet;
    std::map<fs::path, fs::path, kitdocument::PathLess> destinations;
    std::uintmax_t totalBytes = 0;
    std::unordered_map<std::string, std::uintmax_t> knownSizes;
};
} // namespace

ProjectShare::Result ProjectShare::create(const fs::path& kitFile, const fs::path& shareFolder,
                                          const std::function<void(double)>& progress)
{
    return Share(kitFile, shareFolder, progress).run();
}
} // namespace kovani::studio
