#pragma once
// A whole recorded run as a scatter or histogram view reads it: its row shape (the results every
// row carries, with their units) and every row, handed over in small batches by column so that a
// run of any length never lies in memory whole. Implemented for a CSV data log and for a stored
// run of a day file. Made, opened and read on one worker thread (never the GUI thread): opening
// reads a file or a database.

#include "core/cjob.h"
#include "core/recordedrows.h"

#include <QString>

#include <functional>
#include <vector>

class ScatterSource
{
public:
    virtual ~ScatterSource() = default;

    // Finds the run's columns; false (error then says why) when it cannot be read or was
    // cancelled.
    virtual bool open(QString *error, const std::function<bool()> &cancelled) = 0;
    // The results every row carries, in column order; numeric()[i] false for a column of text,
    // whose batches hold no numbers.
    virtual const CJob &shape() const = 0;
    virtual const std::vector<bool> &numeric() const = 0;

    // Every row of the run, in its order, a batch at a time into batch (the batch is reused: it
    // holds only what one call hands over); done is the share of the run read so far (0..1, or -1
    // when the source cannot tell). False when reading failed (error says why) or when
    // cancelled() became true.
    using Batch = std::function<void(const RecordedRows &rows, double done)>;
    virtual bool forEachBatch(
        const Batch &batch, QString *error, const std::function<bool()> &cancelled)
        = 0;
    // Rows that could not be read in the last forEachBatch (a line that does not fit the log's
    // columns); they are in no batch.
    virtual qint64 rowsSkipped() const { return 0; }
    // The separator the run's exports take: a data log's own (known once open), "," for a run
    // with no file of its own, as its export writes it.
    virtual char separator() const { return ','; }

    // Rows a batch holds at most.
    static constexpr std::size_t BatchRows = 4096;
};
