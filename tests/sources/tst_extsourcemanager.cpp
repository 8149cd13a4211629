// The source manager with real readers on pseudo-terminals: the order in which a source's job is
// registered, a closing window stopping its source, the shutdown joining every reader before the
// handlers go, and a second source of a running job name; the sources that read their devices
// themselves stopping and going with their windows.

#include "aemdatahandler_fixture.h"
#include "core/externalsourceregistry.h"
#include "core/globaljobreceiver.h"
#include "core/jobqueue.h"
#include "core/jobwindow.h"
#include "logcapture.h"
#include "ptypair.h"
#include "recordinghandler.h"
#include "ringprobe.h"
#include "settingsfolder.h"
#include "sources/canadapterfe.h"
#include "sources/extsourcemanager.h"
#include "sources/innovatedatahandler.h"
#include "sources/q14point7thread.h"
#include "sources/techedgewbo2datahandler.h"

#include <QCloseEvent>
#include <QPointer>
#include <QSerialPort>
#include <QTest>

namespace {

// A QSerialPort opens with exclusive access, so false here means that someone else holds the port.
// The local port closes again on return, so a successful check leaves the port free.
bool canOpen(const QString &portName)
{
    QSerialPort port;
    port.setPortName(portName);
    return port.open(QIODevice::ReadWrite);
}

// The display name is made different from the job name ("AEM_AFR" gives "AEM_AFR display"), so a
// check can tell whether the job arrived whole or was rebuilt from its name alone.
CJob sourceJob(const char *ecu, const char *name)
{
    CJob job(ecu, name);
    job.displayName = std::string(name) + " display";
    return job;
}

// Changes only the port name and keeps the source's other communication settings. It returns the
// pointer it was given, so that it can wrap a create call, and it has to run before start() for
// the source to open this port.
template <class Source> Source *plugInto(Source *source, const QString &portName)
{
    ComSettings settings = source->comSettings();
    settings.portName = portName;
    source->setComSettings(settings);
    return source;
}

} // namespace

// A plot window as the manager sees it: its job and its closed signal.
class FakeJobWindow : public QObject, public JobWindow
{
    Q_OBJECT

public:
    explicit FakeJobWindow(const CJob &job)
        : m_job(job)
    {
    }
    // The reference points into the window, so it is valid only as long as the window lives.
    const CJob &job() const override { return m_job; }

signals:
    // The tests emit this themselves with a null event, so a slot connected to it must not rely on
    // having an event.
    void closed(QCloseEvent *event);

private:
    CJob m_job;
};

// Has the same closed signal as a plot window but no JobWindow base, so a cast to JobWindow fails
// while the signal can still be connected.
class NotAJobWindow : public QObject
{
    Q_OBJECT

signals:
    void closed(QCloseEvent *event);
};

// The tests share process-wide singletons: the manager, the job queue, the registry and the
// receiver. They therefore use job names of their own where they can and rely on cleanup() between
// them.
class TstExtSourceManager : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void registersBeforeTheQueueAnnouncesTheJob();
    void closingTheWindowStopsTheSource();
    void closingUnknownWindowsChangesNothing();
    void destroyJoinsEveryReaderBeforeTheHandlersGo();
    void secondSourceOfARunningJobIsRefused();
    void selfReadingSourceIsRegisteredBeforeTheQueueAnnouncesIt_data();
    void selfReadingSourceIsRegisteredBeforeTheQueueAnnouncesIt();
    void selfReadingSourceGoesWithItsWindow_data();
    void selfReadingSourceGoesWithItsWindow();
};

// Qt Test runs this after each test function and each data row, also after a failed one, so a test
// that returns early leaves no reader running for the next.
void TstExtSourceManager::cleanup()
{
    // The manager goes first: its readers have to be stopped before the queue is emptied under
    // them.
    ExtSourceManager::destroy();
    for (const CJob &job : JobQueue::instance()->getJobs())
        JobQueue::instance()->removeJob(job);
}

void TstExtSourceManager::registersBeforeTheQueueAnnouncesTheJob()
{
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    // The starting condition: were AEM registered already, finding it at the announcement would
    // prove nothing about the order.
    QVERIFY(!ExternalSourceRegistry::instance()->contains("AEM"));
    // A list rather than a flag, so that the comparison with {true} below also fails when the job
    // is announced twice or not at all.
    QList<bool> registeredAtAnnouncement;
    // The direct connection runs the lambda inside the emit, so it sees the registry exactly as it
    // is at the announcement. A queued call would look later, when a registration made too late
    // could already be there.
    connect(
        JobQueue::instance(), &JobQueue::statusChanged, this,
        [&](JobQueue::Event event, const CJob &job) {
            if (event == JobQueue::JobAdded && job.jobName == "AEM_AFR")
                registeredAtAnnouncement << ExternalSourceRegistry::instance()->contains("AEM");
        },
        Qt::DirectConnection);
    LogCapture log(QStringLiteral("extsourcemanager"), log4cplus::DEBUG_LOG_LEVEL);
    RingProbe probe;

    ExtSourceManager *manager = ExtSourceManager::instance();
    // The manager is the parent and deletes the handler; the QPointer turns null when that
    // happens, which the last check of this test uses.
    QPointer<AEMDataHandler> aem(new AEMDataHandler(manager));
    setUpAirFuelRatio(*aem, pty.portPath());
    CJob job = sourceJob("AEM", "AEM_AFR");
    QExtRunnerThread *reader = manager->create(job, aem, true);
    // The lambda holds references to locals of this function, so it must be disconnected before
    // they go out of scope. The null slot removes every connection of this signal to the test
    // object.
    disconnect(JobQueue::instance(), &JobQueue::statusChanged, this, nullptr);

    QVERIFY(reader);
    QCOMPARE(manager->findSource(QStringLiteral("AEM_AFR")), reader);
    QCOMPARE(registeredAtAnnouncement, QList<bool>{true});
    QVERIFY(log.lines().contains(QStringLiteral("registered ext job prg=AEM name=AEM_AFR")));
    bool inReceiver = false;
    for (const CJob &held : GlobalJobReceiver::instance()->getJobs())
        inReceiver |= held.jobName == "AEM_AFR" && held.displayName == "AEM_AFR display";
    QVERIFY(inReceiver);
    // The queue's key is the job name, a dot and the ECU name, here "AEM_AFR" and "AEM".
    QCOMPARE(JobQueue::instance()->getJob(QStringLiteral("AEM_AFR.AEM")).jobName,
        std::string("AEM_AFR"));

    // The reader it started reads in line mode.
    QVERIFY(pty.write("14.70\r\n"));
    QVERIFY(probe.waitFor(QStringLiteral("AEM_AFR")));
    // The value passes through a float: 14.7f widened to double is about 14.6999998. QCOMPARE on
    // doubles tolerates only a relative difference of about 1e-12, so the plain literal 14.7 would
    // not match.
    QCOMPARE(probe.jobs(QStringLiteral("AEM_AFR"))[0].job->resultAt(0).realValue, double(14.7f));
    ExtSourceManager::destroy();
    QVERIFY(aem.isNull());
}

void TstExtSourceManager::closingTheWindowStopsTheSource()
{
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    ExtSourceManager *manager = ExtSourceManager::instance();
    QPointer<RecordingHandler> handler(
        new RecordingHandler(QStringLiteral("CLOSED_SRC"), pty.portPath(), manager));
    CJob job = sourceJob("CLOSEDECU", "CLOSED_SRC");
    QVERIFY(manager->create(job, handler, true));
    RingProbe probe;
    QVERIFY(pty.write("1\r"));
    // Proves that the source was really reading before the window closes; without it the silence
    // checked at the end could come from a reader that never worked.
    QVERIFY(probe.waitFor(QStringLiteral("CLOSED_SRC")));

    FakeJobWindow window(job);
    // Must come before the emit, since it is what makes the manager hear of this window's closing.
    QVERIFY(manager->watchWindow(&window));
    // Set up only now, so the captured lines belong to the closing alone. They start with their
    // level, which lets the test look for ERROR lines.
    LogCapture log(QStringLiteral("extsourcemanager"),
        LogCapture::Options{log4cplus::DEBUG_LOG_LEVEL, true, false});
    emit window.closed(nullptr);

    // Checked straight after the emit without waiting: the reader has to be stopped and out of the
    // table by the time the signal returns.
    QCOMPARE(manager->findSource(QStringLiteral("CLOSED_SRC")), nullptr);
    QVERIFY(!handler.isNull()); // stays with the manager until shutdown
    QVERIFY(canOpen(pty.portPath()));
    QVERIFY(log.lines().contains(QStringLiteral("INFO >stop and delete thread")));
    QVERIFY(log.lines().contains(QStringLiteral("INFO <stop and delete thread")));
    QVERIFY(log.linesStartingWith(QStringLiteral("ERROR")).isEmpty());
    // Drops the job read from "1", so that anything found afterwards can only come from the "2"
    // written after the close.
    probe.clear();
    QVERIFY(pty.write("2\r"));
    QVERIFY(probe.jobsAfter(QStringLiteral("CLOSED_SRC"), 300).isEmpty());
}

void TstExtSourceManager::closingUnknownWindowsChangesNothing()
{
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    ExtSourceManager *manager = ExtSourceManager::instance();
    auto *handler = new RecordingHandler(QStringLiteral("KEPT_SRC"), pty.portPath(), manager);
    CJob job = sourceJob("KEPTECU", "KEPT_SRC");
    QExtRunnerThread *reader = manager->create(job, handler, true);
    QVERIFY(reader);

    LogCapture log(QStringLiteral("extsourcemanager"),
        LogCapture::Options{log4cplus::DEBUG_LOG_LEVEL, true, false});
    // A proper job window, so watching it is accepted, but no source runs under its job name. The
    // error comes only when it closes.
    FakeJobWindow other(sourceJob("OTHERECU", "OTHER_SRC"));
    QVERIFY(manager->watchWindow(&other));
    emit other.closed(nullptr);
    QVERIFY(log.lines().contains(QStringLiteral("ERROR Can not find window:OTHER_SRC")));

    NotAJobWindow stranger;
    QVERIFY(!manager->watchWindow(&stranger));
    // watchWindow() has just refused this object, so the slot is connected by hand to reach its
    // own check of the sender.
    connect(&stranger, &NotAJobWindow::closed, manager, &ExtSourceManager::onCloseEvent);
    emit stranger.closed(nullptr);
    QVERIFY(log.lines().contains(QStringLiteral("ERROR can not cast to PlotWindow")));

    // Neither close may touch the running source: the table must hold the same reader as before,
    // and the next lines show that it still reads.
    QCOMPARE(manager->findSource(QStringLiteral("KEPT_SRC")), reader);
    RingProbe probe;
    QVERIFY(pty.write("3\r"));
    QVERIFY(probe.waitFor(QStringLiteral("KEPT_SRC")));
}

void TstExtSourceManager::destroyJoinsEveryReaderBeforeTheHandlersGo()
{
    PtyPair first;
    PtyPair second;
    QVERIFY2(
        first.isOpen() && second.isOpen(), qPrintable(first.errorString() + second.errorString()));
    ExtSourceManager *manager = ExtSourceManager::instance();
    bool firstFree = false;
    bool secondFree = false;
    auto *one = new RecordingHandler(QStringLiteral("SRC_ONE"), first.portPath(), manager);
    auto *two = new RecordingHandler(QStringLiteral("SRC_TWO"), second.portPath(), manager);
    // The flag is written while the handler is being deleted, so it has to outlive the destroy()
    // call below.
    one->reportPortAtDeath(&firstFree);
    two->reportPortAtDeath(&secondFree);
    CJob jobOne = sourceJob("ECUONE", "SRC_ONE");
    CJob jobTwo = sourceJob("ECUTWO", "SRC_TWO");
    QVERIFY(manager->create(jobOne, one, true));
    // The last argument selects line mode. This reader runs without it, so its input "2" needs no
    // line end, while SRC_ONE gets "1\r".
    QVERIFY(manager->create(jobTwo, two, false));
    RingProbe probe;
    QVERIFY(first.write("1\r"));
    QVERIFY(second.write("2"));
    // Both readers must have delivered before the shutdown, or their ports could be free simply
    // because they had not been opened yet.
    QVERIFY(probe.waitFor(QStringLiteral("SRC_ONE")));
    QVERIFY(probe.waitFor(QStringLiteral("SRC_TWO")));

    ExtSourceManager::destroy();
    // Each handler found its port closed when it was deleted: both readers had ended before.
    QVERIFY(firstFree);
    QVERIFY(secondFree);
    probe.clear();
    QVERIFY(first.write("3\r"));
    QVERIFY(second.write("4"));
    QVERIFY(probe.jobsAfter(QStringLiteral("SRC_ONE"), 300).isEmpty());
    QVERIFY(probe.jobs(QStringLiteral("SRC_TWO")).isEmpty());

    // A manager made only to be destroyed goes quietly.
    ExtSourceManager::instance();
    // cleanup() calls destroy() once more right after this, so it must also cope with there being
    // no manager.
    ExtSourceManager::destroy();
}

void TstExtSourceManager::secondSourceOfARunningJobIsRefused()
{
    PtyPair first;
    PtyPair second;
    QVERIFY2(
        first.isOpen() && second.isOpen(), qPrintable(first.errorString() + second.errorString()));
    ExtSourceManager *manager = ExtSourceManager::instance();
    auto *one = new RecordingHandler(QStringLiteral("TWICE"), first.portPath(), manager);
    // Same job name, other port: the refusal has to come from the name, as the port itself is
    // free.
    auto *two = new RecordingHandler(QStringLiteral("TWICE"), second.portPath(), manager);
    CJob job = sourceJob("TWICEECU", "TWICE");
    QExtRunnerThread *reader = manager->create(job, one, true);
    QVERIFY(reader);

    LogCapture log(QStringLiteral("extsourcemanager"),
        LogCapture::Options{log4cplus::DEBUG_LOG_LEVEL, true, false});
    CJob again = sourceJob("TWICEECU", "TWICE");
    QCOMPARE(manager->create(again, two, true), nullptr);
    // Only the start of the message is compared, and it must appear exactly once.
    QCOMPARE(log.linesStartingWith(
                    QStringLiteral("ERROR source TWICE (prg=TWICEECU) is already running"))
                 .size(),
        1);
    QCOMPARE(manager->findSource(QStringLiteral("TWICE")), reader);
    // No second reader holds the other port, and the first one reads on.
    QVERIFY(canOpen(second.portPath()));
    RingProbe probe;
    QVERIFY(first.write("5\r"));
    QVERIFY(probe.waitFor(QStringLiteral("TWICE")));
    // The refused handler still belongs to the manager as its child, but no data may have reached
    // it.
    QVERIFY(two->reads().isEmpty());
}

void TstExtSourceManager::selfReadingSourceIsRegisteredBeforeTheQueueAnnouncesIt_data()
{
    QTest::addColumn<QString>("jobName");
    QTest::addColumn<QString>("ecu");
    QTest::newRow("Innovate serial") << QStringLiteral("INNOVATE") << QStringLiteral("INNOVATE");
    // Two job names share the ECU name INNOVATE, so this row shows that the job name is passed
    // through and not derived from the ECU.
    QTest::newRow("Innovate USB") << QStringLiteral("INNOVATE_USB") << QStringLiteral("INNOVATE");
    // Registered as well, so that the database has a row for their readings.
    QTest::newRow("14Point7") << QStringLiteral("14POINT7") << QStringLiteral("14P7");
    QTest::newRow("CAN") << QStringLiteral("CAN") << QStringLiteral("CAN");
}

void TstExtSourceManager::selfReadingSourceIsRegisteredBeforeTheQueueAnnouncesIt()
{
    QFETCH(QString, jobName);
    QFETCH(QString, ecu);
    SettingsFolder folder;
    const std::string ecuName = ecu.toStdString();
    QList<bool> registeredAtAnnouncement;
    // The lambda filters by ECU name, the key the registry is asked for, so a source announced
    // under another ECU leaves the list empty and fails the comparison.
    connect(
        JobQueue::instance(), &JobQueue::statusChanged, this,
        [&](JobQueue::Event event, const CJob &job) {
            if (event == JobQueue::JobAdded && job.ecuName == ecuName)
                registeredAtAnnouncement << ExternalSourceRegistry::instance()->contains(ecuName);
        },
        Qt::DirectConnection);
    LogCapture log(QStringLiteral("extsourcemanager"), log4cplus::DEBUG_LOG_LEVEL);
    FakeJobWindow window(CJob(ecuName, jobName.toStdString()));
    ExtSourceManager *manager = ExtSourceManager::instance();
    QObject *source = nullptr;
    // The ECU picks the create method, so both Innovate rows take the first branch with their own
    // job name. That method returns a reference, hence the address.
    if (ecu == QLatin1String("INNOVATE"))
        source = &manager->createInnovate(jobName, window);
    else if (ecu == QLatin1String("14P7"))
        source = manager->create14Point7(jobName, window);
    else
        source = manager->createCAN(jobName, window);
    disconnect(JobQueue::instance(), &JobQueue::statusChanged, this, nullptr);
    // The source is never started here. With the manager as parent it is deleted at the latest by
    // destroy() in cleanup(), even if a check below fails.
    source->setParent(manager);

    QCOMPARE(registeredAtAnnouncement, QList<bool>{true});
    QVERIFY(log.lines().contains(
        QStringLiteral("registered ext job prg=") + ecu + QStringLiteral(" name=") + jobName));
    bool inReceiver = false;
    for (const CJob &held : GlobalJobReceiver::instance()->getJobs())
        inReceiver |= held.ecuName == ecuName && held.jobName == jobName.toStdString();
    QVERIFY(inReceiver);
    QCOMPARE(JobQueue::instance()->getJob(jobName + QLatin1Char('.') + ecu).jobName,
        jobName.toStdString());
    // Not a reader of the manager's own: no entry in its table.
    QCOMPARE(manager->findSource(jobName), nullptr);

    // Its window closed, the job leaves the queue (the window may have been made for another key).
    emit window.closed(nullptr);
    // The removal may need the event loop, so this polls instead of checking once. The queue was
    // emptied after the previous test, so empty means that this job has gone.
    QTRY_VERIFY(JobQueue::instance()->getJobs().isEmpty());
}

void TstExtSourceManager::selfReadingSourceGoesWithItsWindow_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("Innovate") << QStringLiteral("INNOVATE");
    QTest::newRow("14Point7") << QStringLiteral("14POINT7");
    QTest::newRow("TechEdge") << QStringLiteral("WBO2");
    QTest::newRow("CAN") << QStringLiteral("CAN");
}

void TstExtSourceManager::selfReadingSourceGoesWithItsWindow()
{
    QFETCH(QString, kind);
    SettingsFolder settings;
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    ExtSourceManager *manager = ExtSourceManager::instance();
    const CJob job("", kind.toStdString());
    FakeJobWindow window(job);
    // The four sources are of different types; a QPointer to their common base watches any of them
    // and turns null on deletion.
    QPointer<QObject> source;
    if (kind == QLatin1String("INNOVATE")) {
        InnovateDataHandler *made
            = plugInto(&manager->createInnovate(kind, window), pty.portPath());
        QCOMPARE(made->name(), kind);
        source = made;
        made->start();
    } else if (kind == QLatin1String("14POINT7")) {
        Q14Point7Thread *made = plugInto(manager->create14Point7(kind, window), pty.portPath());
        QCOMPARE(made->name(), kind);
        source = made;
        made->start();
    } else if (kind == QLatin1String("WBO2")) {
        TechEdgeWBo2DataHandler *made
            = plugInto(manager->createTechEdge(kind, window), pty.portPath());
        source = made;
        made->start();
    } else {
        CANAdapterFE *made = plugInto(manager->createCAN(kind, window), pty.portPath());
        source = made;
        made->start();
        // Opened on the adapter's thread: its set-up on the wire shows the port is held (a probe
        // before that could take the port from it).
        QVERIFY(!pty.read(1, 5000).isEmpty());
    }
    QVERIFY(source);
    QCOMPARE(source->parent(), nullptr); // the setup window gives it its parent
    source->setParent(manager);
    // Except for CAN, which has waited for its first bytes, this follows start() directly, so the
    // port has to be held as soon as start() returns.
    QVERIFY(!canOpen(pty.portPath()));
    // The TechEdge reader publishes nothing and is not registered; the others are.
    QCOMPARE(JobQueue::instance()->getJobs().size(), kind == QLatin1String("WBO2") ? 0 : 1);

    // The window's own close handling runs while the source still reads.
    bool runningDuringClose = false;
    // Qt calls slots in the order of their connection. This one is added after the source was made
    // with the window, so a source stopped directly by an earlier slot would show up here as a
    // free port or a null pointer.
    connect(&window, &FakeJobWindow::closed, this,
        [&] { runningDuringClose = source && !canOpen(pty.portPath()); });
    emit window.closed(nullptr);
    QVERIFY(runningDuringClose);
    QVERIFY(source);
    // Then it stops and goes, long before its parent (the manager) would.
    QTRY_VERIFY(source.isNull());
    QVERIFY(canOpen(pty.portPath()));
}

// Needs only an event loop and no GUI, as the window classes here are plain QObjects.
QTEST_GUILESS_MAIN(TstExtSourceManager)
#include "tst_extsourcemanager.moc"
