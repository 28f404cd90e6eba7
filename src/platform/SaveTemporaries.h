#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

// The hidden temporary files that replaceFileContent writes beside its target:
// "." + the target's name + ".tmp-" + 12 lower-case hex digits. A save that is
// killed leaves its temporary behind; the next save of the same target removes it,
// and only when the temporary carries the save's mark (saveTemporaryAttribute): a
// file of that name without it is the user's, whatever it holds.
namespace kovani::platform
{
// The shape of the hidden temporaries a writer leaves beside its target: "." + the
// target's name + marker + suffixLength characters of suffixAlphabet.
struct TemporaryNameShape
{
    std::string_view marker;
    std::size_t suffixLength;
    std::string_view suffixAlphabet;
};

// The atomic saves' temporaries: ".tmp-" and 12 lower-case hex digits.
inline constexpr TemporaryNameShape saveTemporaryShape{".tmp-", 12, "0123456789abcdef"};

// A new name of that shape for the target, its suffix drawn at random.
std::string randomTemporaryName(std::string_view targetName, const TemporaryNameShape& shape);

// True for a temporary of that shape, of any target, or of the target named targetName.
bool isTemporaryNameOfShape(std::string_view fileName, const TemporaryNameShape& shape);
bool isTemporaryNameOfShapeFor(std::string_view fileName, const TemporaryNameShape& shape, std::string_view targetName);

// True for a temporary name of any target.
bool isSaveTemporaryName(std::string_view fileName);

// True for a temporary name of the target named targetName.
bool isSaveTemporaryOf(std::string_view fileName, std::string_view targetName);

// The extended attribute a save gives its temporary before the temporary has a name.
inline constexpr const char* saveTemporaryAttribute = "user.kovani.save-temporary";

// Gives the open file the mark; false, with errno, where the file system keeps no
// such attribute.
bool markSaveTemporary(int fd);

// Whether the open file carries the mark.
bool isMarkedSaveTemporary(int fd);

// Takes the mark off the open file, as it is about to become the target: the target and
// a user's copy of it are never taken for a temporary. True when it holds none afterwards.
bool unmarkSaveTemporary(int fd);

// Removes the target's marked temporaries that no save is writing any more: a save
// holds a lock on its temporary until it is renamed, and a killed save's lock is gone.
void removeStaleSaveTemporaries(const std::filesystem::path& target);

// The same for every target in the folder: for the application's own folders.
void removeStaleSaveTemporariesIn(const std::filesystem::path& folder);

// The lock a save holds on its temporary until it is renamed over the target. It is
// taken through a descriptor of its own, so closing the written descriptor before the
// rename does not release it.
class SaveTemporaryLock
{
public:
    SaveTemporaryLock() = default;
    ~SaveTemporaryLock();
    SaveTemporaryLock(const SaveTemporaryLock&) = delete;
    SaveTemporaryLock& operator=(const SaveTemporaryLock&) = delete;

    // Locks the new temporary open as fd; false when the file at the path is no longer
    // this one (it was removed as stale before the lock was taken).
    bool claim(int fd, const std::filesystem::path& temporary);
    // Locks the temporary open as fd before it has a name; false when it cannot.
    bool hold(int fd);
    // Takes the save's mark off the held file (unmarkSaveTemporary).
    bool unmark() const { return held >= 0 && unmarkSaveTemporary(held); }

private:
    void release();

    int held = -1;
};
} // namespace kovani::platform
