// The serial port picker offscreen over an injected port list: what the list shows and
// preselects, when "Use selected" is enabled, accepting by button, by double-click and with a typed
// path (a real pseudo-terminal, which the system does not list), Refresh, and closing the dialog
// while its scan is still running on the pool. Set MORVA_SCREENSHOT_DIR to keep the dialog as
// serial-port-picker.png.

#include "ediabas_setup/ui/serialportpickerdialog.h"
#include "fakeserialportlister.h"
#include "namedchild.h"
#include "ptypair.h"
#include "waitbound.h"

#include <QDir>
#include <QFutureWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSerialPort>
#include <QThreadPool>
#include <QtTest>

namespace {

QStringList itemTexts(QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

// Given out of order: the dialog shows them as COM2, COM4, COM10, CNCA0, and the tests below
// address them by those rows, 0 to 3. Adding a port shifts the rows and the expected count of 4.
const QList<FakeSerialPortLister::Port> SomePorts{
    FakeSerialPortLister::port("COM10", "Standard Serial over Bluetooth link", "Microsoft"),
    FakeSerialPortLister::ftdi("COM4"),
    FakeSerialPortLister::port("COM2"),
    FakeSerialPortLister::port("CNCA0", "com0com - serial port emulator", QString()),
};

} // namespace

class TstSerialPortPickerDialog : public QObject
{
    Q_OBJECT

private:
    // The dialog is not handed this lister, so it must exist before a dialog starts its scan and
    // until no scan is running; init() and cleanup() renew it around each test and data row.
    std::unique_ptr<FakeSerialPortLister> m_lister;

    // Shows the dialog and waits for its first scan to fill the list.
    static void showListed(SerialPortPickerDialog &dialog)
    {
        dialog.show();
        // Refresh is disabled while a scan runs, so its being enabled is the sign that the list is
        // filled.
        QTRY_VERIFY(child<QPushButton>(dialog, "btnRefresh")->isEnabled());
    }

private slots:
    void init()
    {
        m_lister = std::make_unique<FakeSerialPortLister>();
        m_lister->setPorts(SomePorts);
    }
    void cleanup() { m_lister.reset(); }

    void listsThePortsInScanOrderWithoutScores()
    {
        SerialPortPickerDialog dialog(nullptr, QString());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Select serial port"));
        // The dialog is not shown yet: the scanning text and the disabled button are in place from
        // construction.
        QCOMPARE(
            child<QLabel>(dialog, "statusLabel")->text(), QStringLiteral("Scanning serial ports…"));
        QVERIFY(!child<QPushButton>(dialog, "btnUseSelected")->isEnabled());
        showListed(dialog);
        QCOMPARE(
            child<QLabel>(dialog, "statusLabel")->text(), QStringLiteral("4 port(s) detected."));
        auto *list = child<QListWidget>(dialog, "portList");
        // A row is the name, then the description after a dash and the maker in brackets, each
        // left out when empty: COM2 has neither, CNCA0 no maker.
        QCOMPARE(itemTexts(list),
            (QStringList{"COM2", "COM4 — USB Serial Port  [FTDI]",
                "COM10 — Standard Serial over Bluetooth link  [Microsoft]",
                "CNCA0 — com0com - serial port emulator"}));
        // The bare port name travels in the item's user data; accepting must return that and not
        // the decorated text.
        QCOMPARE(list->item(1)->data(Qt::UserRole).toString(), QStringLiteral("COM4"));
        // Nothing preselected: nothing to accept yet.
        QVERIFY(!list->currentItem());
        QVERIFY(!child<QPushButton>(dialog, "btnUseSelected")->isEnabled());
        list->setCurrentRow(0);
        QVERIFY(child<QPushButton>(dialog, "btnUseSelected")->isEnabled());

        // Comes after the checks because it changes the current row for the picture.
        if (qEnvironmentVariableIsSet("MORVA_SCREENSHOT_DIR")) {
            list->setCurrentRow(1);
            QVERIFY(dialog.grab().save(QDir(qEnvironmentVariable("MORVA_SCREENSHOT_DIR"))
                                           .filePath("serial-port-picker.png")));
        }
    }

    void preselectsTheCurrentPortInAnyCase()
    {
        SerialPortPickerDialog dialog(nullptr, QStringLiteral("com4"));
        showListed(dialog);
        auto *list = child<QListWidget>(dialog, "portList");
        QVERIFY(list->currentItem());
        QCOMPARE(list->currentItem()->data(Qt::UserRole).toString(), QStringLiteral("COM4"));
        QVERIFY(child<QPushButton>(dialog, "btnUseSelected")->isEnabled());
        child<QPushButton>(dialog, "btnUseSelected")->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The listed spelling is returned, not the com4 that was passed in.
        QCOMPARE(dialog.selectedPort(), QStringLiteral("COM4"));
    }

    void noPortsCannotBeAccepted()
    {
        m_lister->setPorts({});
        SerialPortPickerDialog dialog(nullptr, QStringLiteral("COM4"));
        showListed(dialog);
        QCOMPARE(child<QLabel>(dialog, "statusLabel")->text(),
            QStringLiteral("No serial ports detected."));
        QVERIFY(!child<QPushButton>(dialog, "btnUseSelected")->isEnabled());
        // The disabled button cannot be clicked, so the slot is called directly to prove that it
        // refuses by itself. It is found by name at run time, so renaming it means changing this
        // string.
        QMetaObject::invokeMethod(&dialog, "onAccept");
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.selectedPort().isEmpty());
    }

    void doubleClickAcceptsThatItem()
    {
        SerialPortPickerDialog dialog(nullptr, QStringLiteral("COM4"));
        showListed(dialog);
        auto *list = child<QListWidget>(dialog, "portList");
        QListWidgetItem *item = list->item(2);
        list->setCurrentItem(item);
        // The signal is emitted by hand because the gesture that activates an item depends on the
        // platform's style. Row 2 is COM10, not the preselected COM4, which shows that the new
        // item is the one accepted.
        emit list->itemActivated(item);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.selectedPort(), QStringLiteral("COM10"));
    }

    void refreshPreselectsTheGivenPortAgain_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<int>("currentAfterRefresh"); // -1: none
        QTest::newRow("given port listed") << "COM4" << 1;
        QTest::newRow("given port not listed") << "COM7" << -1;
    }

    // The hand-picked row 3 is not restored by a refresh: the port given to the constructor is
    // looked up again, which leads to row 1 for COM4 and to no row for COM7.
    void refreshPreselectsTheGivenPortAgain()
    {
        QFETCH(QString, given);
        QFETCH(int, currentAfterRefresh);
        SerialPortPickerDialog dialog(nullptr, given);
        showListed(dialog);
        auto *list = child<QListWidget>(dialog, "portList");
        list->setCurrentRow(3);
        // The closed lister holds the scan back; otherwise it might finish before the scanning
        // state is checked.
        m_lister->close();
        child<QPushButton>(dialog, "btnRefresh")->click();
        // Scanning: the list is empty and neither button works.
        QCOMPARE(list->count(), 0);
        QVERIFY(!child<QPushButton>(dialog, "btnRefresh")->isEnabled());
        QVERIFY(!child<QPushButton>(dialog, "btnUseSelected")->isEnabled());
        QCOMPARE(
            child<QLabel>(dialog, "statusLabel")->text(), QStringLiteral("Scanning serial ports…"));
        m_lister->open();
        QTRY_VERIFY(child<QPushButton>(dialog, "btnRefresh")->isEnabled());
        QCOMPARE(list->currentRow(), currentAfterRefresh);
        QCOMPARE(
            child<QPushButton>(dialog, "btnUseSelected")->isEnabled(), currentAfterRefresh >= 0);
    }

    void typedPathOfAPseudoTerminalIsAccepted()
    {
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
        SerialPortPickerDialog dialog(nullptr, QStringLiteral("COM4"));
        showListed(dialog);
        auto *list = child<QListWidget>(dialog, "portList");
        // Makes the later check meaningful: there is a choice that typing has to clear.
        QVERIFY(list->currentItem());
        auto *typed = child<QLineEdit>(dialog, "typedPortEdit");
        // The blanks around the path must be gone from selectedPort() below.
        QTest::keyClicks(typed, QLatin1Char(' ') + pty.portPath() + QLatin1Char(' '));
        // The typed path replaces the choice from the list.
        QVERIFY(!list->currentItem());
        QVERIFY(child<QPushButton>(dialog, "btnUseSelected")->isEnabled());
        child<QPushButton>(dialog, "btnUseSelected")->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.selectedPort(), pty.portPath());

        // The chosen path is a port that opens and carries bytes.
        QSerialPort port(dialog.selectedPort());
        QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
        port.write("ATZ\r");
        // write() only buffers and no event loop runs here, so this wait is what sends the four
        // bytes.
        QVERIFY(port.waitForBytesWritten(morvatest::waitBound(2000)));
        QCOMPARE(pty.read(4, 2000), QByteArray("ATZ\r"));
    }

    void pathTypedDuringTheScanStaysTheChoice()
    {
        m_lister->close();
        SerialPortPickerDialog dialog(nullptr, QStringLiteral("COM4"));
        dialog.show();
        // Waits until the scan is held inside the lister, so the typing surely falls into a
        // running scan.
        QTRY_COMPARE(m_lister->waiting(), 1);
        QTest::keyClicks(child<QLineEdit>(dialog, "typedPortEdit"), QStringLiteral("/dev/pts/7"));
        QVERIFY(child<QPushButton>(dialog, "btnUseSelected")->isEnabled());
        m_lister->open();
        QTRY_VERIFY(child<QPushButton>(dialog, "btnRefresh")->isEnabled());
        // The list came in without taking over: COM4 is listed but not made current.
        QCOMPARE(child<QListWidget>(dialog, "portList")->count(), 4);
        QVERIFY(!child<QListWidget>(dialog, "portList")->currentItem());
        child<QPushButton>(dialog, "btnUseSelected")->click();
        QCOMPARE(dialog.selectedPort(), QStringLiteral("/dev/pts/7"));
    }

    void pickingFromTheListClearsATypedPath()
    {
        SerialPortPickerDialog dialog(nullptr, QString());
        showListed(dialog);
        auto *typed = child<QLineEdit>(dialog, "typedPortEdit");
        QTest::keyClicks(typed, QStringLiteral("/dev/pts/99"));
        // The opposite direction of the rule that list and typed path exclude each other: making a
        // row current empties the edit.
        child<QListWidget>(dialog, "portList")->setCurrentRow(1);
        QVERIFY(typed->text().isEmpty());
        child<QPushButton>(dialog, "btnUseSelected")->click();
        QCOMPARE(dialog.selectedPort(), QStringLiteral("COM4"));
        // Blanks alone are no path.
        SerialPortPickerDialog second(nullptr, QString());
        showListed(second);
        QTest::keyClicks(child<QLineEdit>(second, "typedPortEdit"), QStringLiteral("   "));
        QVERIFY(!child<QPushButton>(second, "btnUseSelected")->isEnabled());
    }

    void closingDuringAScanIsClean()
    {
        m_lister->close();
        // Becomes null by itself when the watcher is deleted, which is how its end is observed
        // from outside the dialog.
        QPointer<QFutureWatcherBase> watcher;
        // The lambda just records its findings: a failed check inside it would return from the
        // lambda alone and leave exec() waiting.
        bool scanWaited = false;
        bool scanRunning = false;
        {
            SerialPortPickerDialog dialog(nullptr, QStringLiteral("COM4"));
            // Has to be armed before exec(), which blocks; Cancel is pressed even when the wait
            // fails, so the dialog closes in either case.
            QTimer::singleShot(0, &dialog, [&] {
                // The first scan was queued behind exec(); it now waits in the pool.
                scanWaited = QTest::qWaitFor(
                    [&] { return m_lister->waiting() == 1; }, morvatest::waitBound(30000));
                watcher = dialog.findChild<QFutureWatcherBase *>();
                scanRunning = watcher && !watcher->isFinished();
                child<QPushButton>(dialog, "btnCancel")->click();
            });
            QCOMPARE(dialog.exec(), int(QDialog::Rejected));
            QVERIFY(scanWaited);
            QVERIFY(scanRunning);
            QVERIFY(dialog.selectedPort().isEmpty());
            // Closing does not wait for the scan, which the closed lister is still holding.
            QVERIFY(dialog.isScanning());
        }
        // The dialog is gone with its watcher while the scan still runs; the scan ends unheard.
        QVERIFY(watcher.isNull());
        m_lister->open();
        QTRY_COMPARE(m_lister->returned(), 1);
        // The pool must be idle before cleanup() deletes the lister. Events the ended scan may
        // have posted are then delivered, so that one aimed at the destroyed dialog would show up
        // here.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(morvatest::waitBound(5000)));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
};

// Widgets need a full application object, where the tests without a window use the guiless
// variant.
QTEST_MAIN(TstSerialPortPickerDialog)
#include "tst_serialportpickerdialog.moc"
