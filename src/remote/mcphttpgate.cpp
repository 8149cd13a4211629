#include "remote/mcphttpgate.h"

#include "remote/mcpaccess.h"

#include <QByteArrayView>
#include <QVarLengthArray>

#include <cstring>
#include <optional>
#include <utility>

namespace {

// The characters of a method or a field name (an HTTP token).
bool isToken(QByteArrayView text)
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

bool isDigits(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// A head's fields as views into the head itself: judged without a copy of each line.
using FieldView = std::pair<QByteArrayView, QByteArrayView>;
using FieldViews = QVarLengthArray<FieldView, 24>;

bool sameName(QByteArrayView name, QByteArrayView other)
{
    return qstrnicmp(name.data(), name.size(), other.data(), other.size()) == 0;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// As QByteArray::trimmed.
QByteArrayView trimmedView(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.sliced(begin, end - begin);
}

// The first value of the field name, or null when the fields have none.
template <typename Fields>
std::optional<QByteArrayView> firstValueOf(const Fields &fields, QByteArrayView name)
{
    for (const auto &field : fields) {
        if (sameName(field.first, name))
            return QByteArrayView(field.second);
    }
    return std::nullopt;
}

template <typename Fields> bool endsConnectionWith(QByteArrayView version, const Fields &fields)
{
    if (version == "HTTP/1.0")
        return true;
    for (const auto &field : fields) {
        if (!sameName(field.first, "connection"))
            continue;
        const QByteArrayView value(field.second);
        qsizetype from = 0;
        while (from <= value.size()) {
            qsizetype comma = value.indexOf(',', from);
            if (comma < 0)
                comma = value.size();
            if (sameName(trimmedView(value.sliced(from, comma - from)), "close"))
                return true;
            from = comma + 1;
        }
    }
    return false;
}

// The rules of McpHttpGate::judge over fields of either kind.
template <typename Fields>
std::optional<McpHttpGate::Refusal> judgeFields(const McpHttpGate::Rules &rules,
    QByteArrayView method, QByteArrayView path, const Fields &fields, qint64 *bodyLength)
{
    using Refusal = McpHttpGate::Refusal;
    const auto refusal
        = [](int status, const char *error, QList<QPair<QByteArray, QByteArray>> headers = {}) {
              return std::optional<Refusal>(Refusal{status, QByteArray(error), std::move(headers)});
          };
    // One pass over the fields for the ones that decide; each counted, as two of one are refused.
    struct Field
    {
        const char *name;
        QByteArrayView value;
        int count = 0;
    };
    Field host{"host", {}, 0};
    Field origin{"origin", {}, 0};
    Field authorization{"authorization", {}, 0};
    Field type{"content-type", {}, 0};
    Field encoding{"transfer-encoding", {}, 0};
    QVarLengthArray<QByteArrayView, 2> lengths;
    for (const auto &[name, value] : fields) {
        for (Field *field : {&host, &origin, &authorization, &type, &encoding}) {
            if (sameName(name, field->name)) {
                field->value = value;
                ++field->count;
            }
        }
        if (sameName(name, "content-length"))
            lengths.append(value);
    }
    // The values as the access checks take them, without a copy.
    const auto bytes
        = [](QByteArrayView view) { return QByteArray::fromRawData(view.data(), view.size()); };
    if (rules.loopbackOnly && (host.count != 1 || !McpAccess::isLoopbackHost(bytes(host.value))))
        return refusal(403, "forbidden host");
    if (origin.count > 1
        || (origin.count == 1
            && !McpAccess::isAllowedOrigin(bytes(origin.value), rules.allowedOrigins)))
        return refusal(403, "forbidden origin");

    const bool endpoint = path == QByteArrayView(rules.endpointPath);
    if (!endpoint && path != QByteArrayView(rules.healthPath))
        return refusal(404, "not found");
    if (endpoint && method != "POST")
        return refusal(405, "method not allowed", {{"Allow", "POST"}});
    if (endpoint && !rules.bearerToken.isEmpty()
        && (authorization.count != 1
            || !McpAccess::authorizationMatches(bytes(authorization.value), rules.bearerToken)))
        return refusal(401, "unauthorized", {{"WWW-Authenticate", "Bearer"}});
    if (endpoint) {
        const qsizetype semicolon = type.value.indexOf(';');
        if (type.count != 1
            || !sameName(trimmedView(semicolon < 0 ? type.value : type.value.first(semicolon)),
                "application/json"))
            return refusal(415, "Content-Type must be application/json");
    }
    if (encoding.count > 0)
        return refusal(411, "a request body needs a Content-Length");

    qint64 length = 0;
    for (const QByteArrayView value : lengths) {
        if (!isDigits(value) || value != lengths.first())
            return refusal(400, "malformed Content-Length");
    }
    if (!lengths.isEmpty()) {
        bool ok = false;
        length = bytes(lengths.first()).toLongLong(&ok);
        if (!ok || length > rules.maxBodyBytes)
            return refusal(413, "request body larger than the server takes");
    }
    if (bodyLength)
        *bodyLength = length;
    return std::nullopt;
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
        QByteArray head = std::exchange(m_head, QByteArray());
        head.truncate(end);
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
    return endsConnectionWith(version, fields);
}

std::optional<McpHttpGate::Refusal> McpHttpGate::judgeHead(const QByteArray &text)
{
    // text holds CRLF line ends only and ends with the blank line. Each line is looked at where
    // it lies in text.
    const QByteArrayView head = QByteArrayView(text).chopped(4);
    qsizetype lineEnd = head.indexOf("\r\n");
    const QByteArrayView requestLine = lineEnd < 0 ? head : head.first(lineEnd);
    QByteArrayView parts[3];
    int partCount = 0;
    for (qsizetype from = 0; from <= requestLine.size() && partCount <= 3;) {
        qsizetype space = requestLine.indexOf(' ', from);
        if (space < 0)
            space = requestLine.size();
        if (partCount < 3)
            parts[partCount] = requestLine.sliced(from, space - from);
        ++partCount;
        from = space + 1;
    }
    if (partCount != 3 || !isToken(parts[0]) || parts[1].isEmpty()
        || (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0")) {
        return refuse(400, "malformed request head");
    }
    int fieldCount = 0;
    for (qsizetype at = lineEnd; at >= 0; at = head.indexOf("\r\n", at + 2))
        ++fieldCount;
    if (fieldCount > MaxFields)
        return refuse(431, "request head too large");
    FieldViews fields;
    while (lineEnd >= 0) {
        const qsizetype from = lineEnd + 2;
        lineEnd = head.indexOf("\r\n", from);
        const QByteArrayView field
            = head.sliced(from, (lineEnd < 0 ? head.size() : lineEnd) - from);
        const qsizetype colon = field.indexOf(':');
        // Folded lines (a leading blank) and names that are no token are what the HTTP server
        // drops the whole head for.
        if (colon <= 0 || !isToken(field.first(colon)))
            return refuse(400, "malformed request head");
        fields.append({field.first(colon), trimmedView(field.sliced(colon + 1))});
    }
    QByteArrayView path = parts[1];
    const qsizetype query = path.indexOf('?');
    if (query >= 0)
        path.truncate(query);
    qint64 length = 0;
    if (std::optional<Refusal> refusal = judgeFields(m_rules, parts[0], path, fields, &length)) {
        m_state = State::Refused;
        m_head.clear();
        m_continue = false;
        return refusal;
    }
    m_bodyLeft = length;
    m_closeRequested = endsConnectionWith(parts[2], fields);
    const std::optional<QByteArrayView> expect = firstValueOf(fields, "expect");
    m_continue = length > 0 && expect && sameName(*expect, "100-continue");
    return std::nullopt;
}

std::optional<McpHttpGate::Refusal> McpHttpGate::judge(const Rules &rules, const QByteArray &method,
    const QByteArray &path, const Fields &fields, qint64 *bodyLength)
{
    return judgeFields(rules, method, path, fields, bodyLength);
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
