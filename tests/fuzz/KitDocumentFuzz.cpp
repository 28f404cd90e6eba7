// Kit files: the schema gate and the mapping-group questions the editor asks, and
// the same text as the marker of a draft folder.
#include <filesystem>
#include <stdexcept>

#include "FuzzSupport.h"
#include "kitdocument/DraftFolder.h"
#include "kitdocument/KitDocument.h"

namespace
{
// Needs a kit that validate has accepted: members are looked up by name and taken as arrays with
// no check here. The answers are dropped, since only getting through the calls matters.
void askMappingQuestions(const rapidjson::Value& kit)
{
    for (const auto& instrument : kit["instruments"].GetArray())
    {
        const auto& articulations = instrument["articulations"];
        for (rapidjson::SizeType index = 0; index < articulations.Size(); ++index)
        {
            const auto members = kitdocument::mappingGroupMembers(instrument, static_cast<std::int32_t>(index));
            std::vector<kitdocument::ControllerRange> ranges;
            kitdocument::readGroupControllerRanges(articulations, members, ranges);
            kitdocument::mappingGroupKey(articulations[index]);
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto text = kovani::fuzz::asText(data, size);
    try
    {
        const auto kit = kitdocument::parseJsonText(text, "fuzz.k-studio-kit");
        // A kit that parses but fails the schema gate is not asked anything.
        if (kitdocument::validate(kit))
            askMappingQuestions(kit);
    }
    catch (const std::runtime_error&)
    {
    }
    catch (const std::invalid_argument&)
    {
    }

    const auto draft = kovani::fuzz::scratchFolder() / "drafts" / "0f8fad5b-d9cb-469f-a165-70867728950e";
    std::filesystem::create_directories(draft);
    // The kit beside the marker is a fixed empty object, so only the marker changes with the
    // input.
    kovani::fuzz::writeBytes(draft / kitdocument::draftKitFileName, "{}");
    kovani::fuzz::writeBytes(draft / kitdocument::draftMarkerFileName, text);
    // A try of its own, so text refused as a kit is still read as a marker. Only runtime_error
    // counts as a refusal here; another exception would end the run.
    try
    {
        // Takes the path of the draft's kit file, not that of the marker.
        kitdocument::readDraftMarker(draft / kitdocument::draftKitFileName);
    }
    catch (const std::runtime_error&)
    {
    }
    return 0;
}
