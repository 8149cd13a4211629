// What the phone-stream relay sends back, as the streaming client reads it: the input cut into
// pieces at its form feeds, as separate reads; the first piece authenticates and gives the client
// id, the rest are cut into lines. Never a crash, no line holds a line feed, and what waits for
// its line feed never passes the bound.

#include "fuzzsupport.h"
#include "remote/relayreplybuffer.h"

namespace {

constexpr qsizetype MaxLine = 64;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    RelayReplyBuffer buffer(MaxLine);
    bool authenticated = false;
    quint64 seen = 0;
    quint64 kept = 0;
    for (const QByteArray &read : input.split('\f')) {
        buffer.append(read);
        seen += quint64(read.size());
        if (!authenticated) {
            if (buffer.size() == 0)
                continue;
            const qsizetype before = buffer.size();
            buffer.takeClientId();
            kept += quint64(before);
            fuzz::check(buffer.size() == 0);
            authenticated = true;
            continue;
        }
        for (const QByteArray &line : buffer.takeLines()) {
            fuzz::check(!line.contains('\n'));
            kept += quint64(line.size()) + 1;
        }
        fuzz::check(buffer.size() <= MaxLine);
    }
    // Every byte is given out, dropped for the bound, or still waiting for its line feed.
    fuzz::check(kept + buffer.droppedBytes() + quint64(buffer.size()) == seen);
    return 0;
}
