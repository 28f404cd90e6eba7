#include "kitdocument/KitFolderSave.h"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <unordered_map>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <juce_core/juce_core.h>
#include <sys/stat.h>

#include "kitdocument/ChunkedCopy.h"
#include "kitdocument/DraftFolder.h"
#include "kitdocument/KitDocument.h"
#include "kitdocument/PathOrder.h"
#include "platform/ExclusivePublish.h"

namespace fs = std::filesystem;

namespace kitdocument
{
namespace
{
constexpr std::size_t copyChunkSize = 65536;
constexpr const char* kitExtension = ".k-studio-kit";
constexpr const char* soundExtension = ".k-studio";

fs::path canonicalForm(const fs::path& path)
{
    return fs::weakly_canonical(fs::absolute(path).lexically_normal());
}

bool isSymlink(const fs::path& path)
{
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error));
}

void checkName(const std::string& name)
{
    const bool badShape = name.empty() || name == "." || name == ".." || name.back() == ' ' || name.back() == '.';
    bool badCharacter = false;
    for (const unsigned char c : name)
        if (c < 0x20 || std::string_view("<>:/\\|?*\"").find(static_cast<char>(c)) != std::string_view::npos)
            badCharacter = true;
    if (badShape || badCharacter)
        throw std::runtime_error("Choose a kit name without path separators or reserved filename characters.");

    std::string stem = name.substr(0, name.find('.'));
    for (auto& c : stem)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    const bool device = stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL";
    const bool port =
        stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
    if (device || port)
        throw std::runtime_error("Choose a kit name that is not a reserved filename.");
}

std::string linkedSoundMessage(const fs::path& link)
{
    return "Cannot relocate a linked sound file inside the kit folder: " + link.filename().string() +
           ". Use the actual sound project file instead.";
}

// Files of the folder being built are written plainly: nothing is replaced, and
// a failure removes the whole folder.
void writeNewJsonFile(const fs::path& file, const rapidjson::Value& document)
{
    const auto fileName = file.filename().string();
    const auto text = serializeJson(document, fileName);
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    if (!stream.is_open())
        throw std::runtime_error("Cannot save " + fileName);
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    stream.flush();
    if (!stream)
        throw std::runtime_error("Cannot save " + fileName);
    stream.close();
    if (!stream)
        throw std::runtime_error("Cannot finish saving " + fileName);
}

// Removes the folder being built unless the save got to the end.
class TemporaryFolder
{
public:
    explicit TemporaryFolder(fs::path folder) : path(std::move(folder)) {}
    ~TemporaryFolder()
    {
        if (!released)
        {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    void release() { released = true; }

    const fs::path path;

private:
    bool released = false;
};

class KitFolderSave
{
public:
    KitFolderSave(const fs::path& kitFileIn, const fs::path& targetFolderIn, const std::string& nameIn,
                  const SaveProgress& progressIn)
        : kitFile(kitFileIn), requestedTarget(targetFolderIn), name(nameIn), progress(progressIn)
    {
    }

    fs::path run()
    {
        checkNameAndPlace();

        const auto kitStamp = stampOf(sourceKit);
        kit = readJsonFile(sourceKit);
        checkUnchanged(sourceKit, kitStamp);
        validate(kit);
        newKitFile = target / (name + kitExtension);
        const bool isDraft = readDraftMarker(kitFile);
        report(0.0, "Preparing kit");

        collectFiles(isDraft);
        rewriteReferences();
        checkNameClash();
        buildAndPublish(kitStamp);
        return requestedTarget / (name + kitExtension);
    }

private:
    void checkNameAndPlace()
    {
        checkName(name);
        if (isSymlink(kitFile))
            throw std::runtime_error("Open the actual kit project instead of its file symlink before saving a copy.");

        sourceKit = canonicalForm(kitFile);
        sourceFolder = sourceKit.parent_path();
        // The last element stays as written so that a link there reads as taken.
        const auto absoluteTarget = fs::absolute(requestedTarget).lexically_normal();
        target = canonicalForm(absoluteTarget.parent_path()) / absoluteTarget.filename();

        if (target.filename() != fs::path(name))
            throw std::runtime_error("The kit folder must have the same name as the kit.");
        std::error_code error;
        if (fs::exists(fs::status(target, error)) || isSymlink(target))
            throw std::runtime_error("A folder with this kit name already exists. Choose another name or location.");
        if (!fs::is_directory(fs::status(target.parent_path(), error)))
            throw std::runtime_error("The chosen parent folder does not exist.");
        if (isInsideFolder(target, sourceFolder))
            throw std::runtime_error("Save the new kit outside its current folder.");
    }

    void collectFiles(bool isDraft)
    {
        if (isDraft)
            registerDraftFiles();
        forEachKitReference(
            [this](rapidjson::Value& value, bool sound)
            { registerFile(sound ? resolveSound(value, sourceFolder) : resolve(value, sourceFolder), sound); });
        readSoundProjects();
    }

    void rewriteReferences()
    {
        forEachKitReference(
            [this](rapidjson::Value& value, bool sound)
            {
                const auto resolved = sound ? resolveSound(value, sourceFolder) : resolve(value, sourceFolder);
                replace(value, referenceText(mapToTarget(resolved), target), kit.GetAllocator());
            });
        setKitName();
        rewriteSoundProjects();
    }

    // Builds the folder under a temporary name beside the target and renames it
    // into place only when complete; the rename never replaces anything.
    void buildAndPublish(const FileStamp& kitStamp)
    {
        TemporaryFolder temporary(target.parent_path() / (".kovani-kit-save-" + juce::Uuid().toString().toStdString()));
        std::error_code error;
        if (!fs::create_directory(temporary.path, error))
        {
            if (!error || error == std::errc::file_exists)
                throw std::runtime_error("Cannot create the temporary kit folder.");
            throw fs::filesystem_error("Cannot create the temporary kit folder", temporary.path, error);
        }
        copyFiles(temporary.path);
        writeNewJsonFile(temporary.path / (name + kitExtension), kit);
        report(1.0, "Finishing kit save");

        checkUnchanged(sourceKit, kitStamp);
        for (const auto& [file, stamp] : stamps)
            checkUnchanged(file, stamp);

        if (const auto published = kovani::platform::publishFolderExclusively(temporary.path, target); published)
            throw fs::filesystem_error("Cannot publish the kit folder", temporary.path, target, published);
        temporary.release();
        fs::remove(temporary.path, error);
    }

    static FileStamp stampFrom(const struct stat& info)
    {
        const auto sinceEpoch =
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
        const std::chrono::system_clock::time_point modified(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceEpoch));
        return {static_cast<std::uintmax_t>(info.st_size), fs::file_time_type::clock::from_sys(modified)};
    }

    static FileStamp stampOf(const fs::path& file)
    {
        struct stat info
        {
        };
        if (::stat(file.c_str(), &info) != 0)
            throw fs::filesystem_error("Cannot read the size and time of a kit file", file,
                                       std::error_code(errno, std::generic_category()));
        return stampFrom(info);
    }

    // Links can only sit in the last element once the folder is canonical, and
    // most files share a few folders: resolve each folder once.
    fs::path canonical(const fs::path& path)
    {
        const auto absolute = fs::absolute(path).lexically_normal();
        const auto fileName = absolute.filename();
        if (fileName.empty() || fileName == "." || fileName == "..")
            return canonicalForm(absolute);
        const auto folder = absolute.parent_path();
        auto cached = canonicalFolders.find(folder.native());
        if (cached == canonicalFolders.end())
            cached = canonicalFolders.emplace(folder.native(), canonicalForm(folder)).first;
        auto candidate = cached->second / fileName;
        struct stat info
        {
        };
        if (::lstat(candidate.c_str(), &info) == 0)
        {
            if (S_ISLNK(info.st_mode))
                return canonicalForm(candidate);
            // Not a link: this is also what registering it would ask.
            knownStatus[candidate.native()] = info;
        }
        return candidate;
    }

    static void checkUnchanged(const fs::path& file, const FileStamp& stamp)
    {
        if (stampOf(file) != stamp)
            throw std::runtime_error("A kit file changed while saving: " + file.filename().string() +
                                     ". Try saving again.");
    }

    void report(double fraction, const std::string& text) const
    {
        if (progress)
            progress(fraction, text);
    }

    static fs::path joined(const rapidjson::Value& value, const fs::path& folder)
    {
        const fs::path reference(std::string(value.GetString(), value.GetStringLength()));
        return fs::absolute(reference.has_root_directory() ? reference : folder / reference).lexically_normal();
    }

    fs::path resolve(const rapidjson::Value& value, const fs::path& folder) { return canonical(joined(value, folder)); }

    // A link to a sound project is not followed: relocating it would break it.
    fs::path resolveSound(const rapidjson::Value& value, const fs::path& folder)
    {
        const auto path = joined(value, folder);
        const auto resolved = canonical(path.parent_path()) / path.filename();
        if (isSymlink(resolved) &&
            (isInsideFolder(resolved, sourceFolder) || isInsideFolder(canonicalForm(resolved), sourceFolder)))
            throw std::runtime_error(linkedSoundMessage(resolved));
        return resolved;
    }

    void registerFile(const fs::path& file, bool sound)
    {
        if (!isInsideFolder(file, sourceFolder) || file == sourceKit)
            return;
        struct stat info
        {
        };
        if (const auto known = knownStatus.find(file.native()); known != knownStatus.end())
            info = known->second;
        else if (::stat(file.c_str(), &info) != 0)
            return;
        if (!S_ISREG(info.st_mode))
            return;
        stamps.try_emplace(file, stampFrom(info));
        if (sound || file.extension() == soundExtension)
            soundSet.insert(file);
    }

    void registerDraftFiles()
    {
        const auto marker = sourceFolder / draftMarkerFileName;
        for (auto entry = fs::recursive_directory_iterator(sourceFolder); entry != fs::recursive_directory_iterator();
             ++entry)
        {
            const auto& path = entry->path();
            if (entry->is_symlink())
            {
                if (path.extension() == soundExtension)
                    throw std::runtime_error(linkedSoundMessage(path));
                continue;
            }
            if (path == marker)
                continue;
            registerFile(canonical(path), false);
        }
    }

    template <typename Visit> void forEachKitReference(Visit&& visit)
    {
        auto reference = [&](rapidjson::Value* value, bool sound)
        {
            if (value == nullptr || !value->IsString())
                throw std::runtime_error("Kit asset references must be text.");
            if (value->GetStringLength() != 0)
                visit(*value, sound);
        };
        auto member = [](rapidjson::Value& object, const char* key) -> rapidjson::Value*
        {
            if (!object.IsObject())
                return nullptr;
            const auto found = object.FindMember(key);
            return found == object.MemberEnd() ? nullptr : &found->value;
        };

        if (auto* picture = member(kit, "picture"))
            reference(picture, false);
        if (auto* sounds = member(kit, "sounds"); sounds != nullptr && sounds->IsArray())
            for (auto& sound : sounds->GetArray())
                reference(member(sound, "path"), true);
        if (auto* instruments = member(kit, "instruments"); instruments != nullptr && instruments->IsArray())
            for (auto& instrument : instruments->GetArray())
            {
                if (auto* image = member(instrument, "imagePath"))
                    reference(image, false);
                if (auto* articulations = member(instrument, "articulations");
                    articulations != nullptr && articulations->IsArray())
                    for (auto& articulation : articulations->GetArray())
                        reference(member(articulation, "soundPath"), true);
            }
    }

    template <typename Visit> static void forEachAudioEntry(rapidjson::Value& audioFiles, Visit&& visit)
    {
        for (auto& entry : audioFiles.GetArray())
        {
            if (entry.IsString() && entry.GetStringLength() != 0)
                visit(entry);
            else if (entry.IsArray())
                for (auto& file : entry.GetArray())
                    if (file.IsString() && file.GetStringLength() != 0)
                        visit(file);
        }
    }

    void readSoundProjects()
    {
        const std::vector<fs::path> sounds(soundSet.begin(), soundSet.end());
        for (const auto& sound : sounds)
        {
            auto document = readJsonFile(sound);
            checkUnchanged(sound, stamps.at(sound));
            const auto audioFiles = document.FindMember("audioFiles");
            if (audioFiles == document.MemberEnd())
                throw std::runtime_error("Missing audioFiles in " + sound.filename().string());
            classifyAudioFiles(audioFiles->value);
            std::vector<fs::path> resolved;
            forEachAudioEntry(audioFiles->value,
                              [&](rapidjson::Value& entry)
                              {
                                  resolved.push_back(resolve(entry, sound.parent_path()));
                                  registerFile(resolved.back(), false);
                              });
            soundProjects.try_emplace(sound, std::move(document));
            soundAudioFiles.try_emplace(sound, std::move(resolved));
        }
    }

    void rewriteSoundProjects()
    {
        for (auto& [sound, document] : soundProjects)
        {
            const auto copyFolder = mapToTarget(sound).parent_path();
            auto next = soundAudioFiles.at(sound).begin();
            forEachAudioEntry(
                document["audioFiles"], [&](rapidjson::Value& entry)
                { replace(entry, referenceText(mapToTarget(*next++), copyFolder), document.GetAllocator()); });
        }
    }

    // The place of a path inside the source folder relative to it.
    fs::path insidePart(const fs::path& inside) const
    {
        const auto& folder = sourceFolder.native();
        if (inside.native().size() <= folder.size())
            return ".";
        return inside.native().substr(folder.size() == 1 ? 1 : folder.size() + 1);
    }

    fs::path mapToTarget(const fs::path& resolved) const
    {
        if (resolved == sourceKit)
            return newKitFile;
        if (isInsideFolder(resolved, sourceFolder))
            return target / insidePart(resolved);
        return resolved;
    }

    static std::string referenceText(const fs::path& file, const fs::path& folder)
    {
        const auto relative = file.lexically_relative(folder);
        if (relative.empty() || relative.has_root_directory())
            return file.generic_string();
        return relative.generic_string();
    }

    static void replace(rapidjson::Value& value, const std::string& text, rapidjson::Document::AllocatorType& allocator)
    {
        value.SetString(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator);
    }

    void setKitName()
    {
        rapidjson::Value value(name.c_str(), static_cast<rapidjson::SizeType>(name.size()), kit.GetAllocator());
        if (const auto existing = kit.FindMember("name"); existing != kit.MemberEnd())
            existing->value = value;
        else
            kit.AddMember("name", value, kit.GetAllocator());
    }

    void checkNameClash() const
    {
        const auto kitName = juce::String::fromUTF8((name + kitExtension).c_str());
        for (const auto& [file, stamp] : stamps)
            if (const auto relative = insidePart(file).native();
                relative.find('/') == std::string::npos &&
                juce::String::fromUTF8(relative.c_str()).equalsIgnoreCase(kitName))
                throw std::runtime_error("The kit already contains a file named " + name + kitExtension +
                                         ". Choose a different kit name to preserve that file.");
    }

    void copyFiles(const fs::path& temporary)
    {
        std::uintmax_t total = 0;
        for (const auto& [file, stamp] : stamps)
            total += stamp.size;
        std::uintmax_t done = 0;
        auto fraction = [&] { return total == 0 ? 0.8 : 0.9 * static_cast<double>(done) / static_cast<double>(total); };

        std::vector<char> buffer(copyChunkSize);
        std::set<fs::path, PathLess> madeFolders;
        for (const auto& [file, stamp] : stamps)
        {
            const auto destination = temporary / insidePart(file);
            if (madeFolders.insert(destination.parent_path()).second)
                fs::create_directories(destination.parent_path());
            const auto fileName = file.filename().string();

            if (const auto sound = soundProjects.find(file); sound != soundProjects.end())
            {
                checkUnchanged(file, stamp);
                writeNewJsonFile(destination, sound->second);
                done += stamp.size;
                checkUnchanged(file, stamp);
            }
            else
                copyFile(
                    file, stamp, destination, buffer, [&](std::size_t count) { done += count; }, fraction);
            report(fraction(), "Saving kit files");
        }
    }

    // The change checks around the copy look at the open file itself, which is
    // what gets copied; a file replaced meanwhile is caught by the last pass.
    template <typename Fraction>
    void copyFile(const fs::path& file, const FileStamp& stamp, const fs::path& destination, std::vector<char>& buffer,
                  const std::function<void(std::size_t)>& count, Fraction&& fraction)
    {
        const auto fileName = file.filename().string();
        const auto chunkText = "Saving " + fileName;
        auto checkOpenFile = [&](int fd)
        {
            struct stat info
            {
            };
            if (::fstat(fd, &info) != 0 || !(stampFrom(info) == stamp))
                throw std::runtime_error("A kit file changed while saving: " + fileName + ". Try saving again.");
        };
        const auto sizeChanged = [&]
        { return std::runtime_error("The copied file size changed while saving: " + fileName); };
        std::uintmax_t copied = 0;
        CopyHooks hooks;
        hooks.opened = checkOpenFile;
        hooks.chunk = [&](std::size_t bytes)
        {
            // A file that keeps growing would otherwise be copied for ever.
            copied += bytes;
            if (copied > stamp.size)
                throw sizeChanged();
            count(bytes);
            report(fraction(), chunkText);
        };
        hooks.finished = [&](int fd, std::uintmax_t bytes)
        {
            if (bytes != stamp.size)
                throw sizeChanged();
            checkOpenFile(fd);
        };
        switch (copyFileInChunks(file, destination, buffer, hooks).failure)
        {
        case CopyFailure::none: break;
        case CopyFailure::cannotOpen: throw std::runtime_error("Cannot copy " + fileName);
        case CopyFailure::cannotRead: throw std::runtime_error("Cannot read " + fileName);
        case CopyFailure::cannotWrite: throw std::runtime_error("Cannot write " + fileName);
        case CopyFailure::cannotFinish: throw std::runtime_error("Cannot finish copying " + fileName);
        }
    }

    const fs::path& kitFile;
    const fs::path& requestedTarget;
    const std::string& name;
    const SaveProgress& progress;

    fs::path sourceKit;
    fs::path sourceFolder;
    fs::path target;
    fs::path newKitFile;
    rapidjson::Document kit;
    std::set<fs::path, PathLess> soundSet;
    // Every file to copy with its stamp; the copy follows this order.
    std::map<fs::path, FileStamp, PathLess> stamps;
    std::map<fs::path, rapidjson::Document, PathLess> soundProjects;
    std::map<fs::path, std::vector<fs::path>, PathLess> soundAudioFiles; // resolved, in walk order
    std::unordered_map<std::string, fs::path> canonicalFolders;
    std::unordered_map<std::string, struct stat> knownStatus;
};
} // namespace

fs::path saveKitAs(const fs::path& kitFile, const fs::path& targetFolder, const std::string& name,
                   const SaveProgress& progress)
{
    return KitFolderSave(kitFile, targetFolder, name, progress).run();
}
} // namespace kitdocument
