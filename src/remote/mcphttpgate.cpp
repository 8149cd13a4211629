#include "remote/mcphttpgate.h"

#include "remote/mcpaccess.h"

#include <QHash>

namespace {

struct Head
{
    QByteArray method;
    QByteArray path;
    QHash<QByteArray, QList<QByteArray>> fields; // lower-case names, values trimmed, in order
    bool valid = false;
};

// The request line and the header fields; fields split across lines (obsolete folding) and lines
// without a colon make the head invalid.
Head parseHead(const QByteArray &text)
{
    Head head;
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    while (!lines.isEmpty() && lines.first().isEmpty())
        lines.removeFirst();
    if (lines.isEmpty())
        return head;
    const QList<QByteArray> request = lines.first().split(' ');
    if (request.size() != 3 || request.at(0).isEmpty() || !request.at(2).startsWith("HTTP/1."))
        return head;
    head.method = request.at(0);
    head.path = request.at(1);
    const qsizetype query = head.path.indexOf('?');
    if (query >= 0)
        head.path.truncate(query);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || line.startsWith(' ') || line.startsWith('\t'))
            return head;
        const QByteArray name = line.left(colon).toLower();
        if (name.contains(' ') || name.contains('\t'))
            return head;
        head.fields[name].append(line.mid(colon + 1).trimmed());
    }
    head.valid = true;
    return head;
}

// The end of the head (the index after its blank line), or -1 while it is incomplete.
qsizetype headEnd(const QByteArray &buffer)
{
    const qsizetype crlf = buffer.indexOf("\r\n\r\n");
    const qsizetype lf = buffer.indexOf("\n\n");
    const qsizetype crlfEnd = crlf < 0 ? -1 : crlf + 4;
    const qsizetype lfEnd = lf < 0 ? -1 : lf + 2;
    if (crlfEnd < 0 || lfEnd < 0)
        return qMax(crlfEnd, lfEnd);
    return qMin(crlfEnd, lfEnd);
}

bool isDigits(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

const char *statusText(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

} // namespace

McpHttpGate::McpHttpGate(Rules rules)
    : m_rules(std::move(rules))
{
}

std::optional<McpHttpGate::Refusal> McpHttpGate::feed(const QByteArray &bytes)
{
    qsizetype offset = 0;
    while (offset < bytes.size() && m_state != State::Refused) {
        if (m_state == State::Body) {
            const qint64 taken = qMin<qint64>(m_bodyLeft, bytes.size() - offset);
            m_bodyLeft -= taken;
            offset += taken;
            if (m_bodyLeft == 0)
                m_state = State::Head;
            continue;
        }
        // Line ends between requests (some clients end a body with one) belong to no head.
        if (m_head.isEmpty() && (bytes.at(offset) == '\r' || bytes.at(offset) == '\n')) {
            ++offset;
            continue;
        }
        // Only as much as the head bound lets in is looked at.
        const qsizetype room = m_rules.maxHeadBytes + 4 - m_head.size();
        const qsizetype before = m_head.size();
        m_head.append(bytes.constData() + offset, qMin(room, bytes.size() - offset));
        const qsizetype end = headEnd(m_head);
        if (end < 0) {
            if (m_head.size() > m_rules.maxHeadBytes)
                return refuse(431, "request head too large");
            offset += m_head.size() - before;
            continue;
        }
        if (end > m_rules.maxHeadBytes)
            return refuse(431, "request head too large");
        offset += end - before;
        const QByteArray head = m_head.left(end);
        m_head.clear();
        if (auto refusal = judgeHead(head))
            return refusal;
        m_state = m_bodyLeft > 0 ? State::Body : State::Head;
    }
    return std::nullopt;
}

std::optional<McpHttpGate::Refusal> McpHttpGate::judgeHead(const QByteArray &text)
{
    const Head head = parseHead(text);
    if (!head.valid)
        return refuse(400, "malformed request head");
    const auto field = [&head](const char *name) {
        const QList<QByteArray> values = head.fields.value(QByteArray(name));
        return values.isEmpty() ? QByteArray() : values.first();
    };
    const auto fieldCount = [&head](const char *name) { return head.fields.value(QByteArray(name)).size(); };

    if (m_rules.loopbackOnly && (fieldCount("host") != 1 || !McpAccess::isLoopbackHost(field("host"))))
        return refuse(403, "forbidden host");
    if (fieldCount("origin") > 1 || (fieldCount("origin") == 1 && !McpAccess::isAllowedOrigin(field("origin"))))
        return refuse(403, "forbidden origin");

    const bool endpoint = head.path == m_rules.endpointPath;
    if (!endpoint && head.path != m_rules.healthPath)
        return refuse(404, "not found");
    if (endpoint && head.method != "POST")
        return refuse(405, "method not allowed", {{"Allow", "POST"}});
    if (endpoint && !m_rules.bearerToken.isEmpty()
        && (fieldCount("authorization") != 1 || !McpAccess::authorizationMatches(field("authorization"), m_rules.bearerToken)))
        return refuse(401, "unauthorized", {{"WWW-Authenticate", "Bearer"}});
    if (endpoint) {
        const QByteArray type = field("content-type");
        const qsizetype semicolon = type.indexOf(';');
        if (fieldCount("content-type") != 1 || (semicolon < 0 ? type : type.left(semicolon)).trimmed().toLower() != "application/json")
            return refuse(415, "Content-Type must be application/json");
    }
    if (fieldCount("transfer-encoding") > 0)
        return refuse(411, "a request body needs a Content-Length");

    qint64 length = 0;
    const QList<QByteArray> lengths = head.fields.value("content-length");
    for (const QByteArray &value : lengths) {
        if (!isDigits(value) || value != lengths.first())
            return refuse(400, "malformed Content-Length");
    }
    if (!lengths.isEmpty()) {
        bool ok = false;
        length = lengths.first().toLongLong(&ok);
        if (!ok || length > m_rules.maxBodyBytes)
            return refuse(413, "request body larger than the server takes");
    }
    m_bodyLeft = length;
    m_continue = field("expect").toLower() == "100-continue" && length > 0;
    return std::nullopt;
}

std::optional<McpHttpGate::Refusal> McpHttpGate::refuse(int status, const char *error,
                                                        QList<QPair<QByteArray, QByteArray>> headers)
{
    m_state = State::Refused;
    m_head.clear();
    m_continue = false;
    return Refusal{status, QByteArray(error), std::move(headers)};
}

bool McpHttpGate::takeContinue()
{
    const bool due = m_continue;
    m_continue = false;
    return due;
}

QByteArray McpHttpGate::responseText(const Refusal &refusal)
{
    const QByteArray body = "{\"error\":\"" + refusal.error + "\"}";
    QByteArray text = "HTTP/1.1 " + QByteArray::number(refusal.status) + ' ' + statusText(refusal.status) + "\r\n";
    text += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n";
    for (const auto &[name, value] : refusal.headers)
        text += name + ": " + value + "\r\n";
    return text + "\r\n" + body;
}
