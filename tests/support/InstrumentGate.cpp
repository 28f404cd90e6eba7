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
    return "gate=" + (folder / "closed").string();
}

void InstrumentGate::close()
{
    writeFile(folder / "closed", "");
}

void InstrumentGate::closeForNote(int note)
{
    writeFile(folder / "closed", "note=" + std::to_string(note));
}

void InstrumentGate::closeForVelocity(int velocity)
{
    writeFile(folder / "closed", "velocity=" + std::to_string(velocity));
}

void InstrumentGate::open()
{
    std::filesystem::remove(folder / "closed");
}

GatedInstrument::GatedInstrument(const std::string& otherSwitches)
{
    const auto switches = otherSwitches.empty() ? gate.switchText() : otherSwitches + "," + gate.switchText();
    ::setenv("KOVANI_TEST_INSTRUMENT", switches.c_str(), 1);
}

GatedInstrument::~GatedInstrument()
{
    ::unsetenv("KOVANI_TEST_INSTRUMENT");
}
} // namespace kovani::test
