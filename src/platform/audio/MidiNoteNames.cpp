/*
 * Looks up what a hosted VST3 instance calls a MIDI note. A visitor picks the component out of the
 * instance, the component is queried for its edit controller, and one of the two is queried for
 * the unit information that supplies the name. A missing controller falls back to the component; a
 * failure at another step ends the lookup with nothing, so the caller can't tell an unnamed note
 * from a processor that can't be asked.
 */
#include "platform/audio/MidiNoteNames.h"

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstunits.h>

namespace kovani::platform
{
namespace
{
using namespace Steinberg;

// Releases a queried interface when it goes out of scope.
template <typename Interface> struct Queried
{
    Interface* pointer = nullptr;

    // queryInterface hands back a reference already counted for the caller, so the destructor owes
    // one release. A null source or a refused query leaves the pointer null.
    Queried(FUnknown* from, const TUID id)
    {
        void* found = nullptr;
        if (from != nullptr && from->queryInterface(id, &found) == kResultOk)
            pointer = static_cast<Interface*>(found);
    }
    ~Queried()
    {
        if (pointer != nullptr)
            pointer->release();
    }
    // A copy would release the same reference twice.
    Queried(const Queried&) = delete;
    Queried& operator=(const Queried&) = delete;
};

struct ComponentFinder final : juce::ExtensionsVisitor
{
    // Only the VST3 visit sets the pointer, so it stays null for other formats.
    void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }

    Vst::IComponent* component = nullptr;
};

std::optional<juce::String> pitchName(Vst::IUnitInfo& units, int note, int midiChannel)
{
    if (units.getProgramListCount() <= 0)
        return std::nullopt;
    Vst::ProgramListInfo list{};
    // Asks the first list and, below, its program 0, whatever program is selected.
    if (units.getProgramListInfo(0, list) != kResultOk)
        return std::nullopt;
    Vst::String128 name{};
    juce::ignoreUnused(midiChannel); // names hold for every channel here
    if (units.getProgramPitchName(list.id, 0, static_cast<int16>(note), name) != kResultOk)
        return std::nullopt;
    return juce::String(juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(name)));
}
} // namespace

std::optional<juce::String> midiNoteName(juce::AudioProcessor& processor, int note, int midiChannel)
{
    if (note < 0 || note > 127 || midiChannel < 1 || midiChannel > 16)
        return std::nullopt;
    auto* instance = dynamic_cast<juce::AudioPluginInstance*>(&processor);
    if (instance == nullptr)
        return std::nullopt;
    ComponentFinder finder;
    instance->getExtensions(finder);
    if (finder.component == nullptr)
        return std::nullopt;

    // A single-component plug-in answers for its controller; a split one may answer on the component.
    Queried<Vst::IEditController> controller(finder.component, Vst::IEditController_iid);
    Queried<Vst::IUnitInfo> units(controller.pointer != nullptr ? static_cast<FUnknown*>(controller.pointer)
                                                                : static_cast<FUnknown*>(finder.component),
                                  Vst::IUnitInfo_iid);
    if (units.pointer == nullptr)
        return std::nullopt;
    return pitchName(*units.pointer, note, midiChannel);
}
} // namespace kovani::platform
