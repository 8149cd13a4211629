#include "sources/innovatemtsparser.h"

// The header announces its length in 16-bit words. A data packet gives at most one entry per word
// and a reply keeps all but its first word as data, so these are the longest packets whose
// contents fit the packet's arrays; a header announcing more is refused like any other
// contradicting byte, so nothing is written past the arrays.
static constexpr int MaxDataWords = InnovateMTSPacket::MaxWords;
static constexpr int MaxReplyWords = InnovateMTSPacket::MaxReplyBytes / 2 + 1;

void mtsParserInit(InnovateMTSParser *parser)
{
    *parser = InnovateMTSParser();
    for (MtsWord &w : parser->packet.words)
        w = MtsWord();
    parser->packet.afrMultiplier = 0;
    parser->packet.legacyValue = 0.0f;
    parser->state = 0;
    parser->skipLimit = 2;
}

void mtsParserResetPacket(InnovateMTSParser *parser)
{
    InnovateMTSPacket &p = parser->packet;
    for (MtsWord &w : p.words)
        w.function = MtsWord::NotFilled;
    p.legacyValue = -1.0f;
    p.afrMultiplier = 0xFFFF;
    p.wordCount = 0;
}

namespace {

void resync(InnovateMTSParser *parser)
{
    parser->state = 0;
    parser->legacyDiscardCount = 0;
    parser->mtsDiscardCount = 0;
}

// The next free entry, or null when the packet already holds all it can (a legacy block inside a
// long data packet can add more entries than the packet has words).
MtsWord *nextEntry(InnovateMTSParser *parser)
{
    InnovateMTSPacket &p = parser->packet;
    if (p.wordCount < 0 || p.wordCount >= InnovateMTSPacket::MaxWords)
        return nullptr;
    return &p.words[p.wordCount];
}

// A data packet whose last byte has arrived in the word state: reported unless it is the legacy
// packet swallowed after a resynchronisation.
bool completeDataPacket(InnovateMTSParser *parser)
{
    parser->huntRegister = 0;
    parser->state = 0;
    if (parser->packet.replyCode == 0 && parser->legacyPacket == 1
        && parser->legacyDiscardCount < 1) {
        parser->legacyDiscardCount = 1;
        return false;
    }
    return true;
}

} // namespace

bool mtsParserFeed(InnovateMTSParser *parser, uint8_t b)
{
    InnovateMTSPacket &p = parser->packet;
    const bool high = (b & 0x80) != 0;

    // Every payload state takes one byte off the count. A block that the packet's end cuts short
    // would otherwise run the count below zero and read on into the next packet; it is malformed.
    auto takeByte = [parser]() -> bool {
        if (parser->bytesLeft == 0)
            return false;
        --parser->bytesLeft;
        return true;
    };

    switch (parser->state) {
    case 0:
        p.replyCode = 0;
        parser->huntRegister = uint16_t((parser->huntRegister << 8) | b);
        if ((b & 0xA2) == 0xA2) {
            mtsParserResetPacket(parser);
            parser->savedByte = b;
            parser->bytesLeft = uint16_t((b & 1) * 128);
            parser->legacyPacket = 0;
            parser->legacyWordsLeft = 0;
            parser->state = 1;
        } else if ((b & 0xA2) == 0x80 && (parser->huntRegister & 0x8000) == 0) {
            mtsParserResetPacket(parser);
            parser->bytesLeft = 15;
            parser->savedByte = b;
            parser->legacyPacket = 1;
            parser->legacyWordsLeft = 6;
            parser->state = 4;
        }
        return false;

    case 1: {
        if (!high) {
            resync(parser);
            return false;
        }
        p.replyCode = 0;
        const int words = (b & 0x7F) + parser->bytesLeft;
        const bool data = (parser->savedByte & 0x10) != 0;
        if (words > (data ? MaxDataWords : MaxReplyWords)) {
            resync(parser);
            return false;
        }
        parser->bytesLeft = uint16_t(words * 2);
        if (words == 0) {
            // Nothing follows the header: no entries and no reply code to report.
            parser->state = 0;
            return false;
        }
        parser->state = data ? 3 : 9;
        return false;
    }

    case 2:
        if (!takeByte() || p.replyLength >= InnovateMTSPacket::MaxReplyBytes) {
            resync(parser);
            return false;
        }
        p.reply[p.replyLength] = b;
        ++p.replyLength;
        if (parser->bytesLeft == 0) {
            parser->state = 0;
            return true;
        }
        return false;

    case 3:
        if (!takeByte()) {
            resync(parser);
            return false;
        }
        if (parser->bytesLeft & 1) {
            parser->savedByte = b;
            if ((b & 0xA2) == 0x80 || (b & 0xE2) == 0x42) {
                parser->state = 4;
            } else if (high) {
                resync(parser);
                return false;
            }
        } else {
            MtsWord *entry = high ? nullptr : nextEntry(parser);
            if (!entry) {
                resync(parser);
                return false;
            }
            entry->value = uint16_t((parser->savedByte & 0x3F) * 128 + (b & 0x7F));
            entry->legacyBlock = parser->legacyWordsLeft != 0 ? 1 : 0;
            entry->function = MtsWord::Auxiliary;
            entry->afrMultiplier = MtsWord::NoMultiplier;
            if (parser->legacyWordsLeft != 0)
                --parser->legacyWordsLeft;
            ++p.wordCount;
        }
        return parser->bytesLeft == 0 && completeDataPacket(parser);

    case 4: {
        MtsWord *entry = nextEntry(parser);
        if (!takeByte() || high || !entry || parser->bytesLeft == 0) {
            resync(parser);
            return false;
        }
        entry->function = uint8_t((parser->savedByte >> 2) & 7);
        entry->afrMultiplier = uint16_t((b & 0x7F) + 128 * (parser->savedByte & 1));
        if (p.afrMultiplier == 0xFFFF)
            p.afrMultiplier = entry->afrMultiplier;
        parser->legacyWordsLeft = (parser->savedByte & 0xA2) == 0x80 ? 6 : 0;
        parser->state = 5;
        return false;
    }

    case 5: // first byte of lambda word 2
    case 7: // first byte of legacy word 3
        if (!takeByte() || high || parser->bytesLeft == 0) {
            resync(parser);
            return false;
        }
        parser->savedByte = b;
        ++parser->state;
        return false;

    case 6: {
        MtsWord *entry = nextEntry(parser);
        if (!takeByte() || high || !entry) {
            resync(parser);
            return false;
        }
        entry->value = uint16_t((parser->savedByte & 0x3F) * 128 + (b & 0x7F));
        if (parser->legacyPacket == 0 && parser->legacyWordsLeft == 0) {
            entry->legacyBlock = 0;
            ++p.wordCount;
            if (parser->bytesLeft != 0) {
                parser->state = 3;
                return false;
            }
            parser->state = 0;
            if (parser->mtsDiscardCount < parser->skipLimit - 1) {
                ++parser->mtsDiscardCount;
                return false;
            }
            return true;
        }
        if (parser->bytesLeft == 0) { // the legacy block's third word is missing
            resync(parser);
            return false;
        }
        entry->legacyBlock = 1;
        if (parser->legacyWordsLeft != 0)
            --parser->legacyWordsLeft;
        ++p.wordCount;
        parser->state = 7;
        return false;
    }

    case 8: {
        if (!takeByte() || high) {
            resync(parser);
            return false;
        }
        const float v = float((parser->savedByte & 7) * 128 + (b & 0x7F));
        const float m = float((parser->savedByte >> 3) & 7);
        p.legacyValue = v * m * 5.0f / 1023.0f;
        parser->state = 3;
        // A legacy block that ends its packet completes it here, as the word state would.
        return parser->bytesLeft == 0 && completeDataPacket(parser);
    }

    case 9:
        if (!takeByte()) {
            resync(parser);
            return false;
        }
        p.replyCode = uint8_t((b & 1) * 128);
        parser->state = 10;
        return false;

    case 10:
        if (!takeByte()) {
            resync(parser);
            return false;
        }
        p.replyCode = uint8_t(p.replyCode | (b & 0x7F));
        p.replyLength = 0;
        if (parser->bytesLeft == 0) { // a reply of one word: its code and no data
            parser->state = 0;
            return true;
        }
        parser->state = 2;
        return false;

    default:
        return false;
    }
}
