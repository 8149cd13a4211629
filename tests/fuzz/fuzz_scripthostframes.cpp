// The frames a script host sends the program: any bytes, fed in pieces of any size. Besides
// crashes it checks the reader's promises: it holds no more than one frame and one piece, takes
// nothing after a fault, and a message it gives (a JSON object, a call, an answer) encodes to a
// frame it reads back the same.

#include "fuzzsupport.h"
#include "scripting/scripthostframes.h"

#include <QJsonDocument>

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
        while (const std::optional<ScriptHostFrames::Message> message = frames.take()) {
            using Kind = ScriptHostFrames::Message::Kind;
            ScriptHostFrames again;
            switch (message->kind) {
            case Kind::Object:
                again.feed(ScriptHostFrames::encode(message->object));
                break;
            case Kind::Call:
                again.feed(ScriptHostFrames::encodeCall(message->id, message->target,
                    message->method, QJsonDocument(message->arguments).toJson()));
                break;
            case Kind::Answer:
                again.feed(ScriptHostFrames::encodeAnswer(message->id, QJsonObject()));
                break;
            }
            const std::optional<ScriptHostFrames::Message> read = again.take();
            fuzz::check(read && read->kind == message->kind && again.pending() == 0);
            fuzz::check(read->object == message->object && read->id == message->id
                && read->target == message->target && read->method == message->method
                && read->arguments == message->arguments);
        }
        if (!frames.fault().isEmpty()) {
            frames.feed(bytes);
            fuzz::check(!frames.take() && frames.pending() == 0);
            break;
        }
    }
    return 0;
}
