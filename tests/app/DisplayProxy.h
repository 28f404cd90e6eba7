#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

namespace kovani::test
{
// A display on 127.0.0.1 that relays to the test's own X display, and drops the
// first connections it takes the way an X server resetting after its last client
// left does. Its authority file (in the given folder) holds the real display's cookie.
class DisplayProxy
{
public:
    DisplayProxy(const std::filesystem::path& folder, int connectionsToDrop);
    ~DisplayProxy();
    DisplayProxy(const DisplayProxy&) = delete;
    DisplayProxy& operator=(const DisplayProxy&) = delete;

    bool isListening() const { return listener >= 0; }
    // "127.0.0.1:<number>", and the authority file for it.
    std::string display() const { return "127.0.0.1:" + std::to_string(number); }
    const std::filesystem::path& authority() const { return authorityFile; }
    int connectionsTaken() const { return taken.load(); }
    // Ends every relayed connection, as a display that goes away does.
    void cutAll() { cut = true; }

private:
    void serve();
    void relay(int client);

    std::filesystem::path authorityFile;
    std::string target;
    int number = 0;
    int listener = -1;
    int toDrop = 0;
    std::atomic<int> taken{0};
    std::atomic<bool> stopping{false};
    std::atomic<bool> cut{false};
    std::thread server;
};
} // namespace kovani::test
