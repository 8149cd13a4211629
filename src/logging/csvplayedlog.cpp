#include "logging/csvplayedlog.h"

#include <QCoreApplication>

CsvPlayedLog::CsvPlayedLog(const QString &path)
    : m_path(path)
{
}

bool CsvPlayedLog::open(QString *error)
{
    const QString &path = m_path;
    const auto cancelled = [this] { return isCancelled(); };
    if (!m_playBack.load(path, cancelled)) {
        if (error)
            *error = isCancelled()
                ? QCoreApplication::translate("CsvPlayedLog", "Opening %1 was cancelled").arg(path)
                : QCoreApplication::translate("CsvPlayedLog", "Cannot read %1").arg(path);
        return false;
    }
    if (m_playBack.rowCount() == 0) {
        if (error)
            *error = QCoreApplication::translate("CsvPlayedLog", "%1 holds no rows").arg(path);
        return false;
    }
    // A column of words played as numbers would show 0 where the log says "OK": a column of
    // words is text, and a word in a column of numbers (a sparse column, empty in the first rows)
    // is played as the word.
    m_playBack.settleTextColumns(500, cancelled);
    m_playBack.jobParser().setWordsAsText(true);
    return !isCancelled();
}

int CsvPlayedLog::rowCount()
{
    return int(m_playBack.rowCount());
}

QList<CJob> CsvPlayedLog::rowJobs(int row)
{
    return m_playBack.seek(row);
}
