// The EdiabasLib and BMW EDIABAS configuration dialogs offscreen, on real configuration files in a
// temporary folder beside a library that the fake module inspector reports as mapped, over an
// injected serial port list: what the form shows on opening (with the port check that runs in
// the background and the adapter it proposes), the port picker, and Apply with its writes and
// failures, compared byte for byte. Set MORVA_SCREENSHOT_DIR to keep both dialogs as
// ediabaslib-config.png and bmw-ediabas-config.png.

#include "boxanswerer.h"
#include "ediabas_setup/ui/bmwediabasconfigdialog.h"
#include "ediabas_setup/ui/ediabaslibconfigdialog.h"
#include "ediabas_setup/ui/serialportpickerdialog.h"
#include "fakemoduleinspector.h"
#include "fakeserialportlister.h"
#include "logcapture.h"
#include "namedchild.h"
#include "testfolder.h"
#include "waitbound.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QThreadPool>
#include <QtTest>

#include <memory>

namespace {

using Port = FakeSerialPortLister::Port;

// Wraps ready-made lines in the fixed frame of an EdiabasLib.config. settings must consist of
// whole lines, each with its own indent and line end, as add() makes them. ediabasLibApply()
// builds both the starting file and the expected file with this function, so a byte that differs
// there comes from the dialog's write.
QByteArray libConfig(const QByteArray &settings)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration>\n  <appSettings>\n"
        + settings + "  </appSettings>\n</configuration>\n";
}

// Makes one settings line without escaping anything, so a value containing a quote, an ampersand
// or an angle bracket would give broken XML. The four-space indent and the closing "/>" without a
// space before it count too, because files are compared byte for byte after a write.
QByteArray add(const char *key, const char *value)
{
    return QByteArray("    <add key=\"") + key + "\" value=\"" + value + "\"/>\n";
}

// Collects the shown texts in index order, so one comparison with a list covers the number of
// items, their order and their wording.
QStringList comboTexts(QComboBox *combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

// Picks port in the next serial port picker that opens (by typing it when the list lacks it).
void pickInNextPicker(const QString &port)
{
    // The picker is modal, so the click that opens it does not return until it is closed. The
    // choice therefore has to come from a timer that runs inside the picker's own event loop, and
    // this function must be called before that click.
    auto *timer = new QTimer;
    timer->setInterval(10);
    // The lambda first runs after this function has returned, so port is captured by value. Using
    // the timer as the context object ends the connection together with the timer.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, port] {
        // A tick that finds no picker, or one whose Refresh button is still disabled, does nothing
        // and leaves the work to the next tick 10 ms later. That way nothing is chosen while the
        // picker is not ready.
        auto *picker = qobject_cast<SerialPortPickerDialog *>(QApplication::activeModalWidget());
        if (!picker || !child<QPushButton>(*picker, "btnRefresh")->isEnabled())
            return;
        // Stopped before anything is clicked, so that one call serves one picker and no later tick
        // acts on it again. The lambda is running from this timer's own signal, hence
        // deleteLater() and not delete.
        timer->stop();
        timer->deleteLater();
        auto *list = child<QListWidget>(*picker, "portList");
        // Matching by prefix allows an item to show more text after the port name. Without a
        // case-sensitive flag it also ignores case. A name that begins another one, such as COM1
        // and COM12, could select the wrong item, so tests should pass names that are unambiguous
        // in their list.
        const QList<QListWidgetItem *> items = list->findItems(port, Qt::MatchStartsWith);
        if (items.isEmpty())
            QTest::keyClicks(child<QLineEdit>(*picker, "typedPortEdit"), port);
        else
            list->setCurrentItem(items.constFirst());
        child<QPushButton>(*picker, "btnUseSelected")->click();
    });
    timer->start();
}

// A pair with one clear winner: the rows of ediabasLibOpens_data() expect a score of 180 for COM3
// and -340 for COM5. Detection over this list therefore proposes COM3.
const QList<Port> CableAndBluetooth{
    FakeSerialPortLister::ftdi("COM3"), FakeSerialPortLister::bluetooth("COM5")};

} // namespace

// Lets QList<Port> be a column of test data, since Qt derives the metatype of a list from that of
// its element. The macro has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(FakeSerialPortLister::Port)

class TstEdiabasConfigDialogs : public QObject
{
    Q_OBJECT

private:
    // The dialogs are constructed without arguments, so the two fakes below take effect by
    // existing. They must be alive before a dialog is created and until its background work has
    // ended.
    std::unique_ptr<TestFolder> m_folder;
    std::unique_ptr<FakeModuleInspector> m_inspector;
    std::unique_ptr<FakeSerialPortLister> m_lister;

    // Sets up EdiabasLib as the mapped library with its configuration file in the same folder. The
    // library is a placeholder of three characters, as only its path matters here. Call this
    // before constructing the dialog, which looks for the file when it is built.
    void mapEdiabasLib(const QByteArray &config)
    {
        m_folder->write("lib/libapi64.so", "ELF");
        m_inspector->setEdiabasLibMapped(m_folder->filePath("lib/libapi64.so"));
        m_folder->write("lib/EdiabasLib.config", config);
    }
    // BMW's library in "bin" with its ediabas.ini, and obd.ini unless null.
    void mapBmw(const QByteArray &ediabasIni, const QByteArray &obdIni)
    {
        m_folder->write("bin/libapi64.so", "ELF");
        m_inspector->setBmwMapped(m_folder->filePath("bin/libapi64.so"));
        m_folder->write("bin/ediabas.ini", ediabasIni);
        // Null and empty differ here: QByteArray() leaves the file out, while an empty string
        // literal would still create an obd.ini without content. The tests of a missing obd.ini
        // depend on passing a null array.
        if (!obdIni.isNull())
            m_folder->write("bin/obd.ini", obdIni);
    }
    // Does nothing unless the variable is set, so ordinary runs write no pictures. QVERIFY returns
    // from this helper alone: a picture that cannot be saved marks the test as failed, but the
    // calling test function goes on.
    static void saveShot(QWidget &dialog, const char *name)
    {
        if (qEnvironmentVariableIsSet("MORVA_SCREENSHOT_DIR"))
            QVERIFY(dialog.grab().save(
                QDir(qEnvironmentVariable("MORVA_SCREENSHOT_DIR")).filePath(QLatin1String(name))));
    }

private slots:
    // Qt Test calls this before each test function and again before each data row. Every row thus
    // starts with an empty folder, no mapped library and a scan count of zero, on which the checks
    // for "no scan" rely.
    void init()
    {
        m_folder = std::make_unique<TestFolder>();
        m_inspector = std::make_unique<FakeModuleInspector>();
        m_lister = std::make_unique<FakeSerialPortLister>();
    }
    // Runs after a failed test as well. The order is the reverse of init(), so the inspector,
    // which was given paths in the folder, goes before the folder itself.
    void cleanup()
    {
        m_lister.reset();
        m_inspector.reset();
        m_folder.reset();
    }

    // ---- EdiabasLib ------------------------------------------------------------------------

    void ediabasLibNotLoaded()
    {
        // BMW's library is mapped: the EdiabasLib dialog has nothing to edit.
        mapBmw("Interface=STD:OBD\n", "[OBD]\nPort=Com1\n");
        // The dialog is not shown and no event loop runs: the message and the disabled fields must
        // already be in place when the constructor returns.
        EdiabasLibConfigDialog dialog;
        QCOMPARE(child<QLabel>(dialog, "fileLabel")->text(),
            QStringLiteral("EdiabasLib is not currently loaded. This dialog only configures "
                           "EdiabasLib.config when it "
                           "is the active EDIABAS implementation."));
        for (const char *name :
            {"interfaceCombo", "obdPortEdit", "btnConfigurePort", "enetHostEdit", "btnApply"})
            QVERIFY2(!child<QWidget>(dialog, name)->isEnabled(), name);
        QVERIFY(child<QWidget>(dialog, "btnClose")->isEnabled());
        QVERIFY(!dialog.isCheckingPort());
        // With nothing to configure, the serial ports must not be listed at all, not even in the
        // background.
        QCOMPARE(m_lister->scans(), 0);
    }

    // The port column is what the field holds once the check has finished, which need not be what
    // the file says. The verdict line tells apart rows that end with the same field: COM5 with a
    // bad score and COM9 gone both lead to COM3.
    void ediabasLibOpens_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QList<Port>>("ports");
        QTest::addColumn<QString>("interfaceText");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("hint"); // empty: hidden
        QTest::addColumn<QString>("verdictLine");

        const QString hint = QStringLiteral(
            "ℹ Auto-detected adapter: %1 was selected based on connected USB serial "
            "devices. Click Apply to save this change.");
        // com3 is found as the listed COM3, so names are compared without regard to case. The
        // field keeps the spelling of the file and is not rewritten to COM3, and as nothing
        // changed there is no hint.
        QTest::newRow("configured port present in another case")
            << add("Interface", "STD:OBD") + add("ObdComPort", "com3") << CableAndBluetooth
            << "STD:OBD"
            << "com3"
            << ""
            << "refreshFromFile: configured port 'com3' exists with score=180, keeping it";
        // Being present is not enough to be kept: COM5 is in the list, but its negative score
        // sends the dialog to detection, which finds COM3.
        QTest::newRow("Bluetooth port replaced by the cable")
            << add("Interface", "STD:OBD") + add("ObdComPort", "COM5") << CableAndBluetooth
            << "STD:OBD"
            << "COM3" << hint.arg("COM3")
            << "refreshFromFile: configured port 'COM5' has bad score=-340, will auto-detect";
        QTest::newRow("port gone")
            << add("Interface", "STD:OBD") + add("ObdComPort", "COM9") << CableAndBluetooth
            << "STD:OBD"
            << "COM3" << hint.arg("COM3")
            << "refreshFromFile: configured port 'COM9' no longer exists, will auto-detect";
        QTest::newRow("no port, Linux cable")
            << add("Interface", "STD:OBD")
            << QList<Port>{FakeSerialPortLister::ftdi("/dev/ttyUSB0"),
                   FakeSerialPortLister::port("/dev/ttyS0")}
            << "STD:OBD"
            << "/dev/ttyUSB0" << hint.arg("/dev/ttyUSB0")
            << "refreshFromFile: port empty, will auto-detect";
        // Two equal cables give detection no single best port, so it proposes none. The field
        // keeps COM9 although that port is gone, rather than being emptied or filled with a guess,
        // and the hint stays hidden.
        QTest::newRow("gone, detection finds nothing clear")
            << add("Interface", "STD:OBD") + add("ObdComPort", "COM9")
            << QList<Port>{FakeSerialPortLister::ftdi("COM3"), FakeSerialPortLister::ftdi("COM4")}
            << "STD:OBD"
            << "COM9"
            << ""
            << "refreshFromFile: configured port 'COM9' no longer exists, will auto-detect";
        // The boundary case: a score of exactly 0 already counts as bad. Detection then runs but
        // does not propose the same plain port, so com3 stays in the field without a hint.
        QTest::newRow("configured port scoring 0, nothing better")
            << add("Interface", "STD:OBD") + add("ObdComPort", "com3")
            << QList<Port>{FakeSerialPortLister::port("COM3")} << "STD:OBD"
            << "com3"
            << ""
            << "refreshFromFile: configured port 'com3' has bad score=0, will auto-detect";
        // FTDI is not an interface the form offers, so it falls back to STD:OBD and checks the
        // port as for any OBD configuration. The file still says FTDI until Apply;
        // ediabasLibApply_data() has the row that writes it.
        QTest::newRow("unknown interface opens as OBD")
            << add("Interface", "FTDI") + add("ObdComPort", "COM3") << CableAndBluetooth
            << "STD:OBD"
            << "COM3"
            << ""
            << "refreshFromFile: configured port 'COM3' exists with score=180, keeping it";
    }

    void ediabasLibOpens()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QList<Port>, ports);
        QFETCH(QString, interfaceText);
        QFETCH(QString, port);
        QFETCH(QString, hint);
        QFETCH(QString, verdictLine);
        // Every row gets a host, which shows that it is loaded into its field even though that
        // field is disabled while OBD is selected.
        const QByteArray config = libConfig(settings + add("EnetRemoteHost", "169.254.13.62"));
        mapEdiabasLib(config);
        m_lister->setPorts(ports);
        // Created before the dialog so that lines logged from its construction onwards are
        // captured. The verdicts are looked for with the level lowered to debug.
        LogCapture log(QStringLiteral("ediabas"), log4cplus::DEBUG_LOG_LEVEL);
        EdiabasLibConfigDialog dialog;
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Configure EdiabasLib"));
        QCOMPARE(child<QLabel>(dialog, "fileLabel")->text(),
            QStringLiteral("File: %1").arg(m_folder->filePath("lib/EdiabasLib.config")));
        // The result of the background check arrives through the event loop, which QTRY_VERIFY
        // keeps running. Comparing the port earlier would see the file's value, for example COM5
        // where COM3 is expected.
        QTRY_VERIFY(!dialog.isCheckingPort());
        QCOMPARE(child<QComboBox>(dialog, "interfaceCombo")->currentText(), interfaceText);
        QCOMPARE(child<QLineEdit>(dialog, "obdPortEdit")->text(), port);
        QCOMPARE(child<QLineEdit>(dialog, "enetHostEdit")->text(), QStringLiteral("169.254.13.62"));
        QVERIFY(child<QLineEdit>(dialog, "obdPortEdit")->isEnabled());
        QVERIFY(!child<QLineEdit>(dialog, "enetHostEdit")->isEnabled());
        auto *hintLabel = child<QLabel>(dialog, "autoDetectHint");
        // isVisible() is true only when the parents are visible too, so this comparison needs the
        // dialog to have been shown above.
        QCOMPARE(hintLabel->isVisible(), !hint.isEmpty());
        if (!hint.isEmpty())
            QCOMPARE(hintLabel->text(), hint);
        QVERIFY(log.lines().contains(verdictLine));
        // Nothing is written before Apply.
        QCOMPARE(m_folder->read("lib/EdiabasLib.config"), config);
        if (QTest::currentDataTag() == QLatin1String("Bluetooth port replaced by the cable"))
            saveShot(dialog, "ediabaslib-config.png");
    }

    void ediabasLibOnEnetLooksForNoPortUntilObdIsChosen()
    {
        mapEdiabasLib(libConfig(add("Interface", "ENET")));
        m_lister->setPorts(CableAndBluetooth);
        EdiabasLibConfigDialog dialog;
        dialog.show();
        // Plain comparisons without waiting: on ENET no check may have been started, so there is
        // nothing to wait for.
        QCOMPARE(child<QComboBox>(dialog, "interfaceCombo")->currentText(), QStringLiteral("ENET"));
        QVERIFY(!dialog.isCheckingPort());
        QCOMPARE(m_lister->scans(), 0);
        QVERIFY(child<QLineEdit>(dialog, "obdPortEdit")->text().isEmpty());
        QVERIFY(!child<QLineEdit>(dialog, "obdPortEdit")->isEnabled());
        QVERIFY(child<QLineEdit>(dialog, "enetHostEdit")->isEnabled());
        // Choosing the cable checks for it then.
        child<QComboBox>(dialog, "interfaceCombo")->setCurrentIndex(0);
        QVERIFY(child<QLineEdit>(dialog, "obdPortEdit")->isEnabled());
        // The field is enabled at once by the change of index, but its text comes from the
        // background check, so this comparison has to wait and the one above does not.
        QTRY_COMPARE(child<QLineEdit>(dialog, "obdPortEdit")->text(), QStringLiteral("COM3"));
        QVERIFY(child<QLabel>(dialog, "autoDetectHint")->isVisible());
    }

    void ediabasLibKeepsWhatTheUserTypedDuringTheCheck()
    {
        mapEdiabasLib(libConfig(add("Interface", "STD:OBD") + add("ObdComPort", "COM9")));
        m_lister->setPorts(CableAndBluetooth);
        // Closing the fake lister holds a scan inside it until open(), which keeps the check
        // unfinished for as long as the test needs.
        m_lister->close();
        EdiabasLibConfigDialog dialog;
        dialog.show();
        // Waits until the background scan has really reached the closed lister. Typing before that
        // would not prove anything about input made during a check.
        QTRY_COMPARE(m_lister->waiting(), 1);
        QVERIFY(dialog.isCheckingPort());
        child<QLineEdit>(dialog, "obdPortEdit")->setText(QStringLiteral("/dev/pts/4"));
        // The scan now returns with the cable on COM3, which would have been proposed for the
        // missing COM9. The typed text has to win, and no hint may claim that the adapter was
        // detected.
        m_lister->open();
        QTRY_VERIFY(!dialog.isCheckingPort());
        QCOMPARE(child<QLineEdit>(dialog, "obdPortEdit")->text(), QStringLiteral("/dev/pts/4"));
        QVERIFY(!child<QLabel>(dialog, "autoDetectHint")->isVisible());
    }

    void ediabasLibClosedDuringTheCheck()
    {
        mapEdiabasLib(libConfig(add("Interface", "STD:OBD")));
        m_lister->setPorts(CableAndBluetooth);
        m_lister->close();
        {
            // The inner block destroys the dialog while its scan is still held. The lister is
            // opened only after the block, so a destructor that waited for the scan to finish
            // would hang here.
            EdiabasLibConfigDialog dialog;
            dialog.show();
            QTRY_COMPARE(m_lister->waiting(), 1);
            child<QPushButton>(dialog, "btnClose")->click();
        }
        m_lister->open();
        // The scan must have returned and its pool thread finished before the test ends, because
        // cleanup() then destroys the lister that the thread is using.
        QTRY_VERIFY(m_lister->returned() >= 1);
        QVERIFY(QThreadPool::globalInstance()->waitForDone(morvatest::waitBound(5000)));
        // Delivers whatever the finished check has queued for the dialog that no longer exists.
        // There is nothing to compare: the test passes if this does not crash.
        QCoreApplication::processEvents();
    }

    // The written column holds the settings lines alone; ediabasLibApply() puts the frame around
    // them. Port and host are filled in on every row, so each row also shows which of the two
    // Apply ignores.
    void ediabasLibApply_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<int>("interfaceIndex");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QByteArray>("written");

        const QByteArray host = add("EnetRemoteHost", "auto:all");
        QTest::newRow("OBD cable: interface and port")
            << add("Interface", "ENET") + add("ObdComPort", "COM1") + host << 0 << " /dev/ttyUSB0 "
            << "10.0.0.9" << add("Interface", "STD:OBD") + add("ObdComPort", "/dev/ttyUSB0") + host;
        // The mirror case with index 1, ENET: the host is trimmed and written, while COM7 in the
        // disabled port field is dropped and the file keeps COM1.
        QTest::newRow("ENET: interface and host, the port untouched")
            << add("Interface", "STD:OBD") + add("ObdComPort", "COM1") + host << 1 << "COM7"
            << " 169.254.13.62"
            << add("Interface", "ENET") + add("ObdComPort", "COM1")
                + add("EnetRemoteHost", "169.254.13.62");
        // Index 0 is already selected, yet Apply still replaces FTDI with STD:OBD. The file has no
        // EnetRemoteHost element and does not gain one.
        QTest::newRow("unknown interface written as OBD")
            << add("Interface", "FTDI") + add("ObdComPort", "COM3") << 0 << "COM3"
            << "" << add("Interface", "STD:OBD") + add("ObdComPort", "COM3");
        // An empty port is a value like any other here: the element stays and its value becomes
        // empty. The BMW dialog differs, as an empty port there leaves obd.ini alone.
        QTest::newRow("empty port written empty")
            << add("Interface", "STD:OBD") + add("ObdComPort", "COM3") << 0 << ""
            << "" << add("Interface", "STD:OBD") + add("ObdComPort", "");
    }

    void ediabasLibApply()
    {
        QFETCH(QByteArray, settings);
        QFETCH(int, interfaceIndex);
        QFETCH(QString, port);
        QFETCH(QString, host);
        QFETCH(QByteArray, written);
        mapEdiabasLib(libConfig(settings));
        m_lister->setPorts(CableAndBluetooth);
        EdiabasLibConfigDialog dialog;
        dialog.show();
        QTRY_VERIFY(!dialog.isCheckingPort());
        child<QComboBox>(dialog, "interfaceCombo")->setCurrentIndex(interfaceIndex);
        // Switching from ENET to OBD starts another port check. Waiting for it as well makes the
        // texts set below the last change before Apply.
        QTRY_VERIFY(!dialog.isCheckingPort());
        child<QLineEdit>(dialog, "obdPortEdit")->setText(port);
        child<QLineEdit>(dialog, "enetHostEdit")->setText(host);
        // Has to exist before the click, because the message box is modal and would otherwise wait
        // for an answer. It records each box as title, bar and text.
        BoxAnswerer boxes;
        child<QPushButton>(dialog, "btnApply")->click();
        QCOMPARE(boxes.boxes,
            QStringList{
                "Saved|EdiabasLib.config updated. Restart Morva for the changes to take effect "
                "for the running EDIABAS session."});
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(QString::fromUtf8(m_folder->read("lib/EdiabasLib.config")),
            QString::fromUtf8(libConfig(written)));
    }

    void ediabasLibApplyFailureLeavesTheFileWhole()
    {
        // The Interface element exists, the port does not, and there is no appSettings element to
        // add it to: the write of the port fails, and the interface must not change alone.
        const QByteArray config("<configuration>\n  <settings>\n" + add("Interface", "ENET")
            + "  </settings>\n</configuration>\n");
        mapEdiabasLib(config);
        EdiabasLibConfigDialog dialog;
        dialog.show();
        child<QComboBox>(dialog, "interfaceCombo")->setCurrentIndex(0);
        QTRY_VERIFY(!dialog.isCheckingPort());
        child<QLineEdit>(dialog, "obdPortEdit")->setText(QStringLiteral("COM4"));
        BoxAnswerer boxes;
        child<QPushButton>(dialog, "btnApply")->click();
        QCOMPARE(boxes.boxes,
            QStringList{
                "Apply failed|Could not set Interface and ObdComPort:\nEdiabasLib.config has no "
                "<appSettings> element\n\nEdiabasLib.config was left unchanged."});
        // After a failure the dialog stays open with the user's entry intact, so that it can be
        // corrected or tried again.
        QVERIFY(dialog.isVisible());
        QCOMPARE(child<QLineEdit>(dialog, "obdPortEdit")->text(), QStringLiteral("COM4"));
        QCOMPARE(m_folder->read("lib/EdiabasLib.config"), config);
    }

    // The user's own change is kept however the dialog closes; a port that detection only
    // proposed is not theirs, and closing leaves the file as it was.
    void ediabasLibClosingKeepsTheUsersChange_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("picked"); // else detection's proposal only
        // Gives six rows, each of the three ways of closing with a picked and with a proposed
        // port, because all of them must follow the same rule.
        for (const char *way : {"Close button", "Escape", "window's close button"}) {
            QTest::addRow("picked, %s", way) << QString::fromLatin1(way) << true;
            QTest::addRow("proposed, %s", way) << QString::fromLatin1(way) << false;
        }
    }

    void ediabasLibClosingKeepsTheUsersChange()
    {
        QFETCH(QString, way);
        QFETCH(bool, picked);
        // COM3 is present and scores well, so in the picked rows the pick is the only change. COM9
        // is gone, so in the other rows detection puts COM3 into the field without the user
        // touching it.
        const QByteArray config
            = libConfig(add("Interface", "STD:OBD") + add("ObdComPort", picked ? "COM3" : "COM9"));
        mapEdiabasLib(config);
        m_lister->setPorts(CableAndBluetooth);
        EdiabasLibConfigDialog dialog;
        dialog.show();
        QTRY_VERIFY(!dialog.isCheckingPort());
        if (picked) {
            // COM5 is the port that detection scores as bad. Chosen by the user it is kept and
            // saved all the same.
            pickInNextPicker(QStringLiteral("COM5"));
            child<QPushButton>(dialog, "btnConfigurePort")->click();
        }
        QCOMPARE(child<QLineEdit>(dialog, "obdPortEdit")->text(),
            picked ? QStringLiteral("COM5") : QStringLiteral("COM3"));
        BoxAnswerer boxes;
        if (way == QLatin1String("Close button"))
            child<QPushButton>(dialog, "btnClose")->click();
        else if (way == QLatin1String("Escape"))
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            dialog.close();
        QVERIFY(!dialog.isVisible());
        if (picked) {
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(boxes.boxes.size(), 1);
            QVERIFY2(boxes.boxes.first().startsWith(QStringLiteral("Saved|")),
                qPrintable(boxes.boxes.first()));
            // Reads the port back through the configuration file class, which finds the file by
            // way of the library that the fake inspector still reports as mapped.
            QCOMPARE(EdiabasLibConfigFile().obdComPort(), QStringLiteral("COM5"));
        } else {
            // Here the field shows COM3 while the file says COM9, and still no box appears and
            // nothing is written: a difference between field and file alone does not count as the
            // user's change.
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.boxes.join(QLatin1Char('\n'))));
            QCOMPARE(m_folder->read("lib/EdiabasLib.config"), config);
        }
    }

    // A write that fails on closing is said; the dialog stays open unless the user discards.
    void ediabasLibClosingWithAFailedWriteAsks()
    {
        mapEdiabasLib(libConfig(add("Interface", "STD:OBD") + add("ObdComPort", "COM3")));
        m_lister->setPorts(CableAndBluetooth);
        EdiabasLibConfigDialog dialog;
        dialog.show();
        QTRY_VERIFY(!dialog.isCheckingPort());
        // Real key presses change the field as a user would, so closing has something to save.
        QTest::keyClicks(child<QLineEdit>(dialog, "obdPortEdit"), QStringLiteral("0"));
        // With the file gone after the dialog has loaded it, the write on closing fails.
        QVERIFY(QFile::remove(m_folder->filePath(QStringLiteral("lib/EdiabasLib.config"))));
        {
            // The answers are used in order: Ok for the failure message, then Cancel for the
            // question whether to discard. The block ends this answerer before the next one is
            // created.
            BoxAnswerer boxes({BoxAnswerer::Button::Ok, BoxAnswerer::Button::Cancel});
            child<QPushButton>(dialog, "btnClose")->click();
            QCOMPARE(boxes.boxes.size(), 2);
            QVERIFY(boxes.boxes.at(0).startsWith(QStringLiteral("Apply failed|")));
            QVERIFY(dialog.isVisible());
        }
        BoxAnswerer boxes({BoxAnswerer::Button::Ok, BoxAnswerer::Button::Discard});
        // Cancel kept the change pending, so a second attempt to close tries the write again and
        // brings both boxes again. This time Discard lets the dialog go, with the result Rejected
        // as nothing was saved.
        dialog.close();
        QCOMPARE(boxes.boxes.size(), 2);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // ---- BMW EDIABAS -----------------------------------------------------------------------

    void bmwNotLoaded()
    {
        // The reverse of ediabasLibNotLoaded(): EdiabasLib is mapped, so the BMW dialog has no
        // file to edit, disables its fields and lists no ports.
        mapEdiabasLib(libConfig(add("Interface", "STD:OBD")));
        BmwEdiabasConfigDialog dialog;
        QCOMPARE(child<QLabel>(dialog, "ediabasIniLabel")->text(),
            QStringLiteral("BMW EDIABAS is not currently loaded. This dialog only configures BMW's "
                           "ediabas.ini / "
                           "obd.ini when it is the active EDIABAS implementation."));
        QVERIFY(child<QLabel>(dialog, "obdIniLabel")->text().isEmpty());
        for (const char *name : {"interfaceCombo", "portEdit", "btnConfigurePort", "btnApply"})
            QVERIFY2(!child<QWidget>(dialog, name)->isEnabled(), name);
        QCOMPARE(m_lister->scans(), 0);
    }

    void bmwOpens_data()
    {
        QTest::addColumn<QByteArray>("ediabasIni");
        QTest::addColumn<QByteArray>("obdIni"); // null: none
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("hint");
        QTest::addColumn<bool>("portEnabled");

        // Each section of obd.ini becomes an item "STD:" plus its name, in file order, with ENET
        // after them. The ports are spelled Com4 and Com1, which is the form the dialog shows and
        // writes.
        const QByteArray twoSections("[OBD]\nPort=Com4\nHardware=OBD\n\n[ADS]\nPort=Com1\n");
        const QStringList twoItems{"STD:OBD", "STD:ADS", "ENET"};
        QTest::newRow("section selected, port kept")
            << QByteArray("; EDIABAS\nInterface=STD:OBD\n") << twoSections << twoItems << 0
            << "Com4" << false << true;
        // The item is matched with regard to case, so std:obd is added as a fourth item at index
        // 3. The section is looked up without regard to case, so its port is still Com4 from
        // [OBD].
        QTest::newRow("other case added as current")
            << QByteArray("Interface=std:obd\n") << twoSections
            << (QStringList{twoItems} << "std:obd  (current)") << 3 << "Com4" << false << true;
        // obd.ini has no [FOO], so the port starts empty and detection fills it. The cable is
        // listed as COM3 and shown as Com3.
        QTest::newRow("unknown section: no port, detected")
            << QByteArray("Interface=STD:FOO\n") << twoSections
            << (QStringList{twoItems} << "STD:FOO  (current)") << 3 << "Com3" << true << true;
        QTest::newRow("empty interface: first item") << QByteArray("Interface=\n") << twoSections
                                                     << twoItems << 0 << "Com4" << false << true;
        // Index 2 is ENET. It has no serial port, so the field is empty and disabled, and
        // bmwOpens() also checks on this row that no scan took place.
        QTest::newRow("ENET: no port, no check") << QByteArray("Interface=ENET\n") << twoSections
                                                 << twoItems << 2 << "" << false << false;
        // Without obd.ini there are no sections to offer, so ENET comes first and the configured
        // interface is added behind it at index 1. Detection still fills in Com3 and shows the
        // hint, although the field is disabled because there is no file to write the port to.
        QTest::newRow("no obd.ini")
            << QByteArray("Interface=STD:OBD\n") << QByteArray()
            << QStringList{"ENET", "STD:OBD  (current)"} << 1 << "Com3" << true << false;
    }

    void bmwOpens()
    {
        QFETCH(QByteArray, ediabasIni);
        QFETCH(QByteArray, obdIni);
        QFETCH(QStringList, items);
        QFETCH(int, selected);
        QFETCH(QString, port);
        QFETCH(bool, hint);
        QFETCH(bool, portEnabled);
        mapBmw(ediabasIni, obdIni);
        // COM4 is a present, plausible port; COM3 the one clear cable.
        m_lister->setPorts({FakeSerialPortLister::ftdi("COM3"),
            FakeSerialPortLister::port("COM4", "Serial Port", "Prolific")});
        BmwEdiabasConfigDialog dialog;
        dialog.show();
        QTRY_VERIFY(!dialog.isCheckingPort());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Configure BMW EDIABAS"));
        QCOMPARE(child<QLabel>(dialog, "ediabasIniLabel")->text(),
            QStringLiteral("ediabas.ini: %1").arg(m_folder->filePath("bin/ediabas.ini")));
        // The label must say why the port cannot be edited when obd.ini is missing, and otherwise
        // name the file. The five spaces after the colon are part of the expected text.
        QCOMPARE(child<QLabel>(dialog, "obdIniLabel")->text(),
            obdIni.isNull()
                ? QStringLiteral("obd.ini: (not found — OBD port configuration unavailable)")
                : QStringLiteral("obd.ini:     %1").arg(m_folder->filePath("bin/obd.ini")));
        auto *combo = child<QComboBox>(dialog, "interfaceCombo");
        QCOMPARE(comboTexts(combo), items);
        QCOMPARE(combo->currentIndex(), selected);
        QCOMPARE(child<QLineEdit>(dialog, "portEdit")->text(), port);
        QCOMPARE(child<QLabel>(dialog, "autoDetectHint")->isVisible(), hint);
        // Whether the port can be edited depends on the interface and on obd.ini, not on the field
        // having a text: the row without obd.ini shows Com3 in a disabled field.
        QCOMPARE(child<QLineEdit>(dialog, "portEdit")->isEnabled(), portEnabled);
        QCOMPARE(child<QPushButton>(dialog, "btnConfigurePort")->isEnabled(), portEnabled);
        if (QTest::currentDataTag() == QLatin1String("ENET: no port, no check"))
            QCOMPARE(m_lister->scans(), 0);
        if (QTest::currentDataTag() == QLatin1String("unknown section: no port, detected"))
            saveShot(dialog, "bmw-ediabas-config.png");
    }

    void bmwKeepsAPlausibleComPortAndShowsDetectedOnesInComForm()
    {
        mapBmw("Interface=STD:OBD\n", "[OBD]\nPort=Com4\n\n[ADS]\nPort=Com9\n");
        m_lister->setPorts(
            {FakeSerialPortLister::ftdi("COM4"), FakeSerialPortLister::port("COM1")});
        BmwEdiabasConfigDialog dialog;
        dialog.show();
        QTRY_VERIFY(!dialog.isCheckingPort());
        // Com4 is the listed COM4.
        QCOMPARE(child<QLineEdit>(dialog, "portEdit")->text(), QStringLiteral("Com4"));
        QVERIFY(!child<QLabel>(dialog, "autoDetectHint")->isVisible());
        // Another section: its own port, checked in turn (Com9 is gone, COM4 proposed as Com4).
        child<QComboBox>(dialog, "interfaceCombo")->setCurrentIndex(1);
        // Compared without waiting, since the section's own port has to appear with the change of
        // index. The proposal can replace it only once the event loop runs, which happens in the
        // QTRY_COMPARE that follows.
        QCOMPARE(child<QLineEdit>(dialog, "portEdit")->text(), QStringLiteral("Com9"));
        QTRY_COMPARE(child<QLineEdit>(dialog, "portEdit")->text(), QStringLiteral("Com4"));
        QVERIFY(child<QLabel>(dialog, "autoDetectHint")->isVisible());
        // ENET clears the port.
        child<QComboBox>(dialog, "interfaceCombo")->setCurrentIndex(2);
        // Leaving the cable must also take back the proposal made a moment ago, both the text and
        // the hint, and must do so at once.
        QVERIFY(child<QLineEdit>(dialog, "portEdit")->text().isEmpty());
        QVERIFY(!child<QLineEdit>(dialog, "portEdit")->isEnabled());
        QVERIFY(!child<QLabel>(dialog, "autoDetectHint")->isVisible());
    }

    // A COM name in any case becomes "Com" plus its number, so com12 turns into Com12, while a
    // device path is passed through unchanged. Field and file must hold the same form.
    void bmwPickedPortIsWrittenInComForm_data()
    {
        QTest::addColumn<QString>("picked");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("byEscape"); // closed by Escape instead of Apply: kept the same
        QTest::newRow("COM7") << "COM7"
                              << "Com7" << false;
        // Not in the list of ports, so pickInNextPicker() types it. This covers the conversion for
        // typed names as well as for listed ones.
        QTest::newRow("com12") << "com12"
                               << "Com12" << false;
        QTest::newRow("device file") << "/dev/ttyUSB1"
                                     << "/dev/ttyUSB1" << false;
        QTest::newRow("COM7, Escape") << "COM7"
                                      << "Com7" << true;
    }

    void bmwPickedPortIsWrittenInComForm()
    {
        QFETCH(QString, picked);
        QFETCH(QString, shown);
        QFETCH(bool, byEscape);
        mapBmw("Interface=STD:OBD\n", "[OBD]\nPort=Com4\n");
        m_lister->setPorts(
            {FakeSerialPortLister::ftdi("COM4"), FakeSerialPortLister::port("COM7")});
        BmwEdiabasConfigDialog dialog;
        dialog.show();
        QTRY_VERIFY(!dialog.isCheckingPort());
        // Set up before the click below, which does not return until the picker has been answered.
        // The field can then be compared without waiting.
        pickInNextPicker(picked);
        child<QPushButton>(dialog, "btnConfigurePort")->click();
        QCOMPARE(child<QLineEdit>(dialog, "portEdit")->text(), shown);
        BoxAnswerer boxes;
        if (byEscape)
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            child<QPushButton>(dialog, "btnApply")->click();
        QCOMPARE(boxes.boxes,
            QStringList{
                "Saved|BMW EDIABAS configuration updated. Restart Morva for the changes to take "
                "effect for the running EDIABAS session."});
        // Just the value of the Port line changes; the section line and the final line end stay as
        // they were.
        QCOMPARE(m_folder->read("bin/obd.ini"), "[OBD]\nPort=" + shown.toUtf8() + "\n");
    }

    void bmwApply_data()
    {
        QTest::addColumn<QByteArray>("ediabasIni");
        QTest::addColumn<int>("interfaceIndex");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QByteArray>("ediabasWritten");
        QTest::addColumn<QByteArray>("obdWritten");

        // The same bytes that bmwApply() writes as the starting obd.ini. A row that expects obd
        // therefore expects the file to be left untouched.
        const QByteArray obd("[OBD]\nPort=Com4\n\n[ADS]\nPort=Com1\n");
        // The comment line and the EcuPath line with its backslashes have to survive, as only the
        // Interface value is replaced. ENET has no serial port, so obd.ini does not change.
        QTest::newRow("ENET: interface only")
            << QByteArray("; EDIABAS\nInterface=STD:OBD\nEcuPath=C:\\EDIABAS\\Ecu\n") << 2
            << QString() << QByteArray("; EDIABAS\nInterface=ENET\nEcuPath=C:\\EDIABAS\\Ecu\n")
            << obd;
        // Index 1 is STD:ADS. The port is trimmed to Com6 and goes into [ADS], the section of the
        // chosen interface; [OBD] keeps Com4.
        QTest::newRow("other section with its port")
            << QByteArray("Interface=STD:OBD\n") << 1 << " Com6 "
            << QByteArray("Interface=STD:ADS\n")
            << QByteArray("[OBD]\nPort=Com4\n\n[ADS]\nPort=Com6\n");
        // An empty field does not erase the port: [ADS] keeps its Com1 and just the interface is
        // changed.
        QTest::newRow("empty port: interface only") << QByteArray("Interface=STD:OBD\n") << 1 << ""
                                                    << QByteArray("Interface=STD:ADS\n") << obd;
        // Index 3 is the added item for the configured STD:FOO. Its missing section is appended
        // after a blank line and ends without a line break, and ediabas.ini receives the plain
        // name without the "(current)" mark.
        QTest::newRow("section without obd.ini entry is added")
            << QByteArray("Interface=STD:FOO\n") << 3 << "Com2" << QByteArray("Interface=STD:FOO\n")
            << QByteArray("[OBD]\nPort=Com4\n\n[ADS]\nPort=Com1\n\n[FOO]\nPort=Com2");
    }

    void bmwApply()
    {
        QFETCH(QByteArray, ediabasIni);
        QFETCH(int, interfaceIndex);
        QFETCH(QString, port);
        QFETCH(QByteArray, ediabasWritten);
        QFETCH(QByteArray, obdWritten);
        mapBmw(ediabasIni, "[OBD]\nPort=Com4\n\n[ADS]\nPort=Com1\n");
        BmwEdiabasConfigDialog dialog;
        dialog.show();
        QTRY_VERIFY(!dialog.isCheckingPort());
        child<QComboBox>(dialog, "interfaceCombo")->setCurrentIndex(interfaceIndex);
        // The new section's port is checked in the background too. Waiting here keeps that check
        // from running into the text set on the next line.
        QTRY_VERIFY(!dialog.isCheckingPort());
        child<QLineEdit>(dialog, "portEdit")->setText(port);
        BoxAnswerer boxes;
        child<QPushButton>(dialog, "btnApply")->click();
        QCOMPARE(boxes.boxes.size(), 1);
        QVERIFY2(boxes.boxes.constFirst().startsWith(QLatin1String("Saved|")),
            qPrintable(boxes.boxes.constFirst()));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(m_folder->read("bin/ediabas.ini"), ediabasWritten);
        QCOMPARE(m_folder->read("bin/obd.ini"), obdWritten);
    }

    void bmwApplyWithoutObdIniChangesNeitherFile()
    {
        // An STD: interface without obd.ini: detection puts the cable into the (disabled) port
        // field, and Apply must not write the interface without the port.
        mapBmw("Interface=STD:OBD\n", QByteArray());
        m_lister->setPorts({FakeSerialPortLister::ftdi("COM3")});
        BmwEdiabasConfigDialog dialog;
        dialog.show();
        QTRY_VERIFY(!dialog.isCheckingPort());
        QCOMPARE(child<QLineEdit>(dialog, "portEdit")->text(), QStringLiteral("Com3"));
        BoxAnswerer boxes;
        child<QPushButton>(dialog, "btnApply")->click();
        // The section in the message comes from the interface, STD:OBD without its prefix. The
        // message also promises that neither file was changed, which the comparisons below verify.
        QCOMPARE(boxes.boxes,
            QStringList{
                "Apply failed|Could not update obd.ini section [OBD]:\nobd.ini not found\nNeither "
                "ediabas.ini nor obd.ini was changed."});
        QVERIFY(dialog.isVisible());
        QCOMPARE(m_folder->read("bin/ediabas.ini"), QByteArray("Interface=STD:OBD\n"));
        // Apply must not create an obd.ini where BMW's installation has none.
        QVERIFY(!QFileInfo::exists(m_folder->filePath("bin/obd.ini")));
    }

    void bmwApplyPutsObdIniBackWhenEdiabasIniCannotBeWritten()
    {
        // ediabas.ini is in an 8-bit code page (0xE9 is not UTF-8) and cannot hold the chosen
        // section's name; obd.ini, already written with the new port, must be put back.
        const QByteArray ediabasIni("; Caf\xE9\nInterface=STD:OBD\n");
        // The second section has a name outside ASCII, stored as UTF-8. obd.ini can hold it, but
        // the 8-bit ediabas.ini cannot take it as an interface, which makes the second of the two
        // writes fail.
        const QByteArray obdIni = QByteArray("[OBD]\nPort=Com4\n\n[\xCE\xA9]\nPort=Com1\n");
        mapBmw(ediabasIni, obdIni);
        BmwEdiabasConfigDialog dialog;
        dialog.show();
        QTRY_VERIFY(!dialog.isCheckingPort());
        auto *combo = child<QComboBox>(dialog, "interfaceCombo");
        // Makes sure that the section name was decoded as UTF-8. If it were read wrongly, the
        // failure expected below might not come from the character at all.
        QCOMPARE(combo->itemText(1), QString::fromUtf8("STD:\xCE\xA9"));
        combo->setCurrentIndex(1);
        QTRY_VERIFY(!dialog.isCheckingPort());
        // Differs from the section's Com1, so an obd.ini that was not put back would show in the
        // final comparison.
        child<QLineEdit>(dialog, "portEdit")->setText(QStringLiteral("Com8"));
        BoxAnswerer boxes;
        child<QPushButton>(dialog, "btnApply")->click();
        QCOMPARE(boxes.boxes.size(), 1);
        const QString box = boxes.boxes.constFirst();
        // Only the beginning and the end of the message are fixed; the part after "Cannot write "
        // is left open.
        QVERIFY2(box.startsWith(
                     QLatin1String("Apply failed|Could not update ediabas.ini:\nCannot write ")),
            qPrintable(box));
        QVERIFY2(box.endsWith(QLatin1String("\nNeither ediabas.ini nor obd.ini was changed.")),
            qPrintable(box));
        QCOMPARE(m_folder->read("bin/ediabas.ini"), ediabasIni);
        // Byte for byte the old content, not merely the old port value.
        QCOMPARE(m_folder->read("bin/obd.ini"), obdIni);
    }

    void bmwEmptyInterfaceIsRefused()
    {
        mapBmw("Interface=STD:OBD\n", "[OBD]\nPort=Com4\n");
        BmwEdiabasConfigDialog dialog;
        dialog.show();
        QTRY_VERIFY(!dialog.isCheckingPort());
        auto *combo = child<QComboBox>(dialog, "interfaceCombo");
        // Empties the value stored with the item and leaves its shown text alone. Apply has to go
        // by the stored value, since the shown text can carry the "(current)" mark.
        combo->setItemData(combo->currentIndex(), QString());
        BoxAnswerer boxes;
        child<QPushButton>(dialog, "btnApply")->click();
        // The title is "Apply" and not "Apply failed": the request is refused before any write is
        // attempted.
        QCOMPARE(boxes.boxes, QStringList{"Apply|No interface selected."});
        QCOMPARE(m_folder->read("bin/ediabas.ini"), QByteArray("Interface=STD:OBD\n"));
    }
};

// Creates the application object that the widgets need and runs the test class. As the class is
// declared in a .cpp file, its moc file has to be included after it.
QTEST_MAIN(TstEdiabasConfigDialogs)
#include "tst_ediabasconfigdialogs.moc"
