/*
 * Turns the text of a JSON array into doubles in two attempts. parsePlain() scans the characters
 * directly and gives up at the first thing that is not a plain number; parse() then discards the
 * partial result and gives the whole text to Qt's JSON reader.
 */
#include "logging/storedvalues.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <charconv>
#include <limits>

namespace StoredValues {

namespace {

constexpr double NoNumber = std::numeric_limits<double>::quiet_NaN();

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Unlike std::isdigit, this depends on no locale and accepts negative char values.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A JSON number at p: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, read into value. Null when
// there is none (or one from_chars cannot hold); the reader then leaves the array to the JSON
// reader.
const char *number(const char *p, const char *end, double *value)
{
    // The form is checked by hand first because from_chars also takes texts that JSON forbids,
    // such as "inf" or "01".
    const char *q = p;
    if (q < end && *q == '-')
        ++q;
    if (q == end || !isDigit(*q))
        return nullptr;
    if (*q == '0' && q + 1 < end && isDigit(q[1]))
        return nullptr;
    while (q < end && isDigit(*q))
        ++q;
    if (q < end && *q == '.') {
        ++q;
        if (q == end || !isDigit(*q))
            return nullptr;
        while (q < end && isDigit(*q))
            ++q;
    }
    if (q < end && (*q == 'e' || *q == 'E')) {
        ++q;
        if (q < end && (*q == '+' || *q == '-'))
            ++q;
        if (q == end || !isDigit(*q))
            return nullptr;
        while (q < end && isDigit(*q))
            ++q;
    }
    // "1e999" has a valid form but is out of range, so it returns null here.
    const auto result = std::from_chars(p, q, *value);
    return result.ec == std::errc() && result.ptr == q ? q : nullptr;
}

// The plain form: "[", numbers separated by ",", "]", blanks anywhere between. False when the
// text is anything else.
bool parsePlain(QByteArrayView text, std::vector<double> &values)
{
    const char *p = text.data();
    const char *end = p + text.size();
    const auto skip = [&p, end] {
        while (p < end && isBlank(*p))
            ++p;
    };
    skip();
    if (p == end || *p != '[')
        return false;
    ++p;
    skip();
    if (p < end && *p == ']') {
        ++p;
        skip();
        return p == end;
    }
    // A comma leads back to a number that must follow, so "[1,]" fails, while "[1, 2.5 ]" gives 1
    // and 2.5. Text after the closing bracket fails as well.
    for (;;) {
        skip();
        double value = 0.0;
        p = number(p, end, &value);
        if (!p)
            return false;
        values.push_back(value);
        skip();
        if (p == end)
            return false;
        if (*p == ',') {
            ++p;
            continue;
        }
        if (*p != ']')
            return false;
        ++p;
        skip();
        return p == end;
    }
}

} // namespace

bool parse(QByteArrayView text, std::vector<double> &values)
{
    values.clear();
    if (parsePlain(text, values))
        return true;
    // For "[1,null]" the plain scan has already stored 1 before it fails; without this the result
    // would hold 1, 1, NaN.
    values.clear();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return false;
    const QJsonArray array = document.array();
    values.reserve(std::size_t(array.size()));
    for (const QJsonValue &value : array)
        values.push_back(value.isDouble() ? value.toDouble() : NoNumber);
    return true;
}

} // namespace StoredValues
