#pragma once
// Reads a stretch of a stored run again from its day file, for a plot zoomed in further than the
// detail it kept of the run: the executions from a known execution number on whose times lie in a
// range, by column as the run's loader hands them over. The read starts at that number through
// the executions' index and stops at the first execution past the range, so it costs the stretch,
// not the run. Any thread but the GUI thread; each call has its own read-only connection.

#include "core/recordedrows.h"

#include <QString>

#include <cstddef>
#include <functional>

namespace StoredRunStretch {

// The executions of run jobId numbered fromJobNum or later with times in [fromMs, toMs] into rows:
// one column per result definition, a value missing or not a number read as 0, as the loader
// reads it. Every one of them while they are at most maxRows (0: no bound); past that the
// stretch cut into about buckets buckets as it streams (RowBuckets), never more than maxRows
// rows held. False when the day file or the run cannot be read (error then says why) or when
// cancelled() became true.
bool read(const QString &dbFile, int jobId, qint64 fromJobNum, qint64 fromMs, qint64 toMs,
    std::size_t maxRows, std::size_t buckets, RecordedRows *rows, QString *error = nullptr,
    const std::function<bool()> &cancelled = {});

} // namespace StoredRunStretch
