/*
 * Sends a request by one of two routes. Requests marked preflight go through libcurl and are
 * repeated with growing pauses until an answer, a final failure or the overall deadline; the
 * others get a single exchangeHttp call. preflightRequest owns the deadline and the pauses, and
 * preflightAttempt drives one transfer, whose callbacks fill a PreflightState on the same thread.
 * The callbacks cannot report an error in full, so they set a flag and abort, and preflightAttempt
 * turns the flag into an exception once the curl handles are freed.
 */
#include "studio/transfer/HttpTransport.h"

#include "studio/transfer/HttpConnection.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include <curl/curl.h>

namespace kovani::studio
{
namespace
{
using Clock = std::chrono::steady_clock;
using Response = KitNetworkTransfer::Response;
using Request = KitNetworkTransfer::Request;
using CancelCallback = KitNetworkTransfer::CancelCallback;

KitNetworkTransfer::Error tooLargeError()
{
    return {4, "kovani returned an unexpectedly large response."};
}

// One first-contact attempt as libcurl sees it.
struct PreflightState
{
    int status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
    bool tooLarge = false;
    bool malformed = false;
};

// Called by libcurl for each piece of the body. Returning fewer bytes than were offered makes curl
// abort the transfer, and tooLarge records why.
std::size_t receiveBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& state = *static_cast<PreflightState*>(user);
    const auto bytes = size * count;
    if (state.body.size() + bytes > KitNetworkTransfer::maxResponseBytes)
    {
        state.tooLarge = true;
        return 0;
    }
    state.body.append(data, bytes);
    return bytes;
}

std::size_t receiveHeader(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& state = *static_cast<PreflightState*>(user);
    const auto bytes = size * count;
    // The data has no terminating zero, so the length must be passed.
    std::string line(data, bytes);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    if (line.rfind("HTTP/", 0) == 0)
    {
        // The stream path's rule for the status line, where curl is more lenient.
        if (!parseHttpStatusLine(line))
        {
            state.malformed = true;
            return 0;
        }
        // A new status line starts a new reply, for example after "100 Continue", so headers of
        // the earlier one are dropped.
        state.headers.clear();
    }
    else if (auto colon = line.find(':'); colon != std::string::npos)
    {
        auto name = line.substr(0, colon);
        auto value = line.substr(colon + 1);
        // For a blank value find_first_not_of gives npos, and erase then clears the whole string.
        value.erase(0, value.find_first_not_of(" \t"));
        // emplace leaves an existing entry alone, so a repeated header is joined to it: "X-Tag: 1"
        // and "X-Tag: 2" give "1,2".
        auto [entry, inserted] = state.headers.emplace(name, value);
        if (!inserted)
            entry->second += "," + value;
    }
    return bytes;
}

// The transient failures worth another attempt: time-outs and lost connections.
// A refused connection or a name that does not resolve is final here: nothing
// (no local-network permission, as on macOS) holds the first contact back, so
// retrying would only keep the user waiting for the whole window.
bool isTransient(CURLcode code)
{
    switch (code)
    {
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_INTERFACE_FAILED: return true;
    // CURLE_OK ends up here too, so a transfer that finished without a status is not tried again.
    default: return false;
    }
}

// Must run before the first curl handle is made. call_once lets threads that arrive together wait
// until the setup is complete.
void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The response is filled in for answered alone. With retry another attempt may follow, and giveUp
// ends the loop at once.
enum class Outcome
{
    answered,
    retry,
    giveUp
};

Outcome preflightAttempt(const Request& request, const CancelCallback& cancel, Clock::time_point attemptEnd,
                         std::chrono::milliseconds pollInterval, Response& response)
{
    // At least 1, because libcurl reads a time-out of 0 as no limit. With 0.4 ms left the cast
    // gives 0.
    const auto attemptMs = std::max<long>(
        1, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(attemptEnd - Clock::now()).count()));
    PreflightState state;
    struct curl_slist* headers = nullptr;
    // curl copies each string, so the temporary may go, but the list itself must last until the
    // transfer is over.
    for (const auto& [name, value] : request.headers)
        headers = curl_slist_append(headers, (name + ": " + value).c_str());

    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    // A redirect is returned as the answer, as on the stream path.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its time-outs, which does not go well with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, attemptMs);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    // Refuses a reply by its announced length before the body is read; receiveBody covers replies
    // that announce none.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(KitNetworkTransfer::maxResponseBytes));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, receiveBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, receiveHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
    curl_multi_add_handle(multi, easy);

    bool cancelled = false;
    bool finished = false;
    CURLcode result = CURLE_OK;
    for (;;)
    {
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (auto* message = curl_multi_info_read(multi, &queued))
            if (message->msg == CURLMSG_DONE)
            {
                finished = true;
                result = message->data.result;
            }
        if (finished)
            break;
        // Asked after the messages are read, so a transfer that has just finished leaves the loop
        // as finished.
        if (cancel && cancel())
        {
            cancelled = true;
            break;
        }
        if (Clock::now() >= attemptEnd)
            break;
        // Sleeps until the socket has something to do, but no longer than pollInterval, which
        // bounds how late a cancellation is noticed.
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(pollInterval.count()), nullptr);
    }

    long status = 0;
    long requestBytes = 0;
    // These values belong to the easy handle and must be fetched before it is cleaned up.
    if (finished)
    {
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &requestBytes);
    }
    // The easy handle leaves the multi handle before either is destroyed, and the header list goes
    // last because the easy handle refers to it. Nothing may throw before this point, or the
    // handles would leak.
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);

    if (cancelled)
        throw KitNetworkTransfer::Error(0, "Sending the kit was cancelled.");
    throwIfCancelled(cancel);
    // Has to come before the result is judged: an abort by receiveBody reaches us as a write
    // error, which isTransient would turn into a failed contact.
    if (state.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
        throw tooLargeError();
    // The attempt ran out of time before curl reported a result, which counts as a time-out.
    if (!finished)
        return Outcome::retry;
    // curl refuses a status line it cannot read as HTTP ("HTTP/1.1 000") as an
    // unsupported protocol, once the request went out, or as a weird reply: the
    // device answered, wrongly.
    if (state.malformed || result == CURLE_WEIRD_SERVER_REPLY ||
        (result == CURLE_UNSUPPORTED_PROTOCOL && requestBytes > 0))
        throw KitNetworkTransfer::Error(4, malformedReplyMessage);
    // An HTTP status such as 404 is an answer as well; judging it is left to the caller.
    if (result == CURLE_OK && status != 0)
    {
        response.status = static_cast<int>(status);
        response.headers = std::move(state.headers);
        response.body = std::move(state.body);
        return Outcome::answered;
    }
    return isTransient(result) ? Outcome::retry : Outcome::giveUp;
}

Response preflightRequest(const Request& request, const CancelCallback& cancel, const PreflightTiming& timing)
{
    initialiseCurlOnce();
    const auto deadline = Clock::now() + timing.overall;
    // A time-out of zero or below becomes 1 ms, so that each attempt has an end after its start.
    const auto attemptLength = std::chrono::milliseconds(std::max(1, request.timeoutMs));
    auto backOff = timing.firstBackOff;
    for (;;)
    {
        throwIfCancelled(cancel);
        if (Clock::now() >= deadline)
            break;
        const auto now = Clock::now();
        // The last attempt is shortened to fit: with 5000 ms per attempt and 2000 ms left, it gets
        // 2000 ms.
        const auto attemptEnd = std::min(now + attemptLength, deadline);
        Outcome outcome = Outcome::retry;
        Response response;
        if (attemptEnd > now)
            outcome = preflightAttempt(request, cancel, attemptEnd, timing.pollInterval, response);
        if (outcome == Outcome::answered)
            return response;
        if (outcome == Outcome::giveUp)
            break;

        const auto wakeUp = std::min(Clock::now() + backOff, deadline);
        // The pause is slept in steps of pollInterval so that a cancellation does not have to wait
        // for its end.
        while (Clock::now() < wakeUp)
        {
            throwIfCancelled(cancel);
            std::this_thread::sleep_for(std::min<Clock::duration>(timing.pollInterval, wakeUp - Clock::now()));
        }
        // With a first pause of 200 ms and a longest of 500 ms, the pauses are 200, 400, 500, 500
        // and so on.
        backOff = std::min(backOff * 2, timing.longestBackOff);
    }
    // Final failures and an expired deadline both arrive here. A cancellation in the last moment
    // goes before the failure message.
    throwIfCancelled(cancel);
    throw KitNetworkTransfer::Error(3, firstContactFailureMessage);
}
} // namespace

// The timing matters for preflight requests alone; exchangeHttp uses the request's own time-out.
KitNetworkTransfer::Response httpRequestWithTiming(const Request& request, const CancelCallback& cancel,
                                                   const PreflightTiming& timing)
{
    throwIfCancelled(cancel);
    if (request.preflight)
        return preflightRequest(request, cancel, timing);
    return exchangeHttp(request, cancel);
}

KitNetworkTransfer::Response httpRequest(const Request& request, const CancelCallback& cancel)
{
    return httpRequestWithTiming(request, cancel, PreflightTiming{});
}
} // namespace kovani::studio
