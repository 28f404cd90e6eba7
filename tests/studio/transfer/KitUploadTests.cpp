#include "StandInFixture.h"

#include "studio/transfer/HttpConnection.h"
#include "studio/transfer/KitNameCheck.h"

namespace fs = std::filesystem;
using kovani::studio::KitNetworkTransfer;
using kovani::test::DeviceStandIn;
using kovani::test::readFile;
using kovani::test::StandInFixture;
using kovani::test::transferErrorOf;
using kovani::test::writeFile;

namespace
{
// A xorshift generator whose low byte is kept at each step, so equal arguments give equal bytes
// and different small seeds give different files. The start value must not be zero, as zero would
// stay zero through the shifts. A longer result begins with the shorter one of the same seed.
std::string patterned(std::size_t size, int seed)
{
    std::string bytes(size, '\0');
    std::uint32_t state = 2463534242u + static_cast<std::uint32_t>(seed);
    for (auto& byte : bytes)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    return bytes;
}

// Keys are paths relative to the folder with forward slashes, so the local kit and the device's
// copy compare directly. Directories are not entered, which means an empty folder makes no
// difference. The iterator throws if the folder does not exist.
std::map<std::string, std::string> filesBelow(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(folder).generic_string()] = readFile(entry.path());
    return files;
}

// The kit folder is only named here, not created; a test that needs it writes files into it first.
struct UploadFixture : StandInFixture
{
    fs::path kit = temp / "export";
    // Pairs of bytes done and bytes in total. Further sends append to the list, so a test that
    // looks at its size has to account for earlier ones.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;

    void send(const std::string& name = "My Kit", const KitNetworkTransfer::CancelCallback& cancel = {})
    {
        transfer->sendKit(
            kit, name, [this](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); }, cancel);
    }

    // PUT targets in the order the device recorded them, covering the whole record and not just
    // the latest transfer.
    std::vector<std::string> chunkTargets() const
    {
        std::vector<std::string> targets;
        for (const auto& request : device.requests())
            if (request.method == "PUT")
                targets.push_back(request.target);
        return targets;
    }

    // One file at the top and one in a subfolder, 12 and 5000 bytes, so each fits in a single
    // chunk.
    void writeSmallKit()
    {
        writeFile(kit / "all.preset.json", "{\"preset\":1}");
        writeFile(kit / "kick" / "kick-1.wav", patterned(5000, 1));
    }
};
} // namespace

TEST_F(UploadFixture, DeviceReceivesTheKitByteForByte)
{
    // The sizes sit on the chunk boundary: 1048576 bytes go out as one chunk, and one byte more
    // needs a second chunk at offset 1048576 that carries a single byte.
    writeFile(kit / "a.wav", patterned(1048576, 1));
    writeFile(kit / "a" / "b.wav", patterned(1048577, 2));
    writeFile(kit / "empty.txt", "");
    writeFile(kit / "default.mix.json", "{\"inputs\":[]}");
    writeFile(kit / "snare" / "hit v1.wav", patterned(3000, 3));
    send();

    EXPECT_EQ(filesBelow(device.kitFolder("My Kit")), filesBelow(kit));
    // File numbers follow the paths sorted as text: '.' comes before '/', so a.wav is 0 and
    // a/b.wav is 1. Number 3 is empty.txt, which is announced in the create request but has no
    // bytes to PUT.
    EXPECT_EQ(chunkTargets(), (std::vector<std::string>{
                                  "/api/studio-kit-transfers/t-1/files/0?offset=0",
                                  "/api/studio-kit-transfers/t-1/files/1?offset=0",
                                  "/api/studio-kit-transfers/t-1/files/1?offset=1048576",
                                  "/api/studio-kit-transfers/t-1/files/2?offset=0",
                                  "/api/studio-kit-transfers/t-1/files/4?offset=0",
                              }));
    auto create = requestsTo("/api/studio-kit-transfers");
    ASSERT_FALSE(create.empty());
    juce::var body;
    ASSERT_TRUE(
        juce::JSON::parse(juce::String::fromUTF8(create[0].body.data(), (int)create[0].body.size()), body).wasOk());
    EXPECT_EQ(body["kitName"].toString(), "My Kit");
    ASSERT_EQ(body["files"].size(), 5);
    EXPECT_EQ(body["files"][0]["path"].toString(), "a.wav");
    EXPECT_EQ(body["files"][1]["path"].toString(), "a/b.wav");
    EXPECT_EQ(body["files"][3]["path"].toString(), "empty.txt");
    EXPECT_EQ((juce::int64)body["files"][3]["size"], 0);
    // A mode is sent only for a selection; a plain kit upload leaves the property out.
    EXPECT_FALSE(body.hasProperty("mode"));

    const std::uint64_t total = 1048576 + 1048577 + 13 + 3000;
    EXPECT_EQ(progress.front(), std::make_pair(std::uint64_t(0), total));
    EXPECT_EQ(progress.back(), std::make_pair(total, total));
    // One report at zero, then one after each of the five chunks.
    EXPECT_EQ(progress.size(), 6u);
    EXPECT_TRUE(device.deletedTransfers().empty());
    EXPECT_TRUE(transfer->reloadWarning.empty());
}

TEST_F(UploadFixture, LocalProblemsStopBeforeTheDevice)
{
    struct Case
    {
        std::function<void()> prepare;
        std::string message;
    };
    // Each entry builds its own kit from nothing, and the send must fail on what it finds there.
    // The request record is checked once after the loop, so it covers these cases together.
    const std::vector<Case> cases = {
        {[&] { fs::create_directories(kit); }, "The exported kit contains no files."},
        {[&]
         {
             writeSmallKit();
             writeFile(temp / "outside.wav", "x");
             fs::create_symlink(temp / "outside.wav", kit / "kick" / "link.wav");
         },
         "The exported kit contains a symbolic link or an unsupported file."},
        {[&]
         {
             writeSmallKit();
             // The link leads to the folder that holds the kit itself, so a walk that followed it
             // would come round to the kit again.
             fs::create_directory_symlink(temp.path(), kit / "linked");
         },
         "The exported kit contains a symbolic link or an unsupported file."},
        {[&]
         {
             writeSmallKit();
             // On POSIX systems a backslash is an ordinary character in a file name, so this is
             // one file and not a folder with a file in it.
             writeFile(kit / "back\\slash.wav", "x");
         },
         "An exported file has an invalid relative path."},
        {[&]
         {
             writeSmallKit();
             writeFile(kit / "bell\a.wav", "x");
         },
         "An exported file has an invalid relative path."},
        {[&]
         {
             writeFile(temp / "real" / "a.wav", "x");
             fs::create_directory_symlink(temp / "real", kit);
         },
         "The exported kit must be a directory, not a symbolic link."},
    };
    for (const auto& testCase : cases)
    {
        // remove_all deletes a symbolic link itself and not what it leads to, so the link to the
        // temp folder does not take the temp folder with it.
        fs::remove_all(kit);
        testCase.prepare();
        auto error = transferErrorOf([&] { send(); });
        EXPECT_EQ(error.kind, 6);
        EXPECT_EQ(std::string(error.what()), testCase.message);
    }
    EXPECT_TRUE(device.requests().empty());

    // The last case left kit as a link to another folder. Without this removal the small kit would
    // be written through that link.
    fs::remove_all(kit);
    writeSmallKit();
    transfer->selectionMode = true;
    // The confirmed name differs from the "My Kit" that send uses, so the selection counts as
    // unchecked even though a revision is set.
    transfer->confirmedKitName = "Other Kit";
    transfer->revision = "r";
    EXPECT_STREQ(transferErrorOf([&] { send(); }).what(),
                 "Check the destination kit before sending selected instruments.");
    EXPECT_TRUE(device.requests().empty());
}

TEST_F(UploadFixture, DeviceReplyProblemsDeleteTheTransfer)
{
    writeSmallKit();
    struct Case
    {
        DeviceStandIn::Options options;
        // In these tests 0 goes with cancelling, 1 with a required password, 2 with a conflict
        // reply, 3 with a lost or stalled connection, 4 with a reply that cannot be accepted, 5
        // with another HTTP error and 6 with a local problem.
        int kind;
        std::string message;
        bool deletes;
    };
    std::vector<Case> cases;
    cases.push_back({{.shortOffset = true}, 4, "kovani did not confirm all bytes of the uploaded file.", true});
    // The offset arrives as a JSON string, which does not count as a confirmation; it has to be a
    // number.
    cases.push_back({{.scripts = {{"chunk", 200, R"({"offset":"12"})"}}},
                     4,
                     "kovani did not confirm all bytes of the uploaded file.",
                     true});
    cases.push_back({{.scripts = {{"chunk", 500, "boom"}}}, 5, "kovani could not receive the kit (HTTP 500).", true});
    cases.push_back(
        {{.scripts = {{"create", 401, ""}}}, 1, "kovani requires its password to receive this kit.", false});
    cases.push_back({{.scripts = {{"create", 409, R"({"error":"kovani is busy."})"}}}, 2, "kovani is busy.", false});
    // The identifier is usable although the protocol version is not, so the transfer that was just
    // created can and must be deleted.
    cases.push_back({{.scripts = {{"create", 201, R"({"id":"t-9","protocolVersion":2})"}}},
                     4,
                     "kovani uses an incompatible kit-transfer API. Update kovani and Studio, then try again.",
                     true});
    // A dot, a slash and a length of 201 each make an identifier invalid. It would become part of
    // a request target, so no DELETE is sent with it.
    for (const auto& id : std::vector<std::string>{"a.b", "a/b", std::string(201, 'i')})
        cases.push_back({{.transferId = id}, 4, "kovani returned an invalid transfer identifier.", false});
    cases.push_back({{.completedKitName = "Another", .scripts = {{.route = "state", .drop = true}}},
                     4,
                     "kovani did not confirm the completed kit.",
                     true});
    cases.push_back({{.scripts = {{.route = "complete", .drop = true}}},
                     3,
                     "Could not connect to kovani. Check that it is switched on and connected to the same network.",
                     true});

    for (const auto& testCase : cases)
    {
        configure(testCase.options);
        auto deletes = [this]
        {
            const auto all = device.requests();
            return std::count_if(all.begin(), all.end(),
                                 [](const auto& request) { return request.method == "DELETE"; });
        };
        // Counted after configure and before send, so the difference below holds only this case's
        // DELETE requests.
        const auto before = deletes();
        auto error = transferErrorOf([&] { send(); });
        EXPECT_EQ(error.kind, testCase.kind) << testCase.message;
        EXPECT_EQ(std::string(error.what()), testCase.message);
        EXPECT_EQ(deletes() - before, testCase.deletes ? 1 : 0) << testCase.message;
        // Clears whatever kit a case got onto the device, so the next one starts without it.
        fs::remove_all(device.kitFolder("My Kit"));
    }
    for (const auto& request : device.requests())
    {
        if (request.method == "DELETE")
        {
            EXPECT_EQ(request.target.find('.'), std::string::npos);
        }
    }
}

TEST_F(UploadFixture, LostCompletionIsRecoveredFromTheState)
{
    writeSmallKit();
    DeviceStandIn::Options options;
    // Trimming comes before shortening: the three spaces go first and 400 letters remain. Cutting
    // to 400 characters first would leave only 397 letters.
    options.reloadWarning = "   " + std::string(500, 'w');
    options.scripts.push_back({.route = "complete", .handleThenDrop = true});
    configure(options);
    send();
    EXPECT_EQ(transfer->reloadWarning, std::string(400, 'w'));
    EXPECT_EQ(filesBelow(device.kitFolder("My Kit")), filesBelow(kit));
    // With the completion's answer lost, the last request to the transfer asks for its state, and
    // that answer turns the send into a success.
    EXPECT_EQ(requestsTo("/api/studio-kit-transfers/t-1").back().method, "GET");
    EXPECT_TRUE(device.deletedTransfers().empty());
}

TEST_F(UploadFixture, CancellationAndChangedFilesDeleteTheTransfer)
{
    writeFile(kit / "a.wav", patterned(3 * 1048576, 1));
    writeFile(kit / "b.wav", patterned(100, 2));
    // The first report is the one at zero and the second follows the first chunk, so cancelling
    // takes effect after one PUT of a file that needs three.
    auto error = transferErrorOf([&] { send("My Kit", [this] { return progress.size() >= 2; }); });
    EXPECT_EQ(error.kind, 0);
    EXPECT_STREQ(error.what(), "Sending the kit was cancelled.");
    EXPECT_EQ(chunkTargets().size(), 1u);
    EXPECT_EQ(device.deletedTransfers(), std::vector<std::string>{"t-1"});
    EXPECT_FALSE(fs::exists(device.transferFolder("t-1")));

    progress.clear();
    error = transferErrorOf(
        [&]
        {
            transfer->sendKit(kit, "My Kit",
                              [&](std::uint64_t done, std::uint64_t)
                              {
                                  // Runs once the first chunk of a.wav is through, before b.wav
                                  // has its turn. The file then has 101 bytes where 100 were
                                  // announced, and its first 100 are unchanged.
                                  if (done > 0)
                                      writeFile(kit / "b.wav", patterned(101, 2));
                              },
                              {});
        });
    EXPECT_EQ(error.kind, 6);
    EXPECT_STREQ(error.what(), "An exported file changed while the kit was being sent.");
    EXPECT_EQ(device.deletedTransfers().size(), 2u);
    EXPECT_FALSE(fs::exists(device.kitFolder("My Kit")));
}

TEST_F(UploadFixture, LoginCookieAndSelectionCarryThroughTheUpload)
{
    writeSmallKit();
    fs::create_directories(device.kitFolder("Live Kit"));
    configure({.password = "pw", .otherCookieFirst = true, .revision = "rev-7"});
    // Must come before send: it logs in and leaves the confirmed name and the revision in
    // transfer, which the upload then relies on. The name has to be the same in both calls.
    kovani::studio::loginAndCheckKitName(*transfer, "Live Kit", true, "pw", {});
    send("Live Kit");

    auto all = device.requests();
    for (const auto& request : all)
    {
        if (request.target.rfind("/api/studio-kit-transfers", 0) == 0)
        {
            EXPECT_EQ(request.headers.count("cookie"), 1u) << request.target;
        }
    }
    auto create = requestsTo("/api/studio-kit-transfers");
    juce::var body;
    // Keeps the body of the POST that creates the transfer. If there were none, body would stay
    // void and the mode check below would fail.
    for (const auto& request : create)
    {
        if (request.method == "POST" && request.target == "/api/studio-kit-transfers")
        {
            ASSERT_TRUE(
                juce::JSON::parse(juce::String::fromUTF8(request.body.data(), (int)request.body.size()), body).wasOk());
        }
    }
    EXPECT_EQ(body["mode"].toString(), "selection");
    EXPECT_EQ(body["revision"].toString(), "rev-7");
    EXPECT_EQ(filesBelow(device.kitFolder("Live Kit")), filesBelow(kit));
}

// A link slower than a chunk per time-out: the chunk goes on while bytes move,
// and only a link that stops moving fails, with its own sentence. The time-out
// is shortened from 10 s to 2 s (short, yet long enough for a loaded machine)
// and the slow chunk still outlasts it three times.
TEST_F(UploadFixture, SlowLinksCompleteAndStalledLinksFail)
{
    transfer->requestFunction =
        [](const KitNetworkTransfer::Request& request, const KitNetworkTransfer::CancelCallback& cancel)
    {
        auto shortened = request;
        shortened.timeoutMs = 2000;
        return kovani::studio::httpRequest(shortened, cancel);
    };
    // 480 KiB is less than one chunk, so the file travels in a single request, which takes about 6
    // seconds at 80 KiB per second.
    writeFile(kit / "kick.wav", patterned(480 * 1024, 1));
    writeFile(kit / "all.preset.json", "{}");

    configure({.bodyBytesPerSecond = 80 * 1024});
    send();
    EXPECT_EQ(filesBelow(device.kitFolder("My Kit")), filesBelow(kit));
    EXPECT_TRUE(device.deletedTransfers().empty());

    configure({.stallAfterBodyBytes = 64 * 1024});
    auto error = transferErrorOf([&] { send("Stalled Kit"); });
    EXPECT_EQ(error.kind, 3);
    EXPECT_STREQ(error.what(), kovani::studio::stalledTransferMessage);
    // The transfer that completed was t-1, so only the stalled one, t-2, may appear here.
    EXPECT_EQ(device.deletedTransfers(), std::vector<std::string>{"t-2"});
    EXPECT_FALSE(fs::exists(device.kitFolder("Stalled Kit")));
}
