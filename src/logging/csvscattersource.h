#pragma once
// A recorded CSV data log as a scatter view reads it: indexed and its columns learned the way the
// log viewer's loader does it (PlayBack: the side file or the header, text columns settled from
// the first rows), then every row parsed by the log's own parser into batches. Holds the line
// index (8 bytes a row) and one batch. One worker thread (see ScatterSource).

#include "logging/playback.h"
#include "logging/scattersource.h"

class CsvScatterSource : public ScatterSource
{
public:
    explicit CsvScatterSource(const QString &path);

    bool open(QString *error, const std::function<bool()> &cancelled) override;
    const CJob &shape() const override { return m_shape; }
    const std::vector<bool> &numeric() const override { return m_numeric; }
    bool forEachBatch(
        const Batch &batch, QString *error, const std::function<bool()> &cancelled) override;
    qint64 rowsSkipped() const override { return m_skipped; }
    char separator() const override { return m_separator; }

private:
    QString m_path;
    PlayBack m_playback;
    CJob m_shape;
    std::vector<bool> m_numeric;
    int m_rows = 0;
    qint64 m_skipped = 0;
    char m_separator = ';';
};
