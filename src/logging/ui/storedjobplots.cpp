/*
 * Cuts a loaded chunk into row ranges and feeds them to the plots as the scheduler calls for them.
 * Both public overloads end in one template, which finds rowsOf() and piece() by the chunk's type.
 */
#include "logging/ui/storedjobplots.h"

#include "logging/chunkscheduler.h"

#include <algorithm>
#include <utility>

namespace {

// Only the first piece of the first chunk describes the lines.
int pieceIndex(int chunkIndex, qint64 from)
{
    // Chunk 0 cut at row 100 gives index 0, then 1, so feed() calls onNewJob() once; chunk 3 stays
    // 3 throughout.
    return from == 0 ? chunkIndex : std::max(chunkIndex, 1);
}

qint64 rowsOf(const RecordedRows &chunk)
{
    return qint64(chunk.rowCount());
}

qint64 rowsOf(const QList<CJob> &chunk)
{
    return qint64(chunk.size());
}

RecordedRows piece(const RecordedRows &chunk, qint64 from, qint64 count)
{
    return chunk.rowsAt(std::size_t(from), std::size_t(count));
}

QList<CJob> piece(const QList<CJob> &chunk, qint64 from, qint64 count)
{
    return chunk.mid(from, count);
}

template <typename Chunk>
void feedChunk(ChunkScheduler &scheduler, const QPointer<StoredJobPlots> &plots,
    std::shared_ptr<const Chunk> chunk, int chunkIndex, std::function<void()> done)
{
    // A null chunk counts as zero rows.
    const qint64 rows = chunk ? rowsOf(*chunk) : 0;
    // The lambda shares ownership of the chunk, which keeps the rows alive between pieces.
    scheduler.start(
        rows,
        [plots, chunk, chunkIndex, rows](qint64 from, qint64 count) {
            if (!plots)
                return;
            // A chunk taken whole is passed on without copying its rows.
            if (from == 0 && count == rows)
                plots->feed(*chunk, chunkIndex);
            else
                plots->feed(piece(*chunk, from, count), pieceIndex(chunkIndex, from));
        },
        std::move(done));
}

} // namespace

void StoredJobPlots::feedInPieces(ChunkScheduler &scheduler, const QPointer<StoredJobPlots> &plots,
    std::shared_ptr<const RecordedRows> chunk, int chunkIndex, std::function<void()> done)
{
    feedChunk(scheduler, plots, std::move(chunk), chunkIndex, std::move(done));
}

void StoredJobPlots::feedInPieces(ChunkScheduler &scheduler, const QPointer<StoredJobPlots> &plots,
    std::shared_ptr<const QList<CJob>> chunk, int chunkIndex, std::function<void()> done)
{
    feedChunk(scheduler, plots, std::move(chunk), chunkIndex, std::move(done));
}
