// The answers of an Ollama server as its client reads them: a chat reply, the body of a failed
// one, the model list of /api/tags and a model's capabilities from /api/show.

#include "ai/ollamaclient.h"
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
    const LLMClient::ChatParse chat = OllamaClient::parseChatReply(body);
    fuzz::checkChat(chat);
    OllamaClient::parseErrorBody(body);
    const LLMClient::ModelsParse models = OllamaClient::parseModelList(body);
    fuzz::check(models.error.isEmpty() || models.models.isEmpty());
    fuzz::checkModels(models.models);
    OllamaClient::parseCapabilities(body);
    return 0;
}
