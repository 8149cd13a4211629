// One instance of the program per data folder: the first one holds the mark for its life, a second
// one (another process, or a second claim in this one) is told so, and the mark is free again once
// its holder ends. The other process is a real child: this test program run with "--claim".

#include "core/programdatafolder.h"
#include "core/programinstance.h"

#include "programdatafolderscope.h"
#include "waitbound.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

namespace {

// In a child process: claims the data folder and says whether it was the first.
QByteArray childClaims(const QString &folder)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--claim"), folder});
    if (!child.waitForFinished(morvatest::waitBound(120000))
        || child.exitStatus() != QProcess::NormalExit)
        return QByteArray("child failed");
    return child.readAllStandardOutput().trimmed();
}

} // namespace

class TstProgramInstance : public QObject
{
    Q_OBJECT

private slots:
    void secondInstanceIsTold()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const ProgramDataFolderScope scope(folder.path());
        QCOMPARE(childClaims(folder.path()), QByteArray("first"));
        {
            ProgramInstance first;
            QVERIFY(first.claim());
            QVERIFY(first.isFirst());
            QCOMPARE(childClaims(folder.path()), QByteArray("second"));
            ProgramInstance second;
            QVERIFY(!second.claim());
            QVERIFY(!second.isFirst());
        }
        // Its holder gone, the mark is free.
        QCOMPARE(childClaims(folder.path()), QByteArray("first"));
        // Another data folder is another program's business.
        QTemporaryDir other;
        ProgramInstance here;
        QVERIFY(here.claim());
        QCOMPARE(childClaims(other.path()), QByteArray("first"));
    }

    void warningNamesTheFolderAndTheServicesOff()
    {
        QTemporaryDir folder;
        const ProgramDataFolderScope scope(folder.path());
        const QString warning = ProgramInstance::secondInstanceWarning(
            {QStringLiteral("the WebSocket server"), QStringLiteral("the MCP server")});
        QVERIFY2(warning.contains(QDir::toNativeSeparators(folder.path())), qPrintable(warning));
        QVERIFY2(
            warning.contains(QLatin1String("the WebSocket server and the MCP server stay off")),
            qPrintable(warning));
        QVERIFY(!ProgramInstance::secondInstanceWarning({}).contains(QLatin1String("stay off")));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--claim")) {
        ProgramDataFolder::setOverride(arguments.at(2));
        ProgramInstance instance;
        std::printf("%s\n", instance.claim() ? "first" : "second");
        return 0;
    }
    TstProgramInstance test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_programinstance.moc"
