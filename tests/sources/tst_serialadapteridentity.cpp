// Which adapter a source takes back under its port's name after the port went away: the same USB
// ids, and the same serial number where the adapter had one; anything under a name whose first
// adapter said nothing about itself.

#include "sources/serialadapteridentity.h"

#include <QtTest>

namespace {

// Checks which adapter may be taken back for a port, first as a yes or no between two identities,
// then through takesBack with a replaced lookup. The helper here builds an identity with USB ids,
// and a default-constructed one plays an adapter that says nothing. The replaced lookup is static
// state of the class, so the slot that sets it also puts it back.
SerialAdapterIdentity usb(quint16 vendor, quint16 product, const QString &serial = QString())
{
    SerialAdapterIdentity identity;
    identity.hasUsbIds = true;
    identity.vendorId = vendor;
    identity.productId = product;
    identity.serialNumber = serial;
    return identity;
}

} // namespace

// QFETCH and addColumn carry the identity inside a QVariant, so its type must be declared at
// global scope before the first use.
Q_DECLARE_METATYPE(SerialAdapterIdentity)

class TstSerialAdapterIdentity : public QObject
{
    Q_OBJECT

private slots:
    void admits_data();
    void admits();
    void refusalIsSaidOnceARun();
};

void TstSerialAdapterIdentity::admits_data()
{
    QTest::addColumn<SerialAdapterIdentity>("opened");
    QTest::addColumn<SerialAdapterIdentity>("now");
    QTest::addColumn<bool>("admitted");
    QTest::newRow("same adapter") << usb(0x0403, 0x6001, "A1") << usb(0x0403, 0x6001, "A1") << true;
    QTest::newRow("same model, another serial")
        << usb(0x0403, 0x6001, "A1") << usb(0x0403, 0x6001, "B2") << false;
    // The serial is A1 on both sides, so only the ids can cause the refusal.
    QTest::newRow("another model")
        << usb(0x0403, 0x6001, "A1") << usb(0x067b, 0x2303, "A1") << false;
    QTest::newRow("another product of the vendor")
        << usb(0x0403, 0x6001) << usb(0x0403, 0x6015) << false;
    // The rule looks at the serial of the opened adapter: it had none, so X is not held against
    // the newcomer.
    QTest::newRow("no serial: any of the model")
        << usb(0x1a86, 0x7523) << usb(0x1a86, 0x7523, "X") << true;
    QTest::newRow("now says nothing")
        << usb(0x0403, 0x6001, "A1") << SerialAdapterIdentity() << false;
    // The reverse of the row above: the check is not symmetric, and the side that was opened first
    // decides how strict it is.
    QTest::newRow("first said nothing")
        << SerialAdapterIdentity() << usb(0x0403, 0x6001, "B2") << true;
    QTest::newRow("neither says anything")
        << SerialAdapterIdentity() << SerialAdapterIdentity() << true;
}

void TstSerialAdapterIdentity::admits()
{
    QFETCH(SerialAdapterIdentity, opened);
    QFETCH(SerialAdapterIdentity, now);
    QFETCH(bool, admitted);
    QCOMPARE(opened.admits(now), admitted);
}

void TstSerialAdapterIdentity::refusalIsSaidOnceARun()
{
    SerialAdapterIdentity now = usb(0x0403, 0x6001, "B2");
    // The lambda holds now by reference, so each later assignment to now changes the adapter
    // found, whatever port name is asked for.
    SerialAdapterIdentity::setLookupForTesting([&now](const QString &) { return now; });
    // Runs on a failed QVERIFY too, which returns early, and before now is destroyed, so no lookup
    // is left with a dangling reference.
    auto restore = qScopeGuard([] { SerialAdapterIdentity::setLookupForTesting({}); });
    const SerialAdapterIdentity opened = usb(0x0403, 0x6001, "A1");
    bool said = false;
    QString refusal;
    QVERIFY(!opened.takesBack(QStringLiteral("/dev/ttyUSB0"), &said, &refusal));
    QCOMPARE(refusal,
        QStringLiteral(
            "/dev/ttyUSB0 is back, but with USB 0403:6001, serial B2 instead of USB 0403:6001, "
            "serial A1; waiting for that one"));
    // Emptied first, so that the compare below proves the second refusal wrote no text.
    refusal.clear();
    QVERIFY(!opened.takesBack(QStringLiteral("/dev/ttyUSB0"), &said, &refusal));
    QCOMPARE(refusal, QString());
    // Back: the next refusal (another adapter later) is said again.
    now = opened;
    QVERIFY(opened.takesBack(QStringLiteral("/dev/ttyUSB0"), &said, &refusal));
    QVERIFY(!said);
    // The ids are printed as four lower-case hex digits, so 0x067b must keep its leading zero in
    // the text.
    now = usb(0x067b, 0x2303);
    QVERIFY(!opened.takesBack(QStringLiteral("/dev/ttyUSB0"), &said, &refusal));
    QVERIFY(refusal.contains(QStringLiteral("USB 067b:2303 instead of")));
}

QTEST_GUILESS_MAIN(TstSerialAdapterIdentity)
#include "tst_serialadapteridentity.moc"
