#pragma once
// What the serial source benchmarks share: a device thread feeding a pseudo-terminal, the plain
// read loop they are measured against, jobs counted in the result ring, and the machine load.

#include "core/jobresultring.h"
#include "ptypair.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSerialPort>
#include <QThread>

#include <cstdio>

namespace ptybench {

constexpr qint64 GiveUpMs = 60000;

enum class Feed { Blocks, Lines };

// Writes bytes to the master end from a thread of its own, as fast as they are taken: in 4 KiB
// blocks, or a line (up to a line feed) at a time as a device sends its lines.
inline QThread *startWriter(PtyPair &pty, const QByteArray &bytes, Feed feed)
{
    QThread *writer = QThread::create([&pty, bytes, feed] {
        for (qsizetype at = 0; at < bytes.size();) {
            const qsizetype end
                = feed == Feed::Lines ? bytes.indexOf('\n', at) + 1 : qMin(at + 4096, bytes.size());
            if (end <= at || !pty.write(bytes.mid(at, end - at), 30000))
                return;
            at = end;
        }
    });
    writer->start();
    return writer;
}

// Lines per second; -1, said on stderr, when fewer than expected arrived: a rate of a part is not
// the rate of the whole, and a reader that stalled would look merely slow.
inline double finish(QThread *writer, int got, int expected, const QElapsedTimer &clock)
{
    const double seconds = clock.nsecsElapsed() / 1e9;
    writer->wait();
    delete writer;
    if (got < expected) {
        std::fprintf(stderr, "%d of %d lines arrived within %.0f s\n", got, expected, seconds);
        return -1;
    }
    return got / seconds;
}

// Lines per second that a plain loop reads from the port and splits at carriage returns; -1 when
// the port did not open or not every line arrived.
inline double plainLinesPerSecond(const QByteArray &bytes, int lines, Feed feed)
{
    PtyPair pty;
    QSerialPort port;
    port.setPortName(pty.slavePath());
    if (!port.open(QIODevice::ReadWrite)) {
        std::fprintf(stderr, "%s did not open: %s\n", qPrintable(pty.slavePath()),
            qPrintable(port.errorString()));
        return -1;
    }
    QElapsedTimer clock;
    clock.start();
    QThread *writer = startWriter(pty, bytes, feed);
    int got = 0;
    QByteArray buffer;
    while (got < lines && clock.elapsed() < GiveUpMs && port.waitForReadyRead(500)) {
        buffer += port.readAll();
        qsizetype end;
        while ((end = buffer.indexOf('\r')) >= 0) {
            got += end > 0;
            buffer.remove(0, end + 1);
        }
    }
    return finish(writer, got, lines, clock);
}

// Reads the ring until count jobs named jobName arrived (or a minute passed); returns how many did.
inline int countJobs(
    JobResultRing::Cursor *cursor, const char *jobName, int count, const QElapsedTimer &clock)
{
    JobResultRing &ring = JobResultRing::instance();
    int got = 0;
    JobPtr job;
    int status = 0;
    quint64 skipped = 0;
    while (got < count && clock.elapsed() < GiveUpMs) {
        if (ring.read(cursor, job, status, skipped)) {
            got += job->jobName == jobName && status == 0;
            continue;
        }
        QThread::usleep(100);
    }
    return got;
}

inline QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readLine().trimmed() : QByteArray("?");
}

} // namespace ptybench
