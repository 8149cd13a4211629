#include "remote/mcprequesthandler.h"

#include "remote/mcptoolregistry.h"
#include "scripting/scriptcommandtable.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <exception>
#include <stdexcept>
#include <utility>

namespace {

const QString kInstructions = QStringLiteral("Morva is a BMW EDIABAS diagnostics application. "
                                             "Tools let you list and execute ECU jobs, read fault "
                                             "codes, query historical samples, and inspect the "
                                             "loaded EDIABAS implementation. Tools with safety "
                                             "annotations 'vehicle' or 'dangerous' communicate "
                                             "with or modify the vehicle \u2014 confirm with the "
                                             "user before invoking.");

QJsonObject textContent(const QString &text)
{
    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}};
}

QJsonObject exceptionEnvelope(const QString &message)
{
    return QJsonObject{
        {QStringLiteral("ok"), false},
        {QStringLiteral("error"),
            QJsonObject{{QStringLiteral("code"), QStringLiteral("exception")},
                {QStringLiteral("message"), message}}},
    };
}

// The tool's answer, or the "exception" envelope when its handler throws; nothing thrown by a
// handler goes further.
QJsonObject callHandler(const McpTool &tool, const QJsonObject &arguments)
{
    try {
        return tool.handler(arguments);
    } catch (const std::exception &error) {
        return exceptionEnvelope(QString::fromUtf8(error.what()));
    } catch (...) {
        return exceptionEnvelope(QStringLiteral("unknown exception"));
    }
}

// The tools/call result of a tool's answer: its text, whether it is an error, and the answer itself.
// Throws std::length_error for an answer over maxBytes.
QJsonObject toolCallResult(const QJsonObject &result, qsizetype maxBytes)
{
    const QJsonValue ok = result.value(QStringLiteral("ok"));
    const bool isError = !(ok.isBool() ? ok.toBool() : true);
    const QByteArray text = QJsonDocument(result).toJson(QJsonDocument::Compact);
    if (text.size() > maxBytes) {
        throw std::length_error(QStringLiteral(
            "the tool's answer (%1 bytes) is larger than the %2 bytes a reply carries")
                                    .arg(text.size())
                                    .arg(maxBytes)
                                    .toStdString());
    }
    return QJsonObject{
        {QStringLiteral("content"), QJsonArray{textContent(QString::fromUtf8(text))}},
        {QStringLiteral("isError"), isError},
        {QStringLiteral("structuredContent"), result},
    };
}

} // namespace

QJsonObject rpcResult(const QJsonValue &id, const QJsonObject &result)
{
    return QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), id}, {QStringLiteral("result"), result}};
}

QJsonObject rpcError(const QJsonValue &id, qint32 code, const QString &message)
{
    return QJsonObject{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), id},
        {QStringLiteral("error"),
            QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}},
    };
}

QJsonObject rpcInvalidRequest(const QJsonValue &id)
{
    return rpcError(id, McpRpcError::InvalidRequest, QStringLiteral("Invalid Request"));
}

McpRequestHandler::McpRequestHandler(const McpToolRegistry *registry, qsizetype maxToolResultBytes)
    : m_registry(registry)
    , m_maxToolResultBytes(maxToolResultBytes)
{
}

bool McpRequestHandler::answeredByEnvelope(const QJsonObject &request, QJsonObject *reply) const
{
    const bool hasId = request.contains(QStringLiteral("id"));
    const QJsonValue id = request.value(QStringLiteral("id"));
    const bool idValid = !hasId || id.isString() || id.isDouble() || id.isNull();
    if (request.value(QStringLiteral("jsonrpc")) != QJsonValue(QStringLiteral("2.0")) || !idValid) {
        *reply = rpcInvalidRequest(hasId && idValid ? id : QJsonValue(QJsonValue::Null));
        return true;
    }
    // A request without an id is a notification, answered by nothing, whatever it asks for.
    if (!hasId) {
        *reply = QJsonObject();
        return true;
    }
    return false;
}

QJsonObject McpRequestHandler::handle(const QJsonObject &request) const
{
    QJsonObject early;
    if (answeredByEnvelope(request, &early))
        return early;
    const QJsonValue methodValue = request.value(QStringLiteral("method"));
    const QString method = methodValue.isString() ? methodValue.toString() : QString();
    const QJsonValue paramsValue = request.value(QStringLiteral("params"));
    const QJsonObject params = paramsValue.isObject() ? paramsValue.toObject() : QJsonObject();
    const QJsonValue id = request.value(QStringLiteral("id"));

    // A failure below the tools (memory running out while a large answer is built) must not
    // take the server down with it: the client gets an error for this request only.
    try {
        return dispatch(method, id, params);
    } catch (const std::exception &error) {
        return rpcError(id, McpRpcError::InternalError,
            QStringLiteral("Internal error: %1").arg(QString::fromUtf8(error.what())));
    } catch (...) {
        return rpcError(id, McpRpcError::InternalError, QStringLiteral("Internal error"));
    }
}

void McpRequestHandler::handleLater(const QJsonObject &request, Reply reply) const
{
    QJsonObject early;
    const McpTool *tool = nullptr;
    if (!answeredByEnvelope(request, &early)
        && request.value(QStringLiteral("method")) == QJsonValue(QStringLiteral("tools/call"))
        && m_registry) {
        const QJsonObject params = request.value(QStringLiteral("params")).toObject();
        tool = m_registry->find(params.value(QStringLiteral("name")).toString());
    }
    if (!tool || !tool->laterHandler) {
        reply(handle(request));
        return;
    }

    const QJsonValue id = request.value(QStringLiteral("id"));
    const QJsonValue argumentsValue
        = request.value(QStringLiteral("params")).toObject().value(QStringLiteral("arguments"));
    const QJsonObject arguments
        = argumentsValue.isObject() ? argumentsValue.toObject() : QJsonObject();
    const qsizetype maxBytes = m_maxToolResultBytes;
    // The tool's answer is wrapped as handleToolsCall wraps it; a handler that throws before it
    // answered is answered for, and only the first answer counts.
    auto answered = std::make_shared<bool>(false);
    const McpTool::Reply wrap = [id, maxBytes, reply, answered](const QJsonObject &result) {
        if (std::exchange(*answered, true))
            return;
        try {
            reply(rpcResult(id, toolCallResult(result, maxBytes)));
        } catch (const std::exception &error) {
            reply(rpcError(id, McpRpcError::InternalError,
                QStringLiteral("Internal error: %1").arg(QString::fromUtf8(error.what()))));
        } catch (...) {
            reply(rpcError(id, McpRpcError::InternalError, QStringLiteral("Internal error")));
        }
    };
    try {
        tool->laterHandler(arguments, wrap);
    } catch (const std::exception &error) {
        wrap(exceptionEnvelope(QString::fromUtf8(error.what())));
    } catch (...) {
        wrap(exceptionEnvelope(QStringLiteral("unknown exception")));
    }
}

QJsonObject McpRequestHandler::dispatch(
    const QString &method, const QJsonValue &id, const QJsonObject &params) const
{
    if (method == QLatin1String("initialize"))
        return rpcResult(id, handleInitialize());
    if (method == QLatin1String("ping"))
        return rpcResult(id, QJsonObject());
    if (method == QLatin1String("tools/list")) {
        QJsonArray tools;
        if (m_registry) {
            for (const McpTool &tool : m_registry->list())
                tools.append(tool.toJson());
        }
        return rpcResult(id, QJsonObject{{QStringLiteral("tools"), tools}});
    }
    if (method == QLatin1String("tools/call"))
        return rpcResult(id, handleToolsCall(params));
    if (method == QLatin1String("resources/list"))
        return rpcResult(id, QJsonObject{{QStringLiteral("resources"), QJsonArray()}});
    if (method == QLatin1String("prompts/list"))
        return rpcResult(id, QJsonObject{{QStringLiteral("prompts"), QJsonArray()}});
    return rpcError(
        id, McpRpcError::MethodNotFound, QStringLiteral("Method not found: %1").arg(method));
}

QJsonObject McpRequestHandler::handleInitialize() const
{
    const QString version = QCoreApplication::applicationVersion();
    return QJsonObject{
        {QStringLiteral("protocolVersion"), QString::fromLatin1(ProtocolVersion)},
        {QStringLiteral("capabilities"),
            QJsonObject{
                {QStringLiteral("tools"), QJsonObject{{QStringLiteral("listChanged"), false}}}}},
        {QStringLiteral("serverInfo"),
            QJsonObject{{QStringLiteral("name"), QStringLiteral("morva")},
                {QStringLiteral("version"), version.isEmpty() ? QStringLiteral("dev") : version}}},
        {QStringLiteral("instructions"), kInstructions},
    };
}

QJsonObject McpRequestHandler::handleToolsCall(const QJsonObject &params) const
{
    const QString name = params.value(QStringLiteral("name")).toString();
    const QJsonValue argumentsValue = params.value(QStringLiteral("arguments"));
    const QJsonObject arguments
        = argumentsValue.isObject() ? argumentsValue.toObject() : QJsonObject();

    const McpTool *tool = m_registry ? m_registry->find(name) : nullptr;
    if (!tool) {
        // Recorded as any call is; what it passed is kept by name only, since no row declares it.
        ScriptCommandTable::recordCall(
            CommandCaller::Mcp, name, arguments, QStringLiteral("UNKNOWN_TOOL"), 0, QStringList());
        return QJsonObject{
            {QStringLiteral("isError"), true},
            {QStringLiteral("content"),
                QJsonArray{textContent(QStringLiteral("Unknown tool: %1").arg(name))}},
        };
    }

    return toolCallResult(callHandler(*tool, arguments), m_maxToolResultBytes);
}
