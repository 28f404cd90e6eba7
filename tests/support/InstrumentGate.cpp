/*
 * Controls a gate through one file in a temporary folder: its presence means closed, its content
 * says for which notes, and removing it opens the gate. The instrument learns the path from the
 * switch text and answers with marker files in the same folder, so the two sides share nothing but
 * that folder.
 */
#include "support/InstrumentGate.h"

#include <cstdlib>
#include <string>

namespace kovani::test
{
InstrumentGate::InstrumentGate()
{
    close();
}

std::string InstrumentGate::switchText() const
{
    return "gate=" + path().string();
}

std::filesystem::path InstrumentGate::path() const
{
    return folder / "closed";
}

void InstrumentGate::close()
{
    writeFile(path(), "");
}

void InstrumentGate::closeForNote(int note)
{
    writeFile(path(), "note=" + std::to_string(note));
}

void InstrumentGate::closeForVelocity(int velocity)
{
    writeFile(path(), "velocity=" + std::to_string(velocity));
}

bool heldAtTheGate(const std::filesystem::path& gateFile)
{
    // The instrument marks each held note with a file of its own beside the gate.
    for (const auto& entry : std::filesystem::directory_iterator(gateFile.parent_path()))
        if (entry.path().filename().string().rfind("held-", 0) == 0)
            return true;
    return false;
}

bool InstrumentGate::holdsANote() const
{
    return heldAtTheGate(path());
}

void InstrumentGate::open()
{
    // Opening a gate that is already open does no harm: remove only returns false for a missing
    // file.
    std::filesystem::remove(path());
}

// The gate is declared before switches, so its file and path exist when the text is built; "a=1"
// becomes "a=1,gate=<path>".
GatedInstrument::GatedInstrument(const std::string& otherSwitches)
    : switches("KOVANI_TEST_INSTRUMENT",
               otherSwitches.empty() ? gate.switchText() : otherSwitches + "," + gate.switchText())
{
}
} // namespace kovani::test
