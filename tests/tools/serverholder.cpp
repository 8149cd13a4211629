// Plays a test that starts a server and is then ended: it starts the server named on its command
// line through the tests' own fixture (PostgreSQL, Mosquitto, headless Chromium, or the program
// with its WebSocket server), prints "port <n>" and "ready", and waits on standard input: "abort"
// ends it with SIGABRT (what Qt Test's watchdog and a failed assertion do), "end" or the end of
// the input returns normally; SIGKILL comes from outside. tst_serversendwithtest drives it.

#include "childendswithtest.h"
#include "headlesschromium.h"
#include "mosquittobroker.h"
#include "postgresserver.h"
#include "testfolder.h"
#include "waitbound.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

int fail(const QString &why)
{
    std::fprintf(stderr, "serverholder: %s\n", qPrintable(why));
    return 1;
}

// The program as a user starts it, offscreen, its folders in dir, its WebSocket server on a port
// the system picks; the port it took, 0 when it did not say within the bound.
quint16 startProgram(QProcess &morva, const QTemporaryDir &dir)
{
    QDir(dir.path()).mkpath(QStringLiteral("config/morva"));
    QFile settings(dir.filePath(QStringLiteral("config/morva/morva.ini")));
    if (!settings.open(QIODevice::WriteOnly)
        || settings.write("[services]\nwebsocket\\port=0\nrunner\\autostart=false\n") < 0)
        return 0;
    settings.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    morva.setProcessEnvironment(env);
    morva.setWorkingDirectory(dir.path());
    // At INFO for every component, so that the WebSocket server says where it listens.
    morvatest::startEndingWithTest(morva, morvatest::binDir() + QStringLiteral("/morva"),
        {QStringLiteral("--log-level"), QStringLiteral("info")});
    const QRegularExpression listening(QStringLiteral("WebSocket server listening on port (\\d+)"));
    QFile log(dir.filePath(QStringLiteral("state/morva/morva.log")));
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < morvatest::waitBound(60000) && morva.state() != QProcess::NotRunning) {
        // literal wait: the pause between two looks at the log, which the program's end cuts short
        morva.waitForFinished(10);
        if (!log.isOpen() && !log.open(QIODevice::ReadOnly))
            continue;
        log.seek(0);
        const QRegularExpressionMatch said = listening.match(QString::fromUtf8(log.readAll()));
        if (said.hasMatch())
            return quint16(said.captured(1).toUInt());
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString kind = app.arguments().value(1);
    std::unique_ptr<PostgresServer> postgres;
    std::unique_ptr<MosquittoBroker> mosquitto;
    std::unique_ptr<HeadlessChromium> chromium;
    QTemporaryDir programFolder;
    QProcess program;
    quint16 port = 0;
    if (kind == QLatin1String("postgres")) {
        postgres = std::make_unique<PostgresServer>();
        if (!postgres->start())
            return fail(postgres->error());
        port = quint16(postgres->port());
    } else if (kind == QLatin1String("mosquitto")) {
        mosquitto = std::make_unique<MosquittoBroker>();
        if (!mosquitto->start())
            return fail(mosquitto->error());
        port = mosquitto->port();
    } else if (kind == QLatin1String("chromium")) {
        chromium = std::make_unique<HeadlessChromium>();
        QString error;
        if (!chromium->start(&error))
            return fail(error);
    } else if (kind == QLatin1String("program")) {
        port = startProgram(program, programFolder);
        if (port == 0)
            return fail(QStringLiteral("the program did not say it listens"));
    } else {
        return fail(QStringLiteral("usage: serverholder postgres|mosquitto|chromium|program"));
    }
    std::printf("port %u\nready\n", unsigned(port));
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "abort")
            std::abort();
        if (line == "end")
            break;
    }
    return 0;
}
