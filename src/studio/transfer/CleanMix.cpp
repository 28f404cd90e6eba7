/*
 * Reads, checks, backs up and replaces the clean mix JSON file. The two top-level operations,
 * resetToTemplate and ensureValid, resolve the path, pass the present file through readValidFile
 * and write the embedded template with writeFile. Bad content is signalled by ValidationError,
 * which readValidFile turns into a backup copy; other failures are plain runtime errors that reach
 * the caller. Because the backup comes before the write and its failure throws, invalid content is
 * not overwritten until a copy exists.
 */
#include "studio/transfer/CleanMix.h"

#include "common/Json.h"
#include "platform/FileRead.h"
#include "resources/BinaryData.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <juce_core/juce_core.h>

namespace cleanmix
{
namespace
{
std::string quoted(const std::filesystem::path& path)
{
    return "'" + pathText(path) + "'";
}

// The text of the resolved file when it exists and is valid; an invalid file is
// copied aside first.
std::optional<std::string> readValidFile(const std::filesystem::path& resolved)
{
    // A missing file is an ordinary case: there is nothing to back up, and the caller falls back
    // to the template.
    if (!fileExists(resolved))
        return std::nullopt;
    // Read outside the try block, so a file that cannot be read raises its error to the caller and
    // is not treated as invalid content to be replaced.
    auto existing = readFile(resolved);
    try
    {
        validate(existing.data(), existing.size(), pathText(resolved));
        return existing;
    }
    catch (const ValidationError&)
    {
        // If the copy fails this throws, which stops the caller before it writes over the
        // original.
        backUpInvalidFile(resolved);
    }
    return std::nullopt;
}
} // namespace

// Makes the path absolute against the current directory and tidies it as text only: "/a/b/../c"
// becomes "/a/c" without looking at the disk, so symbolic links are not followed.
std::filesystem::path resolvePath(const std::filesystem::path& path)
{
    if (path.empty())
        throw std::runtime_error("clean mix path is empty");
    if (path.has_root_directory())
        return path.lexically_normal();
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    if (error)
        throw std::runtime_error("cannot resolve clean mix path " + quoted(path) + ": " + error.message());
    return absolute.lexically_normal();
}

std::string pathText(const std::filesystem::path& path)
{
    // u8string gives char8_t text in C++20, which does not convert to std::string by itself, so
    // the UTF-8 bytes are copied one by one.
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Answers for whatever is at the path, directories included, and follows symbolic links, so a
// dangling link counts as missing. Callers that need a regular file must check that themselves.
bool fileExists(const std::filesystem::path& path)
{
    std::error_code error;
    auto status = std::filesystem::status(path, error);
    // Tested before the error code, which can also be set for a plain missing file; the other
    // order would turn that ordinary case into an exception.
    if (status.type() == std::filesystem::file_type::not_found)
        return false;
    if (status.type() != std::filesystem::file_type::none && status.type() != std::filesystem::file_type::unknown)
        return true;
    if (error)
        throw std::runtime_error("cannot inspect clean mix file " + quoted(path) + ": " + error.message());
    return false;
}

std::string readFile(const std::filesystem::path& path)
{
    // Not a FIFO or device, and not a file that would fill memory.
    auto content = kovani::platform::readRegularFile(path, kovani::platform::maxDocumentBytes);
    switch (content.problem)
    {
    // A member of a local object is not moved implicitly on return, so the move avoids copying the
    // whole document.
    case kovani::platform::FileReadProblem::none: return std::move(content.bytes);
    case kovani::platform::FileReadProblem::cannotOpen:
        throw std::runtime_error("cannot open clean mix file for reading: " + quoted(path));
    case kovani::platform::FileReadProblem::notRegularFile:
        throw std::runtime_error("cannot read clean mix file: " + quoted(path) + " is not a regular file");
    case kovani::platform::FileReadProblem::tooLarge:
        throw std::runtime_error("cannot read clean mix file: " + quoted(path) + " is larger than 64 MB");
    // Leaves the switch for the general message below, which also covers a value outside the
    // listed ones.
    case kovani::platform::FileReadProblem::cannotRead: break;
    }
    throw std::runtime_error("cannot read clean mix file: " + quoted(path));
}

// Checks the shape only, stops at the first broken rule and ignores further members. The text
// needs no terminator, since the length bounds each access. The label appears only in messages.
void validate(const char* text, std::size_t length, const std::string& label)
{
    const auto prefix = "invalid clean mix JSON at '" + label + "': ";
    // A byte-order mark is skipped by hand so that error offsets count from the first byte.
    std::size_t skipped = 0;
    // The length is tested first so that the comparison cannot read past a shorter text.
    if (length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0)
        skipped = 3;
    // The shared parser caps the nesting, so a hostile file cannot exhaust the stack.
    rapidjson::Document document;
    const auto parsed = parseJson(document, std::string_view(text + skipped, length - skipped), false);
    // The parser did not see the skipped mark, so its 3 bytes are added back: a parser offset of
    // 10 is reported as 13.
    if (parsed.IsError())
        throw ValidationError(prefix + "parse error at offset " + std::to_string(parsed.Offset() + skipped) + ": " +
                              rapidjson::GetParseError_En(parsed.Code()));
    // Must precede the member lookups, because RapidJSON allows FindMember on an object only.
    if (!document.IsObject())
        throw ValidationError(prefix + "root must be an object");
    // Gives null for an absent member, so the checks below treat missing and wrongly typed members
    // alike. The pointer is valid only while document lives.
    auto member = [&](const char* name) -> const rapidjson::Value*
    {
        auto found = document.FindMember(name);
        return found == document.MemberEnd() ? nullptr : &found->value;
    };
    if (auto* inputs = member("inputs"); inputs == nullptr || !inputs->IsArray())
        throw ValidationError(prefix + "'inputs' must be an array");
    if (auto* outputs = member("outputs"); outputs == nullptr || !outputs->IsArray())
        throw ValidationError(prefix + "'outputs' must be an array");
    if (auto* recorder = member("recorder"); recorder == nullptr || !recorder->IsObject())
        throw ValidationError(prefix + "'recorder' must be an object");
}

bool isValidationError(const std::exception& error)
{
    // Looks at the dynamic type, so the caller must pass the caught exception by reference; a copy
    // made as std::exception has lost its type.
    return dynamic_cast<const ValidationError*>(&error) != nullptr;
}

const std::string& embeddedTemplate()
{
    // Built and validated once, on the first call. If validation throws, the static stays
    // uninitialised and the next call tries again. The returned reference is good for the rest of
    // the program.
    static const std::string text = []
    {
        std::string bytes(BinaryData::clean_mix_json, static_cast<std::size_t>(BinaryData::clean_mix_jsonSize));
        validate(bytes.data(), bytes.size(), "embedded clean mix template");
        return bytes;
    }();
    return text;
}

// Copies the file next to the original and leaves the original in place; replacing it is the
// caller's next step.
void backUpInvalidFile(const std::filesystem::path& path)
{
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The random UUID keeps names apart even when two backups fall in the same millisecond.
    const auto name =
        "clean.mix.invalid-" + std::to_string(millis) + "-" + juce::Uuid().toString().toStdString() + ".json";
    const auto backup = path.parent_path() / name;
    std::error_code error;
    // With copy_options::none an existing file of that name is an error, so an earlier backup
    // cannot be overwritten.
    std::filesystem::copy_file(path, backup, std::filesystem::copy_options::none, error);
    if (error)
        throw std::runtime_error("cannot back up invalid clean mix file " + quoted(path) + " to " + quoted(backup) +
                                 ": " + error.message());
}

namespace
{
// ": <the system's reason>." when the stream knows it, else ".".
std::string reasonOf(const juce::Result& status)
{
    // Trailing full stops are cut because the caller's sentence gets its own: "Disk full." becomes
    // ": Disk full." and not ": Disk full..".
    const auto reason = status.getErrorMessage().trim().trimCharactersAtEnd(".");
    return reason.isEmpty() ? std::string(".") : ": " + reason.toStdString() + ".";
}
} // namespace

// Validates the text before touching the disk, then writes a temporary file and swaps it in. A
// failure at any step before the swap leaves the old target as it was.
void writeFile(const std::filesystem::path& targetPath, const char* text, std::size_t length)
{
    const auto target = resolvePath(targetPath);
    validate(text, length, pathText(target));

    const auto parent = target.parent_path();
    std::error_code error;
    // The parent folder is required, not created.
    auto parentStatus = std::filesystem::status(parent, error);
    if (error || !std::filesystem::is_directory(parentStatus))
        throw std::runtime_error("clean mix parent directory does not exist: " + quoted(parent) +
                                 (error ? ": " + error.message() : std::string()));

    if (fileExists(target))
    {
        // fileExists also accepts directories and devices, so the type is checked separately here.
        // Links are followed, so a link to a regular file passes.
        auto targetStatus = std::filesystem::status(target, error);
        if (error || !std::filesystem::is_regular_file(targetStatus))
            throw std::runtime_error("clean mix target is not a regular file: " + quoted(target) +
                                     (error ? ": " + error.message() : std::string()));
    }

    const juce::File targetFile(juce::String::fromUTF8(pathText(target).c_str()));
    // JUCE places the temporary file in the target's folder, which lets the swap be a rename on
    // one file system, and deletes it in the destructor, also when an exception leaves this
    // function.
    juce::TemporaryFile temporary(targetFile);
    const auto temporaryText = "'" + temporary.getFile().getFullPathName().toStdString() + "'";
    const auto forTarget = " for target " + quoted(target);
    // The file lives in the profile folder: a read-only or full one is named, with what to do.
    const auto advice = " Make the folder " + quoted(parent) +
                        " writable, or free space on its disk, and start Studio again to write it.";
    {
        // The stream lives in its own block so that it is closed before the swap below.
        auto stream = std::make_unique<juce::FileOutputStream>(temporary.getFile(), 32768);
        if (!stream->openedOk())
            throw std::runtime_error("cannot create temporary clean mix file " + temporaryText + forTarget +
                                     reasonOf(stream->getStatus()) + advice);
        if (!stream->write(text, length))
            throw std::runtime_error("cannot write temporary clean mix file " + temporaryText + forTarget +
                                     reasonOf(stream->getStatus()) + advice);
        // The stream buffers up to 32768 bytes, so a full disk may show only at the flush. The
        // status has to be read after it, or a truncated file could replace the target.
        stream->flush();
        if (stream->getStatus().failed())
            throw std::runtime_error("cannot flush temporary clean mix file " + temporaryText + forTarget + ": " +
                                     stream->getStatus().getErrorMessage().toStdString() + "." + advice);
    }
    if (!temporary.overwriteTargetFileWithTemporary())
        throw std::runtime_error("cannot atomically replace clean mix file " + quoted(target) +
                                 " with temporary file " + temporaryText + "." + advice);
}

// Replaces a valid file too, and without a copy; only invalid content is kept aside.
void resetToTemplate(const std::filesystem::path& path)
{
    const auto resolved = resolvePath(path);
    // Fetched before the old file is touched, so a template that fails its check throws before any
    // backup is made.
    const auto& templateText = embeddedTemplate();
    // Called for its backup of an invalid file; the returned text is not needed.
    readValidFile(resolved);
    writeFile(resolved, templateText.data(), templateText.size());
}

// A valid file is returned byte for byte and not rewritten. For a missing or invalid one, the
// returned text is the same as what was just written, so the caller's copy and the file agree.
std::string ensureValid(const std::filesystem::path& path)
{
    const auto resolved = resolvePath(path);
    if (auto existing = readValidFile(resolved))
        return std::move(*existing);
    const auto& templateText = embeddedTemplate();
    writeFile(resolved, templateText.data(), templateText.size());
    return templateText;
}
} // namespace cleanmix
