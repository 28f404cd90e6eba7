/*
 * Holds the default mixer configuration as one JSON literal together with its length in bytes;
 * nothing here runs. The channels form a routing graph by name: single microphone channels send to
 * a group bus such as "kick" or "toms", and the group buses send on to the shared compression and
 * reverb buses. The root carries "inputs", "outputs" and "recorder", the three members that
 * cleanmix::validate demands, so an edit that drops one or changes its type would make the text
 * fail that check.
 */
#include <cstddef>

// The device mixer's clean configuration, shipped in every kit export. Kept byte for
// byte: LF line ends, four-space indentation, no line end after the closing brace.
namespace cleanmix::detail
{
// The extern gives the array external linkage, which a const at namespace scope lacks by default.
// Text between the delimiters is content, so a C++ note placed there would end up in the JSON and
// break it. Each "to" must match the "name" of an input, here one with "isBus" true, so renaming a
// bus means changing each send to it: "kick-out" feeds "kick" and "close-mic-reverb", and "kick"
// feeds "parallel-compression". The keys "in", "soloed" and "send" are not present in every entry;
// "kick-sub" has neither "in" nor "soloed".
extern const char clean_mix_json[] = R"json({
    "inputs": [
        {
            "name": "kick",
            "gain": 0,
            "isBus": true,
            "muted": false,
            "soloed": false,
            "send": [
                {
                    "gain": 0,
                    "to": "parallel-compression"
                }
            ]
        },
        {
            "name": "kick-in",
            "in": 1,
            "gain": 0,
            "isBus": false,
            "muted": false,
            "soloed": false,
            "send": [
                {
                    "gain": 0,
                    "to": "kick"
                }
            ]
        },
        {
            "name": "kick-out",
            "gain": 0,
            "isBus": false,
            "muted": false,
            "soloed": false,
            "send": [
                {
                    "gain": 0,
                    "to": "kick"
                },
                {
                    "gain": 0,
                    "to": "close-mic-reverb"
                }
            ]
        },
        {
            "name": "kick-sub",
            "gain": 0,
            "isBus": false,
            "muted": false,
            "send": [
                {
                    "gain": 0,
                    "to": "kick"
                }
            ]
        },
        {
            "name": "kick-snare-bottom",
            "gain": 0,
            "isBus": false,
            "muted": false,
            "soloed": false,
            "send": [
                {
                    "gain": 0,
                    "to": "kick"
                }
            ]
        },
        {
            "name": "snare",
            "in": 5,
            "gain": 0,
            "isBus": true,
            "muted": false,
            "soloed": false,
            "send": [
                {
                    "gain": 0,
                    "to": "parallel-compression"
                },
                {
                    "gain": 0,
                    "to": "close-mic-reverb"
                }
            ]
        },
        {
            "name": "snare-top-dyn",
            "gain": 0,
            "isBus": false,
            "muted": false,
            "soloed": false,
            "send": [
                {
                    "gain": 0,
                    "to": "snare"
                }
            ]
        },
        {
            "name": "snare-top-cond",
            "gain": 0,
            "isBus": false,
            "muted": false,
            "send": [
                {
                    "gain": 0,
                    "to": "snare"
                }
            ]
        },
        {
            "name": "snare-bottom",
            "in": 7,
            "gain": 0,
            "isBus": false,
            "muted": false,
            "soloed": false,
            "send": [
                {
                    "gain": 0,
                    "to": "snare"
                }
            ]
        },
        {
            "name": "snare-wires",
            "in": 8,
            "gain": 0,
            "isBus": false,
            "muted": false,
            "soloed": false,
            "send": [
                {
                    "gain": 0,
                    "to": "snare"
                }
            ]
        },
        {
            "name": "toms",
            "gain": 0,
            "isBus": true,
            "muted": false,
            "soloed": false,
            "send": [
                {
                    "gain": 0,
                    "to": "parallel-compression"
                },
                {
                    "gain": 0,
                    "to": "close-mic-reverb"
                }
            ]
        },
        {
            "name": "toms-racktom-1",
            "gain": 0,
            "isBus": false,
            "muted": false,
            "soloed": false,
            "send": [
                {
                    "gain": 0,
                    "to": "toms"
                }
            ]
        },
        {
            "name": "toms-racktom-2",
            "gain": 0,
            "isBus": false,
            "muted": false,
            "soloed": false,
            "send": [
                {
                    "gain": 0,
                    "to": "toms"
                }
            ]
        },
        {
            "name": "toms-racktom-3",
            "gain": 0,
            "isBus": false,
            "muted": false,
            "soloed": false,
            "send": [
                {
                    "gain": 0,
                    "to": "toms"
                }
            ]
        },
        {
            "name": "toms-floortom-1",
            "gain": 0,
            "isBus": false,
            "muted": false,
            "soloed": false,
            "send": [
                {
                    "gain": 0,
                    "to": "toms"
                }
            ]
        },
        {
            "name": "toms-floortom-2",
            "gain": 0,
            "isBus": false,
            "muted": false,
            "soloed": false,
            "send": [
                {
                    "gain": 0,
                    "to": "toms"
                }
            ]
        },
        {
            "name": "toms-snare-bottom",
            "in": 14,
            "gain": 0,
            "isBus": false,
            "muted": false,
            "send": [
                {
                    "gain": 0,
                    "to": "toms"
                }
            ]
        },
        {
            "name": "over-heads",
            "gain": 0,
            "isBus": true,
            "muted": false,
            "soloed": false,
            "send": [
                {
                    "gain": 0,
                    "to": "parallel-compression"
                }
            ],
            "limiter": {
                "bypass": true,
                "threshold": -6,
                "release": 50
            }
        },
        {
            "name": "over-heads-drums",
            "gain": 0,
            "isBus": false,
            "muted": false,
            "soloed": false,
            "send": [
                {
                    "gain": 0,
                    "to": "over-heads"
                }
            ]
        },
        {
            "name": "over-heads-cymbals",
            "gain": 0,
            "isBus": false,
            "muted": false,
            "soloed": false,
            "send": [
                {
                    "gain": 0,
                    "to": "over-heads"
                }
            ]
        },
        {
            "name": "cymbals",
            "gain": 0,
            "isBus": true,
            "muted": false,
            "soloed": false,
            "send": [
                {
                    "gain": 0,
                    "to": "close-mic-reverb"
                }
            ]
        },
        {
            "name": "cymbals-hihat",
            "gain": 0,
            "isBus": false,
            "muted": false,
            "send": [
                {
                    "gain": 0,
                    "to": "cymbals"
                }
            ]
        },
        {
            "name": "cymbals-ride",
            "gain": 0,
            "isBus": false,
            "muted": false,
            "send": [
                {
                    "gain": 0,
                    "to": "cymbals"
                }
            ]
        },
        {
            "name": "cymbals-crashes",
            "gain": 0,
            "isBus": false,
            "muted": false,
            "send": [
                {
                    "gain": 0,
                    "to": "cymbals"
                }
            ]
        },
        {
            "name": "room",
            "gain": 0,
            "isBus": true,
            "muted": false,
            "soloed": false,
            "send": [
                {
                    "gain": 0,
                    "to": "room-reverb"
                }
            ]
        },
        {
            "name": "room-stereo-front",
            "gain": 0,
            "isBus": false,
            "muted": false,
            "soloed": false,
            "send": [
                {
                    "gain": 0,
                    "to": "room"
                }
            ]
        },
        {
            "name": "room-mono-front",
            "gain": 0,
            "isBus": false,
            "muted": false,
            "soloed": false,
            "send": [
                {
                    "gain": 0,
                    "to": "room"
                }
            ]
        },
        {
            "name": "room-stereo-rear",
            "in": 22,
            "gain": 0,
            "isBus": false,
            "muted": false,
            "soloed": false,
            "send": [
                {
                    "gain": 0,
                    "to": "room"
                }
            ]
        },
        {
            "name": "room-cymbals",
            "in": 22,
            "gain": 0,
            "isBus": false,
            "muted": false,
            "soloed": false,
            "send": [
                {
                    "gain": 0,
                    "to": "room"
                }
            ]
        },
        {
            "name": "parallel-compression",
            "in": 26,
            "gain": 0,
            "isBus": true,
            "muted": true,
            "soloed": false
        },
        {
            "name": "room-reverb",
            "in": 27,
            "gain": 0,
            "isBus": true,
            "muted": true,
            "soloed": false
        },
        {
            "name": "close-mic-reverb",
            "in": 28,
            "gain": 0,
            "isBus": true,
            "muted": true,
            "soloed": false
        },
        {
            "name": "bluetooth",
            "gain": 0,
            "isBus": true,
            "muted": false,
            "soloed": false
        },
        {
            "name": "unused",
            "gain": 0,
            "isBus": false,
            "muted": true
        }
    ],
    "outputs": [
        {
            "gain": -2,
            "muted": false
        }
    ],
    "recorder": {
        "path": "./audio-recordings",
        "inputs": [
            1
        ],
        "output": true,
        "outputName": "stereoOut.wav",
        "bufferInSeconds": 600
    }
})json";
// The array ends with the terminating zero that the compiler adds to a string literal, and the
// subtraction leaves it out: for a literal "{}" sizeof is 3 and the length 2. Without it a written
// copy would gain a zero byte after the closing brace. The size has to be taken here, where the
// array's full type is known; sizeof on a pointer to the text would give the pointer's size. It
// follows edits to the text by itself.
extern const std::size_t clean_mix_json_size = sizeof(clean_mix_json) - 1;
} // namespace cleanmix::detail
