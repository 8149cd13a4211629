// The answers of an OpenAI-compatible service as its client reads them: a chat completion, the
// body of a failed one, and the model list.

#include "ai/openaicompatibleclient.h"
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
    const LLMClient::ChatParse chat
        = OpenAICompatibleClient::parseChatReply(body, QStringLiteral("Fuzz"));
    fuzz::checkChat(chat);
    fuzz::check(chat.error.isEmpty() || chat.error.startsWith(QStringLiteral("Fuzz \u2014 ")));
    OpenAICompatibleClient::parseErrorBody(body);
    fuzz::checkModels(OpenAICompatibleClient::parseModelList(body));
    return 0;
}
