#include "logging/csvjobparser.h"

#include "core/morvalog.h"
#include "core/translationmgr.h"

#include <QDebug>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QFile>
#include <QFileInfo>
#include <QTranslator>

#include <charconv>
#include <map>
#include <vector>

namespace {

const char *const Logger = "CSVReader";

int digit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') ? int(u - u'0') : -1;
}

int twoDigits(QStringView s, qsizetype at)
{
    const int hi = digit(s[at]);
    const int lo = digit(s[at + 1]);
    return (hi < 0 || lo < 0) ? -1 : hi * 10 + lo;
}

// Reads "HH:mm:ss" followed by sep and exactly three digits, or "HH:mm:ss" alone. -1 when the
// field does not match.
qint64 clockTime(QStringView field, QChar sep)
{
    if (field.size() != 8 && field.size() != 12)
        return -1;
    if (field[2] != QLatin1Char(':') || field[5] != QLatin1Char(':'))
        return -1;
    const int h = twoDigits(field, 0);
    const int m = twoDigits(field, 3);
    const int s = twoDigits(field, 6);
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59)
        return -1;
    int ms = 0;
    if (field.size() == 12) {
        if (field[8] != sep)
            return -1;
        const int a = digit(field[9]);
        const int b = digit(field[10]);
        const int c = digit(field[11]);
        if (a < 0 || b < 0 || c < 0)
            return -1;
        ms = a * 100 + b * 10 + c;
    }
    return ((qint64(h) * 60 + m) * 60 + s) * 1000 + ms;
}

// The field as Latin-1 bytes with "," made "." and surrounding blanks dropped; false when it
// holds a character that no number has or is too long to be one.
bool numberBytes(QStringView field, char *out, std::size_t capacity, std::size_t *length)
{
    field = field.trimmed();
    if (field.isEmpty() || std::size_t(field.size()) >= capacity)
        return false;
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char16_t u = field[i].unicode();
        if (u >= 0x80)
            return false;
        out[i] = u == u',' ? '.' : char(u);
    }
    *length = std::size_t(field.size());
    return true;
}

// The value as the C conversion "%E" writes it (1.250000E+01), without the cost of printf.
QString exponentText(double value)
{
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 6);
    if (written.ec != std::errc())
        return QString();
    for (char *c = text; c != written.ptr; ++c) {
        if (*c >= 'a' && *c <= 'z')
            *c = char(*c - 'a' + 'A');
    }
    return QString::fromLatin1(text, qsizetype(written.ptr - text));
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
        qWarning().noquote() << QStringLiteral("FILE NOT FOUND:") + QFileInfo(infoPath).absoluteFilePath();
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
            MLOG_WARN(Logger, QStringLiteral("empty CSVSeparator in %1, using \";\"").arg(infoPath));
    }
    m_separator = separator;
    MLOG_INFO(Logger, QStringLiteral("csvSeparator: %1").arg(m_separator));

    const QDomNodeList columnNodes = root.elementsByTagName(QStringLiteral("column"));
    for (int i = 0; i < columnNodes.size(); ++i) {
        int number = 0;
        CJob job;
        QString resultName;
        QString unit;
        for (QDomNode child = columnNodes.at(i).firstChild(); !child.isNull(); child = child.nextSibling()) {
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
            const QString translated = catalogue->translate(TranslationMgr::ResultContext, source.constData());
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
    m_prepared = true;
}

QList<CJob> CSVJobParser::parseRow(const QString &line)
{
    if (!m_prepared)
        buildJobs();
    if (m_templates.isEmpty())
        return {};

    QList<QStringView> fields;
    if (m_separator.size() == 1)
        fields = QStringView(line).split(m_separator.at(0), Qt::KeepEmptyParts);
    else
        fields = QStringView(line).split(m_separator, Qt::KeepEmptyParts);
    const qsizetype expected = qsizetype(m_columnCount) + 1 + (m_markerColumn ? 1 : 0);
    if (fields.size() != expected)
        return {};
    // Values stop before the marker field, which no column may read.
    const qsizetype valueFields = qsizetype(m_columnCount) + 1;

    const qint64 time = parseTime(fields.at(0));
    QList<CJob> jobs;
    jobs.reserve(m_templates.size());
    for (qsizetype i = 0; i < m_templates.size(); ++i) {
        jobs.append(m_templates.at(i));
        CJob &job = jobs.last();
        job.clearResults();
        job.results.reserve(std::size_t(m_resultsPerTemplate.value(i)));
        job.lastExecTime = time;
    }
    for (const CSVColumnMapping &mapping : m_mappings) {
        if (mapping.column < 0 || mapping.column >= valueFields)
            continue;
        CJobResult result;
        result.name = mapping.name;
        result.unit = mapping.unit;
        result.format = CJobResult::FormatReal;
        result.realValue = parseValue(fields.at(mapping.column));
        result.text = exponentText(result.realValue);
        jobs[mapping.jobIndex].results.push_back(std::move(result));
    }
    return jobs;
}

qint64 CSVJobParser::parseTime(QStringView field)
{
    if (!field.contains(QLatin1Char(':'))) {
        const double value = parseValue(field);
        // Cut toward zero; values beyond the 64-bit range cannot be times.
        if (!(value > -9.2e18 && value < 9.2e18))
            return 0;
        return qint64(value);
    }
    const QChar sep = field.contains(QLatin1Char(',')) ? QLatin1Char(',') : QLatin1Char('.');
    const qint64 ms = clockTime(field, sep);
    return ms < 0 ? 0 : ms;
}

double CSVJobParser::parseValue(QStringView field)
{
    char buffer[128];
    std::size_t length = 0;
    if (!numberBytes(field, buffer, sizeof buffer, &length))
        return 0.0;
    const char *begin = buffer;
    const char *end = buffer + length;
    // from_chars takes no leading "+", which the C conversion accepts.
    if (*begin == '+' && begin + 1 < end && begin[1] != '-')
        ++begin;
    double value = 0.0;
    const auto parsed = std::from_chars(begin, end, value);
    if (parsed.ec != std::errc() || parsed.ptr != end)
        return 0.0;
    return value;
}
