// Damaged and hostile ECU description files run through the EDIABAS stand-in as the program runs
// them: the library loaded into the process, a job started on the file. Each file runs in a child
// process under a memory limit, so a reader that allocates without bound fails its row instead of
// taking the machine down; the child must end normally with an answer for the job.

#include "execution/ediabasapi.h"
#include "execution/ediabaslibraryloader.h"
#include "hostileprgfiles.h"
#include "sanitizers.h"
#include "testfolder.h"
#include "waitbound.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QThread>
#include <QtTest>

#include <cstdio>
#include <sys/resource.h>

namespace {

constexpr int ChildMemoryMiB = 1536;

// The child: runs one job of one ECU through the stand-in and prints the outcome.
int runJobInChild(const QString &ecuDir, const QByteArray &ecu, const QByteArray &job)
{
#if !defined(MORVA_ASAN)
    // Address space, not resident memory: runaway allocations fail at once.
    const rlim_t limit = rlim_t(ChildMemoryMiB) * 1024 * 1024 * 2;
    const rlimit bound{limit, limit};
    setrlimit(RLIMIT_AS, &bound);
#endif
    const EdiabasLibraryLoader::Result loaded
        = EdiabasLibraryLoader::loadAtStartup(morvatest::binDir());
    if (!loaded.loaded) {
        std::printf("library not loaded: %s\n", qPrintable(loaded.errorText));
        return 3;
    }
    if (!apiInit() || !apiSetConfig("EcuPath", ecuDir.toUtf8().constData())
        || !apiSetConfig("SimLatency", "0"))
        return 4;
    apiJob(ecu.constData(), job.constData(), "", "");
    int state = apiState();
    (void)QTest::qWaitFor(
        [&state] { return (state = apiState()) != APIBUSY; }, morvatest::waitBound(30000));
    const char *text = apiErrorText();
    std::printf("state %d error %d %s\n", state, apiErrorCode(), text ? text : "");
    apiEnd();
    return 0;
}

} // namespace

class TstStandInHostileFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void jobOnHostileFile_data();
    void jobOnHostileFile();

private:
    TestFolder m_folder;
    QString m_ecuDir;
};

void TstStandInHostileFiles::initTestCase()
{
    m_ecuDir = m_folder.filePath(QStringLiteral("ecu"));
    QVERIFY(QDir().mkpath(m_ecuDir));
    for (const HostilePrgFile &file : HostilePrgFiles::all())
        QVERIFY(m_folder.write(
            QStringLiteral("ecu/") + file.name + QStringLiteral(".prg"), file.bytes));
}

void TstStandInHostileFiles::jobOnHostileFile_data()
{
    QTest::addColumn<QString>("ecu");
    for (const HostilePrgFile &file : HostilePrgFiles::all())
        QTest::newRow(qPrintable(file.name)) << file.name;
}

void TstStandInHostileFiles::jobOnHostileFile()
{
    QFETCH(QString, ecu);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Under AddressSanitizer the address space cannot be limited; its own limit stands in.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
        environment.value(QStringLiteral("ASAN_OPTIONS"))
            + QStringLiteral(":hard_rss_limit_mb=%1").arg(ChildMemoryMiB));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--run-job"), m_ecuDir, ecu, QStringLiteral("IDENT")});
    QVERIFY(child.waitForStarted());
    QVERIFY2(child.waitForFinished(morvatest::waitBound(60000)), "the job did not end");
    const QByteArray output = child.readAll();
    QVERIFY2(
        child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
    QVERIFY2(output.contains("state "), output.constData());
    // A damaged file fails its job in words of its own, never by memory running out.
    QVERIFY2(!output.contains("OUT OF MEMORY"), output.constData());
}

int main(int argc, char **argv)
{
    if (argc == 5 && qstrcmp(argv[1], "--run-job") == 0) {
        QCoreApplication app(argc, argv);
        return runJobInChild(QString::fromLocal8Bit(argv[2]), argv[3], argv[4]);
    }
    QCoreApplication app(argc, argv);
    TstStandInHostileFiles test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_standinhostilefiles.moc"
