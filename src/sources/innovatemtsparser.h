#pragma once
// The byte-wise state machine that finds Innovate MTS packets (data packets, query replies and the
// older 16-byte legacy packet) in a device's byte stream. A plain record with free functions: it
// never allocates and does constant work per byte. Owned and fed by one stream handler on that
// handler's thread; no lock.
//
//   InnovateMTSParser parser;
//   mtsParserInit(&parser);
//   for (uint8_t b : bytes)
//       if (mtsParserFeed(&parser, b))
//           report(parser.packet); // copy it out before the next byte

#include "sources/innovatemtspacket.h"

#include <cstdint>

struct InnovateMTSParser
{
    // The packet in progress (its two times stay 0; the stream handler sets them on the copy).
    InnovateMTSPacket packet;
    int32_t state = 0;
    uint16_t bytesLeft = 0; // payload bytes still expected
    uint8_t savedByte = 0; // first byte of the current header or word
    uint8_t legacyPacket = 0; // 1 while the packet began as a legacy packet
    uint8_t legacyWordsLeft = 0; // marks the entries of a legacy block
    uint16_t huntRegister = 0; // the last two bytes examined while hunting, newest low
    uint8_t legacyDiscardCount = 0; // legacy packets swallowed since the last resynchronisation
    uint8_t mtsDiscardCount = 0; // MTS packets swallowed since the last resynchronisation
    uint8_t skipLimit = 0;
};

// Clears every field; state 0, skip limit 2.
void mtsParserInit(InnovateMTSParser *parser);
// Consumes one byte; true when a packet has just been completed and is to be reported.
bool mtsParserFeed(InnovateMTSParser *parser, uint8_t b);
// Clears the packet in progress: every entry not filled, no lambda, no legacy value, no entries.
void mtsParserResetPacket(InnovateMTSParser *parser);
