#include "logging/playback.h"

#include "core/morvalog.h"
#include "logging/csvcodec.h"
#include "logging/csvlogformat.h"

#include <QHash>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace {

const char *const PlayBackLog = "playback";
const QString MarkerTitle = QStringLiteral("MARKER");

// The cells of a header record, unquoted as the rows are.
QStringList headerFields(const QString &header, const QString &separator)
{
    QStringList fields;
    CsvCodec(separator).split(QStringView(header), &fields);
    return fields;
}

} // namespace

PlayBack::PlayBack(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<PlayBack::Op>("PlayBack::Op");
    qRegisterMetaType<PlayBack::FileStatus>("PlayBack::FileStatus");
}

PlayBack::~PlayBack() = default;

bool PlayBack::load(const QString &path)
{
    return load(path, {});
}

bool PlayBack::load(const QString &path, const std::function<bool()> &cancelled)
{
    // The separator (from the side file, else from the header's first line) tells where a quoted
    // cell may begin, which the index of the records needs. The side file goes into a parser of
    // its own: a log that cannot be read leaves the playback as it was.
    CSVJobParser parser;
    const bool sideFile = parser.loadJobsInfoFromFile(path + QStringLiteral(".info"));
    const QString separator
        = sideFile ? parser.separator() : headerSeparator(CSVReader::readFirstLine(path));
    if (!m_reader.load(path, cancelled, separator)) {
        if (cancelled && cancelled())
            MLOG_DEBUG(PlayBackLog, QStringLiteral("load of %1 cancelled").arg(path));
        else
            MLOG_DEBUG(PlayBackLog, QStringLiteral("cannot open %1").arg(path));
        return false;
    }
    m_parser = std::move(parser);
    decideEncoding();
    const QString header = m_reader.readHeader();
    if (sideFile) {
        // The side file does not say whether the log carries markers; the header does.
        const QStringList fields = headerFields(header, separator);
        if (fields.size() == m_parser.columns().size() + 2 && fields.last() == MarkerTitle)
            m_parser.setMarkerColumn(true);
    } else if (!columnsFromHeader(header, separator, cancelled)) {
        m_loaded = false;
        return false;
    }
    noteFirstClockTime();
    m_position = 0;
    m_loaded = true;
    return true;
}

void PlayBack::decideEncoding()
{
    // One encoding for the whole file: the one its side file names, else UTF-8 when every byte of
    // it is UTF-8, else Latin-1 (which every byte is). Where the bytes disagree with that, it is
    // said once; nothing is read in another encoding row by row.
    const CSVReader::TextFound &found = m_reader.textFound();
    CsvCodec::Encoding encoding = CsvCodec::Encoding::Utf8;
    const bool named = m_parser.namedEncoding(&encoding);
    if (!named)
        encoding = found.utf8 ? CsvCodec::Encoding::Utf8 : CsvCodec::Encoding::Latin1;
    m_encodingNote.clear();
    if (!found.utf8 && encoding == CsvCodec::Encoding::Utf8) {
        m_encodingNote = tr("The log is UTF-8, but line %1 holds bytes that are not: they show "
                            "as \"\uFFFD\".")
                             .arg(m_reader.lineNumberAt(found.firstInvalid));
    } else if (!named && !found.utf8 && found.multibyte) {
        m_encodingNote = tr("The log mixes encodings: it is read as Latin-1 throughout, as line "
                            "%1 is not UTF-8, so text written as UTF-8 shows as two characters "
                            "(\"\u00C3\u00A4\" for \"\u00E4\").")
                             .arg(m_reader.lineNumberAt(found.firstInvalid));
    }
    if (!m_encodingNote.isEmpty())
        MLOG_WARN(PlayBackLog, QStringLiteral("%1: %2").arg(m_reader.path(), m_encodingNote));
    m_reader.setEncoding(encoding);
    m_parser.setEncoding(encoding);
}

void PlayBack::noteFirstClockTime()
{
    // The first row that is not a note; a log of clock times carries a ":" in its time field.
    const QByteArray separator = m_parser.separator().toUtf8();
    const int rows = std::min(m_reader.lineCount() - 1, 16);
    for (int row = 0; row < rows; ++row) {
        const QByteArrayView line = m_reader.readLineBytes(row);
        if (line.startsWith('#'))
            continue;
        const qsizetype end = separator.isEmpty() ? -1 : line.indexOf(separator);
        QString field = CsvCodec::decodeText(end < 0 ? line : line.first(end), m_reader.encoding())
                            .trimmed();
        if (field.size() >= 2 && field.startsWith(QLatin1Char('"')) && field.endsWith(QLatin1Char('"')))
            field = field.mid(1, field.size() - 2);
        if (field.contains(QLatin1Char(':')))
            m_parser.setFirstClockTime(CSVJobParser::parseTime(field, m_parser.timeFormat()));
        return;
    }
}

bool PlayBack::columnsFromHeader(
    const QString &header, const QString &separator, const std::function<bool()> &cancelled)
{
    m_parser.setSeparator(separator);
    QStringList fields = headerFields(header, separator);
    if (fields.size() > 1 && fields.last() == MarkerTitle) {
        fields.removeLast();
        m_parser.setMarkerColumn(true);
    }
    // Each field names its result and, where it says them, its job and unit; repeated names
    // are told apart within the job they belong to.
    std::vector<CsvLogFormat::HeaderField> parsed;
    parsed.reserve(size_t(fields.size()));
    for (qsizetype c = 0; c < fields.size(); ++c) {
        parsed.push_back(CsvLogFormat::parseHeaderField(fields.at(c)));
        const CsvLogFormat::HeaderField &field = parsed.back();
        fields[c]
            = field.job.isEmpty() ? field.result : field.job + QLatin1Char('.') + field.result;
    }
    if (!uniqueNames(fields, cancelled, MaxAddedUnderscores)) {
        if (!(cancelled && cancelled()))
            MLOG_WARN(PlayBackLog,
                QStringLiteral(
                    "the header of %1 repeats its column names too often to tell them apart")
                    .arg(m_reader.path()));
        return false;
    }

    QHash<int, CSVColumnInfo> columns;
    // Each column's entry carries a whole job, which a table grown column by column would move
    // again at every growth.
    columns.reserve(fields.size());
    for (int c = 1; c < fields.size(); ++c) {
        const CsvLogFormat::HeaderField &field = parsed[size_t(c)];
        const QString jobName = field.job.isEmpty() ? QStringLiteral("DUMMYJOB") : field.job;
        const QString name
            = field.job.isEmpty() ? fields.at(c) : fields.at(c).mid(field.job.size() + 1);
        CSVColumnInfo info(c, CJob("DUMMYECU", jobName.toStdString()), name, field.unit);
        MLOG_DEBUG(PlayBackLog,
            QStringLiteral("<jobinfo:jobInfo:col:%1,job:%2, result: %3")
                .arg(c)
                .arg(QString::fromStdString(info.job.jobName), info.name));
        columns.insert(c, std::move(info));
    }
    m_parser.setColumns(columns);
    return true;
}

QStringList PlayBack::uniqueNames(QStringList names)
{
    uniqueNames(names, {}, std::numeric_limits<qint64>::max());
    return names;
}

// The scans append "_" to the first repeated name until no name repeats; each scan after the
// first starts at the second name. Worked out directly instead: a name is its stem (without
// trailing underscores) and the number of them, and names of different stems never meet. The
// first name gets one underscore when it is repeated, and is never changed again. Then, going
// from the last name to the second, each name takes the fewest underscores, no fewer than it
// has, that no name after it (nor the first name) has taken: exactly where the repeated scans
// leave it.
bool PlayBack::uniqueNames(
    QStringList &names, const std::function<bool()> &cancelled, qint64 maxAdded)
{
    const qsizetype count = names.size();
    if (count == 0)
        return true;
    QHash<QStringView, int> stemIds;
    std::vector<int> stem(static_cast<size_t>(count));
    std::vector<qint64> underscores(static_cast<size_t>(count));
    std::vector<qsizetype> stemLength(static_cast<size_t>(count));
    for (qsizetype i = 0; i < count; ++i) {
        const QString &name = names.at(i);
        qsizetype length = name.size();
        while (length > 0 && name.at(length - 1) == QLatin1Char('_'))
            --length;
        const QStringView key = QStringView(name).left(length);
        const auto found = stemIds.constFind(key);
        stem[size_t(i)] = found != stemIds.cend()
            ? found.value()
            : stemIds.insert(key, int(stemIds.size())).value();
        stemLength[size_t(i)] = length;
        underscores[size_t(i)] = name.size() - length;
    }

    const auto key = [](int stemId, qint64 taken) {
        return (quint64(quint32(stemId)) << 32) ^ quint64(taken);
    };
    // Taken names, each pointing on to a candidate for the next free count of its stem (the
    // chains are shortened as they are walked).
    QHash<quint64, qint64> next;
    const auto take = [&](int stemId, qint64 taken) { next.insert(key(stemId, taken), taken + 1); };
    const auto firstFree = [&](int stemId, qint64 from) {
        qint64 free = from;
        for (auto it = next.constFind(key(stemId, free)); it != next.cend();
             it = next.constFind(key(stemId, free)))
            free = it.value();
        for (qint64 at = from; at != free;) {
            auto it = next.find(key(stemId, at));
            at = it.value();
            it.value() = free;
        }
        return free;
    };

    for (qsizetype i = 1; i < count; ++i) {
        if (stem[size_t(i)] == stem[0] && underscores[size_t(i)] == underscores[0]) {
            ++underscores[0];
            break;
        }
    }
    take(stem[0], underscores[0]);
    qint64 added = 0;
    std::vector<qint64> result(underscores);
    for (qsizetype i = count - 1; i >= 1; --i) {
        if (cancelled && (i & 0xFFF) == 0 && cancelled())
            return false;
        const qint64 free = firstFree(stem[size_t(i)], underscores[size_t(i)]);
        added += free - underscores[size_t(i)];
        if (added > maxAdded)
            return false;
        result[size_t(i)] = free;
        take(stem[size_t(i)], free);
    }
    for (qsizetype i = 0; i < count; ++i) {
        const qint64 extra = result[size_t(i)] - (names.at(i).size() - stemLength[size_t(i)]);
        if (extra > 0)
            names[i].append(QString(qsizetype(extra), QLatin1Char('_')));
    }
    return true;
}

QString PlayBack::headerSeparator(const QString &header)
{
    static const QString candidates = QStringLiteral(";\t,");
    if (header.size() > 4 && header.startsWith(QLatin1String("time"))
        && candidates.contains(header.at(4)))
        return QString(header.at(4));
    for (const QChar c : candidates) {
        if (header.contains(c))
            return QString(c);
    }
    return QStringLiteral(";");
}

bool PlayBack::inRange(quint64 position) const
{
    return position < quint64(m_reader.lineCount());
}

uint PlayBack::rowCount()
{
    const int lines = m_reader.lineCount();
    return lines > 0 ? uint(lines - 1) : 0u;
}

QList<CJob> PlayBack::current()
{
    if (!m_loaded || !inRange(m_position))
        return {};
    return m_parser.parseRowBytes(m_reader.readLineBytes(int(m_position)));
}

void PlayBack::settleTextColumns(int sampleRows, const std::function<bool()> &cancelled)
{
    if (!m_loaded)
        return;
    // Read by column, as the loaders read: no job is made of a row only looked at.
    std::vector<bool> numeric;
    const CJob shape = m_parser.rowShape(&numeric);
    const int sample = std::min(int(rowCount()), sampleRows);
    RecordedRows rows;
    rows.reset(shape, numeric, std::size_t(std::min(sample, 64)));
    for (int row = 0; row < sample && !(cancelled && cancelled()); ++row) {
        m_parser.parseRowInto(m_reader.readLineBytes(row), rows);
        if (rows.rowCount() >= 64) {
            rows.times.clear();
            for (std::vector<double> &column : rows.columns)
                column.clear();
        }
    }
    m_parser.setTextColumns(m_parser.textColumns());
}

QList<CJob> PlayBack::seek(int sampleIndex)
{
    if (!m_loaded || sampleIndex < 0 || !inRange(quint64(sampleIndex)))
        return {};
    m_position = uint(sampleIndex);
    return current();
}

void PlayBack::execOp(PlayBack::Op operation, uint pos)
{
    if (!m_loaded)
        return;
    switch (operation) {
    case Next:
        if (inRange(quint64(m_position) + 1))
            ++m_position;
        break;
    case Previous:
        if (m_position > 0)
            --m_position;
        break;
    case GoTo:
        if (inRange(pos))
            m_position = pos;
        break;
    default:
        break;
    }
}

bool PlayBack::atEnd() const
{
    const int lines = m_reader.lineCount();
    const uint rows = lines > 0 ? uint(lines - 1) : 0u;
    return m_position >= rows;
}
