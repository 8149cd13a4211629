#include "logging/playback.h"

#include "core/morvalog.h"

#include <QHash>

namespace {

const char *const Logger = "playback";
const QString MarkerTitle = QStringLiteral("MARKER");

QList<QString> splitKeepEmpty(const QString &line, const QString &separator)
{
    return line.split(separator, Qt::KeepEmptyParts);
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
    if (!m_reader.load(path)) {
        MLOG_DEBUG(Logger, QStringLiteral("cannot open %1").arg(path));
        return false;
    }
    const QString header = CSVReader::readFirstLine(path);
    m_parser.setMarkerColumn(false);
    if (m_parser.loadJobsInfoFromFile(path + QStringLiteral(".info"))) {
        // The side file does not say whether the log carries markers; the header does.
        const QStringList fields = splitKeepEmpty(header, m_parser.separator());
        if (fields.size() == m_parser.columns().size() + 2 && fields.last() == MarkerTitle)
            m_parser.setMarkerColumn(true);
    } else {
        columnsFromHeader(header);
    }
    m_position = 0;
    m_loaded = true;
    return true;
}

void PlayBack::columnsFromHeader(const QString &header)
{
    const QString separator = headerSeparator(header);
    m_parser.setSeparator(separator);
    QStringList fields = splitKeepEmpty(header, separator);
    if (fields.size() > 1 && fields.last() == MarkerTitle) {
        fields.removeLast();
        m_parser.setMarkerColumn(true);
    }
    fields = uniqueNames(fields);

    QHash<int, CSVColumnInfo> columns;
    for (int c = 1; c < fields.size(); ++c) {
        CSVColumnInfo info(c, CJob("DUMMYECU", "DUMMYJOB"), fields.at(c), QString());
        MLOG_DEBUG(Logger, QStringLiteral("<jobinfo:jobInfo:col:%1,job:%2, result: %3")
                               .arg(c)
                               .arg(QString::fromStdString(info.job.jobName), info.name));
        columns.insert(c, info);
    }
    m_parser.setColumns(columns);
}

QStringList PlayBack::uniqueNames(QStringList names)
{
    int start = 0;
    for (;;) {
        bool changed = false;
        for (int i = start; i < names.size(); ++i) {
            if (names.count(names.at(i)) > 1) {
                names[i] += QLatin1Char('_');
                changed = true;
                break;
            }
        }
        if (!changed)
            return names;
        start = 1;
    }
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
    return m_parser.parseRow(m_reader.readLine(int(m_position)));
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
