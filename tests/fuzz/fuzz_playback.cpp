// Recorded CSV logs with their ".info" side file, read through PlayBack as the loaders read them.
// The input is the log; when it holds a form feed, what comes after it is the side file. Besides
// crashes it checks that a row read by column (as the plots take it) holds what the row's jobs
// hold: the same rows fit, with the same time and numbers (an empty field NaN by column, 0 as a
// job), and that the log is read in one encoding, decided as the rule says.

#include "fuzzsupport.h"
#include "logging/playback.h"

#include <QFile>
#include <QStringDecoder>

#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    const qsizetype split = input.indexOf('\f');
    const QString path
        = fuzz::write(QStringLiteral("log.csv"), split < 0 ? input : input.left(split));
    if (split < 0)
        QFile::remove(path + QStringLiteral(".info"));
    else
        fuzz::write(QStringLiteral("log.csv.info"), input.mid(split + 1));

    PlayBack playback;
    if (!playback.load(path))
        return 0;
    // One encoding for the file: without a side file that names one, UTF-8 exactly when every
    // byte of the log is UTF-8.
    CsvCodec::Encoding named = CsvCodec::Encoding::Utf8;
    if (!playback.jobParser().namedEncoding(&named)) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = utf8.decode(split < 0 ? input : input.left(split));
        fuzz::check((playback.encoding() == CsvCodec::Encoding::Utf8) == !utf8.hasError());
    } else {
        fuzz::check(playback.encoding() == named);
    }
    const uint rows = playback.rowCount();
    for (uint row = 0; row < rows && row < 30; ++row) {
        playback.current();
        playback.execOp(PlayBack::Next, 0);
    }
    playback.seek(int(rows / 2));
    playback.execOp(PlayBack::GoTo, rows);
    playback.execOp(PlayBack::Previous, 0);
    playback.current();
    playback.atEnd();

    playback.settleTextColumns(30);
    std::vector<bool> numeric;
    const CJob shape = playback.jobParser().rowShape(&numeric);
    for (int row = 0; row < int(rows) && row < 30; ++row) {
        RecordedRows byColumn;
        byColumn.reset(shape, numeric, 1);
        const bool fits = playback.jobParser().parseRowInto(playback.rowBytes(row), byColumn);
        const QList<CJob> jobs = playback.seek(row);
        fuzz::check(fits == !jobs.isEmpty());
        if (!fits)
            continue;
        fuzz::check(byColumn.times.front() == jobs.first().lastExecTime);
        std::size_t i = 0;
        for (const CJob &job : jobs) {
            for (const CJobResult &result : job.results) {
                fuzz::check(
                    i < numeric.size() && numeric[i] == (result.format != CJobResult::FormatText));
                if (numeric[i]) {
                    // An empty field is no number by column (NaN) and 0 as a job.
                    const double value = byColumn.columns[i].front();
                    fuzz::check(value == result.realValue
                        || (value != value
                            && (result.realValue != result.realValue || result.realValue == 0)));
                }
                ++i;
            }
        }
        fuzz::check(i == shape.results.size());
    }
    return 0;
}
