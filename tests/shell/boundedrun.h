#pragma once
// Running a program of the build or the system to its end from a test, and reading what it left:
// for the tests of the install and the package. Header only.

#include "waitbound.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace morvatest {

// Runs a program to its end, waiting at most boundMs (stretched by the wait factor); true when it
// ended by itself with status 0. out receives what it printed, or what it printed before it was
// ended for taking too long.
inline bool runToEnd(const QString &program, const QStringList &arguments, int boundMs,
    QByteArray *out, const QString &workingDir = QString())
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
    process.start(program, arguments);
    // Bounded only against a hang: an install and a package take seconds on a quiet machine (the
    // package near five minutes at load 40, compressing beside the other tests).
    if (!process.waitForFinished(waitBound(boundMs))) {
        process.kill();
        process.waitForFinished();
        *out = "did not finish: " + process.readAll();
        return false;
    }
    *out = process.readAll();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The whole file, or nothing when it cannot be read.
inline QByteArray readWholeFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace morvatest
