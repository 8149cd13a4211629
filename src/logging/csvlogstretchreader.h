#pragma once
// Reads a stretch of a recorded CSV data log again, for a plot zoomed in further than the detail
// it kept of the log: the data lines from a known byte offset on whose times lie in a range, by
// column as the log's loader hands them over. It starts at that offset (the loader notes where
// each chunk's first line begins) and stops at the first line past the range, so it costs the
// stretch, not the log. Made by the loader with the columns it settled; read on any thread but
// the GUI thread, each call with its own file and its own copy of the parser.

#include "core/recordedrows.h"
#include "logging/csvjobparser.h"

#include <QString>

#include <cstddef>
#include <functional>

class CsvLogStretchReader
{
public:
    CsvLogStretchReader(const QString &path, const CSVJobParser &parser);

    // The data lines from byte offset on with times in [fromMs, toMs] into rows (its shape the
    // parser's): every one of them while they are at most maxRows (0: no bound); past that the
    // stretch cut into about buckets buckets as it streams (RowBuckets), never more than maxRows
    // rows held. Lines that do not fit the columns are passed over. False when the log cannot be
    // read (error then says why) or when cancelled() became true.
    bool read(qint64 offset, qint64 fromMs, qint64 toMs, std::size_t maxRows, std::size_t buckets,
        RecordedRows *rows, QString *error = nullptr,
        const std::function<bool()> &cancelled = {}) const;

    QString path() const { return m_path; }

private:
    const QString m_path;
    const CSVJobParser m_parser;
};
