// Finding the diagnostic cable among the serial ports, over an injected port list: the order the
// ports are listed in, the score of each kind of port, the rules that pick one port or none, and
// the check of a configured port with the detection it falls back to.

#include "ediabas_setup/serialportranking.h"
#include "fakeserialportlister.h"
#include "logcapture.h"

#include <QtTest>

namespace {

using Port = FakeSerialPortLister::Port;

QStringList names(const QList<Port> &ports)
{
    QStringList list;
    for (const Port &port : ports)
        list << port.portName;
    return list;
}

// Ports without description, maker or ids, for the order tests: the names alone decide there.
QList<Port> portsNamed(const QStringList &names)
{
    QList<Port> ports;
    for (const QString &name : names)
        ports << FakeSerialPortLister::port(name);
    return ports;
}

// Ports whose scores are known (see scores_data).
Port scoring160(const QString &name)
{
    return FakeSerialPortLister::port(name, "Serial Converter", "FTDI", 0x0403, 0x6015);
}
Port scoring150(const QString &name)
{
    return FakeSerialPortLister::port(
        name, "CP2102 USB UART Bridge", "Silicon Labs", 0x10C4, 0xEA60);
}
Port scoring80(const QString &name)
{
    return FakeSerialPortLister::port(name, QString(), "Silicon Labs");
}
Port scoring70(const QString &name)
{
    return FakeSerialPortLister::port(name, "Serial Port", "Prolific");
}
Port scoring10(const QString &name)
{
    return FakeSerialPortLister::port(name, "Serial port", "Acme");
}
Port scoring0(const QString &name)
{
    return FakeSerialPortLister::port(name);
}

} // namespace

// Lets the port type be a test column and be fetched back. It stands outside the unnamed namespace
// because the macro has to be used at global scope, and before the first addColumn with the type.
Q_DECLARE_METATYPE(FakeSerialPortLister::Port)

class TstSerialPortRanking : public QObject
{
    Q_OBJECT

private slots:
    void portsAreListedInNaturalOrder_data()
    {
        QTest::addColumn<QStringList>("reported");
        QTest::addColumn<QStringList>("listed");
        // COM names go by number whatever their case: 2, 3, 10. COMX has no number, so it falls
        // among the other names, where CNCA0 precedes it.
        QTest::newRow("COM numbers, then the other names case-sensitively")
            << QStringList{"COM10", "COMX", "COM2", "CNCA0", "com3"}
            << QStringList{"COM2", "com3", "COM10", "CNCA0", "COMX"};
        // A run of digits counts as one number, so ttyS2 precedes ttyS10, while the letters before
        // it are compared first: ACM, S, USB.
        QTest::newRow("device files, numbers by value")
            << QStringList{"/dev/ttyUSB10", "/dev/ttyS10", "/dev/ttyUSB2", "/dev/ttyACM0",
                   "/dev/ttyS2", "/dev/ttyS0"}
            << QStringList{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS10",
                   "/dev/ttyUSB2", "/dev/ttyUSB10"};
        // Plain character order would put the slash before the C; having a COM number takes
        // precedence.
        QTest::newRow("COM ports before device files")
            << QStringList{"/dev/ttyUSB0", "COM4"} << QStringList{"COM4", "/dev/ttyUSB0"};
        // 010 has the value 10 and follows 9, though as text it would come first.
        QTest::newRow("leading zeros") << QStringList{"/dev/ttyS010", "/dev/ttyS9"}
                                       << QStringList{"/dev/ttyS9", "/dev/ttyS010"};
        QTest::newRow("none") << QStringList{} << QStringList{};
    }

    void portsAreListedInNaturalOrder()
    {
        QFETCH(QStringList, reported);
        QFETCH(QStringList, listed);
        FakeSerialPortLister lister;
        lister.setPorts(portsNamed(reported));
        QCOMPARE(names(SerialPortRanking::scanPorts()), listed);
    }

    void comPortNumber_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("number");
        QTest::newRow("COM3") << "COM3" << 3;
        QTest::newRow("lower case") << "com12" << 12;
        // INT_MAX stands for no usable number and sorts such a name behind the numbered ports.
        QTest::newRow("no number") << "COMX" << INT_MAX;
        QTest::newRow("bare prefix") << "COM" << INT_MAX;
        QTest::newRow("device file") << "/dev/ttyUSB0" << INT_MAX;
    }

    void comPortNumber()
    {
        QFETCH(QString, name);
        QFETCH(int, number);
        QCOMPARE(SerialPortRanking::comPortNumber(name), number);
    }

    // Pairs of rows that differ in one thing show what that thing is worth: FTDI with the same
    // texts scores 180 with ids and 130 without, so those ids bring 50. A changed weight therefore
    // shifts several rows, and may also break the helpers above and the limits in
    // autoDetection_data.
    void scores_data()
    {
        QTest::addColumn<Port>("port");
        QTest::addColumn<int>("score");
        QTest::newRow("FTDI with ids") << FakeSerialPortLister::ftdi("COM3") << 180;
        QTest::newRow("FTDI without ids")
            << FakeSerialPortLister::port("COM3", "USB Serial Port", "FTDI") << 130;
        QTest::newRow("FTDI chip named in the description")
            << FakeSerialPortLister::port("COM3", "FT232R USB UART", "FTDI") << 150;
        QTest::newRow("FTDI, serial in the description, ids") << scoring160("COM3") << 160;
        QTest::newRow("Silicon Labs with ids") << scoring150("COM3") << 150;
        QTest::newRow("Silicon Labs alone") << scoring80("COM3") << 80;
        QTest::newRow("Prolific") << scoring70("COM3") << 70;
        QTest::newRow("Prolific with ids") << FakeSerialPortLister::port(
            "COM3", "Prolific USB-to-Serial Comm Port", "Prolific", 0x067B, 0x2303)
                                           << 100;
        QTest::newRow("CH340 with ids") << FakeSerialPortLister::port("COM3", "USB-SERIAL CH340",
            "wch.cn", 0x1A86, 0x7523) << 80;
        QTest::newRow("Microchip")
            << FakeSerialPortLister::port("COM3", QString(), "Microchip Technology") << 40;
        QTest::newRow("Texas Instruments")
            << FakeSerialPortLister::port("COM3", QString(), "Texas Instruments") << 30;
        // Having ids earns nothing by itself; the vendor has to be a known one.
        QTest::newRow("ids of an unknown vendor")
            << FakeSerialPortLister::port("COM3", QString(), QString(), 0x1234, 0x5678) << 0;
        QTest::newRow("vendor id ignored without ids")
            << FakeSerialPortLister::port("COM3", QString(), QString()) << 0;
        QTest::newRow("unknown maker, serial") << scoring10("COM3") << 10;
        // Compared with the plain Microsoft port in the next row, at -100, the Bluetooth
        // description costs a further 240.
        QTest::newRow("Microsoft Bluetooth") << FakeSerialPortLister::bluetooth("COM5") << -340;
        QTest::newRow("Microsoft, not Bluetooth")
            << FakeSerialPortLister::port("COM1", "Communications Port", "Microsoft") << -100;
        QTest::newRow("Intel management engine") << FakeSerialPortLister::port(
            "COM6", "Intel(R) Active Management Technology - SOL", "Intel")
                                                 << -200;
        QTest::newRow("emulator") << FakeSerialPortLister::port("COM8", "Port emulator", "Acme")
                                  << -450;
        // Ten points above the emulator row's -450, giving -440: the word serial still earns its
        // 10, as it does for the unknown maker, but cannot outweigh the deductions.
        QTest::newRow("com0com pair") << FakeSerialPortLister::port(
            "CNCA0", "com0com - serial port emulator", "Vyacheslav Frolov")
                                      << 10 - 300 - 150;
        // The maker is found as a part of the text, so ftdi LTD scores like FTDI.
        QTest::newRow("FTDI case-insensitive")
            << FakeSerialPortLister::port("COM3", "usb SERIAL port", "ftdi LTD", 0x0403, 0x6001)
            << 180;
        QTest::newRow("Linux ttyS") << scoring0("/dev/ttyS0") << 0;
    }

    void scores()
    {
        QFETCH(Port, port);
        QFETCH(int, score);
        // scorePort() works on the port it is given, so no lister is needed.
        QCOMPARE(SerialPortRanking::scorePort(port), score);
    }

    void scoreIsLoggedWithTheReportedTexts()
    {
        LogCapture log(QStringLiteral("portpicker"), log4cplus::DEBUG_LOG_LEVEL);
        SerialPortRanking::scorePort(FakeSerialPortLister::ftdi("COM3"));
        SerialPortRanking::scorePort(FakeSerialPortLister::bluetooth("COM5"));
        // The ids are logged in decimal: 0x0403 is 1027 and 0x6001 is 24577. Absent ids appear as
        // 0.
        QCOMPARE(log.lines(),
            (QStringList{"scorePort: COM3 | mfr=FTDI | desc=USB Serial Port | vid=1027 | pid=24577 "
                         "| score=180",
                "scorePort: COM5 | mfr=Microsoft | desc=Standard Serial over Bluetooth link | "
                "vid=0 | pid=0 | score=-340"}));
    }

    void rankingIsBestFirstAndStable()
    {
        FakeSerialPortLister lister;
        lister.setPorts({FakeSerialPortLister::bluetooth("COM5"), scoring70("COM9"),
            FakeSerialPortLister::ftdi("COM7"), scoring70("COM2"), scoring0("COM1")});
        // The scan first yields COM1, COM2, COM5, COM7, COM9, and the sort by falling score works
        // on that. COM9 is reported ahead of COM2 here, so their final order proves that the scan
        // order counts and not the reported one. Ports below zero stay in the list.
        const QList<SerialPortRanking::RankedPort> ranked = SerialPortRanking::rankPorts();
        QStringList got;
        for (const auto &entry : ranked)
            got << QStringLiteral("%1=%2").arg(entry.port.portName).arg(entry.score);
        // Equal scores keep the scan order (COM2 before COM9).
        QCOMPARE(got, (QStringList{"COM7=180", "COM2=70", "COM9=70", "COM1=0", "COM5=-340"}));
    }

    // The lead of the top port does not decide by itself: 160 against 80 is ambiguous, while 150
    // against 70, the same lead of 80, is accepted. What tells these rows apart is the runner-up,
    // harmless at 70 and a rival at 80.
    void autoDetection_data()
    {
        QTest::addColumn<QList<Port>>("ports");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("lastLine");
        QTest::newRow("no ports") << QList<Port>{} << ""
                                  << "tryAutoDetect: no ports found";
        // Being the sole port is not enough: the top score is checked before the single-candidate
        // rule, and 0 fails where 10 in the next row passes.
        QTest::newRow("single port scoring 0") << QList<Port>{scoring0("COM1")} << ""
                                               << "tryAutoDetect: top score <= 0, no real adapter";
        QTest::newRow("single port scoring 10") << QList<Port>{scoring10("COM4")} << "COM4"
                                                << "tryAutoDetect: single candidate -> COM4";
        QTest::newRow("160 and 80: ambiguous")
            << QList<Port>{scoring80("COM3"), scoring160("COM4")} << ""
            << "tryAutoDetect: ambiguous — two plausible candidates";
        QTest::newRow("160 and 70") << QList<Port>{scoring70("COM3"), scoring160("COM4")} << "COM4"
                                    << "tryAutoDetect: selected -> COM4";
        QTest::newRow("150 and 70") << QList<Port>{scoring70("COM3"), scoring150("COM4")} << "COM4"
                                    << "tryAutoDetect: selected -> COM4";
        QTest::newRow("180 and 0")
            << QList<Port>{scoring0("COM1"), FakeSerialPortLister::ftdi("COM7")} << "COM7"
            << "tryAutoDetect: selected -> COM7";
        QTest::newRow("180 and -340") << QList<Port>{FakeSerialPortLister::bluetooth("COM5"),
            FakeSerialPortLister::ftdi("COM7")}
                                      << "COM7"
                                      << "tryAutoDetect: selected -> COM7";
        // Both score 180, and the scan order is not used to break the tie.
        QTest::newRow("two equal cables") << QList<Port>{FakeSerialPortLister::ftdi("/dev/ttyUSB1"),
            FakeSerialPortLister::ftdi("/dev/ttyUSB0")}
                                          << ""
                                          << "tryAutoDetect: ambiguous — two plausible candidates";
        QTest::newRow("all below zero") << QList<Port>{FakeSerialPortLister::bluetooth("COM5"),
            FakeSerialPortLister::bluetooth("COM6")}
                                        << ""
                                        << "tryAutoDetect: top score <= 0, no real adapter";
        // The board's ports score 0 and do not compete, so one cable among several ports is still
        // a clear choice.
        QTest::newRow("Linux cable beside the board's ports")
            << QList<Port>{scoring0("/dev/ttyS0"), FakeSerialPortLister::ftdi("/dev/ttyUSB0"),
                   scoring0("/dev/ttyS1")}
            << "/dev/ttyUSB0"
            << "tryAutoDetect: selected -> /dev/ttyUSB0";
    }

    void autoDetection()
    {
        QFETCH(QList<Port>, ports);
        QFETCH(QString, chosen);
        QFETCH(QString, lastLine);
        FakeSerialPortLister lister;
        lister.setPorts(ports);
        LogCapture log(QStringLiteral("portpicker"), log4cplus::DEBUG_LOG_LEVEL);
        QCOMPARE(SerialPortRanking::tryAutoDetect(), chosen);
        const QStringList lines = log.lines();
        QVERIFY(!lines.isEmpty());
        // The last line names the rule that ended the detection, which the result cannot: no
        // ports, no real adapter and ambiguity all return an empty name.
        QCOMPARE(lines.constLast(), lastLine);
        // Logged for an empty list too, as found 0 ports.
        QCOMPARE(log.linesStartingWith(QStringLiteral("tryAutoDetect: found ")),
            QStringList{QStringLiteral("tryAutoDetect: found %1 ports").arg(ports.size())});
    }

    void autoDetectionLogsTheRanking()
    {
        FakeSerialPortLister lister;
        lister.setPorts({scoring70("COM3"), scoring160("COM4")});
        LogCapture log(QStringLiteral("portpicker"), log4cplus::DEBUG_LOG_LEVEL);
        SerialPortRanking::tryAutoDetect();
        QStringList lines = log.lines();
        // Drops the lines scorePort() writes for each port, which have their own test, and keeps
        // the others in order.
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                        [](const QString &line) { return line.startsWith("scorePort: "); }),
            lines.end());
        // COM4 is ranked first although COM3 was reported and scanned first.
        QCOMPARE(lines,
            (QStringList{"tryAutoDetect: starting port scan", "tryAutoDetect: found 2 ports",
                "  ranked: COM4 score=160 mfr=FTDI desc=Serial Converter",
                "  ranked: COM3 score=70 mfr=Prolific desc=Serial Port",
                "tryAutoDetect: topScore=160 secondScore=70", "tryAutoDetect: selected -> COM4"}));
    }

    void configuredPortCheck_data()
    {
        using Check = SerialPortRanking::PortCheck;
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QList<Port>>("ports");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<int>("score");
        QTest::addColumn<QString>("detected");
        const QList<Port> cableAndBluetooth{
            FakeSerialPortLister::ftdi("COM3"), FakeSerialPortLister::bluetooth("COM5")};
        // A match in another case still counts as the same port. As it scores 180, detection is
        // not started and the detected port stays empty.
        QTest::newRow("present in another case")
            << "com3" << cableAndBluetooth << int(Check::Plausible) << 180 << "";
        // Listed, but with a negative score, so the cable is offered in its place.
        QTest::newRow("Bluetooth port")
            << "COM5" << cableAndBluetooth << int(Check::BadScore) << -340 << "COM3";
        // A port that is not listed has nothing to score, hence the 0.
        QTest::newRow("gone") << "COM9" << cableAndBluetooth << int(Check::Missing) << 0 << "COM3";
        QTest::newRow("empty") << "" << cableAndBluetooth << int(Check::Empty) << 0 << "COM3";
        // Two cables of 180 each leave the detection undecided, so it runs and still offers
        // nothing.
        QTest::newRow("gone, nothing clear")
            << "COM9"
            << QList<Port>{FakeSerialPortLister::ftdi("COM3"), FakeSerialPortLister::ftdi("COM4")}
            << int(Check::Missing) << 0 << "";
    }

    void configuredPortCheck()
    {
        QFETCH(QString, configured);
        QFETCH(QList<Port>, ports);
        QFETCH(int, verdict);
        QFETCH(int, score);
        QFETCH(QString, detected);
        FakeSerialPortLister lister;
        lister.setPorts(ports);
        const SerialPortRanking::PortCheck check
            = SerialPortRanking::checkConfiguredPort(configured);
        QCOMPARE(int(check.verdict), verdict);
        QCOMPARE(check.score, score);
        QCOMPARE(check.detectedPort, detected);
        // An empty detectedPort has two meanings, not searched or nothing clear found, as in the
        // first and last rows; detectionRan() tells them apart and is false just for a plausible
        // port.
        QCOMPARE(check.detectionRan(), verdict != SerialPortRanking::PortCheck::Plausible);
    }
};

QTEST_GUILESS_MAIN(TstSerialPortRanking)
#include "tst_serialportranking.moc"
