#include "logging/csvjobparser.h"

#include "core/exponenttext.h"
#include "core/morvalog.h"
#include "core/translationmgr.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QFile>
#include <QFileInfo>
#include <QTranslator>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <type_traits>
#include <vector>

namespace {

const char *const CSVJobParserLog = "CSVReader";
// A value by column where the log holds none.
constexpr double NoValue = std::numeric_limits<double>::quiet_NaN();

// One character of a field as a code unit, for the text and the byte form of a line alike.
inline char16_t unitAt(QStringView field, qsizetype i)
{
    return field[i].unicode();
}

inline char16_t unitAt(QByteArrayView field, qsizetype i)
{
    return char16_t(uchar(field[i]));
}

// White space as QString::trimmed sees it; the byte form only ever holds ASCII text.
inline QStringView trimmedField(QStringView field)
{
    return field.trimmed();
}

inline QByteArrayView trimmedField(QByteArrayView field)
{
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    qsizetype first = 0;
    qsizetype last = field.size();
    while (first < last && space(field[first]))
        ++first;
    while (last > first && space(field[last - 1]))
        --last;
    return field.sliced(first, last - first);
}

template <typename View> int digit(View s, qsizetype at)
{
    const char16_t u = unitAt(s, at);
    return (u >= u'0' && u <= u'9') ? int(u - u'0') : -1;
}

template <typename View> int twoDigits(View s, qsizetype at)
{
    const int hi = digit(s, at);
    const int lo = digit(s, at + 1);
    return (hi < 0 || lo < 0) ? -1 : hi * 10 + lo;
}

// Reads "HH:mm:ss" followed by sep and exactly three digits, or "HH:mm:ss" alone. -1 when the
// field does not match.
template <typename View> qint64 clockTime(View field, char16_t sep)
{
    if (field.size() != 8 && field.size() != 12)
        return -1;
    if (unitAt(field, 2) != u':' || unitAt(field, 5) != u':')
        return -1;
    const int h = twoDigits(field, 0);
    const int m = twoDigits(field, 3);
    const int s = twoDigits(field, 6);
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59)
        return -1;
    int ms = 0;
    if (field.size() == 12) {
        if (unitAt(field, 8) != sep)
            return -1;
        const int a = digit(field, 9);
        const int b = digit(field, 10);
        const int c = digit(field, 11);
        if (a < 0 || b < 0 || c < 0)
            return -1;
        ms = a * 100 + b * 10 + c;
    }
    return ((qint64(h) * 60 + m) * 60 + s) * 1000 + ms;
}

// The field as Latin-1 bytes with "," made "." and surrounding blanks dropped; false when it
// holds a character that no number has or is too long to be one.
template <typename View>
bool numberBytes(View field, char *out, std::size_t capacity, std::size_t *length)
{
    field = trimmedField(field);
    if (field.isEmpty() || std::size_t(field.size()) >= capacity)
        return false;
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char16_t u = unitAt(field, i);
        if (u >= 0x80)
            return false;
        out[i] = u == u',' ? '.' : char(u);
    }
    *length = std::size_t(field.size());
    return true;
}

// The field as a number in value; false (value 0) when it holds none.
template <typename View> bool numberOf(View field, double *value)
{
    *value = 0.0;
    if constexpr (std::is_same_v<View, QByteArrayView>) {
        // Most fields of a log are plain numbers: read in place when nothing needs rewriting.
        const QByteArrayView trimmed = trimmedField(field);
        if (!trimmed.isEmpty() && trimmed.size() < 128 && trimmed.front() != '+'
            && !trimmed.contains(',')) {
            double parsed = 0.0;
            const char *end = trimmed.data() + trimmed.size();
            const auto result = std::from_chars(trimmed.data(), end, parsed);
            if (result.ec != std::errc() || result.ptr != end)
                return false;
            *value = parsed;
            return true;
        }
    }
    char buffer[128];
    std::size_t length = 0;
    if (!numberBytes(field, buffer, sizeof buffer, &length))
        return false;
    const char *begin = buffer;
    const char *end = buffer + length;
    // from_chars takes no leading "+", which the C conversion accepts.
    if (*begin == '+' && begin + 1 < end && begin[1] != '-')
        ++begin;
    double parsed = 0.0;
    const auto result = std::from_chars(begin, end, parsed);
    if (result.ec != std::errc() || result.ptr != end)
        return false;
    *value = parsed;
    return true;
}

template <typename View> double valueOf(View field)
{
    double value = 0.0;
    numberOf(field, &value);
    return value;
}

// A line that is a note of the log (the logger's mark of rows it does not hold), not a row.
bool isNote(QByteArrayView line)
{
    return line.startsWith('#');
}

bool isNote(QStringView line)
{
    return line.startsWith(u'#');
}

template <typename View> bool containsUnit(View field, char16_t unit)
{
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (unitAt(field, i) == unit)
            return true;
    }
    return false;
}

// The time of a row in ms. Code 1 of the side file writes seconds with three decimals; a log
// without its side file tells them from whole milliseconds by their decimal mark.
template <typename View> qint64 timeOf(View field, int timeFormat)
{
    if (!containsUnit(field, u':')) {
        const bool seconds = timeFormat == 1
            || (timeFormat < 0 && (containsUnit(field, u'.') || containsUnit(field, u',')));
        const double value = valueOf(field) * (seconds ? 1000.0 : 1.0);
        // Cut toward zero; values beyond the 64-bit range cannot be times.
        if (!(value > -9.2e18 && value < 9.2e18))
            return 0;
        return seconds ? qint64(std::llround(value)) : qint64(value);
    }
    const char16_t sep = containsUnit(field, u',') ? u',' : u'.';
    const qint64 ms = clockTime(field, sep);
    return ms < 0 ? 0 : ms;
}

// The time of a row of a log whose first row was at firstClockMs from midnight (-1: unknown):
// a clock time more than an hour before it is past midnight. The hour lets rows a little out of
// order stay on their day.
template <typename View> qint64 rowTimeOf(View field, int timeFormat, qint64 firstClockMs)
{
    constexpr qint64 DayMs = 24 * 3600 * 1000;
    constexpr qint64 DisorderMs = 3600 * 1000;
    const qint64 ms = timeOf(field, timeFormat);
    if (firstClockMs >= 0 && ms < firstClockMs - DisorderMs && containsUnit(field, u':'))
        return ms + DayMs;
    return ms;
}

// A field with a byte beyond ASCII: text in the log's encoding, never a plain number.
bool hasHighByte(QByteArrayView field)
{
    for (const char c : field) {
        if (uchar(c) >= 0x80)
            return true;
    }
    return false;
}

} // namespace

CSVJobParser::CSVJobParser()
    : m_translator(TranslationMgr::instance())
{
}

bool CSVJobParser::loadJobsInfoFromFile(const QString &infoPath)
{
    QFile file(infoPath);
    if (QFileInfo(infoPath).isDir() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning().noquote() << QStringLiteral("FILE NOT FOUND:")
                + QFileInfo(infoPath).absoluteFilePath();
        return false;
    }

    // A damaged document reads as one without elements: default separator, no columns.
    QDomDocument doc;
    doc.setContent(&file);
    const QDomElement root = doc.documentElement();

    const QDomNodeList separators = root.elementsByTagName(QStringLiteral("CSVSeparator"));
    QString separator = QStringLiteral(";");
    if (separators.size() == 1) {
        const QString text = separators.at(0).toElement().text();
        if (!text.isEmpty())
            separator = text;
        else
            MLOG_WARN(CSVJobParserLog,
                QStringLiteral("empty CSVSeparator in %1, using \";\"").arg(infoPath));
    }
    m_separator = separator;
    MLOG_INFO(CSVJobParserLog, QStringLiteral("csvSeparator: %1").arg(m_separator));

    const QDomNodeList timeFormats = root.elementsByTagName(QStringLiteral("timeformat"));
    m_timeFormat = -1;
    if (timeFormats.size() == 1) {
        bool ok = false;
        const int format = timeFormats.at(0).toElement().text().trimmed().toInt(&ok);
        if (ok)
            m_timeFormat = format;
    }

    const QDomNodeList encodings = root.elementsByTagName(QStringLiteral("encoding"));
    m_namedEncoding = -1;
    CsvCodec::Encoding named = CsvCodec::Encoding::Utf8;
    if (encodings.size() == 1) {
        const QString name = encodings.at(0).toElement().text();
        if (CsvCodec::encodingNamed(name, &named))
            m_namedEncoding = int(named);
        else
            MLOG_WARN(CSVJobParserLog,
                QStringLiteral("%1 names the encoding \"%2\", which is not read here: the log's "
                               "bytes decide it")
                    .arg(infoPath, name));
    }

    const QDomNodeList columnNodes = root.elementsByTagName(QStringLiteral("column"));
    for (int i = 0; i < columnNodes.size(); ++i) {
        int number = 0;
        CJob job;
        QString resultName;
        QString unit;
        for (QDomNode child = columnNodes.at(i).firstChild(); !child.isNull();
             child = child.nextSibling()) {
            if (!child.isElement())
                continue;
            const QString name = child.nodeName();
            const QString text = child.toElement().text();
            if (name == QLatin1String("number")) {
                bool ok = false;
                number = text.toInt(&ok, 10);
                if (!ok)
                    number = 0;
            } else if (name == QLatin1String("ecu")) {
                job.ecuName = text.toStdString();
            } else if (name == QLatin1String("jobname")) {
                job.jobName = text.toStdString();
            } else if (name == QLatin1String("virtualname")) {
                job.virtualName = text.toStdString();
            } else if (name == QLatin1String("resultname")) {
                resultName = text;
            } else if (name == QLatin1String("unit")) {
                unit = text;
            }
        }
        QString columnName = resultName;
        if (const QTranslator *catalogue = m_translator ? m_translator->translator() : nullptr) {
            const QByteArray source = resultName.toUtf8();
            const QString translated
                = catalogue->translate(TranslationMgr::ResultContext, source.constData());
            if (!translated.isEmpty())
                columnName = translated;
        }
        m_columns.insert(number, CSVColumnInfo(number, job, columnName, unit));
    }
    m_columnCount = int(m_columns.size());
    m_prepared = false;
    return true;
}

void CSVJobParser::setColumns(const QHash<int, CSVColumnInfo> &columns)
{
    m_columns = columns;
    m_columnCount = int(m_columns.size());
    m_prepared = false;
}

void CSVJobParser::setSeparator(const QString &separator)
{
    m_separator = separator.isEmpty() ? QStringLiteral(";") : separator;
}

bool CSVJobParser::namedEncoding(CsvCodec::Encoding *encoding) const
{
    if (m_namedEncoding < 0)
        return false;
    *encoding = CsvCodec::Encoding(m_namedEncoding);
    return true;
}

void CSVJobParser::setEncoding(CsvCodec::Encoding encoding)
{
    m_encoding = encoding;
}

void CSVJobParser::setMarkerColumn(bool present)
{
    m_markerColumn = present;
}

void CSVJobParser::buildJobs()
{
    m_templates.clear();
    m_mappings.clear();
    std::map<int, const CSVColumnInfo *> ordered;
    for (auto it = m_columns.cbegin(); it != m_columns.cend(); ++it)
        ordered.emplace(it.key(), &it.value());
    QHash<QString, int> templateOfKey;
    for (const auto &entry : ordered) {
        const CSVColumnInfo &info = *entry.second;
        if (info.name.isEmpty())
            continue;
        const QString key = QString::fromStdString(info.job.ecuName) + QLatin1Char('|')
            + QString::fromStdString(info.job.jobName) + QLatin1Char('|')
            + QString::fromStdString(info.job.virtualName);
        auto found = templateOfKey.constFind(key);
        int index;
        if (found == templateOfKey.cend()) {
            index = int(m_templates.size());
            m_templates.append(info.job);
            templateOfKey.insert(key, index);
        } else {
            index = found.value();
        }
        CSVColumnMapping mapping;
        mapping.column = entry.first;
        mapping.jobIndex = index;
        mapping.name = info.name.toStdString();
        mapping.unit = info.unit.toStdString();
        m_mappings.append(mapping);
    }
    m_resultsPerTemplate.fill(0, m_templates.size());
    for (const CSVColumnMapping &mapping : std::as_const(m_mappings))
        ++m_resultsPerTemplate[mapping.jobIndex];

    // A column beyond the fields a fitting line has is never read: it gets no result.
    const int valueFields = m_columnCount + 1;
    m_rowTemplates = m_templates;
    m_slots.clear();
    for (qsizetype i = 0; i < m_rowTemplates.size(); ++i) {
        m_rowTemplates[i].clearResults();
        m_rowTemplates[i].results.reserve(std::size_t(m_resultsPerTemplate.at(i)));
    }
    for (const CSVColumnMapping &mapping : std::as_const(m_mappings)) {
        if (mapping.column < 0 || mapping.column >= valueFields)
            continue;
        CJob &job = m_rowTemplates[mapping.jobIndex];
        CJobResult result;
        result.name = mapping.name;
        result.unit = mapping.unit;
        const bool text = m_textColumns.contains(mapping.column);
        result.format = text ? CJobResult::FormatText : CJobResult::FormatReal;
        job.results.push_back(std::move(result));
        Slot slot;
        slot.column = mapping.column;
        slot.job = mapping.jobIndex;
        slot.result = int(job.results.size()) - 1;
        slot.text = text;
        m_slots.push_back(slot);
    }
    std::vector<int> firstResult(std::size_t(m_rowTemplates.size()), 0);
    for (qsizetype i = 1; i < m_rowTemplates.size(); ++i)
        firstResult[std::size_t(i)]
            = firstResult[std::size_t(i - 1)] + int(m_rowTemplates.at(i - 1).results.size());
    for (Slot &slot : m_slots)
        slot.rowResult = firstResult[std::size_t(slot.job)] + slot.result;
    m_codec.setSeparator(m_separator);
    m_asciiSeparator = !hasHighByte(m_separator.toUtf8());
    m_prepared = true;
}

CJob CSVJobParser::rowShape(std::vector<bool> *numeric)
{
    if (!m_prepared)
        buildJobs();
    if (m_rowTemplates.isEmpty())
        return CJob();
    CJob shape = m_rowTemplates.first();
    for (qsizetype i = 1; i < m_rowTemplates.size(); ++i) {
        for (const CJobResult &result : m_rowTemplates.at(i).results)
            shape.results.push_back(result);
    }
    if (numeric) {
        numeric->assign(shape.results.size(), false);
        for (const Slot &slot : m_slots)
            (*numeric)[std::size_t(slot.rowResult)] = !slot.text;
    }
    return shape;
}

bool CSVJobParser::parseRowInto(QByteArrayView line, RecordedRows &rows)
{
    if (!m_prepared)
        buildJobs();
    if (!hasColumns())
        return false;
    if (!m_asciiSeparator) {
        // A separator beyond ASCII is bytes of the log's encoding: split as text.
        const QString text = CsvCodec::decodeText(line, m_encoding);
        if (!fits(QStringView(text), m_textFields))
            return false;
        rows.times.push_back(rowTime(m_textFields.front()));
        for (Slot &slot : m_slots) {
            if (!slot.text)
                rows.columns[std::size_t(slot.rowResult)].push_back(
                    columnValue(m_textFields[std::size_t(slot.column)], slot));
        }
        return true;
    }
    if (!splitAscii(line))
        return false;
    rows.times.push_back(rowTime(m_fields.front()));
    for (Slot &slot : m_slots) {
        if (!slot.text)
            rows.columns[std::size_t(slot.rowResult)].push_back(
                columnValue(m_fields[std::size_t(slot.column)], slot));
    }
    return true;
}

template <typename View> double CSVJobParser::columnValue(View field, Slot &slot) const
{
    // An empty cell holds no value (in a sparse log, the cells of the jobs that did not run in the
    // row): no number, rather than a 0 the log never held.
    double value = 0.0;
    if (field.isEmpty() || !readValue(field, slot, &value))
        return NoValue;
    return value;
}

template <typename View> bool CSVJobParser::readValue(View field, Slot &slot, double *value) const
{
    *value = 0.0;
    if (field.isEmpty())
        return false;
    if (numberOf(field, value)) {
        slot.sawNumber = true;
        return true;
    }
    if constexpr (std::is_same_v<View, QByteArrayView>) {
        // Bytes beyond ASCII are read as the text they are (white space such as U+00A0 around a
        // number counts as the text road counts it).
        if (hasHighByte(field))
            return readValue(QStringView(textOf(field)), slot, value);
    }
    if (trimmedField(field).isEmpty())
        return false;
    slot.sawText = true;
    return true;
}

template <typename View> qint64 CSVJobParser::rowTime(View field) const
{
    if constexpr (std::is_same_v<View, QByteArrayView>) {
        if (hasHighByte(field))
            return rowTime(QStringView(textOf(field)));
    }
    return rowTimeOf(field, m_timeFormat, m_firstClockMs);
}

template <typename Field>
QList<CJob> CSVJobParser::buildRow(qint64 time, const std::vector<Field> &fields)
{
    QList<CJob> jobs = m_rowTemplates;
    for (CJob &job : jobs)
        job.lastExecTime = time;
    for (Slot &slot : m_slots) {
        const auto &field = fields[std::size_t(slot.column)];
        if (slot.text) {
            // A text cell as the logger wrote it: its spaces are part of it.
            jobs[slot.job].results[std::size_t(slot.result)].text = textOf(field);
            continue;
        }
        double value = 0.0;
        if (readValue(field, slot, &value) && m_wordsAsText) {
            // For a player a word in a column of numbers reads as that word (a played "OK" is
            // never a 0).
            const QString text = textOf(field);
            double number = 0.0;
            if (!numberOf(QStringView(text), &number)) {
                CJobResult &result = jobs[slot.job].results[std::size_t(slot.result)];
                result.format = CJobResult::FormatText;
                result.text = text;
                continue;
            }
        }
        // A column that keeps its value (most of a log's columns, most of the time) shares the
        // text of the value before instead of formatting it again.
        if (slot.lastText.isNull() || std::memcmp(&value, &slot.lastValue, sizeof value) != 0) {
            slot.lastValue = value;
            slot.lastText = morva::exponentText(value);
        }
        CJobResult &result = jobs[slot.job].results[std::size_t(slot.result)];
        result.realValue = value;
        result.text = slot.lastText;
    }
    return jobs;
}

QList<CJob> CSVJobParser::parseRow(const QString &line)
{
    if (!m_prepared)
        buildJobs();
    if (!hasColumns())
        return {};
    if (!fits(QStringView(line), m_textFields))
        return {};
    return buildRow(rowTime(m_textFields.front()), m_textFields);
}

QList<CJob> CSVJobParser::parseRowBytes(QByteArrayView line)
{
    if (!m_prepared)
        buildJobs();
    if (!hasColumns())
        return {};
    if (!m_asciiSeparator)
        return parseRow(CsvCodec::decodeText(line, m_encoding));
    if (!splitAscii(line))
        return {};
    return buildRow(rowTime(m_fields.front()), m_fields);
}

bool CSVJobParser::hasColumns()
{
    if (!m_templates.isEmpty())
        return true;
    m_lastWasNote = false;
    m_lastFault = QCoreApplication::translate("CSVJobParser", "the log names no value columns");
    return false;
}

bool CSVJobParser::splitAscii(QByteArrayView line)
{
    return fits(line, m_fields);
}

template <typename View> bool CSVJobParser::fits(View line, std::vector<View> &fields)
{
    m_lastFault.clear();
    m_lastWasNote = isNote(line);
    if (m_lastWasNote)
        return false;
    const CsvCodec::Fault fault = m_codec.split(line, fields);
    if (fault != CsvCodec::Fault::None) {
        m_lastFault = CsvCodec::faultText(fault);
        return false;
    }
    const qsizetype expected = qsizetype(m_columnCount) + 1 + (m_markerColumn ? 1 : 0);
    if (qsizetype(fields.size()) == expected)
        return true;
    m_lastFault = QCoreApplication::translate("CSVJobParser", "%1 cells where %2 are expected")
                      .arg(fields.size())
                      .arg(expected);
    return false;
}

QSet<int> CSVJobParser::textColumns() const
{
    QSet<int> columns = m_textColumns;
    for (const Slot &slot : m_slots) {
        if (slot.sawText && !slot.sawNumber)
            columns.insert(slot.column);
    }
    return columns;
}

void CSVJobParser::setTextColumns(const QSet<int> &columns)
{
    if (columns == m_textColumns)
        return;
    m_textColumns = columns;
    m_prepared = false;
}

qint64 CSVJobParser::parseTime(QStringView field, int timeFormat)
{
    return timeOf(field, timeFormat);
}

double CSVJobParser::parseValue(QStringView field)
{
    return valueOf(field);
}
