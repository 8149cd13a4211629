// LeakSanitizer in the address tree finds memory our code loses, and stays quiet about what Qt's own
// libraries keep until exit. Each case runs this test again as a child, which does the one thing
// and ends; the sanitizer reports at the child's exit, so the report is the child's to read.

#include "sanitizers.h"

#include <QCoreApplication>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <cstdio>

namespace {

// Where the planted allocation passes on its way out of reach: the compiler may not drop it.
int *volatile g_passing = nullptr;

[[gnu::noinline]] void plantLeak()
{
    g_passing = new int[64]{1, 2, 3};
    g_passing = nullptr;
}

// A leak below Qt Test: the allocation's stack runs through QTest's and QMetaObject's frames.
class LeakInTestFunction : public QObject
{
    Q_OBJECT

private slots:
    void plants() { plantLeak(); }
};

// A leak in a slot a timer runs: below the event loop's frames.
class LeakInSlot : public QObject
{
    Q_OBJECT

public slots:
    void plant()
    {
        plantLeak();
        QCoreApplication::quit();
    }
};

// The children's work, chosen by MORVA_LEAK_CASE.
int runCase(int argc, char **argv, const QByteArray &which)
{
    QCoreApplication app(argc, argv);
    if (which == "main") {
        plantLeak();
    } else if (which == "testfunction") {
        LeakInTestFunction test;
        if (QTest::qExec(&test, 1, argv) != 0)
            return 2;
    } else if (which == "slot") {
        LeakInSlot receiver;
        QTimer::singleShot(0, &receiver, &LeakInSlot::plant);
        app.exec();
    } else if (which == "thread") {
        QThread *worker = QThread::create([] { plantLeak(); });
        worker->start();
        worker->wait();
        delete worker;
    } else {
        // Qt alone: its caches, its settings, its event loop and locale data, all left to exit.
        QTemporaryDir folder;
        QSettings settings(folder.filePath(QStringLiteral("x.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("a/b"), QLocale::system().toString(12.5));
        settings.sync();
        const QRegularExpression pattern(QStringLiteral("^(\\d+)\\.(\\d)$"));
        (void)pattern.match(QStringLiteral("12.5")).captured(1);
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        app.exec();
    }
    // Out before the sanitizer's report at exit, which ends the process without flushing.
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}

struct ChildEnd
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

ChildEnd runChild(const QString &which)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MORVA_LEAK_CASE"), which);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    ChildEnd end;
    if (!child.waitForFinished(morvatest::waitBound(60000))
        || child.exitStatus() != QProcess::NormalExit)
        return end;
    end.exitCode = child.exitCode();
    end.out = child.readAllStandardOutput();
    end.err = child.readAllStandardError();
    return end;
}

} // namespace

class TstLeakSanitizer : public QObject
{
    Q_OBJECT

private slots:
    void plantedLeakIsReported_data();
    void plantedLeakIsReported();
    void qtAloneLeavesNothingReported();
};

void TstLeakSanitizer::plantedLeakIsReported_data()
{
    // Where our code runs: each place has Qt's frames below it but one, and the suite's
    // suppressions must let each leak through.
    QTest::addColumn<QString>("where");
    QTest::newRow("main") << QStringLiteral("main");
    QTest::newRow("test function") << QStringLiteral("testfunction");
    QTest::newRow("slot run by a timer") << QStringLiteral("slot");
    QTest::newRow("worker thread") << QStringLiteral("thread");
}

void TstLeakSanitizer::plantedLeakIsReported()
{
#if !defined(MORVA_ASAN)
    QSKIP("LeakSanitizer runs in the address tree");
#endif
    QFETCH(QString, where);
    const ChildEnd end = runChild(where);
    const QByteArray said = "exit code " + QByteArray::number(end.exitCode) + "\n" + end.err;
    QVERIFY2(end.out.endsWith("done\n"), said.constData());
    QVERIFY2(end.err.contains("ERROR: LeakSanitizer: detected memory leaks"), said.constData());
    QVERIFY2(end.err.contains("plantLeak"), said.constData());
    QVERIFY2(end.exitCode != 0, said.constData());
}

void TstLeakSanitizer::qtAloneLeavesNothingReported()
{
    const ChildEnd end = runChild(QStringLiteral("qt"));
    const QByteArray said = "exit code " + QByteArray::number(end.exitCode) + "\n" + end.err;
    QVERIFY2(end.exitCode == 0, said.constData());
    QCOMPARE(end.out, QByteArray("done\n"));
    QVERIFY2(!end.err.contains("LeakSanitizer"), said.constData());
}

int main(int argc, char **argv)
{
    const QByteArray which = qgetenv("MORVA_LEAK_CASE");
    if (!which.isEmpty())
        return runCase(argc, argv, which);
    QCoreApplication app(argc, argv);
    TstLeakSanitizer test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_leaksanitizer.moc"
