// The 14Point7 timing adjuster and tester window, offscreen: the values Apply emits and hands to
// the 14Point7 sources the source manager holds, and the tester on a real pseudo-terminal (the
// handshake byte and replies in hex, a second Start, Stop, a port that does not open).

#include "sources/ui/q14point7settingsadjuster.h"
#include "sources/ui/q14point7testerwindow.h"

#include "ptypair.h"
#include "sources/extsourcemanager.h"
#include "sources/q14point7reader.h"
#include "sources/q14point7thread.h"
#include "testfolder.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextEdit>
#include <QtTest>

namespace {

template <typename T> T *child(const QWidget &window, const char *name)
{
    T *widget = window.findChild<T *>(QLatin1String(name));
    Q_ASSERT(widget);
    return widget;
}

QString shown(const Q14Point7TesterWindow &window)
{
    return child<QTextEdit>(window, "textEdit")->toPlainText();
}

} // namespace

// What the manager needs of a plot window: the signal its sources stop on.
class PlotWindowStandIn : public QObject
{
    Q_OBJECT

signals:
    void closed(QCloseEvent *event);
};

class TestQ14Point7Windows : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_folder.reset(new TestFolder); }

    void cleanup()
    {
        ExtSourceManager::destroy();
        m_folder.reset();
    }

    void adjusterEmitsTheEnteredValues_data()
    {
        QTest::addColumn<QString>("dataPause");
        QTest::addColumn<QString>("readTimeout");
        QTest::addColumn<int>("expectedPause");
        QTest::addColumn<int>("expectedTimeout");
        QTest::newRow("fresh, both empty") << QString() << QString() << 0 << 0;
        QTest::newRow("numbers") << QStringLiteral("100") << QStringLiteral("250") << 100 << 250;
        QTest::newRow("not numbers") << QStringLiteral("abc") << QStringLiteral("12ms") << 0 << 0;
    }

    void adjusterEmitsTheEnteredValues()
    {
        QFETCH(QString, dataPause);
        QFETCH(QString, readTimeout);
        QFETCH(int, expectedPause);
        QFETCH(int, expectedTimeout);
        Q14Point7SettingsAdjuster adjuster;
        QCOMPARE(adjuster.windowTitle(), QStringLiteral("14point7 adjuster"));
        child<QLineEdit>(adjuster, "editDataPause")->setText(dataPause);
        child<QLineEdit>(adjuster, "editReadTimeout")->setText(readTimeout);
        QSignalSpy spy(&adjuster, &Q14Point7SettingsAdjuster::settingsChanged);
        child<QPushButton>(adjuster, "pushButton")->click();
        QCOMPARE(spy.count(), 1);
        const auto emitted = spy.at(0).at(0).value<Q14point7TimingSettings>();
        QCOMPARE(emitted.dataPause, expectedPause);
        QCOMPARE(emitted.readTimeout, expectedTimeout);
    }

    // The source is made as the setup window makes it (by the manager for its plot window, then
    // the manager's child); Apply reaches it and its reader, which takes the data pause from its
    // next poll, without anyone wiring the signal.
    void adjusterAppliesToTheRunningSource()
    {
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
        PlotWindowStandIn plotWindow;
        ExtSourceManager *manager = ExtSourceManager::instance();
        Q14Point7Thread *source = manager->create14Point7(QStringLiteral("14POINT7"), plotWindow);
        source->setParent(manager);
        ComSettings settings = source->comSettings();
        settings.portName = pty.portPath();
        source->setComSettings(settings);
        source->start();
        QVERIFY(source->reader()->isOpen());
        QCOMPARE(source->reader()->dataPause(), 40);

        Q14Point7SettingsAdjuster adjuster;
        child<QLineEdit>(adjuster, "editDataPause")->setText(QStringLiteral("100"));
        child<QLineEdit>(adjuster, "editReadTimeout")->setText(QStringLiteral("300"));
        child<QPushButton>(adjuster, "pushButton")->click();
        QCOMPARE(source->timing().dataPause, 100);
        QCOMPARE(source->timing().readTimeout, 300);
        QCOMPARE(source->reader()->dataPause(), 100);
        QCOMPARE(source->reader()->readTimeout(), 300);
        source->stop();
    }

    void testerFormDefaults()
    {
        Q14Point7TesterWindow window;
        QCOMPARE(window.windowTitle(), QStringLiteral("14point7Tester"));
        QCOMPARE(child<QLineEdit>(window, "editPortName")->text(), QStringLiteral("COM11"));
        QCOMPARE(child<QLineEdit>(window, "editDataPause")->text(), QStringLiteral("40"));
        QCOMPARE(window.reader().comSettings().baudRate, 14400);
        QCOMPARE(window.reader().dataPause(), 40);
        // Nothing runs yet, so there is nothing to stop.
        QVERIFY(!child<QPushButton>(window, "pushButton")->isEnabled());
    }

    void testerShowsRepliesInHex()
    {
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
        Q14Point7TesterWindow window;
        child<QLineEdit>(window, "editPortName")->setText(pty.portPath());
        child<QPushButton>(window, "pushButton_2")->click();
        QVERIFY(window.reader().isOpen());
        QVERIFY(child<QPushButton>(window, "pushButton")->isEnabled());
        // The port writes from the event loop, so the test reads while it runs.
        QByteArray sent;
        QTRY_VERIFY(!(sent += pty.read(1, 10)).isEmpty());
        QCOMPARE(sent, QByteArray(1, Q14Point7Reader::InitByte));
        QVERIFY(pty.write(QByteArray::fromHex("0a1B")));
        QTRY_COMPARE(shown(window), QStringLiteral("0a1b"));
        sent.clear();
        QTRY_VERIFY(!(sent += pty.read(1, 10)).isEmpty());
        QCOMPARE(sent, QByteArray(1, Q14Point7Reader::ModeByte));

        // A second Start keeps the cycle going and shows nothing.
        child<QPushButton>(window, "pushButton_2")->click();
        QVERIFY(window.reader().isOpen());
        QCOMPARE(shown(window), QStringLiteral("0a1b"));
        QVERIFY(pty.write(QByteArray::fromHex("ff")));
        QTRY_COMPARE(shown(window), QStringLiteral("0a1b\nff"));

        child<QPushButton>(window, "pushButton")->click();
        QVERIFY(!window.reader().isOpen());
        QVERIFY(!child<QPushButton>(window, "pushButton")->isEnabled());
    }

    void testerShowsAPortThatDoesNotOpen()
    {
        Q14Point7TesterWindow window;
        child<QLineEdit>(window, "editPortName")->setText(QStringLiteral("/nonexistent/tty14"));
        child<QPushButton>(window, "pushButton_2")->click();
        QCOMPARE(shown(window), QStringLiteral("open port failed: /nonexistent/tty14"));
        QVERIFY(!child<QPushButton>(window, "pushButton")->isEnabled());
    }

    void testerDataPause_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pause");
        QTest::newRow("number") << QStringLiteral("75") << 75;
        QTest::newRow("not a number") << QStringLiteral("abc") << 0;
    }

    void testerDataPause()
    {
        QFETCH(QString, text);
        QFETCH(int, pause);
        Q14Point7TesterWindow window;
        child<QLineEdit>(window, "editDataPause")->setText(text);
        child<QPushButton>(window, "btnDataPauseApply")->click();
        QCOMPARE(window.reader().dataPause(), pause);
    }

private:
    std::unique_ptr<TestFolder> m_folder;
};

QTEST_MAIN(TestQ14Point7Windows)
#include "tst_q14point7windows.moc"
