#pragma once
// One entry of an Innovate MTS data packet: a lambda reading or an auxiliary input value, as the
// packet parser fills it. A plain value; any thread.

#include <cstdint>

struct MtsWord
{
    // Function code of an entry the parser has not filled since the packet's header.
    static constexpr uint8_t NotFilled = 10;
    // Function code of an auxiliary input.
    static constexpr uint8_t Auxiliary = 9;

    uint8_t legacyBlock
        = 0; // 1 for the entries of a 3-word lambda block and the auxiliaries after it
    uint8_t function = 0; // lambda function 0..7, Auxiliary, or NotFilled
    uint16_t value = 0; // the 13-bit value
    // The stoichiometric air/fuel ratio times ten that a lambda entry's own sub-packet carries:
    // every device of a chain sends its fuel's. NoMultiplier for an auxiliary entry.
    uint16_t afrMultiplier = NoMultiplier;

    static constexpr uint16_t NoMultiplier = 0xFFFF;
};
