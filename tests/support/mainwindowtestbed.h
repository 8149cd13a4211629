#pragma once
// Where the tests of the real main window start it: the EDIABAS stand-in of the build answering
// at once, and for each test a working folder with the sample ECU MSD80 and its job list, that
// folder's "morva.ini" (no job runs by itself, the WebSocket server on a free port) and session
// database, and no serial port but the ones the test lists. Header only, for tests that link the
// shell. GUI thread.
//
//   void initTestCase() { MainWindowTestBed::loadSimulatedEdiabas(); }
//   void init() { m_bed.setUp(); }
//   void cleanup() { m_bed.tearDown(); }

#include "core/appsettings.h"
#include "core/cjob.h"
#include "core/jobqueue.h"
#include "execution/ediabaslibraryloader.h"
#include "fakeserialportlister.h"
#include "logging/sessiondatabase.h"
#include "testfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QtTest>

#include <memory>

class MainWindowTestBed
{
public:
    // Once per test case (failures are recorded with QVERIFY).
    static void loadSimulatedEdiabas()
    {
        QCoreApplication::setApplicationName(QStringLiteral("Morva"));
        const EdiabasLibraryLoader::Result loaded
            = EdiabasLibraryLoader::loadAtStartup(morvatest::binDir());
        QVERIFY2(loaded.loaded, qPrintable(loaded.errorText));
        qputenv("EDIABAS_SIM_LATENCY", "0");
    }

    // Before each test: a fresh folder that the settings and the session database use.
    void setUp()
    {
        m_folder = std::make_unique<TestFolder>();
        const QString ecuDir = morvatest::binDir() + QStringLiteral("/ecu");
        QVERIFY(QDir().mkpath(m_folder->filePath(QStringLiteral("ecu"))));
        QVERIFY(QFile::copy(ecuDir + QStringLiteral("/MSD80.prg"),
            m_folder->filePath(QStringLiteral("ecu/MSD80.prg"))));
        QVERIFY(m_folder->write(QStringLiteral("jobs/eculist.txt"), "MSD80"));
        AppSettings::setFilePathForTesting(m_folder->filePath(QStringLiteral("morva.ini")));
        // No job runs by itself: the windows see only the jobs the test starts or publishes.
        QVERIFY(AppSettings::instance().setValue(SettingsKeys::ServicesRunnerAutostart, false));
        // A running window's WebSocket server listens on a port the system picks free: another
        // copy of the program on this machine may hold the default ones. A test of the server
        // sets the port it connects to.
        QVERIFY(AppSettings::instance().setValue(SettingsKeys::ServicesWebsocketPort, 0u));
        SessionDatabase::setFolder(m_folder->path());
        m_ports = std::make_unique<FakeSerialPortLister>();
    }

    // After each test: the queue emptied and the program's own files pointed at again.
    void tearDown()
    {
        for (const CJob &job : JobQueue::instance()->getJobs())
            JobQueue::instance()->removeJob(job);
        SessionDatabase::setFolder(QString());
        AppSettings::setFilePathForTesting(QString());
        m_ports.reset();
        m_folder.reset();
    }

    TestFolder &folder() { return *m_folder; }

private:
    std::unique_ptr<TestFolder> m_folder;
    std::unique_ptr<FakeSerialPortLister> m_ports;
};
