// The frames a script host sends the program: any bytes, fed in pieces of any size. Besides
// crashes it checks the reader's promises: it holds no more than one frame and one piece, gives
// only JSON objects, takes nothing after a fault, and a message it gives encodes to a frame it
// reads back the same.

#include "fuzzsupport.h"
#include "scripting/scripthostframes.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz::bytes(data, size);
    // The first byte chooses the size of the pieces the rest arrives in.
    const qsizetype piece = bytes.isEmpty() ? 1 : 1 + (uchar(bytes.at(0)) % 64);
    ScriptHostFrames frames;
    for (qsizetype at = 1; at < bytes.size(); at += piece) {
        frames.feed(bytes.mid(at, piece));
        fuzz::check(frames.pending() <= 4 + ScriptHostFrames::MaxFrameBytes + 2 * piece);
        while (const std::optional<QJsonObject> message = frames.next()) {
            ScriptHostFrames again;
            again.feed(ScriptHostFrames::encode(*message));
            const std::optional<QJsonObject> read = again.next();
            fuzz::check(read && *read == *message && again.pending() == 0);
        }
        if (!frames.fault().isEmpty()) {
            frames.feed(bytes);
            fuzz::check(!frames.next() && frames.pending() == 0);
            break;
        }
    }
    return 0;
}
