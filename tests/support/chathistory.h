#pragma once
// A chat history as the tests read it: each entry's role ("tool:<name>" for a tool's result), and
// the error code of a tool result that failed. Header-only; no widgets.

#include "ai/llmmessage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>

namespace chathistory {

inline QStringList roles(const QList<LLMMessage> &history)
{
    QStringList list;
    for (const LLMMessage &m : history)
        list << (m.role == QLatin1String("tool") ? QStringLiteral("tool:") + m.name : m.role);
    return list;
}

// Empty when the result is not a failure.
inline QString errorCode(const LLMMessage &toolEntry)
{
    return QJsonDocument::fromJson(toolEntry.content.toUtf8())
        .object()
        .value(QStringLiteral("error"))
        .toObject()
        .value(QStringLiteral("code"))
        .toString();
}

} // namespace chathistory
