#include "remote/mcphttpgate.h"

#include "remote/mcpaccess.h"

#include <cstring>

namespace {

// The characters of a method or a field name (an HTTP token).
bool isToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const bool alnum
            = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && (c == '\0' || !std::strchr("!#$%&'*+-.^_`|~", c)))
            return false;
    }
    return true;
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

QList<QByteArray> valuesOf(const McpHttpGate::Fields &fields, const char *name)
{
    QList<QByteArray> values;
    for (const auto &[fieldName, value] : fields) {
        if (fieldName.compare(name, Qt::CaseInsensitive) == 0)
            values.append(value);
    }
    return values;
}

const char *statusText(int status)
{
    switch (status) {
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 431:
        return "Request Header Fields Too Large";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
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
    // A request that ends the connection is complete: what follows it is never served.
    const auto requestDone = [this] {
        m_passedEnd = m_fed;
        if (m_closeRequested) {
            m_state = State::Closing;
            m_closeAt = m_fed;
        } else {
            m_state = State::Head;
        }
    };
    while (offset < bytes.size() && m_state != State::Refused && m_state != State::Closing) {
        if (m_state == State::Body) {
            const qint64 taken = qMin<qint64>(m_bodyLeft, bytes.size() - offset);
            m_bodyLeft -= taken;
            offset += taken;
            m_fed += taken;
            if (m_bodyLeft == 0)
                requestDone();
            continue;
        }
        // Only as much as the head bound lets in is looked at.
        const qsizetype room = m_rules.maxHeadBytes + 4 - m_head.size();
        const qsizetype appended = qMin(room, bytes.size() - offset);
        m_head.append(bytes.constData() + offset, appended);
        // Blank lines between requests (some clients end a body with one) belong to no head; the
        // HTTP server skips them too. Only whole CRLF pairs: a lone CR or LF is refused below.
        qsizetype blank = 0;
        while (
            m_head.size() - blank >= 2 && m_head.at(blank) == '\r' && m_head.at(blank + 1) == '\n')
            blank += 2;
        if (blank > 0) {
            m_head.remove(0, blank);
            m_headChecked = qMax<qsizetype>(0, m_headChecked - blank);
        }
        // Every line end must be CRLF, as the one reading the HTTP server shares: it also takes a
        // bare LF, so a head it ends elsewhere than here would never be judged. Checked up to the
        // first blank line: what follows is the body or the next request.
        qsizetype end = -1;
        for (qsizetype i = m_headChecked; i < m_head.size() && end < 0; ++i) {
            const char c = m_head.at(i);
            if (c == '\r') {
                if (i + 1 == m_head.size())
                    break; // its LF is still to come
                if (m_head.at(i + 1) != '\n')
                    return refuse(400, "malformed request head");
                ++i;
                if (i >= 3 && m_head.at(i - 3) == '\r' && m_head.at(i - 2) == '\n')
                    end = i + 1;
            } else if (c == '\n' || (static_cast<unsigned char>(c) < 0x20 && c != '\t')
                || c == 0x7f) {
                return refuse(400, "malformed request head");
            }
            m_headChecked = i + 1;
        }
        if (end < 0) {
            if (m_head.size() > m_rules.maxHeadBytes)
                return refuse(431, "request head too large");
            offset += appended;
            m_fed += appended;
            continue;
        }
        if (end > m_rules.maxHeadBytes)
            return refuse(431, "request head too large");
        const qsizetype beyond = m_head.size() - end; // bytes of what follows the head
        offset += appended - beyond;
        m_fed += appended - beyond;
        const QByteArray head = m_head.left(end);
        m_head.clear();
        m_headChecked = 0;
        if (auto refusal = judgeHead(head))
            return refusal;
        if (m_bodyLeft > 0)
            m_state = State::Body;
        else
            requestDone();
    }
    return std::nullopt;
}

bool McpHttpGate::endsConnection(const QByteArray &version, const Fields &fields)
{
    if (version == "HTTP/1.0")
        return true;
    for (const QByteArray &value : valuesOf(fields, "connection")) {
        for (const QByteArray &option : value.split(',')) {
            if (option.trimmed().compare("close", Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

std::optional<McpHttpGate::Refusal> McpHttpGate::judgeHead(const QByteArray &text)
{
    // text holds CRLF line ends only and ends with the blank line.
    const QList<QByteArray> lines = text.chopped(4).split('\n');
    const auto line
        = [&lines](qsizetype i) { return lines.at(i).chopped(i + 1 < lines.size() ? 1 : 0); };
    const QList<QByteArray> request = line(0).split(' ');
    if (request.size() != 3 || !isToken(request.at(0)) || request.at(1).isEmpty()
        || (request.at(2) != "HTTP/1.1" && request.at(2) != "HTTP/1.0")) {
        return refuse(400, "malformed request head");
    }
    if (lines.size() - 1 > MaxFields)
        return refuse(431, "request head too large");
    Fields fields;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray field = line(i);
        const qsizetype colon = field.indexOf(':');
        // Folded lines (a leading blank) and names that are no token are what the HTTP server
        // drops the whole head for.
        if (colon <= 0 || !isToken(field.left(colon)))
            return refuse(400, "malformed request head");
        fields.append({field.left(colon), field.mid(colon + 1).trimmed()});
    }
    QByteArray path = request.at(1);
    const qsizetype query = path.indexOf('?');
    if (query >= 0)
        path.truncate(query);
    qint64 length = 0;
    if (std::optional<Refusal> refusal = judge(m_rules, request.at(0), path, fields, &length)) {
        m_state = State::Refused;
        m_head.clear();
        m_continue = false;
        return refusal;
    }
    m_bodyLeft = length;
    m_closeRequested = endsConnection(request.at(2), fields);
    const QList<QByteArray> expect = valuesOf(fields, "expect");
    m_continue = length > 0 && !expect.isEmpty() && expect.first().toLower() == "100-continue";
    return std::nullopt;
}

std::optional<McpHttpGate::Refusal> McpHttpGate::judge(const Rules &rules, const QByteArray &method,
    const QByteArray &path, const Fields &fields, qint64 *bodyLength)
{
    const auto refusal
        = [](int status, const char *error, QList<QPair<QByteArray, QByteArray>> headers = {}) {
              return std::optional<Refusal>(Refusal{status, QByteArray(error), std::move(headers)});
          };
    // One pass over the fields for the ones that decide; each counted, as two of one are refused.
    struct Field
    {
        const char *name;
        QByteArray value;
        int count = 0;
    };
    Field host{"host", {}, 0};
    Field origin{"origin", {}, 0};
    Field authorization{"authorization", {}, 0};
    Field type{"content-type", {}, 0};
    Field encoding{"transfer-encoding", {}, 0};
    QList<QByteArray> lengths;
    for (const auto &[name, value] : fields) {
        for (Field *field : {&host, &origin, &authorization, &type, &encoding}) {
            if (name.compare(field->name, Qt::CaseInsensitive) == 0) {
                field->value = value;
                ++field->count;
            }
        }
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            lengths.append(value);
    }
    if (rules.loopbackOnly && (host.count != 1 || !McpAccess::isLoopbackHost(host.value)))
        return refusal(403, "forbidden host");
    if (origin.count > 1
        || (origin.count == 1 && !McpAccess::isAllowedOrigin(origin.value, rules.allowedOrigins)))
        return refusal(403, "forbidden origin");

    const bool endpoint = path == rules.endpointPath;
    if (!endpoint && path != rules.healthPath)
        return refusal(404, "not found");
    if (endpoint && method != "POST")
        return refusal(405, "method not allowed", {{"Allow", "POST"}});
    if (endpoint && !rules.bearerToken.isEmpty()
        && (authorization.count != 1
            || !McpAccess::authorizationMatches(authorization.value, rules.bearerToken)))
        return refusal(401, "unauthorized", {{"WWW-Authenticate", "Bearer"}});
    if (endpoint) {
        const qsizetype semicolon = type.value.indexOf(';');
        if (type.count != 1
            || (semicolon < 0 ? type.value : type.value.left(semicolon)).trimmed().toLower()
                != "application/json")
            return refusal(415, "Content-Type must be application/json");
    }
    if (encoding.count > 0)
        return refusal(411, "a request body needs a Content-Length");

    qint64 length = 0;
    for (const QByteArray &value : lengths) {
        if (!isDigits(value) || value != lengths.first())
            return refusal(400, "malformed Content-Length");
    }
    if (!lengths.isEmpty()) {
        bool ok = false;
        length = lengths.first().toLongLong(&ok);
        if (!ok || length > rules.maxBodyBytes)
            return refusal(413, "request body larger than the server takes");
    }
    if (bodyLength)
        *bodyLength = length;
    return std::nullopt;
}

std::optional<McpHttpGate::Refusal> McpHttpGate::refuse(
    int status, const char *error, QList<QPair<QByteArray, QByteArray>> headers)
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
    QByteArray text = "HTTP/1.1 " + QByteArray::number(refusal.status) + ' '
        + statusText(refusal.status) + "\r\n";
    text += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n";
    for (const auto &[name, value] : refusal.headers)
        text += name + ": " + value + "\r\n";
    return text + "\r\n" + body;
}
