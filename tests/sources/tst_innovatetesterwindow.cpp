// The Innovate tester window, offscreen: its simulated-device role on one end of a null-modem
// cable made of real pseudo-terminals and its client role on the other; what Stop ends; open
// failures in the output; a USB client next to a source that holds the LM-2 connection; the
// decoded lines of data packets (with entries past the packet's end); the hex converter.

#include "sources/ui/innovatetesterwindow.h"

#include "installedfakelm2usb.h"
#include "nullmodempair.h"
#include "ptypair.h"
#include "sources/innovatestreamhandler.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include <memory>

namespace {

const QByteArray SensorDefs = R"(<SensorDefs>
 <Configuration><name>EGT</name><unit num="13">degC</unit><min>0</min><max>1250</max></Configuration>
 <Configuration><name>AUX</name><unit num="11">V</unit><min>-1.25</min><max>5</max></Configuration>
</SensorDefs>
)";

// TC4 has three inputs; GAP names inputs 1 and 3, so input 2 has no definition.
const QByteArray InputConfigs = R"(<InputConfigs>
 <InputConfig SensorPrefix="TC4" devType="TC-4"><input><number>1</number><config>EGT</config></input><input><number>2</number><config>EGT</config></input><input><number>3</number><config>EGT</config></input></InputConfig>
 <InputConfig SensorPrefix="GAP" devType="SSI4"><input><number>1</number><config>AUX</config></input><input><number>3</number><config>AUX</config></input></InputConfig>
</InputConfigs>
)";

struct Word
{
    int function;
    int value;
};

// A reply packet with one 8-byte field per device, each field made by field(i).
template <typename Field> InnovateMTSPacket reply(uint8_t code, int devices, Field field)
{
    InnovateMTSPacket p;
    p.replyCode = code;
    QByteArray bytes;
    for (int i = 0; i < devices; ++i)
        bytes += field(i).leftJustified(8, '\0', true);
    p.replyLength = uint16_t(bytes.size());
    std::copy(bytes.cbegin(), bytes.cend(), p.reply);
    return p;
}

QStringList outputOf(const InnovateTesterWindow &window)
{
    const QString text = window.findChild<QTextEdit *>(QStringLiteral("txtOut"))->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// The lines printed from the first occurrence of first on, as many as expected has; empty when
// first was not printed.
QStringList linesFrom(const QStringList &output, const QString &first, int count)
{
    const int at = int(output.indexOf(first));
    return at < 0 ? QStringList() : output.mid(at, count);
}

template <typename T> T *child(const InnovateTesterWindow &window, const char *name)
{
    T *widget = window.findChild<T *>(QLatin1String(name));
    Q_ASSERT(widget);
    return widget;
}

void click(const InnovateTesterWindow &window, const char *button)
{
    child<QPushButton>(window, button)->click();
}

void setUp(InnovateTesterWindow &window, const QString &port, bool simulate, bool usb = false)
{
    child<QLineEdit>(window, "txtComPort")->setText(port);
    child<QCheckBox>(window, "chkMTSSimulate")->setChecked(simulate);
    child<QCheckBox>(window, "chkUSB")->setChecked(usb);
}

} // namespace

Q_DECLARE_METATYPE(Word)

class TestInnovateTesterWindow : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_usb.reset(new InstalledFakeLm2Usb);
        QVERIFY(m_usb->folder.write(QStringLiteral("config/SensorDefs.xml"), SensorDefs));
        QVERIFY(m_usb->folder.write(QStringLiteral("config/InputConfigs.xml"), InputConfigs));
    }

    void cleanup() { m_usb.reset(); }

    void defaultFields()
    {
        InnovateTesterWindow window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Innovate tester"));
        // A port name of this platform, not another's.
        QCOMPARE(child<QLineEdit>(window, "txtComPort")->text(), QStringLiteral("/dev/ttyUSB0"));
        QVERIFY(child<QCheckBox>(window, "chkMTSSimulate")->isChecked());
        QCOMPARE(child<QLineEdit>(window, "txtFEResp")->text(),
            QStringLiteral("A285 0173 1120 4D545862 0387"));
        QCOMPARE(child<QLineEdit>(window, "txtCEResp")->text(),
            QStringLiteral("A285 014E 4D545862 0000 0000"));
        QCOMPARE(child<QLineEdit>(window, "txtDataResp")->text(), QStringLiteral("B282 0111 031b"));
        QCOMPARE(
            child<QLineEdit>(window, "txtCEResp")->font().family(), QStringLiteral("Courier New"));
    }

    // One window plays the device with the default fields, the other reads it as a client.
    void simulatedDeviceAndClientOverANullModem()
    {
        NullModemPair cable;
        QVERIFY2(cable.isOpen(), qPrintable(cable.errorString()));
        InnovateTesterWindow device;
        InnovateTesterWindow client;
        setUp(device, cable.portA(), true);
        setUp(client, cable.portB(), false);
        click(device, "btnStart");
        click(client, "btnStart");
        QCOMPARE(outputOf(device), QStringList{QStringLiteral("simulation")});
        QCOMPARE(outputOf(client), QStringList{QStringLiteral("started")});
        QVERIFY(device.isSimulating());
        QVERIFY(client.isClientRunning());

        // Data packets flow every 82 ms; before both replies they print only these two lines.
        QTRY_VERIFY(outputOf(client).contains(QStringLiteral("data response")));
        QCOMPARE(linesFrom(outputOf(client), QStringLiteral("Full MTS Packet read"), 2),
            (QStringList{QStringLiteral("Full MTS Packet read"), QStringLiteral("data response")}));

        click(client, "pushButton");
        QVERIFY(outputOf(client).contains(QStringLiteral("--> CE")));
        const QStringList ceLines{QStringLiteral("query response:ce"), QStringLiteral("devCount:"),
            QStringLiteral("1"), QStringLiteral("MTXb"), QStringLiteral("devCount:"),
            QStringLiteral("1")};
        QTRY_COMPARE(linesFrom(outputOf(client), ceLines.first(), 6), ceLines);
        QStringList out = outputOf(client);
        QCOMPARE(out.at(out.indexOf(ceLines.first()) - 1), QStringLiteral("Full MTS Packet read"));
        QCOMPARE(linesFrom(outputOf(device), QStringLiteral("ce"), 2),
            (QStringList{QStringLiteral("ce"), QStringLiteral("--> a285014e4d54586200000000")}));
        QCOMPARE(client.deviceNames(), QStringList{QStringLiteral("MTXb")});

        click(client, "pushF3");
        const QStringList f3Lines{QStringLiteral("query response:f3"), QStringLiteral("devCount:"),
            QStringLiteral("1"), QStringLiteral("MTXb")};
        QTRY_COMPARE(linesFrom(outputOf(client), f3Lines.first(), 4), f3Lines);
        QCOMPARE(linesFrom(outputOf(device), QStringLiteral("f3"), 2),
            (QStringList{QStringLiteral("f3"), QStringLiteral("--> a285017311204d5458620387")}));
        QCOMPARE(client.deviceTypes(), QStringList{QStringLiteral("MTXb")});

        // With both replies in, every data packet is decoded: MTXb has no input configuration.
        const QStringList dataLines{QStringLiteral("Full MTS Packet read"),
            QStringLiteral("data response"), QStringLiteral("Func:9raw value:145")};
        QTRY_VERIFY(outputOf(client).contains(dataLines.last()));
        out = outputOf(client);
        QCOMPARE(out.mid(out.indexOf(dataLines.last()) - 2, 3), dataLines);

        // Hand-typed hex reaches the device as bytes.
        child<QLineEdit>(client, "txtHex")->setText(QStringLiteral("ce f3 zz"));
        click(client, "btnSendHex");
        QVERIFY(outputOf(client).contains(QStringLiteral("-->cef3")));
        QTRY_VERIFY(outputOf(device).contains(QStringLiteral("cef3")));

        click(device, "btnStop");
        click(client, "btnStop");
        QCOMPARE(outputOf(client).last(), QStringLiteral("stopped"));
    }

    // Stop ends the role that Start began even when the check box was changed in between; the
    // port is then free for the next Start.
    void stopEndsWhatRuns_data()
    {
        QTest::addColumn<bool>("simulate");
        QTest::newRow("simulated device, box unchecked before Stop") << true;
        QTest::newRow("client, box checked before Stop") << false;
    }

    void stopEndsWhatRuns()
    {
        QFETCH(bool, simulate);
        PtyPair pty;
        QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
        InnovateTesterWindow window;
        setUp(window, pty.portPath(), simulate);
        // Stop is offered only while something runs.
        QVERIFY(!child<QPushButton>(window, "btnStop")->isEnabled());
        click(window, "btnStart");
        QCOMPARE(window.isSimulating(), simulate);
        QCOMPARE(window.isClientRunning(), !simulate);
        QVERIFY(child<QPushButton>(window, "btnStop")->isEnabled());
        if (simulate) {
            QByteArray sent; // the data packets flow
            QTRY_VERIFY(!(sent += pty.read(1, 10)).isEmpty());
        }

        child<QCheckBox>(window, "chkMTSSimulate")->setChecked(!simulate);
        click(window, "btnStop");
        QVERIFY(!window.isSimulating());
        QVERIFY(!window.isClientRunning());
        QVERIFY(!child<QPushButton>(window, "btnStop")->isEnabled());
        QCOMPARE(outputOf(window).last(), QStringLiteral("stopped"));
        if (simulate) {
            pty.discardUnread();
            QCOMPARE(pty.read(1, 300), QByteArray()); // the send timer is stopped too
        }

        // Had Stop left the port open, opening it again would fail.
        child<QCheckBox>(window, "chkMTSSimulate")->setChecked(simulate);
        click(window, "btnStart");
        const QString joined = outputOf(window).join(QLatin1Char('|'));
        QVERIFY2(!joined.contains(QStringLiteral("failed")), qPrintable(joined));
        QCOMPARE(window.isSimulating(), simulate);
        QCOMPARE(window.isClientRunning(), !simulate);
    }

    void openFailuresAreShown_data()
    {
        QTest::addColumn<bool>("simulate");
        QTest::addColumn<bool>("usb");
        QTest::addColumn<QString>("shown");
        QTest::newRow("simulated device")
            << true << false << QStringLiteral("open /nonexistent/ttyMTS failed: ");
        QTest::newRow("client on COM") << false << false << QStringLiteral("open com port failed");
        QTest::newRow("client on USB") << false << true << QStringLiteral("open USB failed");
    }

    void openFailuresAreShown()
    {
        QFETCH(bool, simulate);
        QFETCH(bool, usb);
        QFETCH(QString, shown);
        m_usb->driver.unplug();
        InnovateTesterWindow window;
        setUp(window, QStringLiteral("/nonexistent/ttyMTS"), simulate, usb);
        click(window, "btnStart");
        const QStringList out = outputOf(window);
        QVERIFY2(out.size() >= 1 && out.last().startsWith(shown),
            qPrintable(out.join(QLatin1Char('|'))));
        if (simulate)
            QVERIFY(out.last().size() > shown.size()); // the port's reason follows
        // A client that did not open does not claim to have started.
        QVERIFY(!out.contains(QStringLiteral("started")));
        QVERIFY(!window.isClientRunning());
    }

    // A running Innovate source holds the one LM-2 connection: the tester's USB client cannot
    // open it, and neither its Stop nor its closing ends the source's connection.
    void usbClientLeavesTheSourcesConnectionAlone()
    {
        InnovateStreamHandler source;
        source.setIsUSB(true);
        int packets = 0;
        connect(&source, &InnovateStreamHandler::MTSPacketRead, this, [&packets] { ++packets; });
        source.start();
        QVERIFY(source.isPolling());
        {
            InnovateTesterWindow window;
            setUp(window, QString(), false, true);
            click(window, "btnStart");
            // It says why: the source has it.
            QCOMPARE(outputOf(window).last(),
                QStringLiteral("open USB failed: the LM-2 is already open in this program"));
            click(
                window, "pushButton"); // a query through a connection it does not hold goes nowhere
            // Nothing of its own runs, so there is nothing for Stop to end.
            QVERIFY(!child<QPushButton>(window, "btnStop")->isEnabled());
        }
        QVERIFY(source.isPolling());
        QVERIFY(m_usb->driver.deviceOpen());
        QVERIFY(m_usb->driver.written().isEmpty());
        m_usb->driver.send(QByteArray::fromHex("b2 83 43 13 03 74 01 02").repeated(8));
        QTRY_VERIFY(packets > 0);
        source.stop();
    }

    // The lines of a data packet after the two replies named the chain's devices.
    void dataPacketLines_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<QList<Word>>("words");
        QTest::addColumn<int>("wordCount");
        QTest::addColumn<int>("afrMultiplier");
        QTest::addColumn<QStringList>("expected");
        const QStringList one{QStringLiteral("MTXb")};
        QTest::newRow("auxiliary entry, no input configuration")
            << one << one << QList<Word>{{9, 145}, {9, 411}} << 2 << 0xFFFF
            << QStringList{QStringLiteral("Func:9raw value:145")};
        QTest::newRow("lambda without a multiplier")
            << one << one << QList<Word>{{0, 500}} << 1 << 0xFFFF
            << QStringList{QStringLiteral("lambda func:raw500lambda func:afrmult-1,afr:14.7")};
        QTest::newRow("lambda with multiplier 147")
            << one << one << QList<Word>{{0, 1000}} << 1 << 147
            << QStringList{QStringLiteral("lambda func:raw1000lambda func:afrmult147,afr:22.05")};
        QTest::newRow("O2 function") << one << one << QList<Word>{{1, 77}} << 1 << 0xFFFF
                                     << QStringList{QStringLiteral("O2 func:1")};
        QTest::newRow("two devices without configuration read the same entry")
            << QStringList{QStringLiteral("MTXb"), QStringLiteral("MTXc")}
            << QStringList{QStringLiteral("MTXb"), QStringLiteral("MTXb")}
            << QList<Word>{{9, 145}, {9, 411}} << 2 << 0xFFFF
            << QStringList{
                   QStringLiteral("Func:9raw value:145"), QStringLiteral("Func:9raw value:145")};
        const QStringList tc4{QStringLiteral("TC4")};
        QTest::newRow("configured device, one line per input")
            << tc4 << QStringList{QStringLiteral("TC-4")}
            << QList<Word>{{9, 512}, {9, 0}, {9, 1024}} << 3 << 0xFFFF
            << QStringList{QStringLiteral("TC4_EGT_VALUE=625"), QStringLiteral("TC4_EGT_VALUE=0"),
                   QStringLiteral("TC4_EGT_VALUE=1250")};
        // The third entry holds an old value from a longer packet; it is not part of this one.
        QTest::newRow("packet shorter than the configured inputs")
            << tc4 << QStringList{QStringLiteral("TC-4")}
            << QList<Word>{{9, 512}, {9, 0}, {9, 1024}} << 2 << 0xFFFF
            << QStringList{QStringLiteral("TC4_EGT_VALUE=625"), QStringLiteral("TC4_EGT_VALUE=0")};
        QTest::newRow("second device past the packet's end")
            << QStringList{QStringLiteral("TC4"), QStringLiteral("MTXb")}
            << QStringList{QStringLiteral("TC-4"), QStringLiteral("MTXb")}
            << QList<Word>{{9, 0}, {9, 0}, {9, 0}, {0, 500}} << 3 << 0xFFFF
            << QStringList{QStringLiteral("TC4_EGT_VALUE=0"), QStringLiteral("TC4_EGT_VALUE=0"),
                   QStringLiteral("TC4_EGT_VALUE=0")};
        QTest::newRow("empty packet")
            << one << one << QList<Word>{{9, 145}} << 0 << 0xFFFF << QStringList();
        // Input 2 of GAP has no definition: no line for it, but its entry is passed over.
        QTest::newRow("input without definition")
            << QStringList{QStringLiteral("GAP"), QStringLiteral("MTXb")}
            << QStringList{QStringLiteral("SSI4"), QStringLiteral("MTXb")}
            << QList<Word>{{9, 0}, {9, 512}, {9, 145}} << 3 << 0xFFFF
            << QStringList{
                   QStringLiteral("GAP_AUX_VALUE=-1.25"), QStringLiteral("Func:9raw value:145")};
        QTest::newRow("no replies yet") << QStringList() << QStringList() << QList<Word>{{9, 145}}
                                        << 1 << 0xFFFF << QStringList();
        QTest::newRow("replies of different lengths")
            << QStringList{QStringLiteral("MTXb"), QStringLiteral("MTXc")} << one
            << QList<Word>{{9, 145}} << 1 << 0xFFFF << QStringList();
    }

    void dataPacketLines()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, types);
        QFETCH(QList<Word>, words);
        QFETCH(int, wordCount);
        QFETCH(int, afrMultiplier);
        QFETCH(QStringList, expected);
        InnovateTesterWindow window;
        if (!names.isEmpty()) {
            deliver(window,
                reply(0xCE, int(names.size()), [&](int i) { return names.at(i).toLatin1(); }));
            deliver(window, reply(0xF3, int(types.size()), [&](int i) {
                return QByteArray("\x11\x20", 2) + types.at(i).toLatin1();
            }));
        }
        InnovateMTSPacket data;
        data.wordCount = wordCount;
        data.afrMultiplier = uint16_t(afrMultiplier);
        for (int i = 0; i < words.size(); ++i) {
            data.words[i].function = uint8_t(words.at(i).function);
            data.words[i].value = uint16_t(words.at(i).value);
        }
        const int before = int(outputOf(window).size());
        deliver(window, data);
        const QStringList printed = outputOf(window).mid(before);
        QCOMPARE(printed,
            QStringList({QStringLiteral("Full MTS Packet read"), QStringLiteral("data response")})
                + expected);
    }

    // Only the first 8 bytes per device count: a 12-byte reply names one device.
    void replyLengthRoundsDown()
    {
        InnovateTesterWindow window;
        deliver(window, reply(0xCE, 1, [](int) { return QByteArray("MTXb"); }));
        InnovateMTSPacket longer
            = reply(0xCE, 1, [](int) { return QByteArray("LM2\0\0\0\0\0", 8); });
        longer.replyLength = 12;
        std::copy_n("XYZW", 4, longer.reply + 8);
        deliver(window, longer);
        QCOMPARE(window.deviceNames(), QStringList{QStringLiteral("LM2")});
        QCOMPARE(linesFrom(outputOf(window).mid(7), QStringLiteral("devCount:"), 4),
            (QStringList{QStringLiteral("devCount:"), QStringLiteral("1"), QStringLiteral("LM2"),
                QStringLiteral("devCount:")}));
    }

    void converter()
    {
        InnovateTesterWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QLineEdit *text = child<QLineEdit>(window, "txtASC");
        QLineEdit *hexField = child<QLineEdit>(window, "txtHEX");
        hexField->setFocus();
        QTest::keyClicks(hexField, QStringLiteral("41"));
        QCOMPARE(text->text(), QStringLiteral("A"));
        QCOMPARE(hexField->text(), QStringLiteral("41"));
        QTest::keyClicks(hexField, QStringLiteral(" c3a9"));
        QCOMPARE(text->text(), QStringLiteral("A\u00e9"));
        hexField->clear();
        text->setFocus();
        text->insert(QStringLiteral("A\u00e9")); // as typed: keyClicks knows no accented letters
        QCOMPARE(hexField->text(), QStringLiteral("41C3A9"));
        QCOMPARE(text->text(), QStringLiteral("A\u00e9"));
    }

private:
    static void deliver(InnovateTesterWindow &window, const InnovateMTSPacket &packet)
    {
        QVERIFY(QMetaObject::invokeMethod(
            &window, "onMTSPacketRead", Q_ARG(InnovateMTSPacket, packet)));
    }

    std::unique_ptr<InstalledFakeLm2Usb> m_usb;
};

QTEST_MAIN(TestInnovateTesterWindow)
#include "tst_innovatetesterwindow.moc"
