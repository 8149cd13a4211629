#pragma once
// One Innovate MTS packet as the stream handler reports it: the entries of a data packet or the
// code and bytes of a reply. A fixed-size value, copied whole into every signal that carries it;
// any thread.

#include "sources/mtsword.h"

#include <QMetaType>

#include <cstdint>

struct InnovateMTSPacket
{
    static constexpr int MaxWords = 64;
    static constexpr int MaxReplyBytes = 256;

    int64_t prevPacketTimeMs = 0; // when the previous packet was reported, ms since the epoch
    int64_t elapsedMs = 0; // ms from the previous packet to this one
    uint16_t afrMultiplier = 0xFFFF; // of the packet's first lambda entry; 0xFFFF: none
    float legacyValue = -1.0f; // of the last legacy block; -1: none
    int32_t wordCount = 0;
    MtsWord words[MaxWords];
    uint16_t replyLength = 0;
    uint8_t replyCode = 0; // 0 for a data packet
    uint8_t reply[MaxReplyBytes] = {};

    // Registers the type for queued connections; safe to call more than once.
    static void registerMetaType();
};

Q_DECLARE_METATYPE(InnovateMTSPacket)
