// The external source setup window as the user drives it: the three choices kept in a real settings
// file and shown again, Connect starting each device's source on a real pseudo-terminal or the
// device simulator, the AEM baud rates as the port sees them, a second Connect raising the running
// device's window, Disconnect, the failures said in the window, and the CAN adapter ending with the
// window.

#include "catalog/mainwindowservices.h"
#include "core/jobqueue.h"
#include "core/jobwindow.h"
#include "devicesimprocess.h"
#include "logcapture.h"
#include "ptypair.h"
#include "ringprobe.h"
#include "sanitizers.h"
#include "settingsfolder.h"
#include "sources/extsourcemanager.h"
#include "sources/plxdatahandler.h"
#include "sources/serialadapteridentity.h"
#include "sources/ui/extloggersetupwindow.h"
#include "waitbound.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QFormLayout>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSemaphore>
#include <QScopeGuard>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSerialPort>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

// A plot window as the setup window and the source manager see it: a widget with its job that
// says when it closes.
class FakePlotWindow : public QWidget, public JobWindow
{
    Q_OBJECT

public:
    explicit FakePlotWindow(const CJob &job)
        : m_job(job)
    {
        // A closed plot window is deleted by Qt, so whoever keeps a pointer to it needs a
        // QPointer, as FakeMainWindow does.
        setAttribute(Qt::WA_DeleteOnClose);
    }
    const CJob &job() const override { return m_job; }

signals:
    void closed(QCloseEvent *event);

protected:
    void closeEvent(QCloseEvent *event) override
    {
        // Sent before the base class handles the event, while the window and its job are still
        // whole; with WA_DeleteOnClose the deletion comes after the event.
        emit closed(event);
        QWidget::closeEvent(event);
    }

private:
    CJob m_job;
};

// Plays the main window for the setup window: it opens plot windows, remembers them in the order
// they were opened and can place them in an MDI area. The other services do nothing and return
// empty values.
class FakeMainWindow : public MainWindowServices
{
public:
    ~FakeMainWindow() override
    {
        // Deletes the plots that are still open; the QPointer of one already closed is null, and
        // deleting null does nothing. Deleting a widget sends it no close event, so closed() is
        // not emitted from here.
        for (const QPointer<FakePlotWindow> &plot : plots)
            delete plot.data();
    }
    void ecuSelected(const QString &) override { }
    QString getSelectedEcu() const override { return QString(); }
    QMdiSubWindow *addSubWindow(QWidget *) override { return nullptr; }
    QWidget *openPlotWindow(CJob &job, Qt::WindowFlags) override
    {
        // The window is made but not shown, so a test that finds it visible knows that the code
        // under test showed it. The flags are ignored.
        plots << new FakePlotWindow(job);
        if (area)
            area->addSubWindow(plots.last());
        return plots.last();
    }
    QMdiArea *area = nullptr; // where the plot windows open, as the main window's; none: alone
    // The job names of the plot windows that still exist, in the order of opening. Closed ones
    // have a null pointer and are left out.
    QStringList openJobs() const
    {
        QStringList names;
        for (const QPointer<FakePlotWindow> &plot : plots) {
            if (plot)
                names << QString::fromStdString(plot->job().jobName);
        }
        return names;
    }

    // Entries are not taken out when a window closes, so size() counts the windows ever opened,
    // and a size of 1 after a second Connect means that no other was made.
    QList<QPointer<FakePlotWindow>> plots;
};

namespace {

// Finds a list by its object name in the form: comboBox for the device, cmbComPort, cmbBaudRate
// and cmbAemMixture. A wrong name gives null.
QComboBox *list(ExtLoggerSetupWindow &window, const char *name)
{
    return window.findChild<QComboBox *>(QLatin1String(name));
}

// Finds a button by its object name: pushButton connects, pushButton_2 disconnects and
// pushButton_3 closes the window.
QPushButton *button(ExtLoggerSetupWindow &window, const char *name)
{
    return window.findChild<QPushButton *>(QLatin1String(name));
}

// Chooses as the user would: the device and the baud rate from their lists (an empty text leaves
// the list without a choice), the port typed in.
void choose(
    ExtLoggerSetupWindow &window, const QString &device, const QString &port, const QString &baud)
{
    // The port list is filled some time after the window is made, so the choices wait for it. A
    // failing QVERIFY leaves this helper only, not the test that called it.
    QVERIFY(
        QTest::qWaitFor([&window] { return window.portsListed(); }, morvatest::waitBound(30000)));
    // The device comes first because picking one presets the baud rate; chosen the other way
    // round, the preset would replace the rate. A text that is not in the list gives index -1, so
    // a misspelt device also ends as no choice.
    list(window, "comboBox")->setCurrentIndex(list(window, "comboBox")->findText(device));
    list(window, "cmbComPort")->setCurrentText(port);
    list(window, "cmbBaudRate")->setCurrentIndex(list(window, "cmbBaudRate")->findText(baud));
}

// Presses Connect and waits until the port has been tried.
bool connectDevice(ExtLoggerSetupWindow &window)
{
    // The port is tried after the click has returned, hence the wait. True says that the attempt
    // has ended, not that it worked: a refused port gives true as well, and callers look at
    // isConnected or statusText.
    button(window, "pushButton")->click();
    return QTest::qWaitFor(
        [&window] { return !window.isConnecting(); }, morvatest::waitBound(30000));
}

// Tells whether a port is free. QSerialPort opens exclusively, so this is false while a source
// holds the port; the port opened here is closed again when the function returns.
bool canOpen(const QString &portName)
{
    QSerialPort port;
    port.setPortName(portName);
    return port.open(QIODevice::ReadWrite);
}

// The texts of a list in the order shown, so that a test can compare the whole list at once.
QStringList listTexts(QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

} // namespace

// Each test makes a setup window on the fake main window, picks with choose(), presses Connect
// with connectDevice() and looks at four places: the window's status text, the plot windows
// opened, the job queue and the published readings. The source manager and the job queue are
// single objects for the whole process, so cleanup() has to empty them before the next test.
// Pseudo-terminals or the device simulator play the devices.
class TstExtLoggerSetupWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void listsAsBuilt();
    void firstUseShowsNoChoice();
    void portTypedWhileListingStays();
    void choicesAreKeptAndShownAgain_data();
    void choicesAreKeptAndShownAgain();
    void aemBaudRateAsThePortSeesIt_data();
    void aemBaudRateAsThePortSeesIt();
    void aemUnitAsTheGaugeSendsIt_data();
    void aemUnitAsTheGaugeSendsIt();
    void connectStartsTheDevicesSource_data();
    void connectStartsTheDevicesSource();
    void closingTheWindowEndsTheCanAdapter();
    void secondConnectRaisesTheRunningDevice();
    void setupStaysInFrontOfTheDeviceWindow();
    void innovateMtsStartsNothingButKeepsTheChoices();
    void disconnectStopsTheChosenDevice();
    void disconnectStopsASelfReadingSource();
    void disconnectTakesTheJobOutOfTheQueue_data();
    void disconnectTakesTheJobOutOfTheQueue();
    void lostDeviceIsSaidAndBack_data();
    void lostDeviceIsSaidAndBack();
    void onlyTheSameAdapterIsTakenBack_data();
    void onlyTheSameAdapterIsTakenBack();
    void lossWhileNoWindowIsOpenIsSaidByTheNext();
    void connectStartsALostDeviceAgain();
    void innovateUsbUsesTheChosenDeviceFile();
    void failuresAreSaidInTheWindow_data();
    void failuresAreSaidInTheWindow();
    void closeButtonClosesTheWindow();
    void choicesAreKeptHoweverTheWindowCloses_data();
    void choicesAreKeptHoweverTheWindowCloses();

private:
    // Connects device on the terminal behind link (a link of the test's folder), then unplugs the
    // terminal: the device is lost. id: the device's id.
    void connectThenUnplug(ExtLoggerSetupWindow &window, const QString &device, const QString &baud,
        const QString &link, int *id);

    // Made anew by init() for each test. The windows keep their choices in its morva.ini, so it
    // must outlast them, and cleanup() drops it last.
    std::unique_ptr<SettingsFolder> m_folder;
    // Shared by the setup windows of one test, so a second window works with the plot windows that
    // the first one opened.
    std::unique_ptr<FakeMainWindow> m_main;
};

void TstExtLoggerSetupWindow::init()
{
    m_folder = std::make_unique<SettingsFolder>();
    m_main = std::make_unique<FakeMainWindow>();
    // The PLX chain's sensor definitions, as an installation ships them.
    QFile shipped(morvatest::binDir() + QStringLiteral("/config/PLXSensors.xml"));
    QVERIFY2(shipped.open(QIODevice::ReadOnly), qPrintable(shipped.fileName()));
    // The copy is in place before a test makes its window, so a PLX source started later finds the
    // definitions in the settings folder.
    QVERIFY(m_folder->write(QStringLiteral("config/PLXSensors.xml"), shipped.readAll()));
}

// Takes the test apart from the outside in: the plot windows, the calls and deletions still
// queued, the source manager, the queue and last the settings folder. Running the queued work
// before destroy() lets closed windows finish with their sources while the manager still exists.
void TstExtLoggerSetupWindow::cleanup()
{
    m_main.reset();
    // The queued stops and deletions of the closed windows' sources.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // processEvents alone leaves deferred deletions undone, which is why those are sent by type
    // first; this runs the other queued calls.
    QCoreApplication::processEvents();
    ExtSourceManager::destroy();
    // The queue lives on after the test, and a job left in it would upset the next one that
    // expects an empty queue or a single job.
    for (const CJob &job : JobQueue::instance()->getJobs())
        JobQueue::instance()->removeJob(job);
    m_folder.reset();
}

void TstExtLoggerSetupWindow::listsAsBuilt()
{
    ExtLoggerSetupWindow window(
        m_main.get(), nullptr, [] { return QStringList{QStringLiteral("/dev/ttyUSB0")}; });
    QCOMPARE(window.windowTitle(), QStringLiteral("External logger setup"));
    // The ports come from the function handed to the constructor, here one made-up name; the retry
    // lets the event loop deliver the result.
    QTRY_VERIFY(window.portsListed());
    QComboBox *devices = list(window, "comboBox");
    QCOMPARE(listTexts(devices),
        (QStringList{"AEM Air/Fuel Ratio", "AEM Boost", "PLX Real-Time", "14point7 SLC PP2",
            "Innovate Serial", "Innovate MTS", "Innovate USB", "TechEdge WBO2",
            "USBTin CAN adapter"}));
    QList<int> ids;
    for (int i = 0; i < devices->count(); ++i)
        ids << devices->itemData(i).toInt();
    // The ids do not follow the order shown: Innovate USB is 8 but stands before TechEdge with 7.
    // A device must therefore be known by its item data, not by its place in the list.
    QCOMPARE(ids, (QList<int>{1, 2, 3, 4, 5, 6, 8, 7, 9}));
    QComboBox *bauds = list(window, "cmbBaudRate");
    QCOMPARE(listTexts(bauds), (QStringList{"9600", "14400", "19200", "38400", "57600", "115200"}));
    // The rate's number is not its index either: 57600 stands at index 4 and carries 5.
    QCOMPARE(bauds->itemData(4).toInt(), 5);
    QCOMPARE(listTexts(list(window, "cmbComPort")), QStringList{QStringLiteral("/dev/ttyUSB0")});
    // Picking a device presets the rate it sends at; Innovate MTS says at once that it starts
    // nothing here.
    const QStringList presets{
        "9600", "9600", "19200", "14400", "19200", "19200", "19200", "19200", "115200"};
    for (int i = 0; i < devices->count(); ++i) {
        // Cleared before each device, so the rate seen next can only come from the preset.
        // Otherwise the 9600 of AEM Boost might be left over from AEM Air/Fuel Ratio.
        bauds->setCurrentIndex(-1);
        devices->setCurrentIndex(i);
        QCOMPARE(bauds->currentText(), presets.at(i));
        // Both sides must agree for each device, so the notice has to appear with Innovate MTS and
        // go again with Innovate USB after it.
        QCOMPARE(window.statusText().startsWith(QStringLiteral("Innovate MTS starts nothing here")),
            devices->currentText() == QLatin1String("Innovate MTS"));
    }
}

void TstExtLoggerSetupWindow::firstUseShowsNoChoice()
{
    ExtLoggerSetupWindow window(m_main.get(), nullptr, [] {
        return QStringList{QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyUSB0")};
    });
    QTRY_VERIFY(window.portsListed());
    // Two ports are listed and still none may be chosen. A combo box tends to select its first
    // item when it is filled, and that would look like a choice the user never made.
    QCOMPARE(list(window, "cmbComPort")->count(), 2);
    QCOMPARE(list(window, "comboBox")->currentIndex(), -1);
    QCOMPARE(list(window, "cmbComPort")->currentIndex(), -1);
    QCOMPARE(list(window, "cmbComPort")->currentText(), QString());
    QCOMPARE(list(window, "cmbBaudRate")->currentIndex(), -1);
    // Not blank: each list is labelled and says what to choose.
    for (const char *name : {"comboBox", "cmbComPort", "cmbBaudRate"}) {
        QComboBox *combo = list(window, name);
        // The label is looked up through the form layout. A field without one gives null, which
        // the check below catches before it asks for the buddy; the buddy is what lets the label's
        // shortcut reach the list.
        const auto *label
            = qobject_cast<QLabel *>(window.findChild<QFormLayout *>()->labelForField(combo));
        QVERIFY2(
            label && label->buddy() == combo && label->text().endsWith(QLatin1Char(':')), name);
    }
    QCOMPARE(list(window, "comboBox")->placeholderText(), QStringLiteral("Choose the device"));
    QCOMPARE(
        list(window, "cmbBaudRate")->placeholderText(), QStringLiteral("Choose the baud rate"));
    // The port list can be typed into, so its hint belongs to the line edit inside it and not to
    // the combo box.
    QCOMPARE(list(window, "cmbComPort")->lineEdit()->placeholderText(),
        QStringLiteral("Choose the port, or type its path"));
    // Without any port the list says how to name one.
    ExtLoggerSetupWindow none(m_main.get(), nullptr, [] { return QStringList(); });
    QTRY_VERIFY(none.portsListed());
    QVERIFY(list(none, "cmbComPort")
                ->lineEdit()
                ->placeholderText()
                .startsWith(QStringLiteral("No serial port found")));
}

void TstExtLoggerSetupWindow::portTypedWhileListingStays()
{
    // The semaphore starts at 0, so the listing function blocks in acquire() until the test
    // releases it. The text below is thus typed while the listing is surely unfinished. Run on the
    // window's own thread, the function would hang the test.
    QSemaphore listed;
    ExtLoggerSetupWindow window(m_main.get(), nullptr, [&listed] {
        listed.acquire();
        return QStringList{QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyUSB0")};
    });
    // The window is usable while the system is asked.
    QVERIFY(!window.portsListed());
    list(window, "cmbComPort")->setCurrentText(QStringLiteral("/dev/pts/42"));
    listed.release();
    QTRY_VERIFY(window.portsListed());
    // Both ports have arrived, and the typed path was neither replaced by one of them nor added as
    // a third item.
    QCOMPARE(list(window, "cmbComPort")->count(), 2);
    QCOMPARE(list(window, "cmbComPort")->currentText(), QStringLiteral("/dev/pts/42"));
}

void TstExtLoggerSetupWindow::choicesAreKeptAndShownAgain_data()
{
    QTest::addColumn<bool>("listed"); // the system still lists the port
    QTest::addColumn<bool>("stillThere"); // the port is a path that still exists
    QTest::addColumn<bool>("shownAgain");
    // Three cases for the remembered port: the system lists it, it is not listed but its path
    // exists, or neither. It is shown in the first two.
    QTest::newRow("listed port") << true << true << true;
    QTest::newRow("typed path that still exists") << false << true << true;
    QTest::newRow("port that is gone") << false << false << false;
}

// Connects and disconnects in a first window, reads the three values from the settings file, then
// opens a second window with a port list made to suit the row. Only the port may be missing there;
// device and rate are shown in each row.
void TstExtLoggerSetupWindow::choicesAreKeptAndShownAgain()
{
    QFETCH(bool, listed);
    QFETCH(bool, stillThere);
    QFETCH(bool, shownAgain);
    auto pty = std::make_unique<PtyPair>();
    QVERIFY2(pty->isOpen(), qPrintable(pty->errorString()));
    QString port = pty->portPath();
    const QStringList ports{QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyS1")};
    {
        ExtLoggerSetupWindow window(m_main.get(), nullptr, [&] { return ports; });
        choose(window, QStringLiteral("AEM Boost"), port, QStringLiteral("19200"));
        QVERIFY(connectDevice(window));
        QVERIFY(window.isConnected(ExtLoggerSetupWindow::AemBoost));
        // Disconnected before the window goes, as an AEM source would otherwise run on without it
        // and keep the terminal in use.
        button(window, "pushButton_2")->click();
    }
    QSettings file(m_folder->filePath(QStringLiteral("morva.ini")), QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("external_source/device")).toString(),
        QStringLiteral("AEM Boost"));
    QCOMPARE(
        file.value(QStringLiteral("external_source/baud")).toString(), QStringLiteral("19200"));
    QCOMPARE(file.value(QStringLiteral("external_source/comport")).toString(), port);

    if (!stillThere) {
        // A freed pseudo-terminal's name goes to the next one opened, by any test running beside
        // this one: the port that is gone is a path that never was.
        pty.reset();
        port = m_folder->filePath(QStringLiteral("ttyGone"));
        // The temporary QSettings writes the value out when it is destroyed at the end of the
        // statement, so the window made next reads the new path.
        QSettings(m_folder->filePath(QStringLiteral("morva.ini")), QSettings::IniFormat)
            .setValue(QStringLiteral("external_source/comport"), port);
    }
    // The port is added to the listed ones in the first row only. In the second the window has to
    // find by itself that the path still exists.
    ExtLoggerSetupWindow again(
        m_main.get(), nullptr, [&] { return listed ? ports + QStringList{port} : ports; });
    QTRY_VERIFY(again.portsListed());
    QCOMPARE(list(again, "comboBox")->currentText(), QStringLiteral("AEM Boost"));
    QCOMPARE(list(again, "cmbBaudRate")->currentText(), QStringLiteral("19200"));
    QCOMPARE(list(again, "cmbComPort")->currentText(), shownAgain ? port : QString());
    QCOMPARE(list(again, "cmbComPort")->currentIndex() >= 0, shownAgain);
    // A port that is both remembered and listed must stand in the list once, not twice.
    QCOMPARE(listTexts(list(again, "cmbComPort")).count(port), shownAgain ? 1 : 0);
}

void TstExtLoggerSetupWindow::aemBaudRateAsThePortSeesIt_data()
{
    QTest::addColumn<QString>("baud");
    QTest::addColumn<int>("opened");
    // The AEM readers run at 9600, 19200 or 115200 here: 57600, 38400 and no choice at all open at
    // 115200.
    QTest::newRow("57600") << QStringLiteral("57600") << 115200;
    QTest::newRow("38400") << QStringLiteral("38400") << 115200;
    QTest::newRow("115200") << QStringLiteral("115200") << 115200;
    QTest::newRow("9600") << QStringLiteral("9600") << 9600;
    QTest::newRow("19200") << QStringLiteral("19200") << 19200;
    QTest::newRow("none chosen") << QString() << 115200;
}

// Compares the rate that the terminal itself reports with the one expected, so a rate changed
// between the list and the port is seen where it counts.
void TstExtLoggerSetupWindow::aemBaudRateAsThePortSeesIt()
{
    QFETCH(QString, baud);
    QFETCH(int, opened);
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    RingProbe probe;
    ExtLoggerSetupWindow window(m_main.get());
    choose(window, QStringLiteral("AEM Air/Fuel Ratio"), pty.portPath(), baud);
    QVERIFY(connectDevice(window));
    QVERIFY2(
        window.isConnected(ExtLoggerSetupWindow::AemAirFuelRatio), qPrintable(window.statusText()));
    QVERIFY(pty.write("14.70\r\n"));
    // The reader has set its line up once it read from it.
    QVERIFY(probe.waitFor(QStringLiteral("AEM_AFR")));
    // Asked only after a reading has come through. The reader opens its port on a thread of its
    // own, so a query straight after Connect could still find the terminal's old rate.
    QCOMPARE(pty.baudRate(), opened);
    // The value passes through a float on its way: 14.7f widened to double is about 14.6999998,
    // which QCOMPARE tells apart from 14.7.
    QCOMPARE(probe.jobs(QStringLiteral("AEM_AFR"))[0].job->resultAt(0).realValue, double(14.7f));
    // The status gives the rate really used, so a choice of 57600 has to show 115200 here.
    QVERIFY2(
        window.statusText().contains(QString::number(opened)), qPrintable(window.statusText()));
}

void TstExtLoggerSetupWindow::aemUnitAsTheGaugeSendsIt_data()
{
    QTest::addColumn<QString>("gaugeShows"); // the setup's choice
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("unit");
    // The setup's choice as stored, which a reading does not change: in the last row the line is
    // lambda while the file keeps AFR.
    QTest::addColumn<QString>("kept"); // external_source/aem_mixture
    // Source: AEM 30-0300 X-Series UEGO gauge manual, serial output: the display mode (lambda or
    // AFR) dictates what is sent, the value then CR LF ("14.7\r\n").
    QTest::newRow("gauge in AFR mode") << "Air/fuel ratio" << QByteArray("14.7\r\n") << "AFR"
                                       << "AFR";
    QTest::newRow("gauge in lambda mode") << "Lambda" << QByteArray("1.00\r\n") << "lambda"
                                          << "lambda";
    // Source: the inline UEGO's line, lambda then its state and errors (forums.openecu.org,
    // "Configuration for AEM Uego", 2011): lambda whatever the setup says.
    QTest::newRow("inline UEGO, setup says AFR")
        << "Air/fuel ratio" << QByteArray("1.110\tReady\tNo-errors\r") << "lambda"
        << "AFR";
}

void TstExtLoggerSetupWindow::aemUnitAsTheGaugeSendsIt()
{
    QFETCH(QString, gaugeShows);
    QFETCH(QByteArray, line);
    QFETCH(QString, unit);
    QFETCH(QString, kept);
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    RingProbe probe;
    {
        ExtLoggerSetupWindow window(m_main.get());
        // Boost is chosen first and then the wideband gauge, so the test sees the unit list hidden
        // and shown again by a change of device.
        QComboBox *mixture = list(window, "cmbAemMixture");
        // Only the wideband gauge's number can be either.
        choose(window, QStringLiteral("AEM Boost"), pty.portPath(), QStringLiteral("9600"));
        // The window is never shown in this test, so isVisible() would be false either way;
        // isVisibleTo() says whether the list would show if the window did.
        QVERIFY(!mixture->isVisibleTo(&window));
        choose(
            window, QStringLiteral("AEM Air/Fuel Ratio"), pty.portPath(), QStringLiteral("9600"));
        QVERIFY(mixture->isVisibleTo(&window));
        mixture->setCurrentIndex(mixture->findText(gaugeShows));
        // findText gives -1 for a text that is not in the list; without this check a misspelt row
        // would go on with no unit chosen.
        QVERIFY(mixture->currentIndex() >= 0);
        QVERIFY(connectDevice(window));
        QVERIFY2(window.isConnected(ExtLoggerSetupWindow::AemAirFuelRatio),
            qPrintable(window.statusText()));
        QVERIFY(pty.write(line));
        QVERIFY(probe.waitFor(QStringLiteral("AEM_AFR")));
        const JobPtr job = probe.jobs(QStringLiteral("AEM_AFR"))[0].job;
        QCOMPARE(QString::fromStdString(job->resultAt(0).unit), unit);
        button(window, "pushButton_2")->click();
    }
    QSettings file(m_folder->filePath(QStringLiteral("morva.ini")), QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("external_source/aem_mixture")).toString(), kept);
    // The unit is read from the file again: the second window shows the choice made in the first
    // one, also where the gauge sent something else.
    ExtLoggerSetupWindow again(m_main.get());
    QCOMPARE(list(again, "cmbAemMixture")->currentText(), gaugeShows);
}

void TstExtLoggerSetupWindow::connectStartsTheDevicesSource_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("simulator"); // empty: a quiet pseudo-terminal
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("ecu");
    QTest::addColumn<QString>("jobName");
    QTest::addColumn<QString>("displayName");
    // The key is the job name, a dot and the ECU name, as in AEM_AFR.AEM.
    QTest::addColumn<QString>("queueKey"); // empty: the source is not registered with the queue
    QTest::newRow("AEM air/fuel ratio") << "AEM Air/Fuel Ratio"
                                        << "aem"
                                        << "9600"
                                        << "AEM"
                                        << "AEM_AFR"
                                        << "AEM air/fuel ratio"
                                        << "AEM_AFR.AEM";
    // The aem simulator plays this gauge as well. The row is about the job, its window and its
    // status, so the size of the readings does not matter.
    QTest::newRow("AEM boost") << "AEM Boost"
                               << "aem"
                               << "9600"
                               << "AEM"
                               << "AEM_BOOST"
                               << "Boost"
                               << "AEM_BOOST.AEM";
    QTest::newRow("PLX") << "PLX Real-Time"
                         << "plx"
                         << ""
                         << "PLX"
                         << "PLX_SERIAL_REALTIME"
                         << "PLX real-time"
                         << "PLX_SERIAL_REALTIME.PLX";
    // Registered as the AEM and PLX sources are, so that their readings are stored.
    QTest::newRow("14Point7") << "14point7 SLC PP2"
                              << "14point7"
                              << "14400"
                              << "14P7"
                              << "14POINT7"
                              << "14point7"
                              << "14POINT7.14P7";
    QTest::newRow("Innovate serial") << "Innovate Serial"
                                     << "mts"
                                     << "19200"
                                     << "INNOVATE"
                                     << "INNOVATE"
                                     << "Innovate"
                                     << "INNOVATE.INNOVATE";
    // No simulator is named, so this device gets a silent terminal, and the waits for published
    // readings are left out. The ECU name is empty and the queue must stay empty.
    QTest::newRow("TechEdge") << "TechEdge WBO2"
                              << ""
                              << "19200"
                              << ""
                              << "WBO2"
                              << "TechEdge WBo2"
                              << "";
    QTest::newRow("CAN adapter") << "USBTin CAN adapter"
                                 << "slcan"
                                 << "115200"
                                 << "CAN"
                                 << "CAN"
                                 << "USBTin CAN adapter"
                                 << "CAN.CAN";
}

// Follows one device through its whole run: connected with the right status, one visible plot
// window with the right job, readings published, the port held and the job queued. Closing the
// plot window must then undo it: source, port and queue entry.
void TstExtLoggerSetupWindow::connectStartsTheDevicesSource()
{
    QFETCH(QString, device);
    QFETCH(QString, simulator);
    QFETCH(QString, baud);
    QFETCH(QString, ecu);
    QFETCH(QString, jobName);
    QFETCH(QString, displayName);
    QFETCH(QString, queueKey);
#if defined(MORVA_TSAN)
    // Rows on a plain terminal still run under ThreadSanitizer; only those that need the simulator
    // process are skipped.
    if (!simulator.isEmpty())
        QSKIP("ThreadSanitizer does not follow a process started from a threaded one");
#endif
    QProcess sim;
    PtyPair pty;
    // The simulator's start hands back the path of the terminal it made. If that is missing, the
    // check below prints the error of either side.
    const QString port
        = simulator.isEmpty() ? pty.portPath() : devicesimtest::start(sim, simulator);
    QVERIFY2(!port.isEmpty() && QFileInfo::exists(port),
        qPrintable(sim.errorString() + pty.errorString()));
    RingProbe probe;
    ExtLoggerSetupWindow window(m_main.get());
    choose(window, device, port, baud);
    QVERIFY(connectDevice(window));
    // The id is the item data of the chosen device, the same number that isConnected() and
    // connectedWindow() take.
    const int id = list(window, "comboBox")->currentData().toInt();
    QVERIFY2(window.isConnected(id), qPrintable(window.statusText()));
    QVERIFY2(window.statusText().startsWith(device + QStringLiteral(" connected on ") + port),
        qPrintable(window.statusText()));

    // One plot window for the device's job, shown.
    QCOMPARE(m_main->openJobs(), QStringList{jobName});
    FakePlotWindow *plot = m_main->plots.first();
    QVERIFY(plot->isVisible());
    QCOMPARE(QString::fromStdString(plot->job().ecuName), ecu);
    QCOMPARE(QString::fromStdString(plot->job().displayName), displayName);
    QCOMPARE(window.connectedWindow(id), plot);
    // The readings under the job name (the TechEdge controller's are logged, not published), and
    // the source holds the port.
    if (!simulator.isEmpty()) {
        // Three readings rather than one show that the source keeps reading, and status 0 on each
        // that none of them reports a failure.
        QVERIFY(probe.waitFor(jobName, 3, 10000));
        for (const RingProbe::Publication &p : probe.jobs(jobName))
            QCOMPARE(p.status, 0);
    }
    QVERIFY(!canOpen(port));
    if (queueKey.isEmpty())
        QVERIFY(JobQueue::instance()->getJobs().isEmpty());
    else
        QCOMPARE(QString::fromStdString(JobQueue::instance()->getJob(queueKey).jobName), jobName);

    // Closing the plot window ends the source, lets the port go and takes the job out of the queue.
    plot->close();
    // A source may end through queued calls after the window has closed, so the three results are
    // waited for and not checked at once.
    QTRY_VERIFY(!window.isConnected(id));
    QTRY_VERIFY(canOpen(port));
    QTRY_VERIFY(JobQueue::instance()->getJobs().isEmpty());
    // Cleared once the source has ended. The simulator is still sending, so a source left running
    // would publish within the 400 ms.
    probe.clear();
    QVERIFY(probe.jobsAfter(jobName, 400).isEmpty());
    if (!simulator.isEmpty()) {
        sim.terminate();
        QVERIFY(sim.waitForFinished(morvatest::waitBound(5000)));
    }
}

// The CAN adapter differs from the AEM sources: it ends with the setup window that started it,
// while an AEM source runs on and is found by the next window.
void TstExtLoggerSetupWindow::closingTheWindowEndsTheCanAdapter()
{
#if defined(MORVA_TSAN)
    QSKIP("ThreadSanitizer does not follow a process started from a threaded one");
#endif
    QProcess sim;
    const QString port = devicesimtest::start(sim, QStringLiteral("slcan"));
    QVERIFY2(port.startsWith(QLatin1String("/dev/")), qPrintable(sim.errorString()));
    RingProbe probe;
    QPointer<FakePlotWindow> plot;
    {
        ExtLoggerSetupWindow window(m_main.get());
        choose(window, QStringLiteral("USBTin CAN adapter"), port, QStringLiteral("115200"));
        QVERIFY(connectDevice(window));
        QVERIFY(probe.waitFor(QStringLiteral("CAN"), 3, 10000));
        QVERIFY(window.isConnected(ExtLoggerSetupWindow::UsbTinCan));
        // Taken while the window exists; the QPointer then tells whether the plot window was
        // deleted along with it.
        plot = m_main->plots.first();
    }
    // The adapter went with the window; its plot window stays with what it showed.
    QVERIFY(canOpen(port));
    QVERIFY(!plot.isNull());
    // Drops the readings from before the window went, so that what is found in the next 400 ms
    // would have to come from an adapter still running.
    probe.clear();
    QVERIFY(probe.jobsAfter(QStringLiteral("CAN"), 400).isEmpty());
    // A new window must not take the device for connected because its plot window is still open.
    ExtLoggerSetupWindow fresh(m_main.get());
    QVERIFY(!fresh.isConnected(ExtLoggerSetupWindow::UsbTinCan));
    sim.terminate();
    QVERIFY(sim.waitForFinished(morvatest::waitBound(5000)));
}

void TstExtLoggerSetupWindow::secondConnectRaisesTheRunningDevice()
{
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    ExtLoggerSetupWindow window(m_main.get());
    choose(window, QStringLiteral("AEM Air/Fuel Ratio"), pty.portPath(), QStringLiteral("9600"));
    QVERIFY(connectDevice(window));
    // Kept for comparison: after the second Connect the manager must return this same reader, not
    // a new one under the same name.
    QExtRunnerThread *reader = ExtSourceManager::instance()->findSource(QStringLiteral("AEM_AFR"));
    QVERIFY(reader);
    QPointer<FakePlotWindow> plot = m_main->plots.first();
    // Hidden, so that the second Connect has something to do: raising the window must make it
    // visible again.
    plot->hide();

    LogCapture log(QStringLiteral("extsourcemanager"),
        LogCapture::Options{log4cplus::DEBUG_LOG_LEVEL, true, false});
    QVERIFY(connectDevice(window));
    // The list keeps closed windows too, so 1 means that no second plot window was opened even for
    // a moment.
    QCOMPARE(m_main->plots.size(), 1);
    QCOMPARE(ExtSourceManager::instance()->findSource(QStringLiteral("AEM_AFR")), reader);
    QVERIFY(plot->isVisible());
    QCOMPARE(window.statusText(), QStringLiteral("AEM Air/Fuel Ratio is already connected."));
    // Nothing was tried, so nothing was refused.
    QVERIFY(log.linesStartingWith(QStringLiteral("ERROR")).isEmpty());

    // A new setup window finds the running device as well.
    ExtLoggerSetupWindow other(m_main.get());
    // This window did not start the device and has to find it through the shared source manager;
    // it is then given the same plot window.
    choose(other, QStringLiteral("AEM Air/Fuel Ratio"), pty.portPath(), QStringLiteral("9600"));
    QVERIFY(connectDevice(other));
    QCOMPARE(m_main->plots.size(), 1);
    QCOMPARE(other.connectedWindow(ExtLoggerSetupWindow::AemAirFuelRatio), plot.data());
}

// In the main window's area the device's plot window opens behind the setup window, which stays
// active for the next device.
void TstExtLoggerSetupWindow::setupStaysInFrontOfTheDeviceWindow()
{
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    QMdiArea area;
    area.resize(1000, 700);
    // From here on openPlotWindow() puts its windows into the area, where a new subwindow would
    // normally come to the front and become active.
    m_main->area = &area;
    auto *window = new ExtLoggerSetupWindow(m_main.get());
    QMdiSubWindow *setup = area.addSubWindow(window);
    // Shown for real, because an MDI area activates its subwindows only when they are visible.
    area.show();
    setup->show();
    area.setActiveSubWindow(setup);
    choose(*window, QStringLiteral("AEM Air/Fuel Ratio"), pty.portPath(), QStringLiteral("9600"));
    QVERIFY(connectDevice(*window));
    QVERIFY(window->isConnected(ExtLoggerSetupWindow::AemAirFuelRatio));
    // The setup window and the plot window. Without this check the test would pass even if the
    // plot had opened outside the area.
    QCOMPARE(area.subWindowList().size(), 2);
    // StackingOrder lists the windows from the bottom to the top, so the last one is in front.
    QCOMPARE(area.subWindowList(QMdiArea::StackingOrder).last(), setup);
    QCOMPARE(area.activeSubWindow(), setup);
    // The area is local to this test while the fake main window lives until cleanup(), so the
    // pointer is cleared before the area goes.
    m_main->area = nullptr;
}

// Connect is pressed as for any other device, and the wait ends because no port is being tried.
// What has to remain is the notice and the three stored choices; no window, queue entry or open
// port may be left.
void TstExtLoggerSetupWindow::innovateMtsStartsNothingButKeepsTheChoices()
{
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    RingProbe probe;
    ExtLoggerSetupWindow window(m_main.get());
    choose(window, QStringLiteral("Innovate MTS"), pty.portPath(), QStringLiteral("19200"));
    QVERIFY(connectDevice(window));
    QVERIFY(m_main->plots.isEmpty());
    QVERIFY(!window.isConnected(ExtLoggerSetupWindow::InnovateMts));
    QVERIFY(JobQueue::instance()->getJobs().isEmpty());
    // The port was chosen but must not be held, so another program could use it.
    QVERIFY(canOpen(pty.portPath()));
    QVERIFY(window.statusText().startsWith(QStringLiteral("Innovate MTS starts nothing here")));
    QSettings file(m_folder->filePath(QStringLiteral("morva.ini")), QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("external_source/device")).toString(),
        QStringLiteral("Innovate MTS"));
    QCOMPARE(
        file.value(QStringLiteral("external_source/baud")).toString(), QStringLiteral("19200"));
    QCOMPARE(file.value(QStringLiteral("external_source/comport")).toString(), pty.portPath());
}

// Runs two AEM sources side by side, each on its own terminal, and takes the first through
// Disconnect, a second Disconnect, Connect and the closing of its plot window, while the other one
// keeps reading.
void TstExtLoggerSetupWindow::disconnectStopsTheChosenDevice()
{
    PtyPair afr;
    PtyPair boost;
    QVERIFY2(afr.isOpen() && boost.isOpen(), qPrintable(afr.errorString() + boost.errorString()));
    RingProbe probe;
    ExtLoggerSetupWindow window(m_main.get());
    choose(window, QStringLiteral("AEM Air/Fuel Ratio"), afr.portPath(), QStringLiteral("9600"));
    QVERIFY(connectDevice(window));
    choose(window, QStringLiteral("AEM Boost"), boost.portPath(), QStringLiteral("9600"));
    QVERIFY(connectDevice(window));
    QCOMPARE(m_main->openJobs(), (QStringList{"AEM_AFR", "AEM_BOOST"}));
    // Each source opens its port on its own thread, which a busy machine may start late: a line
    // read from each shows that both hold their ports.
    QVERIFY(afr.write("14.70\r\n"));
    QVERIFY(boost.write("0.50\r\n"));
    QVERIFY(probe.waitFor(QStringLiteral("AEM_AFR"), 1, 30000));
    QVERIFY(probe.waitFor(QStringLiteral("AEM_BOOST"), 1, 30000));
    // The two readings that proved the ports open are dropped, so the waits below count new ones
    // only.
    probe.clear();

    // Disconnect stops the device chosen, not the other one; its plot window stays open.
    LogCapture log(QStringLiteral("extsourcemanager"),
        LogCapture::Options{log4cplus::DEBUG_LOG_LEVEL, true, false});
    // Disconnect acts on the device shown in the list, which is still AEM Boost from the second
    // Connect, so the first one is picked again.
    choose(window, QStringLiteral("AEM Air/Fuel Ratio"), afr.portPath(), QStringLiteral("9600"));
    button(window, "pushButton_2")->click();
    QCOMPARE(window.statusText(), QStringLiteral("AEM Air/Fuel Ratio disconnected."));
    QVERIFY(!window.isConnected(ExtLoggerSetupWindow::AemAirFuelRatio));
    QVERIFY(window.isConnected(ExtLoggerSetupWindow::AemBoost));
    // Checked without a retry: the reader has let its port go by the time the click returns.
    QVERIFY(canOpen(afr.portPath()));
    QVERIFY(!canOpen(boost.portPath()));
    QCOMPARE(m_main->openJobs(), (QStringList{"AEM_AFR", "AEM_BOOST"}));
    // Both terminals get a line, but only AEM_BOOST may publish. Waiting for that one first shows
    // that reading still works before the silence of AEM_AFR is taken as a result.
    QVERIFY(afr.write("14.70\r\n"));
    QVERIFY(boost.write("0.50\r\n"));
    QVERIFY(probe.waitFor(QStringLiteral("AEM_BOOST")));
    QVERIFY(probe.jobsAfter(QStringLiteral("AEM_AFR"), 300).isEmpty());

    // A second Disconnect has nothing left to stop.
    button(window, "pushButton_2")->click();
    QCOMPARE(window.statusText(), QStringLiteral("AEM Air/Fuel Ratio is not connected."));

    // Connect again reads into the window still open.
    QVERIFY(connectDevice(window));
    QCOMPARE(m_main->openJobs(), (QStringList{"AEM_AFR", "AEM_BOOST"}));
    // The device is tied to the plot window it had, the first one opened, and no other was made
    // for it.
    QCOMPARE(window.connectedWindow(ExtLoggerSetupWindow::AemAirFuelRatio),
        m_main->plots.first().data());
    QVERIFY(afr.write("13.20\r\n"));
    QVERIFY(probe.waitFor(QStringLiteral("AEM_AFR")));
    // Its window, closed now, stops the source it feeds once, without complaint.
    m_main->plots.first()->close();
    QVERIFY(!window.isConnected(ExtLoggerSetupWindow::AemAirFuelRatio));
    QVERIFY(canOpen(afr.portPath()));
    // The capture began before the first Disconnect, so it covers the second Disconnect, the new
    // Connect and the closing of the window: none of them may log an error.
    QVERIFY(log.linesStartingWith(QStringLiteral("ERROR")).isEmpty());
}

// The TechEdge source reads its port by itself instead of through a reader thread, so Disconnect
// takes another way. The test checks that the port is let go, that the plot window stays and that
// Connect can use both again.
void TstExtLoggerSetupWindow::disconnectStopsASelfReadingSource()
{
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    ExtLoggerSetupWindow window(m_main.get());
    choose(window, QStringLiteral("TechEdge WBO2"), pty.portPath(), QStringLiteral("19200"));
    QVERIFY(connectDevice(window));
    QVERIFY(window.isConnected(ExtLoggerSetupWindow::TechEdgeWbo2));
    QVERIFY(!canOpen(pty.portPath()));

    button(window, "pushButton_2")->click();
    QVERIFY(!window.isConnected(ExtLoggerSetupWindow::TechEdgeWbo2));
    // Retried, unlike for the AEM reader, as this source may give up its port only after the click
    // has returned.
    QTRY_VERIFY(canOpen(pty.portPath()));
    QCOMPARE(m_main->openJobs(), QStringList{QStringLiteral("WBO2")});

    // Connect again: the same window, the port held again; closing the window then ends it.
    QVERIFY(connectDevice(window));
    QVERIFY(window.isConnected(ExtLoggerSetupWindow::TechEdgeWbo2));
    QCOMPARE(m_main->openJobs(), QStringList{QStringLiteral("WBO2")});
    QVERIFY(!canOpen(pty.portPath()));
    m_main->plots.first()->close();
    QTRY_VERIFY(canOpen(pty.portPath()));
}

void TstExtLoggerSetupWindow::disconnectTakesTheJobOutOfTheQueue_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("baud");
    // Job name, dot and ECU name. TechEdge is not among the rows because its source is not put
    // into the queue.
    QTest::addColumn<QString>("queueKey");
    QTest::newRow("AEM") << "AEM Boost"
                         << "9600"
                         << "AEM_BOOST.AEM";
    QTest::newRow("PLX") << "PLX Real-Time"
                         << ""
                         << "PLX_SERIAL_REALTIME.PLX";
    QTest::newRow("14Point7") << "14point7 SLC PP2"
                              << "14400"
                              << "14POINT7.14P7";
    QTest::newRow("Innovate serial") << "Innovate Serial"
                                     << "19200"
                                     << "INNOVATE.INNOVATE";
    QTest::newRow("CAN adapter") << "USBTin CAN adapter"
                                 << "115200"
                                 << "CAN.CAN";
}

// The terminal stays silent throughout: the job is queued by Connect and not by a first reading.
// Each device must leave the queue on Disconnect and come back under the same key on the next
// Connect.
void TstExtLoggerSetupWindow::disconnectTakesTheJobOutOfTheQueue()
{
    QFETCH(QString, device);
    QFETCH(QString, baud);
    QFETCH(QString, queueKey);
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    ExtLoggerSetupWindow window(m_main.get());
    choose(window, device, pty.portPath(), baud);
    QVERIFY(connectDevice(window));
    const int id = list(window, "comboBox")->currentData().toInt();
    QVERIFY2(window.isConnected(id), qPrintable(window.statusText()));
    QCOMPARE(JobQueue::instance()->getJobs().size(), 1);
    // Asked for by key as well as counted, so a job queued under another name is noticed.
    QVERIFY(!JobQueue::instance()->getJob(queueKey).jobName.empty());

    // The queue says the job left, so that the runner forgets it and its database row closes.
    QSignalSpy events(JobQueue::instance(), &JobQueue::statusChanged);
    button(window, "pushButton_2")->click();
    QVERIFY(!window.isConnected(id));
    QVERIFY(JobQueue::instance()->getJobs().isEmpty());
    // The spy was made after Connect, so the queuing of the job is not in it. One event is the
    // removal alone; a second would mean that the job was reported twice.
    QCOMPARE(events.size(), 1);
    QCOMPARE(events[0][0].value<JobQueue::Event>(), JobQueue::JobRemoved);
    // Its plot window stays; Connect queues the job again.
    QCOMPARE(m_main->plots.size(), 1);
    QVERIFY(connectDevice(window));
    QVERIFY(!JobQueue::instance()->getJob(queueKey).jobName.empty());
}

// Leaves the window with a lost device and the link pointing at a terminal that no longer exists.
// Its checks return from this helper only, so callers must look at currentTestFailed() before they
// go on.
void TstExtLoggerSetupWindow::connectThenUnplug(ExtLoggerSetupWindow &window, const QString &device,
    const QString &baud, const QString &link, int *id)
{
    RingProbe probe;
    PtyPair first;
    QVERIFY2(first.isOpen(), qPrintable(first.errorString()));
    // The device is connected through the link and not through the terminal's own path, so the
    // caller can later put another terminal behind the same name.
    QVERIFY(QFile::link(first.slavePath(), link));
    choose(window, device, link, baud);
    QVERIFY(connectDevice(window));
    *id = list(window, "comboBox")->currentData().toInt();
    QVERIFY2(window.isConnected(*id), qPrintable(window.statusText()));
    // Unplugged once the source reads (a reader opens its port on its own thread).
    if (*id == ExtLoggerSetupWindow::AemAirFuelRatio) {
        QVERIFY(first.write("14.70\r\n"));
        QVERIFY(probe.waitFor(QStringLiteral("AEM_AFR")));
    }
    // Hangs up the terminal under the source, which then has to report the loss by itself; no
    // button is pressed.
    first.closeMaster();
    // The loss is marked and said by two queued calls of one signal: wait for both.
    QTRY_VERIFY2(window.isLost(*id)
            && window.statusText().startsWith(device + QStringLiteral(": port lost (")),
        qPrintable(window.statusText()));
}

void TstExtLoggerSetupWindow::lostDeviceIsSaidAndBack_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("baud");
    QTest::newRow("AEM, on a reader thread") << "AEM Air/Fuel Ratio"
                                             << "9600";
    QTest::newRow("14Point7, reading by itself") << "14point7 SLC PP2"
                                                 << "14400";
    QTest::newRow("TechEdge") << "TechEdge WBO2"
                              << "19200";
}

// Loses the device, then points the link at a second terminal and presses nothing: the source has
// to find its port again by name, and the window has to say so.
void TstExtLoggerSetupWindow::lostDeviceIsSaidAndBack()
{
    QFETCH(QString, device);
    QFETCH(QString, baud);
    // The port is a fixed name that points at whichever terminal is plugged in.
    const QString link = m_folder->filePath(QStringLiteral("ttyDevice"));
    ExtLoggerSetupWindow window(m_main.get());
    int id = 0;
    connectThenUnplug(window, device, baud, link, &id);
    // A failed check in the helper ends the helper and not this test, so the test stops here
    // itself.
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(window.statusText().startsWith(device + QStringLiteral(": port lost (")),
        qPrintable(window.statusText()));
    // A lost device still counts as connected: its source goes on waiting for the port, and
    // isLost() tells the two states apart.
    QVERIFY(window.isConnected(id));
    // A setup window opened now says it too.
    {
        // No event is processed between making this window and reading its text, so the
        // constructor itself must ask for lost devices.
        ExtLoggerSetupWindow other(m_main.get());
        QVERIFY2(other.statusText().startsWith(device + QStringLiteral(": port lost (")),
            qPrintable(other.statusText()));
    }

    PtyPair second;
    QVERIFY2(second.isOpen(), qPrintable(second.errorString()));
    // QFile::link does not replace an existing link, so the old one is removed first. For a moment
    // the name does not exist, as between unplugging and plugging in.
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(second.slavePath(), link));
    // A pseudo-terminal does not say which device it is: the window says what that means. The
    // state and the words come by two queued calls, so the wait is for both.
    QTRY_VERIFY2_WITH_TIMEOUT(!window.isLost(id)
            && window.statusText().startsWith(device + QStringLiteral(" is back on ") + link
                + QStringLiteral(". This port does not say which adapter it is, so another "
                                 "device may have taken the name")),
        qPrintable(window.statusText()), 30000);
    // Back on the port without a new Connect, so the device has stayed connected throughout.
    QVERIFY(window.isConnected(id));
}

void TstExtLoggerSetupWindow::onlyTheSameAdapterIsTakenBack_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("logger");
    QTest::newRow("AEM, on a reader thread") << "AEM Air/Fuel Ratio"
                                             << "9600"
                                             << "qextrunnerthread";
    QTest::newRow("TechEdge, reading by itself") << "TechEdge WBO2"
                                                 << "19200"
                                                 << "wbo2";
}

// The same name is given to two adapters in turn. The source must leave the wrong one closed and
// stay lost, then go on once the right one answers under that name.
void TstExtLoggerSetupWindow::onlyTheSameAdapterIsTakenBack()
{
    QFETCH(QString, device);
    QFETCH(QString, baud);
    QFETCH(QString, logger);
    // Real terminals under one name, which the system's look-up would call unknown: here they say
    // which USB adapter they are, as a ttyUSB port does.
    std::atomic<int> plugged{0};
    // The function reports the adapter that plugged selects. It may be called on a reader thread
    // while the test changes the number, so plugged is atomic.
    SerialAdapterIdentity::setLookupForTesting([&plugged](const QString &) {
        SerialAdapterIdentity adapter;
        adapter.hasUsbIds = true;
        adapter.vendorId = 0x0403;
        adapter.productId = 0x6001;
        // Vendor and product are the same for both adapters, so the serial number is the only
        // thing that tells them apart.
        adapter.serialNumber = plugged.load() == 0 ? QStringLiteral("A1") : QStringLiteral("B2");
        return adapter;
    });
    // The look-up applies to the whole process and refers to the local plugged. The guard takes it
    // back on each way out, a failed check included, before plugged goes.
    auto restore = qScopeGuard([] { SerialAdapterIdentity::setLookupForTesting({}); });
    LogCapture log(logger, log4cplus::WARN_LOG_LEVEL);
    const QString link = m_folder->filePath(QStringLiteral("ttyUSB0"));
    ExtLoggerSetupWindow window(m_main.get());
    int id = 0;
    connectThenUnplug(window, device, baud, link, &id);
    if (QTest::currentTestFailed())
        return;

    // Another adapter takes the name: it is not opened, and the log says whose it is.
    plugged = 1;
    auto other = std::make_unique<PtyPair>();
    QVERIFY2(other->isOpen(), qPrintable(other->errorString()));
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(other->slavePath(), link));
    // Waits for the refusal in the log, because a device that is still lost could also mean that
    // the source has not tried the port yet.
    QTRY_VERIFY_WITH_TIMEOUT(
        !log.lines().filter(QStringLiteral("instead of USB 0403:6001, serial A1")).isEmpty(),
        30000);
    // One line, although the source keeps trying: the refusal is not logged again at each attempt.
    QVERIFY2(log.lines().filter(QStringLiteral("with USB 0403:6001, serial B2")).size() == 1,
        qPrintable(log.lines().join(QLatin1Char('\n'))));
    QVERIFY(window.isLost(id));

    // The adapter itself comes back (under the same name): taken back, and said so.
    plugged = 0;
    // The link still leads to the second terminal; only its reported serial changed back to A1.
    // That is enough to be taken back, so the identity decides and not the terminal. The text now
    // names the adapter instead of warning about another one.
    QTRY_COMPARE_WITH_TIMEOUT(window.statusText(),
        device + QStringLiteral(" is back on ") + link
            + QStringLiteral(" (the same adapter: USB 0403:6001, serial A1)."),
        30000);
    QVERIFY(!window.isLost(id));
}

// An AEM source belongs to the source manager and outlives the setup window. The loss happens
// while no window is there to hear of it, so it must be kept where the next window can find it.
void TstExtLoggerSetupWindow::lossWhileNoWindowIsOpenIsSaidByTheNext()
{
    auto pty = std::make_unique<PtyPair>();
    QVERIFY2(pty->isOpen(), qPrintable(pty->errorString()));
    RingProbe probe;
    {
        ExtLoggerSetupWindow window(m_main.get());
        choose(window, QStringLiteral("AEM Boost"), pty->portPath(), QStringLiteral("9600"));
        QVERIFY(connectDevice(window));
        QVERIFY(pty->write("0.50\r\n"));
        QVERIFY(probe.waitFor(QStringLiteral("AEM_BOOST")));
    }
    // The source runs on without a setup window; its port goes.
    pty->closeMaster();
    // The second publication under this name: the first was the 0.50 reading, this one is the
    // loss, which carries status 349.
    QVERIFY(probe.waitFor(QStringLiteral("AEM_BOOST"), 2));
    QCOMPARE(probe.jobs(QStringLiteral("AEM_BOOST")).last().status, 349);
    // The loss is marked by a queued call to this thread. It has to be delivered before the next
    // window is made, since that window is checked at once.
    QCoreApplication::processEvents();
    ExtLoggerSetupWindow next(m_main.get());
    QVERIFY(next.isLost(ExtLoggerSetupWindow::AemBoost));
    QVERIFY2(next.statusText().startsWith(QStringLiteral("AEM Boost: port lost (")),
        qPrintable(next.statusText()));
}

// Connect on a running device only raises its window, but on a lost one it must start afresh, here
// on another port. The plot window and the queue entry are taken over and not doubled.
void TstExtLoggerSetupWindow::connectStartsALostDeviceAgain()
{
    auto first = std::make_unique<PtyPair>();
    QVERIFY2(first->isOpen(), qPrintable(first->errorString()));
    RingProbe probe;
    ExtLoggerSetupWindow window(m_main.get());
    choose(window, QStringLiteral("AEM Air/Fuel Ratio"), first->portPath(), QStringLiteral("9600"));
    QVERIFY(connectDevice(window));
    QVERIFY(first->write("14.70\r\n"));
    QVERIFY(probe.waitFor(QStringLiteral("AEM_AFR")));
    first->closeMaster();
    QTRY_VERIFY2(
        window.isLost(ExtLoggerSetupWindow::AemAirFuelRatio), qPrintable(window.statusText()));

    // The adapter came back under another name: Connect with it starts the device anew there, into
    // the window it has.
    PtyPair second;
    QVERIFY2(second.isOpen(), qPrintable(second.errorString()));
    // The second terminal has a path of its own, so the lost source could not have found it by
    // waiting for the old name.
    choose(window, QStringLiteral("AEM Air/Fuel Ratio"), second.portPath(), QStringLiteral("9600"));
    QVERIFY(connectDevice(window));
    QVERIFY2(window.statusText().startsWith(
                 QStringLiteral("AEM Air/Fuel Ratio connected on ") + second.portPath()),
        qPrintable(window.statusText()));
    QVERIFY(!window.isLost(ExtLoggerSetupWindow::AemAirFuelRatio));
    QCOMPARE(m_main->plots.size(), 1);
    QVERIFY(second.write("13.10\r\n"));
    // The last publication may still be the loss with its status, so this is retried until the new
    // reading is there. The value is compared as a widened float, as 13.1 itself would not be
    // equal.
    QTRY_VERIFY(probe.jobs(QStringLiteral("AEM_AFR")).last().status == 0
        && probe.jobs(QStringLiteral("AEM_AFR")).last().job->resultAt(0).realValue
            == double(13.1f));
    // One entry for the device: the old one did not stay beside that of the new start.
    QCOMPARE(JobQueue::instance()->getJobs().size(), 1);
}

void TstExtLoggerSetupWindow::innovateUsbUsesTheChosenDeviceFile()
{
    // Nothing chosen and nothing used before: the window says what is missing.
    {
        // Port and rate are both left empty. The attempt ends at once with a message, and no plot
        // window may have been opened.
        ExtLoggerSetupWindow window(m_main.get());
        choose(window, QStringLiteral("Innovate USB"), QString(), QString());
        QVERIFY(connectDevice(window));
        QCOMPARE(window.statusText(),
            QStringLiteral("Choose the device file of the LM-2 in the port list (the device its "
                           "USB driver makes)."));
        QVERIFY(m_main->plots.isEmpty());
    }
    // A device file that is not there: the source says so.
    {
        ExtLoggerSetupWindow window(m_main.get());
        // A path in the test's folder that nothing creates; the status has to name it, so the user
        // sees which file was meant.
        const QString missing = m_folder->filePath(QStringLiteral("lm2-none"));
        choose(window, QStringLiteral("Innovate USB"), missing, QString());
        QVERIFY(connectDevice(window));
        QVERIFY2(window.statusText().startsWith(QStringLiteral("Innovate USB: open USB failed: ")
                     + missing + QStringLiteral(" cannot be opened")),
            qPrintable(window.statusText()));
        // Whatever the failed start left behind is ended before the next part connects the same
        // device.
        button(window, "pushButton_2")->click();
    }
    // The LM-2's device file chosen in the port list is opened and kept for the next time.
    PtyPair lm2;
    QVERIFY2(lm2.isOpen(), qPrintable(lm2.errorString()));
    ExtLoggerSetupWindow window(m_main.get());
    choose(window, QStringLiteral("Innovate USB"), lm2.portPath(), QString());
    QVERIFY(connectDevice(window));
    QCOMPARE(window.statusText(),
        QStringLiteral("Innovate USB connected on ") + lm2.portPath() + QLatin1Char('.'));
    QVERIFY(window.isConnected(ExtLoggerSetupWindow::InnovateUsb));
    // This path has a key of its own in the settings, apart from the serial port of the other
    // devices.
    QSettings file(m_folder->filePath(QStringLiteral("morva.ini")), QSettings::IniFormat);
    QCOMPARE(
        file.value(QStringLiteral("external_source/lm2_usb_device")).toString(), lm2.portPath());
    button(window, "pushButton_2")->click();
    QVERIFY(!window.isConnected(ExtLoggerSetupWindow::InnovateUsb));
}

void TstExtLoggerSetupWindow::failuresAreSaidInTheWindow_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("baud");
    // A text that ends in a colon and a space is only the beginning, to be followed by the
    // system's reason; any other text is the whole message.
    QTest::addColumn<QString>("said");
    QTest::newRow("no device") << ""
                               << "/dev/ttyUSB0"
                               << "9600"
                               << "Choose a device first.";
    QTest::newRow("no port") << "AEM Boost"
                             << ""
                             << "9600"
                             << "Choose the serial port of AEM Boost.";
    QTest::newRow("port that is not there") << "AEM Air/Fuel Ratio"
                                            << "/dev/morva-no-such-port"
                                            << "9600"
                                            << "/dev/morva-no-such-port will not open: ";
    // The file exists and can be opened, but it is no terminal, so this row fails at another point
    // than a missing path.
    QTest::newRow("not a serial port") << "PLX Real-Time"
                                       << "/dev/null"
                                       << ""
                                       << "/dev/null will not open: ";
}

// Each row must leave a message in the window and nothing else behind. The wait in connectDevice()
// succeeds here too, since it only means that the attempt is over.
void TstExtLoggerSetupWindow::failuresAreSaidInTheWindow()
{
    QFETCH(QString, device);
    QFETCH(QString, port);
    QFETCH(QString, baud);
    QFETCH(QString, said);
    ExtLoggerSetupWindow window(m_main.get());
    choose(window, device, port, baud);
    QVERIFY(connectDevice(window));
    QVERIFY2(window.statusText().startsWith(said), qPrintable(window.statusText()));
    // A port that will not open says why.
    if (said.endsWith(QLatin1String(": ")))
        QVERIFY(window.statusText().size() > said.size());
    else
        QCOMPARE(window.statusText(), said);
    // The message must be in a label that would show; the window itself is not shown here, hence
    // isVisibleTo().
    QVERIFY(window.findChild<QLabel *>(QStringLiteral("lblStatus"))->isVisibleTo(&window));
    // Nothing starts: no window, no source, no queued job.
    QVERIFY(m_main->plots.isEmpty());
    QVERIFY(JobQueue::instance()->getJobs().isEmpty());
    // The job names of the three devices used in the rows, looked up as the names their readers
    // would be registered under.
    for (const char *name : {"AEM_AFR", "AEM_BOOST", "PLX_SERIAL_REALTIME"})
        QVERIFY(!ExtSourceManager::instance()->findSource(QLatin1String(name)));
}

void TstExtLoggerSetupWindow::closeButtonClosesTheWindow()
{
    // On the heap, because WA_DeleteOnClose deletes the window; an object on the stack would be
    // destroyed a second time at the end of the test.
    auto *window = new ExtLoggerSetupWindow(m_main.get());
    window->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<ExtLoggerSetupWindow> guard(window);
    window->show();
    button(*window, "pushButton_3")->click();
    // The deletion after a close is deferred to the event loop, so the pointer becomes null only
    // while the retry runs it.
    QTRY_VERIFY(guard.isNull());
}

void TstExtLoggerSetupWindow::choicesAreKeptHoweverTheWindowCloses_data()
{
    QTest::addColumn<bool>("byButton"); // else the window's close button
    QTest::newRow("Close button") << true;
    QTest::newRow("window's close button") << false;
}

// Chosen but never connected: the choices are there when the window opens again.
void TstExtLoggerSetupWindow::choicesAreKeptHoweverTheWindowCloses()
{
    QFETCH(bool, byButton);
    const QStringList ports{QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyS1")};
    auto *window = new ExtLoggerSetupWindow(m_main.get(), nullptr, [&] { return ports; });
    window->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<ExtLoggerSetupWindow> guard(window);
    window->show();
    // Values that a fresh window would not show by itself: the second port, and 38400 where the
    // TechEdge preset is 19200.
    choose(*window, QStringLiteral("TechEdge WBO2"), ports.at(1), QStringLiteral("38400"));
    if (byButton)
        button(*window, "pushButton_3")->click();
    else
        window->close();
    // Waits until the first window is really gone, so that the second one reads what was stored on
    // closing.
    QTRY_VERIFY(guard.isNull());

    ExtLoggerSetupWindow again(m_main.get(), nullptr, [&] { return ports; });
    QTRY_VERIFY(again.portsListed());
    QCOMPARE(list(again, "comboBox")->currentText(), QStringLiteral("TechEdge WBO2"));
    QCOMPARE(list(again, "cmbComPort")->currentText(), ports.at(1));
    QCOMPARE(list(again, "cmbBaudRate")->currentText(), QStringLiteral("38400"));
}

// The windows need a QApplication, which this macro makes; the source tests without widgets get by
// with the guiless one.
QTEST_MAIN(TstExtLoggerSetupWindow)
#include "tst_extloggersetupwindow.moc"
