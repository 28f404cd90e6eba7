#include <atomic>
#include <chrono>
#include <thread>

#include "StandInFixture.h"
#include "studio/transfer/HttpConnection.h"

using kovani::studio::KitNetworkTransfer;
using kovani::test::DeviceStandIn;
using kovani::test::StandInFixture;
using kovani::test::transferErrorOf;
using Response = KitNetworkTransfer::Response;

namespace
{
// Stands in for a device's answer without any network. The empty default body gives checkStatus no
// device text to quote, so the fixed messages show up.
Response reply(int status, std::string body = {})
{
    Response response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

// The frame takes 8 bytes, 6 in head and 2 at the end, so a size of 1048576 gets 1048568 fill
// characters. The subtraction is unsigned: a size below 8 would wrap to a huge count.
std::string jsonObjectOfSize(std::size_t size)
{
    const std::string head = "{\"a\":\"";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
}
} // namespace

TEST(TransferClient, StatusChecks)
{
    // Longer than the 400 characters a quoted device text may have, so the cut is visible: 500 go
    // in and 400 are expected back.
    const std::string longError(500, 'e');
    struct Case
    {
        Response response;
        // Passed on to checkStatus. It matters for 409: with true the error has kind 2 and carries
        // the device's text alone, with false it is an ordinary failure of kind 5.
        bool allowConflict;
        int kind;
        std::string message;
    };
    // The device's text is quoted as it came, so " busy " keeps its spaces. A body that is not
    // JSON, or whose error is not a string, adds nothing after the status. A redirect such as 302
    // counts as a failure like 500.
    const std::vector<Case> cases = {
        {reply(0), true, 3,
         "Could not connect to kovani. Check that it is switched on and connected to the same network."},
        {reply(401), true, 1, "kovani requires its password to receive this kit."},
        {reply(403), false, 1, "kovani requires its password to receive this kit."},
        {reply(404), true, 4,
         "This kovani does not support receiving kits from Studio yet. Update kovani and try again."},
        {reply(405), true, 4,
         "This kovani does not support receiving kits from Studio yet. Update kovani and try again."},
        {reply(409, "{\"error\":\"" + longError + "\"}"), true, 2, std::string(400, 'e')},
        {reply(409, "{\"error\":\" busy \"}"), true, 2, " busy "},
        {reply(409), true, 2, "kovani could not accept this kit because of a conflict. Check kovani and try again."},
        {reply(409, "{\"error\":\"busy\"}"), false, 5, "kovani could not receive the kit (HTTP 409). busy"},
        {reply(500, "<html>oops</html>"), true, 5, "kovani could not receive the kit (HTTP 500)."},
        {reply(500, "{\"error\":7}"), true, 5, "kovani could not receive the kit (HTTP 500)."},
        {reply(302), true, 5, "kovani could not receive the kit (HTTP 302)."},
    };
    for (const auto& testCase : cases)
    {
        // The expected status is 201 throughout, and no row has it, so each call has to throw.
        auto error =
            transferErrorOf([&] { KitNetworkTransfer::checkStatus(testCase.response, 201, testCase.allowConflict); });
        EXPECT_EQ(error.kind, testCase.kind) << testCase.response.status;
        EXPECT_EQ(std::string(error.what()), testCase.message) << testCase.response.status;
    }
    // The expected status must pass silently: an exception here would escape and fail the test.
    KitNetworkTransfer::checkStatus(reply(201), 201, false);
}

TEST(TransferClient, JsonBodiesAndProtocolVersion)
{
    const std::string unexpected =
        "kovani returned an unexpected response. Update kovani to a version that supports sending kits from Studio.";
    // Empty text and a lone brace are no JSON at all; the others parse, but their root is an
    // array, a string or a number. Callers read named properties, so both groups get the same
    // error.
    for (const std::string body : {"", "[]", "[{}]", "{", "\"text\"", "1"})
    {
        auto error = transferErrorOf([&] { KitNetworkTransfer::parseJsonBody(reply(200, body)); });
        EXPECT_EQ(error.kind, 4);
        EXPECT_EQ(std::string(error.what()), unexpected) << body;
    }
    // A hostile device's deeply nested reply is refused, not parsed into a stack overflow.
    const std::string deep = R"({"a": )" + std::string(1'000'000, '[');
    // The body is just under the size cap at about a million bytes, so the refusal has to come
    // from the nesting and not from the length.
    EXPECT_EQ(transferErrorOf([&] { KitNetworkTransfer::parseJsonBody(reply(200, deep)); }).kind, 4);
    // The cap is inclusive: 1048576 bytes still parse, one more byte is refused.
    EXPECT_TRUE(KitNetworkTransfer::parseJsonBody(reply(200, jsonObjectOfSize(1048576))).isObject());
    EXPECT_EQ(transferErrorOf([&] { KitNetworkTransfer::parseJsonBody(reply(200, jsonObjectOfSize(1048577))); }).kind,
              4);

    // JUCE's parser wraps integers beyond 64 bits, so such a reply is malformed: a version
    // 2^64 + 1 must not pass as 1, nor an offset 2^64 + 14 as 14. And the framework
    // never sees text that is no UTF-8.
    for (const std::string body :
         {R"({"protocolVersion":18446744073709551617})", R"({"offset":18446744073709551630,"protocolVersion":1})",
          R"({"offset":9223372036854775808})", R"({"a":[{"b":-9223372036854775808}]})",
          R"({"protocolVersion":1844674407370950999999999.5})", R"({"gain":-7e-70000008888888888888888887})",
          "{\"error\":\"caf\xE9\"}"})
    {
        // The third body is 2^63, one more than a signed 64-bit integer holds, and the fourth
        // hides its number two levels down, so nested values have to be checked too. In the last
        // body the byte E9 stands alone, which UTF-8 does not allow.
        auto error = transferErrorOf([&] { KitNetworkTransfer::parseJsonBody(reply(200, body)); });
        EXPECT_EQ(error.kind, 4) << body;
        EXPECT_EQ(std::string(error.what()), unexpected) << body;
    }
    // The accepted integers are symmetric: 2^63 - 1 passes with either sign, while -2^63 is
    // refused above although 64 bits could hold it. A moderate exponent is fine, and digits inside
    // a string are text, so their count does not matter.
    for (const std::string body : {R"({"offset":9223372036854775807})", R"({"offset":-9223372036854775807})",
                                   R"({"size":1.8446744073709552e19,"ratio":0.5})", R"({"v":"18446744073709551617"})"})
        EXPECT_TRUE(KitNetworkTransfer::parseJsonBody(reply(200, body)).isObject()) << body;

    KitNetworkTransfer::checkProtocolVersion(KitNetworkTransfer::parseJsonBody(reply(200, R"({"protocolVersion":1})")));
    // The version has to be the integer 1. A floating-point 1.0, the string "1", another number
    // and a missing property all fail, so a loose comparison that converts types would break this
    // test.
    for (const std::string body :
         {R"({"protocolVersion":1.0})", R"({"protocolVersion":"1"})", R"({"protocolVersion":2})", R"({})"})
    {
        auto error = transferErrorOf(
            [&] { KitNetworkTransfer::checkProtocolVersion(KitNetworkTransfer::parseJsonBody(reply(200, body))); });
        EXPECT_EQ(error.kind, 4) << body;
        EXPECT_STREQ(error.what(),
                     "kovani uses an incompatible kit-transfer API. Update kovani and Studio, then try again.");
    }

    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty("z", 1);
    object->setProperty("a", juce::String::fromUTF8("é"));
    // release hands the object to the reference-counted juce::var. If the unique_ptr kept it as
    // well, it would be deleted twice.
    auto bytes = KitNetworkTransfer::jsonBody(juce::var(object.release()));
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // Properties come out in the order they were set, z before a, and not sorted by name.
    EXPECT_LT(text.find("\"z\""), text.find("\"a\""));
    // Reading the text back compares the character itself, so the test holds whether jsonBody
    // writes it as UTF-8 or as an escape.
    juce::var parsed;
    ASSERT_TRUE(juce::JSON::parse(juce::String::fromUTF8(text.data(), (int)text.size()), parsed).wasOk());
    EXPECT_EQ(parsed["a"].toString(), juce::String::fromUTF8("é"));
}

TEST(TransferClient, KitNames)
{
    // The explicit length of 3 keeps the NUL inside the name. Built from the literal alone, the
    // string would end there and test a plain "a".
    for (const auto& name :
         std::vector<std::string>{"", ".", "..", "a/b", "a\\b", "a\tb", std::string("a\0b", 3), "\x1f"})
    {
        auto error = transferErrorOf([&] { KitNetworkTransfer::validateKitName(name); });
        EXPECT_EQ(error.kind, 6);
        EXPECT_STREQ(error.what(), "The kit needs a valid name before it can be sent.");
    }
    // Only the exact names "." and ".." are refused, so three dots or a dot inside a name pass.
    // The control characters tested above are below 0x20; 0x7F is accepted, as are letters outside
    // ASCII. An exception here would fail the test.
    for (const std::string name : {"Café Kit", "...", "a.b", "kit\x7f", "Ударные"})
        KitNetworkTransfer::validateKitName(name);
}

TEST(TransferClient, RequestHeadersAndAddress)
{
    KitNetworkTransfer transfer(" Kovani.local:8080/ ");
    EXPECT_EQ(transfer.baseUrl, "http://Kovani.local:8080");
    std::vector<KitNetworkTransfer::Request> seen;
    // Takes the place of the transport and copies each request, so the headers can be read after
    // the calls have returned.
    transfer.requestFunction =
        [&](const KitNetworkTransfer::Request& request, const KitNetworkTransfer::CancelCallback&)
    {
        seen.push_back(request);
        return reply(200);
    };
    transfer.requestJson("POST", "/p", {}, "application/json", {}, 10000, false);
    // Set between the first and the second request, so that one is sent without a Cookie header
    // and the next one with it.
    transfer.sessionCookie = "kovani_session=abc";
    transfer.requestJson("GET", "/q", {}, {}, {}, 0, true);
    transfer.requestJson("PUT", "/r", {1, 2, 3}, "application/octet-stream", {}, 10000, false);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].url, "http://Kovani.local:8080/p");
    // A POST without a body still declares a length of 0. The GET below has neither a length nor a
    // content type.
    EXPECT_EQ(seen[0].headers,
              (std::map<std::string, std::string>{
                  {"Accept", "application/json"}, {"Content-Length", "0"}, {"Content-Type", "application/json"}}));
    EXPECT_EQ(seen[1].headers,
              (std::map<std::string, std::string>{{"Accept", "application/json"}, {"Cookie", "kovani_session=abc"}}));
    EXPECT_TRUE(seen[1].preflight);
    EXPECT_EQ(seen[1].timeoutMs, 0);
    EXPECT_EQ(seen[2].headers.at("Content-Length"), "3");

    // The callback already reports true, so requestJson throws before it reaches requestFunction,
    // and the count of recorded requests stays at 3.
    auto cancelled = transferErrorOf(
        [&]
        {
            transfer.requestJson(
                "GET", "/", {}, {}, [] { return true; }, 1, false);
        });
    EXPECT_EQ(cancelled.kind, 0);
    EXPECT_STREQ(cancelled.what(), "Sending the kit was cancelled.");
    EXPECT_EQ(seen.size(), 3u);

    // A scheme other than HTTP or HTTPS is refused in the constructor, before any request. Only
    // the start of the message is compared: rfind with position 0 is a prefix test.
    auto invalid = transferErrorOf([] { KitNetworkTransfer bad("ftp://kovani.local"); });
    EXPECT_EQ(invalid.kind, 3);
    EXPECT_EQ(std::string(invalid.what()).rfind("The kovani address must use HTTP or HTTPS. Enter", 0), 0u);
}

TEST_F(StandInFixture, StreamPathReportsStatusesWithoutFollowingRedirects)
{
    DeviceStandIn::Options options;
    options.scripts.push_back({"create", 409, R"({"error":"Kit exists."})"});
    options.scripts.push_back({"challenge", 302, "", {{"Location", device.address() + "/api/auth_login"}}});
    configure(options);

    auto conflict =
        transfer->requestJson("POST", "/api/studio-kit-transfers", {'{', '}'}, "application/json", {}, 10000, false);
    EXPECT_EQ(conflict.status, 409);
    EXPECT_EQ(conflict.body, R"({"error":"Kit exists."})");
    // requestJson returns the 409 as a plain response; it becomes an error only when checkStatus
    // looks at it.
    auto error = transferErrorOf([&] { KitNetworkTransfer::checkStatus(conflict, 201, true); });
    EXPECT_EQ(error.kind, 2);
    EXPECT_STREQ(error.what(), "Kit exists.");

    auto redirect =
        transfer->requestJson("POST", "/api/auth_challenge", {'{', '}'}, "application/json", {}, 10000, false);
    EXPECT_EQ(redirect.status, 302);
    EXPECT_EQ(requestsTo("/api/auth_login").size(), 0u);
    EXPECT_EQ(transferErrorOf([&] { KitNetworkTransfer::checkStatus(redirect, 200, false); }).kind, 5);

    auto put = transfer->requestJson("PUT", "/api/studio-kit-transfers/none/files/0?offset=0",
                                     std::vector<std::uint8_t>(5000, 7), "application/octet-stream", {}, 10000, false);
    EXPECT_EQ(put.status, 404);
    auto recorded = requestsTo("/api/studio-kit-transfers/none");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].method, "PUT");
    EXPECT_EQ(recorded[0].bodySize, 5000u);
    EXPECT_EQ(recorded[0].headers["content-length"], "5000");
    EXPECT_EQ(recorded[0].headers["content-type"], "application/octet-stream");
    EXPECT_EQ(recorded[0].headers["accept"], "application/json");
}

// A status line no HTTP server writes is a malformed reply, never "no answer":
// the device did answer, so the user must not read "Could not connect".
TEST_F(StandInFixture, AMalformedStatusLineIsAMalformedReplyInBothPaths)
{
    // The status has to be three digits from 100 to 599, with one space before it and a space or
    // the end of the line after it. 099 and 600 lie just outside that range; other rows break the
    // sign, the digit count, the spacing, the version or the protocol name.
    const char* malformed[] = {
        "HTTP/1.1 000 Zero", "HTTP/1.1 -0 Minus", "HTTP/1.1 -200 OK",  "HTTP/1.1 +20 OK", "HTTP/1.1 2000 OK",
        "HTTP/1.1 20 OK",    "HTTP/1.1 099 Low",  "HTTP/1.1 600 High", "HTTP/1.1",        "HTTP/1.1 abc",
        "HTTP/1.1  200 OK",  "HTTP/x.1 200 OK",   "HTTP/1.1 200OK",    "SIP/2.0 200 OK",
    };
    // Each of the 14 lines goes through both paths, which have to agree on kind and message.
    for (const bool preflight : {false, true})
        for (const auto* line : malformed)
        {
            SCOPED_TRACE(std::string(line) + (preflight ? " (first contact)" : ""));
            DeviceStandIn::Options options;
            DeviceStandIn::Script script{"check", 200, "{}"};
            script.statusLine = line;
            options.scripts.push_back(script);
            configure(options);
            const auto error = transferErrorOf(
                [&] {
                    transfer->requestJson("GET", "/api/studio-kit-transfers/check?name=kit", {}, {}, {}, 2000,
                                          preflight);
                });
            EXPECT_EQ(error.kind, 4);
            EXPECT_STREQ(error.what(), kovani::studio::malformedReplyMessage);
        }

    // The counterpart: the reason phrase may be missing, HTTP/1.0 is accepted and 599 is the last
    // allowed status. The body must come through as well.
    const std::pair<const char*, int> wellFormed[] = {
        {"HTTP/1.1 200", 200}, {"HTTP/1.0 201 Created", 201}, {"HTTP/1.1 599 Odd but allowed", 599}};
    for (const auto& [line, status] : wellFormed)
    {
        SCOPED_TRACE(line);
        DeviceStandIn::Options options;
        DeviceStandIn::Script script{"check", 200, "{}"};
        script.statusLine = line;
        options.scripts.push_back(script);
        configure(options);
        const auto answer =
            transfer->requestJson("GET", "/api/studio-kit-transfers/check?name=kit", {}, {}, {}, 2000, false);
        EXPECT_EQ(answer.status, status);
        EXPECT_EQ(answer.body, "{}");
    }
}

TEST_F(StandInFixture, ResponseSizeCapInBothPaths)
{
    const std::string exact = jsonObjectOfSize(1048576);
    const std::string over = jsonObjectOfSize(1048577);
    struct Case
    {
        DeviceStandIn::Script script;
        bool fails;
        bool preflightOnly = false; // the stream path reads what arrives
    };
    // The last script sends 2 bytes but declares 1048577, so only a look at the declared length
    // can refuse it. The third declares none, so there the bytes have to be counted as they
    // arrive.
    const std::vector<Case> cases = {
        {{"check", 200, exact}, false},
        {{"check", 200, over}, true},
        {{"check", 200, over, {}, true}, true}, // no declared length
        {{"check", 200, "{}", {{"Content-Length", "1048577"}}, true}, true, true},
    };
    for (bool preflight : {false, true})
        for (const auto& testCase : cases)
        {
            if (testCase.preflightOnly && !preflight)
                continue;
            DeviceStandIn::Options options;
            options.scripts.push_back(testCase.script);
            configure(options);
            // Shared by both branches below, so success and failure are judged on the same
            // request.
            auto request = [&] {
                return transfer->requestJson("GET", "/api/studio-kit-transfers/check?name=x", {}, {}, {}, 10000,
                                             preflight);
            };
            if (testCase.fails)
            {
                auto error = transferErrorOf([&] { request(); });
                EXPECT_EQ(error.kind, 4) << preflight;
                EXPECT_STREQ(error.what(), "kovani returned an unexpectedly large response.");
            }
            else
                EXPECT_EQ(request().body.size(), 1048576u) << preflight;
        }
}

TEST_F(StandInFixture, FirstContactRetriesTransientFailures)
{
    DeviceStandIn::Options options;
    DeviceStandIn::Script slow{"check"};
    slow.delayMs = 400;
    slow.times = 2;
    options.scripts.push_back(slow);
    configure(options);

    auto answer = transfer->requestJson("GET", "/api/studio-kit-transfers/check?name=kit", {}, {}, {}, 100, true);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"protocolVersion":1,"available":true})");
    EXPECT_EQ(requestsTo("/api/studio-kit-transfers/check").size(), 3u);
    EXPECT_EQ(requestsTo("/api/studio-kit-transfers/check")[2].method, "GET");
}

TEST_F(StandInFixture, FirstContactGivesUpWithAMessageForThisSystem)
{
    const std::string message =
        "Could not connect to kovani. Check that it is switched on and connected to the same network as this "
        "computer, and that the kovani address in File > Audio is right.";

    // Attempts of 1 ms against a slow device keep going until the window closes.
    DeviceStandIn::Options options;
    DeviceStandIn::Script slow{"check"};
    slow.delayMs = 300;
    options.scripts.push_back(slow);
    configure(options);
    // This message is longer than the one checkStatus gives for status 0: it also names the menu
    // where the address is set.
    auto error = transferErrorOf(
        [&] { transfer->requestJson("GET", "/api/studio-kit-transfers/check?name=kit", {}, {}, {}, 0, true); });
    EXPECT_EQ(error.kind, 3);
    EXPECT_EQ(std::string(error.what()), message);
    // At least two requests prove that there was a retry. The exact number depends on timing, so
    // it is not fixed.
    EXPECT_GE(requestsTo("/api/studio-kit-transfers/check").size(), 2u);

    // Failures that another attempt cannot mend end the first contact at once, not
    // at the end of the window: a refused port and an address curl cannot use. The
    // bound is far below the window, so only a retried failure reaches it.
    kovani::studio::PreflightTiming longWindow;
    longWindow.overall = std::chrono::seconds(60);
    for (const auto& url : {"http://127.0.0.1:" + std::to_string(DeviceStandIn::unusedPort()) + "/",
                            std::string("nosuchscheme://127.0.0.1/")})
    {
        KitNetworkTransfer::Request request;
        request.method = "GET";
        request.url = url;
        request.preflight = true;
        const auto started = std::chrono::steady_clock::now();
        // Called directly, because the fixture's transfer uses the 600 ms window. With that, a
        // failure that was retried would also stay below the 30 second bound.
        error = transferErrorOf([&] { kovani::studio::httpRequestWithTiming(request, {}, longWindow); });
        EXPECT_EQ(error.kind, 3) << url;
        EXPECT_EQ(std::string(error.what()), message) << url;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << url;
    }
}

TEST_F(StandInFixture, CancellationStopsBothPaths)
{
    DeviceStandIn::Options options;
    DeviceStandIn::Script slow{"check"};
    slow.delayMs = 3000;
    options.scripts.push_back(slow);
    configure(options);

    // Written by the canceller thread and read by the request's callback, hence atomic.
    std::atomic<bool> cancelled{false};
    // Cancels after 100 ms, while the device holds its answer back for 3000 ms, so the request is
    // stopped in the middle of its wait.
    std::thread canceller(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            cancelled = true;
        });
    kovani::studio::PreflightTiming longWindow;
    longWindow.overall = std::chrono::seconds(60);
    KitNetworkTransfer::Request request;
    request.method = "GET";
    request.url = device.address() + "/api/studio-kit-transfers/check?name=kit";
    request.preflight = true;
    auto error = transferErrorOf(
        [&]
        {
            kovani::studio::httpRequestWithTiming(
                request, [&] { return cancelled.load(); }, longWindow);
        });
    // Has to come before the thread object is destroyed, since destroying a joinable thread ends
    // the program. transferErrorOf turns exceptions into return values, so this line is reached
    // even when the request fails in an unexpected way.
    canceller.join();
    EXPECT_EQ(error.kind, 0);
    EXPECT_STREQ(error.what(), "Sending the kit was cancelled.");

    // The stream path stops while sending a body.
    auto cancelNow = [] { return true; };
    // cancelNow reports true from the first time it is asked, so no timing is involved here.
    KitNetworkTransfer::Request put;
    put.method = "PUT";
    put.url = device.address() + "/api/studio-kit-transfers/x/files/0?offset=0";
    put.body.assign(100000, 1);
    error = transferErrorOf([&] { kovani::studio::httpRequest(put, cancelNow); });
    EXPECT_EQ(error.kind, 0);
}

TEST_F(StandInFixture, StreamPathWithoutDeviceGivesStatusZero)
{
    auto refused = makeTransfer("http://127.0.0.1:" + std::to_string(DeviceStandIn::unusedPort()));
    auto answer = refused->requestJson("POST", "/api/auth_challenge", {'{', '}'}, "application/json", {}, 2000, false);
    // Without a connection the stream path does not throw: it returns status 0, and checkStatus
    // turns that into the error of kind 3.
    EXPECT_EQ(answer.status, 0);
    auto error = transferErrorOf([&] { KitNetworkTransfer::checkStatus(answer, 200, false); });
    EXPECT_EQ(error.kind, 3);
    EXPECT_STREQ(error.what(),
                 "Could not connect to kovani. Check that it is switched on and connected to the same network.");
}

TEST_F(StandInFixture, StreamPathReadsChunkedRepliesAndGivesUpOnSilence)
{
    DeviceStandIn::Options options;
    // The chunk sizes 5 and 4 count the bytes of the two halves, and the chunk of size 0 ends the
    // body. The sizes and line breaks must not show up in the joined text.
    options.scripts.push_back(
        {"challenge", 200, "5\r\n{\"a\":\r\n4\r\n\"b\"}\r\n0\r\n\r\n", {{"Transfer-Encoding", "chunked"}}, true});
    DeviceStandIn::Script silent{"login"};
    silent.delayMs = 2000;
    options.scripts.push_back(silent);
    configure(options);

    auto chunked =
        transfer->requestJson("POST", "/api/auth_challenge", {'{', '}'}, "application/json", {}, 10000, false);
    EXPECT_EQ(chunked.status, 200);
    EXPECT_EQ(chunked.body, "{\"a\":\"b\"}");

    // Connected, but the answer does not come within the time-out: a stall.
    auto error = transferErrorOf(
        [&] {
            transfer->requestJson("POST", "/api/auth_login", {'{', '}'}, "application/json", {}, 100, false);
        });
    // A device that accepts the connection and then stays silent causes an exception in
    // requestJson itself, unlike the refused connection, which comes back as status 0.
    EXPECT_EQ(error.kind, 3);
    EXPECT_STREQ(error.what(), kovani::studio::stalledTransferMessage);
}
