#pragma once
// A recorded CSV data log as a log player reads it: its rows through a PlayBack, read again from
// the file each time, so that a log of any size costs the player its line index only. One thread
// (the player's).

#include "logging/playback.h"
#include "logging/playedlog.h"

#include <QString>

class CsvPlayedLog : public PlayedLog
{
public:
    explicit CsvPlayedLog(const QString &path);

    QString timeBase() const override { return m_path; }
    bool open(QString *error) override;
    int rowCount() override;
    QList<CJob> rowJobs(int row) override;

private:
    QString m_path;
    PlayBack m_playBack;
};
