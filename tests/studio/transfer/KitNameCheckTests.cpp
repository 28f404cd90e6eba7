/*
 * Checks the login and the kit name request that precede sending a kit, against a simulated device
 * that records requests and whose answers can be scripted. With a password the transfer asks for a
 * challenge, logs in if the device is protected, and then sends the check with the session cookie.
 * runKitNameCheck reports failures in its outcome, while loginAndCheckKitName throws them. Both
 * keep their state in the transfer object, so later calls in a test start from what earlier ones
 * left there.
 */
#include "StandInFixture.h"

#include "log/Log.h"
#include "studio/transfer/KitNameCheck.h"

using kovani::studio::CancellationToken;
using kovani::studio::fnv1aHex;
using kovani::studio::KitNetworkTransfer;
using kovani::studio::loginAndCheckKitName;
using kovani::studio::runKitNameCheck;
using kovani::test::DeviceStandIn;
using kovani::test::StandInFixture;
using kovani::test::transferErrorOf;

namespace
{
// Requests are looked up by path alone; the recorded target also carries the query.
const char* checkPath = "/api/studio-kit-transfers/check";
}

TEST(KitNameCheck, Fnv1aOverUtf16CodeUnits)
{
    EXPECT_EQ(fnv1aHex("abc"), "1a47e90b");
    // With no input the result is the FNV offset basis itself, 2166136261 or 811c9dc5 in hex.
    EXPECT_EQ(fnv1aHex(""), "811c9dc5");
    // One character above U+FFFF counts as its two surrogates.
    std::uint32_t hash = 2166136261u;
    // U+1F600 is the pair D83D, DE00. Each 16-bit unit is mixed in whole, not byte by byte, and
    // the product wraps modulo 2^32 in the unsigned type.
    for (std::uint32_t unit : {0xD83Du, 0xDE00u})
        hash = (hash ^ unit) * 16777619u;
    // toHexString drops leading zeros, so the expected text is padded to eight digits.
    EXPECT_EQ(fnv1aHex(juce::String::fromUTF8("\xF0\x9F\x98\x80")),
              juce::String::toHexString((juce::int64)hash).paddedLeft('0', 8));
}

TEST_F(StandInFixture, NameCheckWithoutPassword)
{
    auto outcome = runKitNameCheck(*transfer, "Café Kit", false, {}, CancellationToken::makeNew());
    EXPECT_EQ(outcome.errorMessage, "");
    EXPECT_FALSE(transfer->selectionMode);
    auto checks = requestsTo(checkPath);
    ASSERT_EQ(checks.size(), 1u);
    // The name is percent-encoded as UTF-8: "é" becomes %C3%A9, and a space becomes %20, not a
    // plus sign.
    EXPECT_EQ(checks[0].target, "/api/studio-kit-transfers/check?name=Caf%C3%A9%20Kit");
    EXPECT_EQ(checks[0].headers.count("cookie"), 0u);
    EXPECT_EQ(requestsTo("/api/auth").size(), 0u);

    // A password given to a device without protection is not used.
    runKitNameCheck(*transfer, "Kit", false, "secret", CancellationToken::makeNew());
    // This one challenge belongs to the second call, as the first had no password and went
    // straight to the check. The answer shows no protection, so no login follows.
    EXPECT_EQ(requestsTo("/api/auth_challenge").size(), 1u);
    EXPECT_EQ(requestsTo("/api/auth_login").size(), 0u);
    EXPECT_TRUE(transfer->sessionCookie.empty());
}

TEST_F(StandInFixture, PasswordFlow)
{
    DeviceStandIn::Options options;
    options.password = "pässword";
    options.otherCookieFirst = true; // the framework joins both cookies into one header
    configure(options);

    // The two flags let a caller tell a first request for the password from a password that was
    // refused, which is the next case.
    auto first = runKitNameCheck(*transfer, "Kit", false, {}, CancellationToken::makeNew());
    EXPECT_TRUE(first.passwordRequired);
    EXPECT_FALSE(first.passwordWasGiven);
    EXPECT_EQ(first.errorMessage, "kovani requires its password to receive this kit.");

    auto wrong = runKitNameCheck(*transfer, "Kit", false, "guess", CancellationToken::makeNew());
    EXPECT_TRUE(wrong.passwordRequired);
    EXPECT_TRUE(wrong.passwordWasGiven);
    EXPECT_EQ(wrong.errorMessage, "The kovani password was not accepted.");

    auto right =
        runKitNameCheck(*transfer, "Kit", false, juce::String::fromUTF8("pässword"), CancellationToken::makeNew());
    EXPECT_EQ(right.errorMessage, "");
    // Finding the text at position 0 is a "starts with" test. Only the name=value pair is kept, so
    // no semicolon or cookie attribute may be left in it.
    EXPECT_EQ(transfer->sessionCookie.rfind("kovani_session=t", 0), 0u);
    EXPECT_EQ(transfer->sessionCookie.find(';'), std::string::npos);
    auto checks = requestsTo(checkPath);
    EXPECT_EQ(checks.back().headers["cookie"], transfer->sessionCookie);

    // Neither the password nor the session reach the log.
    for (const auto& line : LogHistory::instance().snapshot())
    {
        EXPECT_EQ(line.find("pässword"), std::string::npos);
        // The cookie is known to be non-empty here; an empty search text would be found in every
        // line and fail the check.
        EXPECT_EQ(line.find(transfer->sessionCookie), std::string::npos);
    }
}

TEST_F(StandInFixture, ChallengeVariants)
{
    DeviceStandIn::Options options;
    options.password = "pw";
    // A challenge without the "enabled" field still counts as protection, so the login goes on.
    options.challengeOmitsEnabled = true;
    options.lowerCaseCookieHeader = true;
    configure(options);
    loginAndCheckKitName(*transfer, "Kit", false, "pw", {});
    EXPECT_FALSE(transfer->sessionCookie.empty());

    struct Case
    {
        DeviceStandIn::Script script;
        std::string message;
    };
    // Each script replaces the answer to one step. An empty or absent salt makes the challenge
    // invalid, "ok" must be a JSON true and not the string "true", and a session cookie with an
    // empty value counts as no session.
    const std::vector<Case> cases = {
        {{"challenge", 200, R"({"enabled":true,"nonce":"n","salt":""})"},
         "kovani returned an invalid password challenge."},
        {{"challenge", 200, R"({"nonce":"n"})"}, "kovani returned an invalid password challenge."},
        {{"login", 200, R"({"ok":"true"})", {{"Set-Cookie", "kovani_session=abc"}}},
         "kovani did not confirm the login."},
        {{"login", 403, "{}"}, "The kovani password was not accepted."},
        {{"login", 200, R"({"ok":true})", {{"Set-Cookie", "kovani_session="}}},
         "kovani did not return a login session."},
        {{"login", 200, R"({"ok":true})", {{"Set-Cookie", "other=abcdefghijklmnop"}}},
         "kovani did not return a login session."},
    };
    for (const auto& testCase : cases)
    {
        DeviceStandIn::Options scripted;
        scripted.password = "pw";
        scripted.scripts.push_back(testCase.script);
        configure(scripted);
        // A new transfer starts without the session cookie that the login above stored in the
        // shared one.
        auto fresh = makeTransfer(device.address());
        auto error = transferErrorOf([&] { loginAndCheckKitName(*fresh, "Kit", false, "pw", {}); });
        EXPECT_EQ(std::string(error.what()), testCase.message) << testCase.script.body;
    }

    // The Expires date contains a comma, which must not be taken for the border between two joined
    // cookies. The value ends at the first semicolon, leaving "kovani_session=xyz".
    DeviceStandIn::Options attributes;
    attributes.scripts.push_back(
        {"login",
         200,
         R"({"ok":true})",
         {{"Set-Cookie", "kovani_session=xyz; Path=/; Expires=Wed, 21 Oct 2037 07:28:00 GMT"}}});
    attributes.scripts.push_back({"challenge", 200, R"({"nonce":"n","salt":"s"})"});
    configure(attributes);
    auto fresh = makeTransfer(device.address());
    loginAndCheckKitName(*fresh, "Kit", false, "pw", {});
    EXPECT_EQ(fresh->sessionCookie, "kovani_session=xyz");
}

TEST_F(StandInFixture, SelectionCheck)
{
    // A folder with the kit's name is what makes the simulated device report the kit as present.
    std::filesystem::create_directories(device.kitFolder("Live Kit"));
    struct Case
    {
        bool supported;
        std::string revision;
        std::string message;
    };
    // A revision may have 1 to 256 characters: 256 passes, while 257 and an empty one are refused.
    const std::vector<Case> cases = {
        {true, std::string(256, 'r'), ""},
        {true, std::string(257, 'r'), "kovani did not confirm the existing kit for this selection update."},
        {true, "", "kovani did not confirm the existing kit for this selection update."},
        {false, "rev", "Update kovani to a version that supports sending selected instruments from Studio."},
    };
    for (const auto& testCase : cases)
    {
        DeviceStandIn::Options options;
        options.selectionSupported = testCase.supported;
        options.revision = testCase.revision;
        configure(options);
        auto outcome = runKitNameCheck(*transfer, "Live Kit", true, {}, CancellationToken::makeNew());
        EXPECT_EQ(outcome.errorMessage, testCase.message);
        EXPECT_TRUE(transfer->selectionMode);
        EXPECT_EQ(transfer->confirmedKitName, "Live Kit");
        // Mode and kit name are set even when the check fails, but the revision is stored only on
        // success, so an earlier one does not survive a failed check.
        EXPECT_EQ(transfer->revision, testCase.message.empty() ? testCase.revision : "");
    }
    EXPECT_EQ(requestsTo(checkPath).back().target, "/api/studio-kit-transfers/check?name=Live%20Kit&mode=selection");

    // A missing kit is not available for a selection; an existing one is a conflict for a whole kit.
    DeviceStandIn::Options plain;
    configure(plain);
    EXPECT_EQ(runKitNameCheck(*transfer, "Other", true, {}, CancellationToken::makeNew()).errorMessage,
              "kovani did not confirm the existing kit for this selection update.");
    auto conflict = transferErrorOf([&] { loginAndCheckKitName(*transfer, "Live Kit", false, {}, {}); });
    EXPECT_EQ(conflict.kind, 2);
    EXPECT_STREQ(conflict.what(), "A kit named Live Kit is already on kovani.");
    // A whole-kit check clears the selection state left by the calls above, even though it ends in
    // a conflict.
    EXPECT_FALSE(transfer->selectionMode);
    EXPECT_TRUE(transfer->confirmedKitName.empty());

    // The request itself succeeds, but "available" is false, so a 200 status alone does not
    // confirm the name.
    configure({.scripts = {{"check", 200, R"({"protocolVersion":1,"available":false})"}}});
    EXPECT_EQ(runKitNameCheck(*transfer, "New", false, {}, CancellationToken::makeNew()).errorMessage,
              "kovani did not confirm that this kit name is available.");
    EXPECT_EQ(runKitNameCheck(*transfer, "..", false, {}, CancellationToken::makeNew()).errorMessage,
              "The kit needs a valid name before it can be sent.");

    // Cancelled before the call: the outcome carries the cancel message and does not ask for a
    // password.
    auto token = CancellationToken::makeNew();
    token.cancel();
    auto cancelled = runKitNameCheck(*transfer, "New", false, "pw", token);
    EXPECT_EQ(cancelled.errorMessage, "Sending the kit was cancelled.");
    EXPECT_FALSE(cancelled.passwordRequired);
}
