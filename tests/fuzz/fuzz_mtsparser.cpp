// The Innovate MTS packet parser: the input as a device stream, then the same input behind
// headers that announce lengths no packet can hold, zero and one word, so every mutation also
// lands inside over-long packets. A reported packet that does not fit its arrays aborts.

#include "sources/innovatemtsparser.h"

#include <cstdlib>
#include <memory>

namespace {

void feed(InnovateMTSParser *parser, const uint8_t *data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        if (!mtsParserFeed(parser, data[i]))
            continue;
        const InnovateMTSPacket &p = parser->packet;
        if (p.wordCount < 0 || p.wordCount > InnovateMTSPacket::MaxWords
            || p.replyLength > InnovateMTSPacket::MaxReplyBytes)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const uint8_t headers[][2] = {{0xB3, 0xFF}, {0xA3, 0xFF}, {0xB2, 0xC1}, {0xA3, 0x82},
        {0xB2, 0xC0}, {0xA3, 0x81}, {0xB2, 0x80}, {0xA2, 0x81}};
    auto parser = std::make_unique<InnovateMTSParser>();
    mtsParserInit(parser.get());
    feed(parser.get(), data, size);
    for (const auto &header : headers) {
        feed(parser.get(), header, 2);
        feed(parser.get(), data, size);
    }
    return 0;
}
