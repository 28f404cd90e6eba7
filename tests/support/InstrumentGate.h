#pragma once

#include <filesystem>
#include <string>

#include "support/ScopedEnvironment.h"
#include "support/TempFolder.h"

namespace kovani::test
{
// The gate the test instrument waits on ("gate=<file>"): while it is closed,
// every block that plays a note (or the one note it was closed for) is held, so
// the test sees the job running for as long as it needs to. Closed when made; it
// opens when the test says so, at the latest when it goes out of scope.
class InstrumentGate
{
public:
    InstrumentGate();

    InstrumentGate(const InstrumentGate&) = delete;
    InstrumentGate& operator=(const InstrumentGate&) = delete;

    // The instrument's switch for this gate.
    std::string switchText() const;
    // The file whose presence closes the gate: another process opens it by removing it.
    std::filesystem::path path() const;
    void open();
    // Closed for every note-on, or only for those of this note or this velocity.
    void close();
    void closeForNote(int note);
    void closeForVelocity(int velocity);
    // True while the instrument holds a note at this gate, and after a process ended while it held one.
    bool holdsANote() const;

private:
    TempFolder folder;
};

// Whether the instrument holds a note at the gate of this file (as InstrumentGate::holdsANote).
bool heldAtTheGate(const std::filesystem::path& gateFile);

// The test instrument's switches, a closed gate's among them, for every instance
// created while this is in scope.
class GatedInstrument
{
public:
    explicit GatedInstrument(const std::string& otherSwitches = {});

    GatedInstrument(const GatedInstrument&) = delete;
    GatedInstrument& operator=(const GatedInstrument&) = delete;

    InstrumentGate gate;

private:
    ScopedEnvironment switches;
};
} // namespace kovani::test
