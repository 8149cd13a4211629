// Phone streaming through the relay: the relay client against a fake relay on 127.0.0.1 (secret
// first, the client id, lines, a slow relay), the reply buffer's bound, the QR code of the viewer
// link and its error image, the relay's settings and secret, and the page launcher's address.

#include "core/appsettings.h"
#include "eventdrain.h"
#include "remote/myapptcpclient.h"
#include "remote/qrcodeimage.h"
#include "remote/relayreplybuffer.h"
#include "remote/relaysettings.h"
#include "remote/websocketaccess.h"
#include "remote/wwwpagelauncher.h"
#include "fakebrowserlauncher.h"
#include "fakerelay.h"
#include "memorysecretstore.h"
#include "settingsfolder.h"
#include "waitbound.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Twelve characters without a blank, which is what RelaySettings::save() accepts below.
const QByteArray Secret = "Abc123def456";

// Connects client to relay and lets the relay give it an id; true once authenticated.
bool authenticate(FakeRelay &relay, MyAppTcpClient &client)
{
    // The secret has to be set before connecting, as the client sends it first, once connected.
    client.setSharedSecret(Secret);
    client.connectToHost(QStringLiteral("127.0.0.1"), relay.port());
    // The id is sent only when the client waits for it in Authenticating, so the relay has a
    // connection to answer on.
    if (!QTest::qWaitFor([&client] { return client.state() == MyAppTcpClient::Authenticating; },
            morvatest::waitBound(30000)))
        return false;
    relay.reply("id\n");
    return QTest::qWaitFor([&client] { return client.state() == MyAppTcpClient::Authenticated; },
        morvatest::waitBound(30000));
}

} // namespace

class TstPhoneStream : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void replyBuffer_data();
    void replyBuffer();
    void clientAuthenticatesAndSendsLines();
    void replyInTwoPiecesAuthenticatesWithTheFirst();
    void linesFromTheRelayAreCut();
    void refusalsBeforeAuthentication();
    void slowRelayDropsLinesInsteadOfGrowing();
    void relayClosingEndsDisconnected();
    void qrCodeOfThePartSize();
    void qrCodeErrorImage();
    void relaySettingsAndSecret();
    void pageLauncherGivesTokenAndPort();

private:
    // Declared before the store, so that it outlives the store, as cleanup() does it too.
    std::unique_ptr<SettingsFolder> m_settings;
    std::unique_ptr<MemorySecretStore::Installed> m_store;
};

void TstPhoneStream::init()
{
    m_settings = std::make_unique<SettingsFolder>();
    m_store = std::make_unique<MemorySecretStore::Installed>();
    // Dropped at both ends of a test, so that a token from one test's store is never taken for
    // another's.
    WebSocketAccess::forgetKeptToken();
}

void TstPhoneStream::cleanup()
{
    WebSocketAccess::forgetKeptToken();
    m_store.reset();
    m_settings.reset();
}

void TstPhoneStream::replyBuffer_data()
{
    // Reads fed in turn (after the id), the lines taken, what stays, and the bytes dropped; the
    // bound is 8 bytes a line.
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QByteArray>("rest");
    QTest::addColumn<int>("dropped");
    // Text without a line feed is no line yet: "b" stays in the buffer for the next read.
    QTest::newRow("a, line feed, b")
        << QList<QByteArray>{"a\nb"} << QList<QByteArray>{"a"} << QByteArray("b") << 0;
    // Only the line feed ends a line; the carriage return is handed on as part of it.
    QTest::newRow("carriage return stays")
        << QList<QByteArray>{"x\r\ny\n"} << QList<QByteArray>{"x\r", "y"} << QByteArray() << 0;
    QTest::newRow("line over two reads")
        << QList<QByteArray>{"ab", "c\n"} << QList<QByteArray>{"abc"} << QByteArray() << 0;
    // The line feed does not count towards the bound: eight bytes and then "\n" is still a line.
    QTest::newRow("a line at the bound") << QList<QByteArray>{"12345678", "\n"}
                                         << QList<QByteArray>{"12345678"} << QByteArray() << 0;
    // The ninth byte breaks the bound, and everything up to and including the next line feed is
    // dropped: 9 + 3 + 4 = 16 bytes. "ok" after it is a line again.
    QTest::newRow("a line past the bound is dropped to its end")
        << QList<QByteArray>{"123456789", "abc", "def\nok\n"} << QList<QByteArray>{"ok"}
        << QByteArray() << 16;
    // The 12 bytes past "one" are dropped although no line feed has come, so nothing stays in the
    // buffer.
    QTest::newRow("earlier lines of the read kept")
        << QList<QByteArray>{"one\n0123456789ab"} << QList<QByteArray>{"one"} << QByteArray() << 12;
}

void TstPhoneStream::replyBuffer()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QByteArray, rest);
    QFETCH(int, dropped);
    RelayReplyBuffer buffer(8);
    // The id comes first and is taken with the blanks and the line feed around it removed. The
    // rows' reads start from the empty buffer it leaves.
    buffer.append("  abc123\n");
    QCOMPARE(buffer.takeClientId(), QStringLiteral("abc123"));
    QList<QByteArray> taken;
    for (const QByteArray &read : reads) {
        buffer.append(read);
        // Lines are taken after every read, so a row with several reads shows that a half line, or
        // the dropping of a long one, carries over to the next read.
        taken += buffer.takeLines();
    }
    QCOMPARE(taken, lines);
    // Just the length of the rest is compared, as the buffer tells its size.
    QCOMPARE(buffer.size(), rest.size());
    QCOMPARE(buffer.droppedBytes(), quint64(dropped));
}

void TstPhoneStream::clientAuthenticatesAndSendsLines()
{
    FakeRelay relay;
    MyAppTcpClient client;
    client.setSharedSecret(Secret);
    QSignalSpy states(&client, &MyAppTcpClient::stateChanged);
    QSignalSpy authenticated(&client, &MyAppTcpClient::authenticated);
    client.connectToHost(QStringLiteral("127.0.0.1"), relay.port());
    // The state changes inside connectToHost() already, before any event is handled.
    QCOMPARE(client.state(), MyAppTcpClient::Connecting);
    QTRY_COMPARE(client.state(), MyAppTcpClient::Authenticating);
    // The secret as it is: no length, no terminator.
    QTRY_COMPARE(relay.received, Secret);
    // The id is trimmed on its way through the client as well.
    relay.reply("  abc123\n");
    QTRY_COMPARE(authenticated.size(), 1);
    QCOMPARE(authenticated.first().at(0).toString(), QStringLiteral("abc123"));
    QCOMPARE(client.state(), MyAppTcpClient::Authenticated);
    QList<MyAppTcpClient::State> seen;
    for (const QList<QVariant> &args : states)
        seen << args.at(0).value<MyAppTcpClient::State>();
    // The exact list shows that no state is skipped, repeated or passed out of order.
    QCOMPARE(seen,
        (QList<MyAppTcpClient::State>{MyAppTcpClient::Connecting, MyAppTcpClient::Authenticating,
            MyAppTcpClient::Authenticated}));
    client.sendData("{\"t\":1}\n");
    client.sendData("{\"t\":2}\n");
    // The client adds nothing to the lines: the line feeds are the caller's, and the bytes follow
    // the secret directly.
    QTRY_COMPARE(relay.received, Secret + "{\"t\":1}\n{\"t\":2}\n");
}

void TstPhoneStream::replyInTwoPiecesAuthenticatesWithTheFirst()
{
    FakeRelay relay;
    MyAppTcpClient client;
    client.setSharedSecret(Secret);
    QSignalSpy authenticated(&client, &MyAppTcpClient::authenticated);
    QSignalSpy lines(&client, &MyAppTcpClient::dataReceived);
    client.connectToHost(QStringLiteral("127.0.0.1"), relay.port());
    QTRY_VERIFY(relay.hasClient());
    QTRY_COMPARE(client.state(), MyAppTcpClient::Authenticating);
    relay.reply("ab");
    // The second piece is sent only after this, or TCP could join both into one read and the id
    // would be "abc12".
    QTRY_COMPARE(authenticated.size(), 1);
    relay.reply("c12\n");
    QTRY_COMPARE(lines.size(), 1);
    QVERIFY(eventdrain::drainEvents());
    QCOMPARE(client.clientId(), QStringLiteral("ab"));
    QCOMPARE(lines.size(), 1);
    // The rest of the cut id is treated as an ordinary line, and the id stays "ab".
    QCOMPARE(lines.first().at(0).toByteArray(), QByteArray("c12"));
}

void TstPhoneStream::linesFromTheRelayAreCut()
{
    FakeRelay relay;
    MyAppTcpClient client;
    QSignalSpy lines(&client, &MyAppTcpClient::dataReceived);
    QVERIFY(authenticate(relay, client));
    relay.reply("a\nb");
    QTRY_COMPARE(lines.size(), 1);
    QCOMPARE(lines.first().at(0).toByteArray(), QByteArray("a"));
    // A line that never ends is not kept beyond the bound.
    relay.reply(QByteArray(RelayReplyBuffer::DefaultMaxLineBytes + 10, 'z'));
    relay.reply("\nnext\n");
    QTRY_COMPARE(lines.size(), 2);
    QCOMPARE(lines.last().at(0).toByteArray(), QByteArray("next"));
}

void TstPhoneStream::refusalsBeforeAuthentication()
{
    FakeRelay relay;
    MyAppTcpClient client;
    client.setSharedSecret(Secret);
    QSignalSpy errors(&client, &MyAppTcpClient::errorOccurred);
    // The expected warning has to be announced before the call that writes it.
    QTest::ignoreMessage(QtWarningMsg, "Cannot send data: not authenticated");
    // A refused send reports an error but opens no connection and leaves the state as it was.
    client.sendData("early\n");
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().at(0).toString(), QStringLiteral("Not authenticated"));
    QCOMPARE(client.state(), MyAppTcpClient::Disconnected);
    client.connectToHost(QStringLiteral("127.0.0.1"), relay.port());
    QTest::ignoreMessage(QtWarningMsg, "Already connected or connecting");
    client.connectToHost(QStringLiteral("127.0.0.1"), relay.port());
    QTRY_COMPARE(relay.received, Secret);
    QVERIFY(eventdrain::drainEvents());
    // The second connectToHost() was refused while the first was under way. The drain gives a
    // second connection time to show up before this count.
    QCOMPARE(relay.connections, 1);
}

void TstPhoneStream::slowRelayDropsLinesInsteadOfGrowing()
{
    FakeRelay relay;
    // Set before the client connects. The relay can still send the id, as it stops reading, not
    // writing.
    relay.stopReading();
    MyAppTcpClient client;
    // Room for 256 of the 1024-byte lines below, on top of what the system's socket buffers hold.
    client.setMaxUnsentBytes(256 * 1024);
    QVERIFY(authenticate(relay, client));
    // 64 MiB of lines at a relay that reads nothing: far more than the sockets hold.
    const QByteArray line = QByteArray(1023, 'v') + '\n';
    for (int i = 0; i < 64 * 1024 && client.droppedLines() == 0; ++i) {
        client.sendData(line);
        // Events are handled now and then so that the socket can pass data on; the loop ends at
        // the first dropped line, well before 64 MiB if the bound works.
        if (i % 256 == 0)
            QCoreApplication::processEvents();
    }
    QVERIFY(client.droppedLines() > 0);
    // Dropping lines is no error: the connection stays up.
    QCOMPARE(client.state(), MyAppTcpClient::Authenticated);
    const quint64 dropped = client.droppedLines();
    for (int i = 0; i < 100; ++i)
        client.sendData(line);
    // The relay still reads nothing and no events are handled in between, so there is no room for
    // a single line and the count rises by exactly 100.
    QCOMPARE(client.droppedLines(), dropped + 100);
}

void TstPhoneStream::relayClosingEndsDisconnected()
{
    FakeRelay relay;
    MyAppTcpClient client;
    QVERIFY(authenticate(relay, client));
    QSignalSpy disconnected(&client, &MyAppTcpClient::disconnected);
    // The relay's close reaches the client as a socket error first. The pattern matches the start
    // alone, since the rest of the text may vary.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Socket error:")));
    relay.dropClient();
    QTRY_COMPARE(disconnected.size(), 1);
    QCOMPARE(client.state(), MyAppTcpClient::Disconnected);
    // The id belongs to one connection and is cleared with it.
    QCOMPARE(client.clientId(), QString());
}

void TstPhoneStream::qrCodeOfThePartSize()
{
    // 19 bytes at level HIGH take version 3: 29 modules, 37 with the quiet zone, 4 pixels each.
    const QString text = QStringLiteral("http://relay/x?u=ab");
    QCOMPARE(QrCodeImage::moduleCount(text, QrCodeImage::Ecc::High), 29);
    // 160 pixels for 37 modules give 4 whole pixels each, as 160 / 37 is 4.3; the image is
    // therefore 37 * 4 = 148 wide, not 160.
    const QImage image = QrCodeImage::render(text, 160, 4);
    QCOMPARE(image.size(), QSize(148, 148));
    // The quiet zone is white, the finder pattern's corner black.
    QCOMPARE(image.pixelColor(15, 15), QColor(Qt::white));
    QCOMPARE(image.pixelColor(16, 16), QColor(Qt::black));
    // The same text at a lower level needs fewer modules.
    QVERIFY(QrCodeImage::moduleCount(text, QrCodeImage::Ecc::Low) < 29);
    // The donation code of the About dialog keeps its own size.
    QCOMPARE(QrCodeImage::fromText(text).size(),
        QSize((QrCodeImage::moduleCount(text, QrCodeImage::Ecc::Medium) + 4) * 4,
            (QrCodeImage::moduleCount(text, QrCodeImage::Ecc::Medium) + 4) * 4));
}

void TstPhoneStream::qrCodeErrorImage()
{
    // More than the largest QR code holds at any level. The module count 0 means that the text
    // can't be encoded.
    const QString tooLong(4000, QLatin1Char('x'));
    QCOMPARE(QrCodeImage::moduleCount(tooLong, QrCodeImage::Ecc::High), 0);
    const QImage image = QrCodeImage::render(tooLong, 160, 4);
    // The error image has the full size asked for, as there are no modules to round to.
    QCOMPARE(image.size(), QSize(160, 160));
    int red = 0;
    int black = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // A loose test for red, so that the softened edges of drawn text count too.
            red += c.red() > 150 && c.green() < 100 && c.blue() < 100 ? 1 : 0;
            black += c == QColor(Qt::black) ? 1 : 0;
        }
    }
    QVERIFY(red > 20);
    // No black at all, so the error can't be mistaken for a code. fromText() draws no such image
    // for the same text and returns a null one.
    QCOMPARE(black, 0);
    QVERIFY(QrCodeImage::fromText(tooLong).isNull());
}

void TstPhoneStream::relaySettingsAndSecret()
{
    // Off until configured: no host, no secret.
    QVERIFY(!RelaySettings::hostConfigured());
    RelaySettings relay = RelaySettings::load();
    QCOMPARE(relay.host, QString());
    QCOMPARE(relay.port, quint16(5002));
    QCOMPARE(relay.viewerPort, quint16(7593));
    QVERIFY(relay.secret.isEmpty());

    QString error;
    relay.host = QStringLiteral("relay.example");
    // Five characters are too few. The secret with blanks below has the full twelve and is refused
    // all the same.
    QVERIFY(!relay.save(QStringLiteral("short"), &error));
    QVERIFY(error.contains(QStringLiteral("12 printable ASCII")));
    QVERIFY(!RelaySettings::hostConfigured()); // nothing written on a refusal
    QVERIFY(!relay.save(QStringLiteral("with blank 1"), &error));
    // A path or a query is not part of a host name; the secret is a good one here, so the refusal
    // is the host's.
    relay.host = QStringLiteral("relay.example/app?x");
    QVERIFY(!relay.save(QString::fromLatin1(Secret), &error));
    QVERIFY(error.startsWith(QStringLiteral("The relay host is a host name or an address")));
    relay.host = QStringLiteral("relay.example");
    QVERIFY2(relay.save(QString::fromLatin1(Secret), &error), qPrintable(error));
    QVERIFY(RelaySettings::hostConfigured());
    // Loaded anew, so that the checks see what was stored and not what the object still held.
    relay = RelaySettings::load();
    QCOMPARE(relay.secret, Secret);
    // The link carries the viewer port, not the port the client connects to.
    QCOMPARE(relay.viewerLink(QStringLiteral("abc123")),
        QStringLiteral("http://relay.example:7593/app/b.html?url=abc123"));
    // The secret is in the store, never in the settings file.
    QFile ini(m_settings->filePath(QStringLiteral("morva.ini")));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray written = ini.readAll();
    QVERIFY(written.contains("relay.example"));
    QVERIFY(!written.contains(Secret));
    // An empty secret keeps the stored one.
    relay.port = 6000;
    // The empty secret is no refusal here: the changed port is written and the secret stays.
    QVERIFY(relay.save(QString(), &error));
    QCOMPARE(RelaySettings::load().secret, Secret);
    QCOMPARE(RelaySettings::load().port, quint16(6000));
}

void TstPhoneStream::pageLauncherGivesTokenAndPort()
{
    FakeBrowserLauncher opener;
    WwwPageLauncher launcher(opener, [] { return quint16(33334); });
    QVERIFY(launcher.openPage(QStringLiteral("/opt/morva/www/job control.html")));
    // Read after the page was opened: init() dropped the kept token, and opening the page is what
    // made sure there is one.
    const QString token = WebSocketAccess::token();
    QVERIFY(!token.isEmpty());
    // The blank in the path is encoded, and token and port follow the "#", a part browsers don't
    // send in a request. For arg(), "%20" is a place marker too; it survives because the lowest
    // number, %1, is replaced first. A second arg() on this text would overwrite it.
    QCOMPARE(opener.opened,
        QStringList{QStringLiteral("file:///opt/morva/www/job%20control.html#token=%1&port=33334")
                        .arg(token)});
    // The same token the next time.
    QVERIFY(launcher.openPage(QStringLiteral("/w/p.html")));
    QCOMPARE(
        opener.opened.last(), QStringLiteral("file:///w/p.html#token=%1&port=33334").arg(token));
}

// Not the guiless main: with the GUI module linked this makes a GUI application, which painting
// text into an image needs.
QTEST_MAIN(TstPhoneStream)
#include "tst_phonestream.moc"
