// The answers of Anthropic's messages service as the Claude client reads them: a reply and the
// body of a failed one.

#include "ai/claudeclient.h"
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
    fuzz::checkChat(ClaudeClient::parseChatReply(body));
    const QString error = ClaudeClient::parseErrorBody(body);
    fuzz::check(error.isEmpty() || error.startsWith(QLatin1String("Claude ")));
    return 0;
}
