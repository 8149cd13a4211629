// A server a test starts ends with the test however the test ends. serverholder plays the test:
// it starts the server through the tests' own fixture (PostgreSQL, Mosquitto, headless Chromium,
// the program with its WebSocket server) and is then killed with SIGKILL, or ends itself with
// SIGABRT as Qt Test's watchdog does. Afterwards no process the holder had started is left (a
// zombie waiting for its reaper holds nothing and counts as gone), and nothing answers on the
// server's port.

#include "waitbound.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTcpSocket>
#include <QtTest>

#include <csignal>

namespace {

// The fields of /proc/<pid>/stat after the command's closing bracket: state, ppid, pgrp, ...
QStringList statFields(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = file.readAll();
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 ? QStringList()
                     : QString::fromLatin1(stat.mid(close + 2)).split(QLatin1Char(' '));
}

// Whether pid is a process that runs: neither gone nor a zombie whose threads have all ended.
bool alive(qint64 pid)
{
    const QStringList fields = statFields(pid);
    if (fields.isEmpty())
        return false;
    if (fields.first() != QLatin1String("Z"))
        return true;
    return QDir(QStringLiteral("/proc/%1/task").arg(pid))
               .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
               .size()
        > 1;
}

// Every process below pid (children, their children, ...), with its command line.
QMap<qint64, QString> descendants(qint64 pid)
{
    QMultiMap<qint64, qint64> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 child = entry.toLongLong(&number);
        const QStringList fields = number ? statFields(child) : QStringList();
        if (fields.size() > 1)
            children.insert(fields.at(1).toLongLong(), child);
    }
    QMap<qint64, QString> found;
    QList<qint64> open{pid};
    while (!open.isEmpty()) {
        for (qint64 child : children.values(open.takeFirst())) {
            QFile command(QStringLiteral("/proc/%1/cmdline").arg(child));
            found.insert(child,
                command.open(QIODevice::ReadOnly)
                    ? QString::fromLocal8Bit(command.readAll().replace('\0', ' ')).left(120)
                    : QString());
            open << child;
        }
    }
    return found;
}

bool portAnswers(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    const bool connected = socket.waitForConnected(morvatest::waitBound(2000));
    socket.abort();
    return connected;
}

} // namespace

class TstServersEndWithTest : public QObject
{
    Q_OBJECT

private slots:
    void serverEndsWithTheTest_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("killed"); // SIGKILL from outside; otherwise it aborts itself
        for (const char *server : {"postgres", "mosquitto", "chromium", "program"}) {
            QTest::addRow("%s, SIGKILL", server) << QString::fromLatin1(server) << true;
            QTest::addRow("%s, SIGABRT", server) << QString::fromLatin1(server) << false;
        }
    }

    void serverEndsWithTheTest()
    {
        QFETCH(QString, server);
        QFETCH(bool, killed);
        if (server == QLatin1String("chromium")
            && QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty())
            QSKIP("no Chromium on this machine");
        QProcess holder;
        holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        holder.start(
            QCoreApplication::applicationDirPath() + QStringLiteral("/serverholder"), {server});
        QVERIFY(holder.waitForStarted(morvatest::waitBound(10000)));
        QByteArray said;
        // The first start of a PostgreSQL cluster runs initdb: the longest of the four.
        QTRY_VERIFY2_WITH_TIMEOUT((said += holder.readAllStandardOutput()).contains("ready\n")
                || holder.state() == QProcess::NotRunning,
            said.constData(), 120000);
        QVERIFY2(said.contains("ready\n"), said.constData());
        const quint16 port
            = quint16(said.mid(said.indexOf("port ") + 5).split('\n').first().toUInt());
        const QMap<qint64, QString> started = descendants(holder.processId());
        QVERIFY2(!started.isEmpty(), "the holder started nothing");
        if (port != 0)
            QVERIFY(portAnswers(port));
        qInfo("%s: %lld process(es) below the holder", qPrintable(server), qint64(started.size()));

        if (killed) {
            holder.kill();
        } else {
            holder.write("abort\n");
        }
        QVERIFY(holder.waitForFinished(morvatest::waitBound(30000)));
        QCOMPARE(holder.exitStatus(), QProcess::CrashExit);
        QCOMPARE(holder.error(), QProcess::Crashed);

        // Every process it had started ends: the kernel's signal at the holder's end, then each
        // server's own helpers seeing their parent gone.
        const auto left = [&started] {
            QStringList running;
            for (auto it = started.cbegin(); it != started.cend(); ++it) {
                if (alive(it.key()))
                    running << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
            }
            return running;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(
            left().isEmpty(), qPrintable(left().join(QLatin1Char('\n'))), 30000);
        // A process whose threads are still ending holds its sockets a moment longer.
        if (port != 0)
            QTRY_VERIFY2_WITH_TIMEOUT(!portAnswers(port), qPrintable(QString::number(port)), 30000);
    }
};

QTEST_GUILESS_MAIN(TstServersEndWithTest)
#include "tst_serversendwithtest.moc"
