// The job browser's catalog: one read of an ECU's .prg file, on a pool thread, gives the ECU's
// jobs, custom jobs, descriptions and block-job argument names; of several loads only the latest
// is reported; the ECU list and serial ECUs come from their own files; the catalog goes without
// waiting for a load.

#include "catalog/cprgfile.h"
#include "catalog/ecujobcatalog.h"
#include "catalog/prgutils.h"
#include "prgwriter.h"
#include "testfolder.h"
#include "waitbound.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Reads through PRGUtils and notes each read: how many, of which file, on which thread.
struct CountingSource
{
    std::atomic<int> reads{0};
    std::atomic<QThread *> thread{nullptr};
    QSemaphore *gate = nullptr; // when set, a read of TESTECU waits for it
    QSemaphore *entered = nullptr; // when set, released as that read reaches the gate
    std::atomic<bool> gateReturned{false};

    EcuJobCatalog::ImageSource source()
    {
        return [this](const QString &fileName) {
            ++reads;
            thread = QThread::currentThread();
            if (gate && fileName == QLatin1String("TESTECU.prg")) {
                if (entered)
                    entered->release();
                gate->acquire();
                gateReturned = true;
            }
            return PRGUtils::instance()->readImage(fileName);
        };
    }
};

QStringList jobNames(const EcuJobSet &set)
{
    QStringList names;
    for (int i = 0; set.jobs && i < set.jobs->getJobCount(); ++i)
        names << QString::fromStdString(set.jobs->getJob(i)->jobName);
    return names;
}

} // namespace

class TstEcuJobCatalog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void oneReadOffTheGuiThread();
    void latestLoadIsReported();
    void destroyedWhileLoading();
    void ecuList();
    void serialEcuReadsItsJobList();
    void argumentNames();

private:
    std::unique_ptr<TestFolder> m_folder;
};

void TstEcuJobCatalog::initTestCase()
{
    m_folder = std::make_unique<TestFolder>();
    QVERIFY(QDir().mkpath(m_folder->filePath(QStringLiteral("ecu"))));
    PrgWriter engine;
    engine.setEcuDescription(QStringLiteral("Test engine"));
    engine.addJob(PrgWriterJob{QStringLiteral("IDENT"), {}, {QStringLiteral("Identification")}, {},
        {PrgWriterField{QStringLiteral("ID_NR"), QStringLiteral("string"), QStringLiteral("id")}}});
    engine.addJob(
        PrgWriterJob{QStringLiteral("STATUS_BLOCK_LESEN"), {}, {QStringLiteral("Reads a block")},
            {PrgWriterField{
                QStringLiteral("ARG_LIST"), QStringLiteral("string"), QStringLiteral("ids")}},
            {}});
    engine.addTable(QStringLiteral("SG_FUNKTIONEN"), {"ARG", "ID", "RESULTNAME"},
        {{"ARG_A", "0x1A", "STAT_A_WERT"}, {"ARG_B", "2B", "STAT_B_WERT"}});
    PrgWriter other;
    other.setEcuDescription(QStringLiteral("Other unit"));
    other.addJob(QStringLiteral("IDENT"));
    QVERIFY(engine.writeFile(m_folder->filePath(QStringLiteral("ecu/TESTECU.prg"))));
    QVERIFY(other.writeFile(m_folder->filePath(QStringLiteral("ecu/OTHER.prg"))));
    QVERIFY(m_folder->write(QStringLiteral("jobs/eculist.txt"), "TESTECU\nOTHER\n"));
    QVERIFY(m_folder->write(QStringLiteral("jobs/serialjobs/DME_SERIAL.biv"),
        "ECU:Serial engine\nJOBNAME:RPM\nTELEGRAM:12 05 0B 03 1F\nRESULT:N\n"));
    QVERIFY(m_folder->write(QStringLiteral("config/customjobs.xml"),
        "<customjobs>\n"
        " <customjob ecu=\"TESTECU\"><jobname>STATUS_BLOCK_LESEN</jobname>"
        "<virtualname>SET_1</virtualname><comment>Custom A</comment>"
        "<argument>3;JA;ID;0x1A</argument></customjob>\n"
        " <customjob ecu=\"TESTECU\"><jobname>IDENT</jobname><virtualname>SET_2</virtualname>"
        "<comment>Custom B</comment><argument></argument></customjob>\n"
        "</customjobs>\n"));
    PRGUtils::instance()->setEcuPath(m_folder->filePath(QStringLiteral("ecu")));
}

void TstEcuJobCatalog::cleanupTestCase()
{
    m_folder.reset();
}

void TstEcuJobCatalog::oneReadOffTheGuiThread()
{
    CountingSource counting;
    EcuJobCatalog catalog(counting.source(), nullptr);
    QSignalSpy loaded(&catalog, &EcuJobCatalog::ecuLoaded);
    catalog.loadEcu(QStringLiteral("TESTECU"));
    QTRY_COMPARE(loaded.count(), 1);

    QCOMPARE(counting.reads.load(), 1);
    QVERIFY(counting.thread.load() != QThread::currentThread());
    const EcuJobSet set = loaded.at(0).at(0).value<EcuJobSet>();
    QCOMPARE(set.ecu, QStringLiteral("TESTECU"));
    QVERIFY(!set.serial);
    QCOMPARE(jobNames(set), (QStringList{"IDENT", "STATUS_BLOCK_LESEN"}));
    QCOMPARE(QString::fromStdString(set.jobs->description), QStringLiteral("Test engine"));
    QCOMPARE(set.customJobs.size(), 2);
    QCOMPARE(QString::fromStdString(set.customJobs.at(0).comment), QStringLiteral("Custom A"));
    QCOMPARE(set.descriptions.value(QStringLiteral("IDENT")).results.value(0).name,
        QStringLiteral("ID_NR"));
    QCOMPARE(set.descriptions.value(QStringLiteral("STATUS_BLOCK_LESEN")).args.size(), 1);
    QCOMPARE(set.argumentNames.value(QStringLiteral("0x1a")), QStringLiteral("STAT_A_WERT"));
}

void TstEcuJobCatalog::latestLoadIsReported()
{
    QSemaphore gate;
    CountingSource counting;
    counting.gate = &gate;
    EcuJobCatalog catalog(counting.source(), nullptr);
    QSignalSpy loaded(&catalog, &EcuJobCatalog::ecuLoaded);
    catalog.loadEcu(QStringLiteral("TESTECU")); // held at its read until the gate opens
    catalog.loadEcu(QStringLiteral("OTHER"));
    QTRY_COMPARE(loaded.count(), 1);
    QCOMPARE(loaded.at(0).at(0).value<EcuJobSet>().ecu, QStringLiteral("OTHER"));

    gate.release();
    QTRY_VERIFY(!catalog.isLoading());
    QVERIFY(counting.gateReturned);
    // The earlier load finished after the later one and was passed over.
    QCOMPARE(loaded.count(), 1);
}

// The window goes while a load is held in its read: the catalog's destructor returns with the load
// still held, and the load, let go afterwards, runs to its end and reports to no one.
void TstEcuJobCatalog::destroyedWhileLoading()
{
    QSemaphore gate;
    QSemaphore entered;
    CountingSource counting;
    counting.gate = &gate;
    counting.entered = &entered;
    auto catalog = std::make_unique<EcuJobCatalog>(counting.source(), nullptr);
    QSignalSpy loaded(catalog.get(), &EcuJobCatalog::ecuLoaded);
    catalog->loadEcu(QStringLiteral("TESTECU"));
    QVERIFY(entered.tryAcquire(1, morvatest::waitBound(10000)));

    // A destructor that waited for the load would never return while the gate is shut: a helper
    // opens it after a while, so that such a wait fails here instead of hanging the test.
    QSemaphore destroyed;
    std::thread rescuer([&destroyed, &gate] {
        if (!destroyed.tryAcquire(1, morvatest::waitBound(5000)))
            gate.release();
    });
    catalog.reset();
    const bool returnedWhileHeld = !counting.gateReturned;
    destroyed.release();
    rescuer.join();
    QVERIFY(returnedWhileHeld);

    gate.release();
    QTRY_VERIFY_WITH_TIMEOUT(counting.gateReturned, 10000);
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCOMPARE(loaded.count(), 0);
    QCOMPARE(counting.reads.load(), 1);
}

void TstEcuJobCatalog::ecuList()
{
    EcuJobCatalog catalog(nullptr);
    QSignalSpy listed(&catalog, &EcuJobCatalog::ecuListLoaded);
    catalog.loadEcuList();
    QTRY_COMPARE(listed.count(), 1);
    const auto ecus = listed.at(0).at(0).value<QList<QPair<QString, QString>>>();
    const QList<QPair<QString, QString>> expected{
        {"DME_SERIAL", "Serial engine"}, {"OTHER", "Other unit"}, {"TESTECU", "Test engine"}};
    QCOMPARE(ecus, expected);
}

void TstEcuJobCatalog::serialEcuReadsItsJobList()
{
    CountingSource counting;
    EcuJobCatalog catalog(counting.source(), nullptr);
    QSignalSpy loaded(&catalog, &EcuJobCatalog::ecuLoaded);
    catalog.loadEcu(QStringLiteral("DME_SERIAL"));
    QTRY_COMPARE(loaded.count(), 1);
    const EcuJobSet set = loaded.at(0).at(0).value<EcuJobSet>();
    QVERIFY(set.serial);
    QCOMPARE(counting.reads.load(), 0);
    QCOMPARE(jobNames(set), QStringList{"RPM"});
    QCOMPARE(set.jobs->getJob(0)->telegram, std::string("12 05 0B 03 1F"));
    QVERIFY(set.descriptions.isEmpty());
}

void TstEcuJobCatalog::argumentNames()
{
    const QHash<QString, QString> names = EcuJobCatalog::argumentNamesOf(QStringLiteral(
        "ARG\tID\tRESULTNAME\nARG_A\t0x1A\tSTAT_A_WERT\nARG_B\t2B\tSTAT_B_WERT\nshort\n"));
    QCOMPARE(names.value(QStringLiteral("0x1a")), QStringLiteral("STAT_A_WERT"));
    QCOMPARE(names.value(QStringLiteral("1a")), QStringLiteral("STAT_A_WERT"));
    QCOMPARE(names.value(QStringLiteral("2b")), QStringLiteral("STAT_B_WERT"));
    QCOMPARE(names.value(QStringLiteral("0x2b")), QStringLiteral("STAT_B_WERT"));
    QCOMPARE(names.size(), 4);
    QVERIFY(EcuJobCatalog::argumentNamesOf(QStringLiteral("A\tB\n1\t2\n")).isEmpty());
}

QTEST_GUILESS_MAIN(TstEcuJobCatalog)
#include "tst_ecujobcatalog.moc"
