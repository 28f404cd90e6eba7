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

void InstrumentGate::open()
{
    std::filesystem::remove(path());
}

GatedInstrument::GatedInstrument(const std::string& otherSwitches)
    : switches("KOVANI_TEST_INSTRUMENT",
               otherSwitches.empty() ? gate.switchText() : otherSwitches + "," + gate.switchText())
{
}
} // namespace kovani::test
