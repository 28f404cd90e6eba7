#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kovani::test
{
// A drive that does not answer: a child process with a mount namespace of its own
// mounts a FUSE file system over the folder there, answers its start and nothing after
// it. Whatever in that namespace touches the folder waits, until the drive goes with
// this object: the file system's connection ends and every wait fails.
class HungDrive
{
public:
    explicit HungDrive(const std::filesystem::path& folder);
    ~HungDrive();
    HungDrive(const HungDrive&) = delete;
    HungDrive& operator=(const HungDrive&) = delete;

    // False when this machine lets the tests mount nothing.
    bool mounted() const { return holder > 0; }
    // The words that run a program in the drive's mount namespace, before its own.
    std::vector<std::string> enter() const;
    // Waits until something waits on the drive, up to the bound (for a failure only).
    bool waitForAWaiter(std::chrono::seconds bound);

private:
    pid_t holder = -1;
    int control = -1;
    int reports = -1;
};
} // namespace kovani::test
