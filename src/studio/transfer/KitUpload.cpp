/*
 * Sends an exported folder to the device as one transfer: list the files, declare them, upload
 * them in chunks, then ask for completion. The POST that creates the transfer fixes the file order
 * and sizes, and every later request relies on that list, so each file is checked again just
 * before it is read. Each step needs the device's confirmation before the next one starts. A
 * failure after the device has issued a valid identifier leads to a DELETE of the transfer, unless
 * a lost completion reply can be settled by asking for the transfer's state.
 */
#include "studio/transfer/KitNetworkTransfer.h"

#include <algorithm>
#include <fstream>

namespace kovani::studio
{
namespace
{
using Error = KitNetworkTransfer::Error;
namespace fs = std::filesystem;

// The sum of the file sizes may reach this value but not pass it, which also keeps the casts to
// juce::int64 in createBody and sendKit from turning negative.
constexpr std::uint64_t maxTotalBytes = 9007199254740991ull;
constexpr std::size_t maxFiles = 100000;

// One entry of the declared list. Its position in the sorted list is the number used in the upload
// URL, and its size is what checkUnchanged compares with the disk.
struct UploadFile
{
    fs::path absolutePath;
    std::string relativePath;
    std::uint64_t size = 0;
};

Error changedWhileSending()
{
    return {6, "An exported file changed while the kit was being sent."};
}

// The reload warning of a completion or state reply; empty when it has none.
std::string reloadWarningOf(const juce::var& reply)
{
    const auto warning = reply.getProperty("reloadWarning", juce::var());
    return warning.isString() ? toStdString(warning.toString().trim().substring(0, 400)) : std::string();
}

// Walks the folder recursively and sets total to the sum of the sizes. The order is whatever the
// file system yields, so the caller sorts the result. Filesystem errors leave as
// fs::filesystem_error, which sendKit translates to kind 6.
std::vector<UploadFile> listUploadFiles(const fs::path& folder, std::uint64_t& total,
                                        const KitNetworkTransfer::CancelCallback& cancel)
{
    std::vector<UploadFile> files;
    total = 0;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
    {
        throwIfCancelled(cancel);
        // symlink_status looks at the link itself. Plain status would follow it and let a link to
        // a file outside the folder pass as a regular file.
        const auto type = it->symlink_status().type();
        // Folders get no entry of their own, so an empty folder is not sent.
        if (type == fs::file_type::directory)
            continue;
        if (type != fs::file_type::regular)
            throw Error(6, "The exported kit contains a symbolic link or an unsupported file.");

        const auto relative = it->path().lexically_relative(folder);
        const auto text = relative.generic_string();
        // Control characters are refused too: the framework's JSON writer would
        // escape some of them in a form JSON does not allow.
        const bool hasControl =
            std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
        if (relative.empty() || relative.has_root_directory() || *relative.begin() == ".." ||
            text.find('\\') != std::string::npos || hasControl)
            throw Error(6, "An exported file has an invalid relative path.");
        const std::uint64_t size = it->file_size();
        // The sum is tested by subtraction so that it cannot wrap. With a limit of 10, a total of
        // 7 and a size of 4, 7 is greater than 10 - 4 and the file is refused. The first
        // comparison keeps the subtraction itself from going below zero.
        if (size > maxTotalBytes || total > maxTotalBytes - size)
            throw Error(6, "The exported kit is too large to send.");
        files.push_back({it->path(), text, size});
        total += size;
        // The test follows the push, so a list of exactly maxFiles entries is accepted and one
        // more is refused.
        if (files.size() > maxFiles)
            throw Error(6, "The exported kit contains too many files to send.");
    }
    return files;
}

// The file must still be the regular file that was listed, reached through
// folders only, with the size that was declared to the device.
void checkUnchanged(const fs::path& folder, const UploadFile& file)
{
    if (fs::symlink_status(folder).type() != fs::file_type::directory)
        throw changedWhileSending();
    auto path = folder;
    const auto relative = fs::path(file.relativePath);
    // For "a/b.wav" this checks folder/a as a directory and then folder/a/b.wav as a regular file.
    // A folder swapped for a symbolic link is therefore noticed too, not just a changed file.
    for (auto element = relative.begin(); element != relative.end(); ++element)
    {
        path /= *element;
        const bool last = std::next(element) == relative.end();
        const auto type = fs::symlink_status(path).type();
        if (type != (last ? fs::file_type::regular : fs::file_type::directory))
            throw changedWhileSending();
    }
    if (fs::file_size(path) != file.size)
        throw changedWhileSending();
}

juce::var createBody(const std::string& kitName, const std::vector<UploadFile>& files, bool selection,
                     const std::string& revision)
{
    auto body = std::make_unique<juce::DynamicObject>();
    body->setProperty("kitName", toJuceString(kitName));
    juce::Array<juce::var> entries;
    entries.ensureStorageAllocated(static_cast<int>(files.size()));
    for (const auto& file : files)
    {
        auto entry = std::make_unique<juce::DynamicObject>();
        entry->setProperty("path", toJuceString(file.relativePath));
        entry->setProperty("size", static_cast<juce::int64>(file.size));
        // The var takes a counted reference to the object, so ownership passes to it when the
        // unique_ptr lets go.
        entries.add(juce::var(entry.release()));
    }
    body->setProperty("files", entries);
    // A whole-kit send carries neither property. For a selection, sendKit has already made sure
    // that the revision is not empty.
    if (selection)
    {
        body->setProperty("mode", "selection");
        body->setProperty("revision", toJuceString(revision));
    }
    return juce::var(body.release());
}

// The identifier becomes a segment of the request URL. Letters, digits, '-' and '_' need no
// escaping there, and a slash or a '?' that would alter the path is refused.
bool isValidTransferId(const juce::var& id)
{
    if (!id.isString())
        return false;
    const auto text = toStdString(id.toString());
    if (text.empty() || text.size() > 200)
        return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                  c == '-' || c == '_';
                       });
}

bool isText(const juce::var& value, const std::string& expected)
{
    return value.isString() && toStdString(value.toString()) == expected;
}
} // namespace

// Runs the whole transfer on the calling thread and returns only after a confirmed completion;
// every failure leaves as an exception. Progress is reported once with 0 and then after each
// confirmed chunk.
void KitNetworkTransfer::sendKit(const fs::path& exportFolder, const std::string& kitName,
                                 const ProgressCallback& onProgress, const CancelCallback& cancel)
{
    validateKitName(kitName);
    reloadWarning.clear();
    // A selection changes an existing kit, so an earlier check must have recorded this same kit
    // name and a revision in the transfer.
    if (selectionMode && (confirmedKitName != kitName || revision.empty()))
        throw Error(6, "Check the destination kit before sending selected instruments.");
    std::error_code statusError;
    if (fs::symlink_status(exportFolder, statusError).type() != fs::file_type::directory)
        throw Error(6, "The exported kit must be a directory, not a symbolic link.");

    // A non-empty path means that the device holds a transfer that has to be deleted on failure.
    std::string transferPath;
    std::string transferId;
    try
    {
        std::uint64_t total = 0;
        auto files = listUploadFiles(exportFolder, total, cancel);
        if (files.empty())
            throw Error(6, "The exported kit contains no files.");
        // The sort must come before createBody, because the device knows each file by its index in
        // the declared list.
        std::sort(files.begin(), files.end(),
                  [](const UploadFile& a, const UploadFile& b) { return a.relativePath < b.relativePath; });

        auto created = requestJson("POST", transfersPath, jsonBody(createBody(kitName, files, selectionMode, revision)),
                                   "application/json", cancel, 10000, false);
        checkStatus(created, 201, true);
        auto reply = parseJsonBody(created);
        auto id = reply.getProperty("id", juce::var());
        if (!isValidTransferId(id))
            throw Error(4, "kovani returned an invalid transfer identifier.");
        transferId = toStdString(id.toString());
        // The path is set before the protocol and mode checks so that a reply failing them still
        // has its transfer deleted.
        transferPath = std::string(transfersPath) + "/" + transferId;
        checkProtocolVersion(reply);
        if (selectionMode && !isText(reply.getProperty("mode", juce::var()), "selection"))
            throw Error(4, "kovani did not confirm a selection update. No sound files were sent.");

        throwIfCancelled(cancel);
        if (onProgress)
            onProgress(0, total);

        std::uint64_t confirmed = 0;
        for (std::size_t index = 0; index < files.size(); ++index)
        {
            const auto& file = files[index];
            throwIfCancelled(cancel);
            checkUnchanged(exportFolder, file);
            std::ifstream in(file.absolutePath, std::ios::binary);
            if (!in.is_open())
                throw Error(6, "Could not read an exported kit file.");

            std::uint64_t offset = 0;
            // A file of 2,500,000 bytes goes out as chunks of 1,048,576, 1,048,576 and 402,848
            // bytes at offsets 0, 1,048,576 and 2,097,152. An empty file sends no chunk, since
            // creation has already declared it with size 0.
            while (offset < file.size)
            {
                throwIfCancelled(cancel);
                const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(file.size - offset, chunkBytes));
                std::vector<std::uint8_t> chunk(count);
                in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(count));
                // A short read means the file has shrunk since checkUnchanged looked at it.
                if (static_cast<std::size_t>(in.gcount()) != count)
                    throw changedWhileSending();

                auto answer = requestJson(
                    "PUT", transferPath + "/files/" + std::to_string(index) + "?offset=" + std::to_string(offset),
                    std::move(chunk), "application/octet-stream", cancel, 10000, false);
                checkStatus(answer, 200, false);
                auto chunkReply = parseJsonBody(answer);
                // The device answers with the offset after the chunk, so the first full chunk must
                // be confirmed as 1,048,576. Any other value stops the transfer.
                auto confirmedOffset = chunkReply.getProperty("offset", juce::var());
                if (!((confirmedOffset.isInt() || confirmedOffset.isInt64()) &&
                      static_cast<juce::int64>(confirmedOffset) == static_cast<juce::int64>(offset + count)))
                    throw Error(4, "kovani did not confirm all bytes of the uploaded file.");
                confirmed += count;
                if (onProgress)
                    onProgress(confirmed, total);
                offset += count;
            }
            // A byte left after the declared size means the file has grown while it was being
            // read.
            if (in.peek() != std::char_traits<char>::eof())
                throw changedWhileSending();
        }

        // This is the last point at which a cancellation takes effect. The completion request gets
        // an empty callback, so it is not broken off halfway.
        throwIfCancelled(cancel);
        try
        {
            auto completed =
                requestJson("POST", transferPath + "/complete", {'{', '}'}, "application/json", {}, 300000, false);
            checkStatus(completed, 200, false);
            auto completion = parseJsonBody(completed);
            if (!isText(completion.getProperty("kit", juce::var()), kitName))
                throw Error(4, "kovani did not confirm the completed kit.");
            reloadWarning = reloadWarningOf(completion);
        }
        catch (...)
        {
            // The completion may have succeeded although its reply was lost or unusable. The first
            // error is kept while the device is asked for the state, and it is thrown again unless
            // identifier, name, state and, for a selection, mode all match.
            auto kept = std::current_exception();
            juce::var state;
            bool confirmedComplete = false;
            try
            {
                auto answer = requestJson("GET", transferPath, {}, {}, {}, 10000, false);
                checkStatus(answer, 200, false);
                state = parseJsonBody(answer);
                confirmedComplete = isText(state.getProperty("id", juce::var()), transferId) &&
                                    isText(state.getProperty("kitName", juce::var()), kitName) &&
                                    isText(state.getProperty("state", juce::var()), "complete") &&
                                    (!selectionMode || isText(state.getProperty("mode", juce::var()), "selection"));
            }
            catch (...)
            {
                confirmedComplete = false;
            }
            if (!confirmedComplete)
                std::rethrow_exception(kept);
            reloadWarning = reloadWarningOf(state);
        }
    }
    catch (...)
    {
        // The cleanup is a best effort: its reply is not examined and its own failure is dropped,
        // so the caller sees the original error. The empty cancel callback lets it run after a
        // cancellation too, where the caller's callback would stop it at once.
        if (!transferPath.empty())
        {
            try
            {
                requestJson("DELETE", transferPath, {}, {}, {}, 10000, false);
            }
            catch (...)
            {
            }
        }
        // The bare throw raises the original exception again so that filesystem errors can be
        // given kind 6. Other exceptions, such as Error, pass through unchanged.
        try
        {
            throw;
        }
        catch (const fs::filesystem_error& error)
        {
            throw Error(6, std::string("Could not read the exported kit: ") + error.what());
        }
    }
}
} // namespace kovani::studio
