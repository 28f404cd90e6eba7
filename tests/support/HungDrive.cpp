/*
 * Forks a child that mounts a FUSE file system in its own mount namespace, answers the opening
 * handshake and then leaves all later requests unread. Two pipes tie it to the parent: the child
 * writes one-letter reports ('x' no mount, 'm' mounted, 'w' a request is waiting), and the
 * parent's end of the control pipe keeps it alive. Closing that end wakes the child, whose exit
 * closes the FUSE device and so ends the connection. The constructor returns only after the first
 * report or the child's end, so mounted() is settled from then on.
 */
#include "support/HungDrive.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kovani::test
{
namespace
{
// Answers the kernel's first request, FUSE_INIT, so that later requests reach the device
// and can be seen standing there; the rest stay unanswered.
bool answerStart(int fuse)
{
    // The kernel refuses a read from the device into a buffer smaller than FUSE_MIN_READ_BUFFER,
    // however short the request is.
    std::vector<char> request(FUSE_MIN_READ_BUFFER + 65536);
    const auto got = ::read(fuse, request.data(), request.size());
    if (got < static_cast<ssize_t>(sizeof(fuse_in_header) + sizeof(fuse_init_in)))
        return false;
    fuse_in_header header;
    std::memcpy(&header, request.data(), sizeof header);
    fuse_init_in start;
    std::memcpy(&start, request.data() + sizeof header, sizeof start);
    if (header.opcode != FUSE_INIT)
        return false;
    // The part of the answer every kernel of this protocol version reads.
    struct
    {
        fuse_out_header header;
        std::uint32_t major, minor, maxReadahead, flags;
        std::uint16_t maxBackground, congestionThreshold;
        std::uint32_t maxWrite;
    } answer{};
    // The fields add up to 16 + 16 + 4 + 4 = 40 bytes without padding; the kernel checks this
    // length against the bytes written, and matches the answer to its request by the unique
    // number.
    answer.header.len = sizeof answer;
    answer.header.unique = header.unique;
    answer.major = FUSE_KERNEL_VERSION;
    answer.minor = 22;
    answer.maxReadahead = start.max_readahead;
    answer.maxBackground = 16;
    answer.congestionThreshold = 12;
    answer.maxWrite = 4096;
    return ::write(fuse, &answer, sizeof answer) == static_cast<ssize_t>(sizeof answer);
}

[[noreturn]] void holdDrive(const std::filesystem::path& folder, int control, int reports)
{
    const auto report = [reports](char what) { return ::write(reports, &what, 1) == 1; };
    // Without the right to make a mount namespace (EPERM), a user namespace made along with it may
    // give that right. The private remount then keeps the FUSE mount from spreading back to the
    // parent's namespace.
    if ((::unshare(CLONE_NEWNS) != 0 && (errno != EPERM || ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)) ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        ::_exit(report('x') ? 0 : 1);
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    // The root mode is read as octal: 40000 is the type bits of a directory.
    const auto options = "fd=" + std::to_string(fuse) + ",rootmode=40000,user_id=" + std::to_string(::getuid()) +
                         ",group_id=" + std::to_string(::getgid());
    if (fuse < 0 ||
        ::mount("kovani-hung", folder.c_str(), "fuse.kovani-hung", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        ::_exit(report('x') ? 0 : 1);
    if (!answerStart(fuse) || !report('m'))
        ::_exit(1);
    // A request standing unread is one something waits on; it is never read.
    pollfd watched[2] = {{control, POLLIN, 0}, {fuse, POLLIN, 0}};
    // Once reported, the unread request would make every poll return at once, so from then on only
    // the control pipe is watched. The parent closing its end shows up there as a hang-up, which
    // poll reports without being asked.
    for (bool seen = false;;)
    {
        if (::poll(watched, seen ? 1 : 2, -1) < 0 && errno != EINTR)
            break;
        if (watched[0].revents != 0)
            break;
        if (!seen && (watched[1].revents & POLLIN) != 0)
            seen = report('w');
    }
    ::_exit(0);
}
} // namespace

HungDrive::HungDrive(const std::filesystem::path& folder)
{
    int controlPipe[2];
    int reportPipe[2];
    if (::pipe2(controlPipe, O_CLOEXEC) != 0 || ::pipe2(reportPipe, O_CLOEXEC) != 0)
        return;
    const pid_t child = ::fork();
    // The child must drop its copy of the control pipe's write end, or it would never see the
    // parent's end close.
    if (child == 0)
    {
        ::close(controlPipe[1]);
        ::close(reportPipe[0]);
        holdDrive(folder, controlPipe[0], reportPipe[1]);
    }
    ::close(controlPipe[0]);
    ::close(reportPipe[1]);
    control = controlPipe[1];
    reports = reportPipe[0];
    char what = 0;
    // Anything but 'm', including end of file from a child that died early, leaves holder at -1,
    // and the child is reaped here.
    if (child > 0 && ::read(reports, &what, 1) == 1 && what == 'm')
        holder = child;
    else if (child > 0)
        ::waitpid(child, nullptr, 0);
}

HungDrive::~HungDrive()
{
    // Closing the control pipe has to come before waitpid: the child exits only after that, and
    // the wait would otherwise never end.
    if (control >= 0)
        ::close(control);
    if (reports >= 0)
        ::close(reports);
    if (holder > 0)
        ::waitpid(holder, nullptr, 0);
}

std::vector<std::string> HungDrive::enter() const
{
    return {"nsenter", "--mount=/proc/" + std::to_string(holder) + "/ns/mnt", "--"};
}

bool HungDrive::waitForAWaiter(std::chrono::seconds bound)
{
    pollfd watched{reports, POLLIN, 0};
    char what = 0;
    // A child that has ended also makes the pipe ready, but the read then gives 0 bytes and the
    // answer is false. The 'w' is sent once, so a second call after a success does not see
    // another.
    return ::poll(&watched, 1, static_cast<int>(std::chrono::milliseconds(bound).count())) == 1 &&
           ::read(reports, &what, 1) == 1 && what == 'w';
}
} // namespace kovani::test
