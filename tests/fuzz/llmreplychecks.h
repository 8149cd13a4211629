#pragma once
// What every reply parser of the language-model clients promises, checked on each fuzz input:
// a reply or an error, never both; tool calls always in the common form; model names sorted
// without regard to case and never empty.

#include "ai/llmclient.h"
#include "fuzzsupport.h"

namespace fuzz {

inline void checkChat(const LLMClient::ChatParse &parsed)
{
    if (!parsed.error.isEmpty()) {
        check(parsed.reply.content.isEmpty() && parsed.reply.toolCalls.isEmpty());
        return;
    }
    for (const QJsonValue &value : parsed.reply.toolCalls) {
        check(value.isObject());
        const QJsonObject call = value.toObject();
        check(call.size() == 3);
        check(call.value(QLatin1String("id")).isString());
        check(call.value(QLatin1String("name")).isString());
        check(call.value(QLatin1String("arguments")).isObject());
    }
}

inline void checkModels(const QStringList &models)
{
    for (qsizetype i = 0; i < models.size(); ++i) {
        check(!models.at(i).isEmpty());
        if (i > 0)
            check(models.at(i - 1).compare(models.at(i), Qt::CaseInsensitive) <= 0);
    }
}

} // namespace fuzz
