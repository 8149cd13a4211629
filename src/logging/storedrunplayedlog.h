#pragma once
// A stored run of a day file as a log player reads it: each execution a row, in the order the
// writer numbered them (the order of their times). Opening walks the run once through the
// executions' index and keeps the number of every block's first execution; a row is then read with
// its block from that number on, through the same index, and the last few blocks are kept. A run
// of any length costs the player its sparse index and a few blocks. Every read has a
// read-only connection of its own, so the day file being written today is never held. One thread
// (the player's).

#include "logging/playedlog.h"

#include <QString>

#include <cstddef>
#include <list>
#include <vector>

class QSqlDatabase;

class StoredRunPlayedLog : public PlayedLog
{
public:
    static constexpr int BlockRows = 256;
    // Enough for the blocks a search by time visits on the way to the played one: a tick finds
    // its row without going back to the file.
    static constexpr std::size_t CachedBlocks = 32;

    // blockRows and cachedBlocks other than the defaults serve a test that reads a short run in
    // many blocks.
    StoredRunPlayedLog(const QString &dbFile, int jobId, int blockRows = BlockRows,
        std::size_t cachedBlocks = CachedBlocks);

    // The stored run's base as its plots name it: "<day file>#<run>".
    QString timeBase() const override { return baseOf(m_dbFile, m_jobId); }
    static QString baseOf(const QString &dbFile, int jobId)
    {
        return QStringLiteral("%1#%2").arg(dbFile).arg(jobId);
    }
    bool open(QString *error) override;
    int rowCount() override { return m_rows; }
    QList<CJob> rowJobs(int row) override;

private:
    struct Block
    {
        int index = -1;
        std::vector<qint64> times;
        std::vector<bool> readable;
        std::vector<double> values; // row by row, m_shape's results each
    };

    bool readHead(QSqlDatabase &db, QString *error);
    bool indexRun(QSqlDatabase &db, QString *error);
    const Block *block(int index);

    QString m_dbFile;
    int m_jobId = 0;
    int m_blockRows = BlockRows;
    std::size_t m_cachedBlocks = CachedBlocks;
    CJob m_shape; // the run's job with its results; values and time come from each row
    int m_rows = 0;
    std::vector<qint64> m_blockStarts; // the number of each block's first execution
    std::list<Block> m_blocks; // most recently read first
};
