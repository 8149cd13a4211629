// Recorded CSV logs with their ".info" side file, read through PlayBack as the loaders read them.
// The input is the log; when it holds a form feed, what comes after it is the side file.

#include "fuzzsupport.h"
#include "logging/playback.h"

#include <QFile>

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
    return 0;
}
