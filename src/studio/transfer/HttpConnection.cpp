/*
 * Runs one HTTP/1.1 exchange over a plain TCP socket on Linux and gives back status, headers and
 * body. exchangeHttp leads: parseUrl splits the URL, Socket connects and sends head and body, the
 * reply is read up to its blank line, and BodyReader starts with the bytes that came along behind
 * it. Waiting happens inside Socket in short polls, where cancellation and stalls are noticed; its
 * calls then merely report failure, and exchangeHttp works out which it was. The Socket lives no
 * longer than the call, so a connection is not reused.
 */
#include "studio/transfer/HttpConnection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/sockios.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

namespace kovani::studio
{
namespace
{
using Clock = std::chrono::steady_clock;
using Error = KitNetworkTransfer::Error;

// Upper bound for one send call. The socket does not block, so the kernel may take less, and
// sendAll goes on from there.
constexpr std::size_t sendBlock = 2 * 1024 * 1024;
// Tested before each further read, so the buffer can pass it by up to one block: 32768 + 16384
// bytes at most.
constexpr std::size_t maxHeadBytes = 32768;

// The parts of a URL in the form their users need: host and port for getaddrinfo, hostHeader and
// target for the request head.
struct Address
{
    std::string host;
    std::string port;
    std::string hostHeader;
    std::string target;
};

std::optional<Address> parseUrl(const std::string& url)
{
    const std::string scheme = "http://";
    if (url.size() <= scheme.size() || url.compare(0, scheme.size(), scheme) != 0)
        return std::nullopt; // https needs a TLS stack this path does not have
    const auto authorityEnd = url.find('/', scheme.size());
    Address address;
    const auto authority =
        url.substr(scheme.size(), authorityEnd == std::string::npos ? std::string::npos : authorityEnd - scheme.size());
    address.target = authorityEnd == std::string::npos ? "/" : url.substr(authorityEnd);
    // The authority goes into the Host header as written, with brackets and port, while host loses
    // its brackets because getaddrinfo does not accept them.
    address.hostHeader = authority;
    address.port = "80";
    if (!authority.empty() && authority.front() == '[')
    {
        const auto close = authority.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        address.host = authority.substr(1, close - 1);
        // Drops the "25" and keeps the '%', since getaddrinfo expects the zone after a bare
        // percent sign.
        if (auto zone = address.host.find("%25"); zone != std::string::npos)
            address.host.erase(zone + 1, 2);
        if (close + 1 < authority.size() && authority[close + 1] == ':')
            address.port = authority.substr(close + 2);
    }
    else
    {
        const auto colon = authority.find(':');
        address.host = authority.substr(0, colon);
        if (colon != std::string::npos)
            address.port = authority.substr(colon + 1);
    }
    if (address.host.empty() || address.port.empty())
        return std::nullopt;
    return address;
}

// A connected socket that fails a wait only when the exchange stalls: once
// connected, no deadline bounds the whole exchange, so a large body on a slow
// link goes on as long as bytes keep moving. Moving means sent, received, or
// leaving the kernel's send queue towards the device (on a slow link a whole
// chunk can sit in that queue while the device takes it in).
class Socket
{
public:
    Socket(std::chrono::milliseconds inactivityLimit, KitNetworkTransfer::CancelCallback cancelCheck)
        : idleLimit(inactivityLimit), cancel(std::move(cancelCheck))
    {
    }

    // Closes whichever descriptor the last tryConnect left, also after a failed connection.
    ~Socket()
    {
        if (handle >= 0)
            ::close(handle);
    }

    // The object owns its descriptor; a copy would close it a second time.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool connect(const Address& address, Clock::time_point deadline)
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        if (::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found) != 0 || found == nullptr)
            return false;
        bool connected = false;
        // The addresses are tried in the resolver's order and share one deadline, so a name with
        // several addresses does not multiply the wait.
        for (auto* candidate = found; candidate != nullptr && !connected; candidate = candidate->ai_next)
            connected = tryConnect(*candidate, deadline);
        ::freeaddrinfo(found);
        // The idle period starts here, so time spent connecting does not count towards the first
        // stall.
        lastActivity = Clock::now();
        return connected;
    }

    // True means that the kernel has accepted all the bytes, not that the device has received
    // them. An empty body returns true without waiting.
    bool sendAll(const char* data, std::size_t size)
    {
        while (size > 0)
        {
            if (!waitWhileActive(POLLOUT))
                return false;
            // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it
            // SIGPIPE would by default end the whole process.
            const auto sent = ::send(handle, data, std::min(size, sendBlock), MSG_NOSIGNAL);
            // Neither errno is a failure: the socket was not ready after all, or a signal came in.
            // The idle clock is not reset, as nothing moved.
            if (sent < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (sent <= 0)
                return false;
            data += sent;
            size -= static_cast<std::size_t>(sent);
            noteActivity();
        }
        return true;
    }

    // Bytes read, 0 at the end of the stream, -1 on error, stall or cancellation.
    long receive(char* buffer, std::size_t size)
    {
        for (;;)
        {
            if (!waitWhileActive(POLLIN))
                return -1;
            const auto count = ::recv(handle, buffer, size, 0);
            if (count < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            // The end of the stream is no activity, so 0 goes back to the caller without touching
            // the idle clock.
            if (count > 0)
                noteActivity();
            return count;
        }
    }

    // True once a wait gave up because nothing moved for the inactivity limit.
    bool stalled = false;

private:
    bool cancelled() const { return cancel && cancel(); }

    // Takes a new baseline for the queue too. If a send raised it from 100000 to 900000 bytes and
    // queued stayed at 100000, the next fall to 850000 would not be seen as movement.
    void noteActivity()
    {
        lastActivity = Clock::now();
        queued = unacknowledgedBytes();
    }

    // SIOCOUTQ reports what is still in the TCP send queue, including bytes sent but not yet
    // acknowledged. When the query fails, 0 is returned, and activity then rests on send and
    // receive.
    int unacknowledgedBytes() const
    {
        int bytes = 0;
        if (::ioctl(handle, SIOCOUTQ, &bytes) != 0)
            return 0;
        return bytes;
    }

    // The value waiting means that nothing has happened yet, including a poll interrupted by a
    // signal; the caller decides whether to go on.
    enum class Poll
    {
        ready,
        failed,
        waiting
    };

    // One poll of at most a short step, so that cancellation is noticed between steps.
    Poll pollOnce(short events, long long timeoutMs)
    {
        pollfd descriptor{handle, events, 0};
        const int ready = ::poll(&descriptor, 1, static_cast<int>(std::min<long long>(timeoutMs, pollStepMs)));
        // Ready does not mean success: poll also reports errors and hang-ups this way. The send,
        // recv or SO_ERROR query that follows brings the failure to light.
        if (ready > 0)
            return Poll::ready;
        // Cancellation is asked about only when nothing was ready. While data keeps arriving this
        // line is not reached, so the loops in BodyReader check for themselves.
        if ((ready < 0 && errno != EINTR) || cancelled())
            return Poll::failed;
        return Poll::waiting;
    }

    // False on error, cancellation or a stall.
    bool waitWhileActive(short events)
    {
        for (;;)
        {
            const auto step = pollOnce(events, pollStepMs);
            if (step != Poll::waiting)
                return step == Poll::ready;
            const int nowQueued = unacknowledgedBytes();
            // A shrinking queue shows that the device is taking data in, although no send is
            // possible yet. With a limit of 30 s, a fall from 900000 to 880000 bytes starts the 30
            // s afresh.
            if (nowQueued < queued)
                lastActivity = Clock::now();
            queued = nowQueued;
            if (Clock::now() - lastActivity >= idleLimit)
            {
                // Sets this failure apart from an error or a cancellation, which return the same
                // false; exchangeHttp reads the flag afterwards.
                stalled = true;
                return false;
            }
        }
    }

    // Used while connecting, where a fixed deadline applies instead of the idle limit. Less than
    // one millisecond left is cut to 0 and counts as expired.
    bool waitUntil(short events, Clock::time_point deadline)
    {
        for (;;)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            const auto step = pollOnce(events, left);
            if (step != Poll::waiting)
                return step == Poll::ready;
        }
    }

    bool tryConnect(const addrinfo& candidate, Clock::time_point deadline)
    {
        // Releases the socket of the previous candidate. If socket() then fails, handle is
        // negative and nothing is closed twice.
        if (handle >= 0)
            ::close(handle);
        handle = ::socket(candidate.ai_family, candidate.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (handle < 0)
            return false;
        int yes = 1;
        ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
        if (::connect(handle, candidate.ai_addr, candidate.ai_addrlen) == 0)
            return true;
        // A connect that does not block normally reports EINPROGRESS, and the socket becomes
        // writable once the attempt is decided.
        if (errno != EINPROGRESS || !waitUntil(POLLOUT, deadline))
            return false;
        // A refused connection also ends the wait, so SO_ERROR has to tell whether the attempt
        // succeeded; 0 means connected.
        int error = 0;
        socklen_t length = sizeof(error);
        ::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length);
        return error == 0;
    }

    static constexpr int pollStepMs = 25;

    // Negative while no socket is open.
    int handle = -1;
    std::chrono::milliseconds idleLimit;
    KitNetworkTransfer::CancelCallback cancel;
    Clock::time_point lastActivity = Clock::now();
    // Size of the send queue when last looked at, against which waitWhileActive detects movement.
    int queued = 0;
};

bool equalsIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

std::string trimmed(const std::string& text)
{
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Reads the response body into the response, within the size cap.
class BodyReader
{
public:
    // The initial bytes are the start of the body that arrived in the same read as the head.
    // Socket, callback and destination are held by reference and must outlive the reader.
    BodyReader(Socket& socketToRead, std::string initialBytes, const KitNetworkTransfer::CancelCallback& cancelCheck,
               std::string& destination)
        : socket(socketToRead), pending(std::move(initialBytes)), cancel(cancelCheck), body(destination)
    {
    }

    void readToEnd()
    {
        for (;;)
        {
            throwIfCancelled(cancel);
            if (!fill())
                return;
            append(pending);
            pending.clear();
        }
    }

    // The length is the total size body should reach, not the number of bytes still to come. A
    // Content-Length is passed as it is, while readChunked adds the chunk's size to what body
    // already holds.
    void readLength(std::uint64_t length)
    {
        if (length > KitNetworkTransfer::maxResponseBytes)
            throw Error(4, "kovani returned an unexpectedly large response.");
        while (body.size() < length)
        {
            throwIfCancelled(cancel);
            if (pending.empty() && !fill())
                return;
            // What goes beyond the length stays in pending. With 5 bytes wanted and
            // "hello\r\n0\r\n" pending, "hello" is taken and "\r\n0\r\n" is left for readLine.
            const auto take = std::min<std::size_t>(pending.size(), length - body.size());
            append(pending.substr(0, take));
            pending.erase(0, take);
        }
    }

    void readChunked()
    {
        for (;;)
        {
            auto line = readLine();
            if (!line)
                return;
            std::uint64_t size = 0;
            try
            {
                // The size is hexadecimal and may be followed by extensions after ';', which are
                // cut off: "1a;x=y" gives 26.
                size = std::stoull(line->substr(0, line->find(';')), nullptr, 16);
            }
            catch (const std::exception&)
            {
                return;
            }
            // A chunk of size 0 ends the body. Trailers behind it can stay unread, as the
            // connection is not used again.
            if (size == 0)
                return;
            if (body.size() + size > KitNetworkTransfer::maxResponseBytes)
                throw Error(4, "kovani returned an unexpectedly large response.");
            readLength(body.size() + size);
            // Chunk data is followed by a CRLF of its own, which is read here as an empty line.
            // Left in place, it would be taken for the next size line.
            if (!readLine())
                return;
        }
    }

private:
    // False for the end of the stream, an error, a stall and a cancellation alike; exchangeHttp
    // looks into the last two after reading.
    bool fill()
    {
        char block[16384];
        const auto count = socket.receive(block, sizeof(block));
        if (count <= 0)
            return false;
        pending.append(block, static_cast<std::size_t>(count));
        return true;
    }

    std::optional<std::string> readLine()
    {
        for (;;)
        {
            if (auto end = pending.find("\r\n"); end != std::string::npos)
            {
                auto line = pending.substr(0, end);
                pending.erase(0, end + 2);
                return line;
            }
            // The limit applies when pending holds no CRLF, so a long run of chunk data behind a
            // complete line is no problem, but an endless size line is given up.
            if (pending.size() > 1024 || !fill())
                return std::nullopt;
        }
    }

    // Tests the cap before adding, so body never exceeds it. This also covers a body whose length
    // was not announced.
    void append(const std::string& bytes)
    {
        if (body.size() + bytes.size() > KitNetworkTransfer::maxResponseBytes)
            throw Error(4, "kovani returned an unexpectedly large response.");
        body += bytes;
    }

    Socket& socket;
    std::string pending;
    const KitNetworkTransfer::CancelCallback& cancel;
    std::string& body;
};
} // namespace

std::optional<int> parseHttpStatusLine(std::string_view line)
{
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // "HTTP/1.1 200", then nothing or a space and the reason phrase.
    if (line.size() < 12 || line.substr(0, 5) != "HTTP/" || !isDigit(line[5]) || line[6] != '.' || !isDigit(line[7]) ||
        line[8] != ' ' || !isDigit(line[9]) || !isDigit(line[10]) || !isDigit(line[11]) ||
        (line.size() > 12 && line[12] != ' '))
        return std::nullopt;
    // The digits '4', '0', '4' give 400 + 0 + 4. The length test above comes first because each
    // index up to 11 is read without a further check.
    const int status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    if (status < 100 || status > 599)
        return std::nullopt;
    return status;
}

KitNetworkTransfer::Response exchangeHttp(const KitNetworkTransfer::Request& request,
                                          const KitNetworkTransfer::CancelCallback& cancel)
{
    KitNetworkTransfer::Response response;
    const auto address = parseUrl(request.url);
    if (!address)
        return response;
    // The request's time-out bounds connecting, and then each silence: a slow
    // link may take far longer than that for a whole chunk.
    const std::chrono::milliseconds timeout(request.timeoutMs > 0 ? request.timeoutMs : 30000);
    Socket socket(timeout, cancel);
    if (!socket.connect(*address, Clock::now() + timeout))
    {
        // A cancelled connect also returns false, so it is told apart here; otherwise the
        // untouched response is returned, as for a device that cannot be reached.
        throwIfCancelled(cancel);
        return response;
    }
    // Once connected, a failed exchange is a stall, a cancellation, or a device
    // that closed the connection (status 0, like no answer at all).
    auto failed = [&]
    {
        // Cancellation is tested before the stall, so a user who cancels is not shown a network
        // error.
        throwIfCancelled(cancel);
        if (socket.stalled)
            throw Error(3, stalledTransferMessage);
        return response;
    };

    std::string head = request.method + " " + address->target + " HTTP/1.1\r\nHost: " + address->hostHeader +
                       "\r\nConnection: close\r\nUser-Agent: KovaniStudio\r\n";
    // A Content-Length given by the caller is left out, because the one computed below is what
    // matches the body; two different lengths would leave the device unsure where the body ends.
    for (const auto& [name, value] : request.headers)
        if (!equalsIgnoringCase(name, "Content-Length"))
            head += name + ": " + value + "\r\n";
    // POST and PUT state their length even when it is 0, so the device does not wait for a body.
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT")
        head += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    head += "\r\n";

    if (!socket.sendAll(head.data(), head.size()) ||
        !socket.sendAll(reinterpret_cast<const char*>(request.body.data()), request.body.size()))
        return failed();

    // The status line and headers.
    std::string received;
    std::size_t headEnd = std::string::npos;
    char block[16384];
    // The whole buffer is searched each time, since the blank line may be split between two reads.
    // The last read may also bring the first bytes of the body.
    while ((headEnd = received.find("\r\n\r\n")) == std::string::npos)
    {
        if (received.size() > maxHeadBytes)
            return response;
        const auto count = socket.receive(block, sizeof(block));
        if (count <= 0)
            return failed();
        received.append(block, static_cast<std::size_t>(count));
    }
    // Status 0 means no answer at all; a device that answered with a status line
    // no HTTP server writes ("HTTP/1.1 000") has answered, wrongly.
    const auto status = parseHttpStatusLine(std::string_view(received).substr(0, received.find("\r\n")));
    if (!status)
        throw Error(4, malformedReplyMessage);

    // Repeated headers are joined with "," as the framework's HTTP stack does.
    std::optional<std::uint64_t> contentLength;
    bool chunked = false;
    // Skips the status line. Without headers, headEnd is the end of that line, position is already
    // past it and the loop does not run.
    std::size_t position = received.find("\r\n") + 2;
    while (position < headEnd)
    {
        // Always finds a CRLF: the last header line ends at headEnd itself. In "HTTP/1.1 200
        // OK\r\nA: b\r\n\r\n" position starts at 17, headEnd and next are 21, and position then
        // moves to 23 and ends the loop.
        auto next = received.find("\r\n", position);
        auto line = received.substr(position, next - position);
        position = next + 2;
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const auto name = line.substr(0, colon);
        const auto value = trimmed(line.substr(colon + 1));
        // Names are compared without case, so "X-Tag" and "x-tag" are joined under the spelling
        // that came first.
        auto existing = std::find_if(response.headers.begin(), response.headers.end(),
                                     [&name](const auto& entry) { return equalsIgnoringCase(entry.first, name); });
        if (existing == response.headers.end())
            response.headers.emplace(name, value);
        else
            existing->second += "," + value;
        // Parses this line's own value, not the joined one, which for a repeated header would read
        // like "12,12".
        if (equalsIgnoringCase(name, "Content-Length"))
        {
            try
            {
                contentLength = std::stoull(value);
            }
            catch (const std::exception&)
            {
                contentLength.reset();
            }
        }
        if (equalsIgnoringCase(name, "Transfer-Encoding") && equalsIgnoringCase(value, "chunked"))
            chunked = true;
    }
    response.status = *status;

    BodyReader reader(socket, received.substr(headEnd + 4), cancel, response.body);
    // HTTP allows no body for these replies, even when their headers announce a length; waiting
    // for one could end in a false stall.
    const bool hasBody = request.method != "HEAD" && *status != 204 && *status != 304;
    // Chunked goes before Content-Length, as HTTP requires when a reply carries both.
    if (hasBody && chunked)
        reader.readChunked();
    else if (hasBody && contentLength)
        reader.readLength(*contentLength);
    else if (hasBody)
        reader.readToEnd();
    // The reader simply returns when a wait fails, so these checks keep a body cut short by
    // cancellation or a stall from passing as a complete answer.
    throwIfCancelled(cancel);
    if (socket.stalled)
        throw Error(3, stalledTransferMessage);
    return response;
}
} // namespace kovani::studio
