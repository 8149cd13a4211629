// A chat reply streamed in pieces, in each provider's shape, as the clients read it: read whole and
// read in two pieces split at a place the input chooses, which must come to the same reply.

#include "ai/chatstreamparser.h"
#include "fuzzsupport.h"
#include "llmreplychecks.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = fuzz::bytes(data, size);
    const qsizetype split
        = body.isEmpty() ? 0 : static_cast<unsigned char>(body.at(0)) % body.size();
    for (const ChatStreamParser::Format format : {ChatStreamParser::Format::Lines,
             ChatStreamParser::Format::ClaudeEvents, ChatStreamParser::Format::OpenAIEvents}) {
        const std::optional<LLMClient::ChatParse> whole = ChatStreamParser::parse(format, body);
        ChatStreamParser pieces(format);
        QString text = pieces.feed(body.left(split));
        text += pieces.feed(body.mid(split));
        const std::optional<LLMClient::ChatParse> parsed = pieces.finish(body);
        fuzz::check(whole.has_value() == parsed.has_value());
        if (!parsed)
            continue;
        fuzz::checkChat(*parsed);
        fuzz::check(parsed->error == whole->error);
        fuzz::check(parsed->reply.content == whole->reply.content);
        fuzz::check(parsed->reply.toolCalls == whole->reply.toolCalls);
        // The text handed on as it came is the reply's text (what came only at the end aside).
        if (parsed->error.isEmpty())
            fuzz::check(parsed->reply.content.startsWith(text));
    }
    return 0;
}
