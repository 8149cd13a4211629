// The streaming dialog against a fake relay on 127.0.0.1: the check box connects, the link and its
// QR code appear, lines are forwarded only while authenticated, unchecking or an error clears the
// link, and without a configured relay it says so. The relay settings dialog keeps the secret in
// the store. The pairing with the WebSocket server (the streaming dialog's and the Phones window's)
// against the real server: the address with the token as text and QR code, and a new token that
// closes the clients of the old one.

#include "boxanswerer.h"
#include "remote/myapptcpclient.h"
#include "eventdrain.h"
#include "remote/qrcodeimage.h"
#include "remote/relaysettings.h"
#include "remote/ui/phonepairingwidget.h"
#include "remote/ui/relaysettingsdialog.h"
#include "remote/ui/streamingdialog.h"
#include "remote/websocketaccess.h"
#include "remote/websocketserver.h"
#include "fakerelay.h"
#include "memorysecretstore.h"
#include "settingsfolder.h"
#include "wstestclient.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

namespace {

const char Secret[] = "Abc123def456";

} // namespace

class TstStreamingDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void formAsDesigned();
    void streamsThroughTheRelay();
    void uncheckingWhileConnectingAbandonsIt();
    void relayErrorShowsItAndHidesTheCode();
    void notConfiguredSaysSo();
    void relaySettingsDialogStoresTheSecretInTheStore();
    void relaySettingsDialogChecksAsYouType_data();
    void relaySettingsDialogChecksAsYouType();
    void relaySettingsDialogFitsItsTexts();
    void pairingShowsTheAddressWithTheTokenAndRenewsIt();
    void pairingOfAServerOnEveryInterface();

private:
    void configure(quint16 port);
    QLineEdit *url(StreamingDialog &dialog)
    {
        return dialog.findChild<QLineEdit *>(QStringLiteral("txtUrl"));
    }
    QLabel *qr(StreamingDialog &dialog)
    {
        return dialog.findChild<QLabel *>(QStringLiteral("lblQRCode"));
    }
    QCheckBox *box(StreamingDialog &dialog)
    {
        return dialog.findChild<QCheckBox *>(QStringLiteral("chkEnableStreaming"));
    }

    std::unique_ptr<SettingsFolder> m_settings;
    std::unique_ptr<MemorySecretStore::Installed> m_store;
};

void TstStreamingDialog::init()
{
    m_settings = std::make_unique<SettingsFolder>();
    m_store = std::make_unique<MemorySecretStore::Installed>();
}

void TstStreamingDialog::cleanup()
{
    m_store.reset();
    m_settings.reset();
}

void TstStreamingDialog::configure(quint16 port)
{
    RelaySettings relay;
    relay.host = QStringLiteral("127.0.0.1");
    relay.port = port;
    QString error;
    QVERIFY2(relay.save(QString::fromLatin1(Secret), &error), qPrintable(error));
}

void TstStreamingDialog::formAsDesigned()
{
    StreamingDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Streaming"));
    // The designed size, grown to hold the steps it explains.
    QVERIFY(dialog.width() >= 400 && dialog.height() >= 200);
    QVERIFY(dialog.size().expandedTo(dialog.minimumSizeHint()) == dialog.size());
    const QString steps = dialog.findChild<QLabel *>(QStringLiteral("lblSteps"))->text();
    QVERIFY2(steps.contains(QStringLiteral("Enable Streaming"))
            && steps.contains(QStringLiteral("QR code")),
        qPrintable(steps));
    QCOMPARE(url(dialog)->placeholderText(), QStringLiteral("Not connected"));
    QVERIFY(url(dialog)->isReadOnly());
    QCOMPARE(qr(dialog)->minimumSize(), QSize(160, 160));
    QCOMPARE(qr(dialog)->maximumSize(), QSize(160, 160));
    QVERIFY(qr(dialog)->isHidden());
    QCOMPARE(box(dialog)->styleSheet(), QStringLiteral("color: #D4D4D4;"));
    QVERIFY(dialog.findChild<QLabel *>(QStringLiteral("lblBetaWarning"))
                ->text()
                .startsWith(QStringLiteral("⚠  Beta feature")));
}

void TstStreamingDialog::streamsThroughTheRelay()
{
    FakeRelay relay;
    configure(relay.port());
    StreamingDialog dialog;
    int readyCalls = 0;
    dialog.setReadyToStreamHandler([&readyCalls] { ++readyCalls; });
    QSignalSpy ready(&dialog, &StreamingDialog::readyToStream);
    dialog.sendData("before\n"); // dropped without a word
    box(dialog)->setChecked(true);
    QCOMPARE(box(dialog)->styleSheet(), QStringLiteral("color: #22C55E;"));
    QVERIFY(url(dialog)->text() == QLatin1String("Connecting...")
        || url(dialog)->text() == QLatin1String("Authenticating..."));
    QTRY_COMPARE(url(dialog)->text(), QStringLiteral("Authenticating..."));
    QTRY_COMPARE(relay.received, QByteArray(Secret));
    relay.reply("  abc123\n");
    const QString link = QStringLiteral("http://127.0.0.1:7593/app/b.html?url=abc123");
    QTRY_COMPARE(url(dialog)->text(), link);
    QCOMPARE(dialog.viewerLink(), link);
    QCOMPARE(ready.size(), 1);
    QCOMPARE(readyCalls, 1);
    // The code of the link, at the Part's scale, in the 160 × 160 label.
    QVERIFY(qr(dialog)->isVisibleTo(&dialog));
    const int n
        = QrCodeImage::moduleCount(link, QrCodeImage::Ecc::High) + 2 * StreamingDialog::QrQuietZone;
    const int side = std::max(1, 160 / n) * n;
    QCOMPARE(qr(dialog)->pixmap().size(), QSize(side, side));
    QCOMPARE(qr(dialog)->pixmap().toImage(),
        QrCodeImage::render(link, 160, 4).convertToFormat(qr(dialog)->pixmap().toImage().format()));

    dialog.sendData("{\"v\":1}\n");
    QTRY_COMPARE(relay.received, QByteArray(Secret) + "{\"v\":1}\n");
    // Closing only hides it; streaming goes on.
    dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
        ->button(QDialogButtonBox::Close)
        ->click();
    QVERIFY(dialog.isHidden());
    dialog.sendData("{\"v\":2}\n");
    QTRY_COMPARE(relay.received, QByteArray(Secret) + "{\"v\":1}\n{\"v\":2}\n");

    // Off: the link and the code go, and lines are dropped.
    QPointer<MyAppTcpClient> client = dialog.client();
    box(dialog)->setChecked(false);
    QCOMPARE(url(dialog)->text(), QString());
    QVERIFY(qr(dialog)->isHidden());
    QVERIFY(qr(dialog)->pixmap().isNull());
    QTRY_VERIFY(client.isNull());
    dialog.sendData("{\"v\":3}\n");
    QVERIFY(eventdrain::drainEvents());
    QCOMPARE(relay.received, QByteArray(Secret) + "{\"v\":1}\n{\"v\":2}\n");
}

void TstStreamingDialog::uncheckingWhileConnectingAbandonsIt()
{
    // A relay that never answers the connection: an address nobody routes (TEST-NET-1).
    RelaySettings relay;
    relay.host = QStringLiteral("192.0.2.1");
    QString error;
    QVERIFY(relay.save(QString::fromLatin1(Secret), &error));
    StreamingDialog dialog;
    box(dialog)->setChecked(true);
    QCOMPARE(url(dialog)->text(), QStringLiteral("Connecting..."));
    QPointer<MyAppTcpClient> client = dialog.client();
    QVERIFY(client);
    box(dialog)->setChecked(false);
    QTRY_VERIFY(client.isNull());
    QCOMPARE(url(dialog)->text(), QString());
    QVERIFY(qr(dialog)->isHidden());
}

void TstStreamingDialog::relayErrorShowsItAndHidesTheCode()
{
    quint16 closedPort = 0;
    {
        FakeRelay gone;
        closedPort = gone.port();
    }
    configure(closedPort);
    StreamingDialog dialog;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Socket error:")));
    box(dialog)->setChecked(true);
    QTRY_COMPARE(url(dialog)->text(), QStringLiteral("Error: Connection refused"));
    QVERIFY(qr(dialog)->isHidden());
    QVERIFY(box(dialog)->isChecked());
    QCOMPARE(dialog.client()->state(), MyAppTcpClient::Error);
    // Checking again makes a new client.
    FakeRelay relay;
    configure(relay.port());
    box(dialog)->setChecked(false);
    box(dialog)->setChecked(true);
    QTRY_COMPARE(url(dialog)->text(), QStringLiteral("Authenticating..."));
}

void TstStreamingDialog::notConfiguredSaysSo()
{
    StreamingDialog dialog;
    box(dialog)->setChecked(true);
    QCOMPARE(url(dialog)->text(),
        QStringLiteral("Error: Phone streaming is not configured: no relay host is set"));
    QVERIFY(!dialog.client());
    RelaySettings relay;
    relay.host = QStringLiteral("127.0.0.1");
    QString error;
    QVERIFY(relay.save(QString(), &error));
    box(dialog)->setChecked(false);
    box(dialog)->setChecked(true);
    QCOMPARE(url(dialog)->text(),
        QStringLiteral("Error: Phone streaming is not configured: no relay secret is stored"));
}

void TstStreamingDialog::relaySettingsDialogStoresTheSecretInTheStore()
{
    RelaySettingsDialog dialog;
    auto *host = dialog.findChild<QLineEdit *>(QStringLiteral("relayHost"));
    auto *secret = dialog.findChild<QLineEdit *>(QStringLiteral("relaySecret"));
    QCOMPARE(secret->echoMode(), QLineEdit::Password);
    host->setText(QStringLiteral("relay.example"));
    dialog.findChild<QSpinBox *>(QStringLiteral("relayPort"))->setValue(5100);
    secret->setText(QStringLiteral("too short"));
    dialog.show();
    {
        // Closing with what cannot be saved says why and, unless told to discard, stays open.
        BoxAnswerer boxes({QMessageBox::Cancel});
        dialog.accept();
        QCOMPARE(boxes.boxes.size(), 1);
        QVERIFY2(
            boxes.boxes.first().endsWith(QStringLiteral("Close anyway and discard the changes?")),
            qPrintable(boxes.boxes.first()));
    }
    QVERIFY(dialog.lastError().contains(QStringLiteral("12 printable ASCII")));
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    secret->setText(QString::fromLatin1(Secret));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.lastError(), QString());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    const RelaySettings stored = RelaySettings::load();
    QCOMPARE(stored.host, QStringLiteral("relay.example"));
    QCOMPARE(stored.port, quint16(5100));
    QCOMPARE(stored.secret, QByteArray(Secret));
    // A new dialog shows that one is stored, not what it is.
    RelaySettingsDialog again;
    QCOMPARE(again.findChild<QLineEdit *>(QStringLiteral("relaySecret"))->text(), QString());
    QCOMPARE(again.findChild<QLineEdit *>(QStringLiteral("relaySecret"))->placeholderText(),
        QStringLiteral("stored (leave empty to keep it)"));
}

void TstStreamingDialog::relaySettingsDialogChecksAsYouType_data()
{
    QTest::addColumn<bool>("secretStored");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("problem"); // empty: OK is enabled

    const QString length = QStringLiteral("12 printable ASCII");
    QTest::newRow("nothing: streaming off") << false << QString() << QString() << QString();
    QTest::newRow("host without secret")
        << false << "relay.example" << QString() << "none is stored yet";
    QTest::newRow("host, secret stored") << true << "relay.example" << QString() << QString();
    QTest::newRow("19 characters") << false << "relay.example"
                                   << "Abc123def456ghi789j" << length;
    QTest::newRow("11 characters") << true << "relay.example"
                                   << "Abc123def45" << length;
    QTest::newRow("a blank inside") << false << "relay.example"
                                    << "Abc123 ef456" << length;
    QTest::newRow("12 characters")
        << false << "relay.example" << QString::fromLatin1(Secret) << QString();
    QTest::newRow("host with a blank")
        << false << "relay example" << QString::fromLatin1(Secret) << "host name or an address";
    QTest::newRow("host with a path")
        << true << "relay.example/x" << QString() << "host name or an address";
}

void TstStreamingDialog::relaySettingsDialogChecksAsYouType()
{
    QFETCH(bool, secretStored);
    QFETCH(QString, host);
    QFETCH(QString, secret);
    QFETCH(QString, problem);
    if (secretStored)
        configure(5002);
    RelaySettingsDialog dialog;
    auto *close = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close);
    auto *status = dialog.findChild<QLabel *>(QStringLiteral("relayStatus"));
    // Typed key by key, as a user does: the verdict follows each key, not only OK.
    auto *hostEdit = dialog.findChild<QLineEdit *>(QStringLiteral("relayHost"));
    hostEdit->clear();
    QTest::keyClicks(hostEdit, host);
    QTest::keyClicks(dialog.findChild<QLineEdit *>(QStringLiteral("relaySecret")), secret);
    if (problem.isEmpty()) {
        QVERIFY2(dialog.inputProblem().isEmpty(), qPrintable(status->text()));
        QCOMPARE(close->toolTip(), QStringLiteral("Saves what the fields show."));
        return;
    }
    QVERIFY2(status->text().contains(problem), qPrintable(status->text()));
    // Close says that it cannot save yet, and why.
    QCOMPARE(close->toolTip(), QStringLiteral("Cannot be saved yet: %1").arg(status->text()));
    // Closing anyway discards: nothing is written.
    BoxAnswerer boxes({QMessageBox::Discard});
    close->click();
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(RelaySettings::load().host, secretStored ? QStringLiteral("127.0.0.1") : QString());
}

void TstStreamingDialog::relaySettingsDialogFitsItsTexts()
{
    RelaySettingsDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Wide enough for its title and the hints in its fields.
    QVERIFY(dialog.width() >= dialog.fontMetrics().horizontalAdvance(dialog.windowTitle()) * 2);
    for (auto *edit : dialog.findChildren<QLineEdit *>()) {
        QVERIFY2(edit->width() > edit->fontMetrics().horizontalAdvance(edit->placeholderText()),
            qPrintable(edit->objectName()));
    }
    // The dialog says what to set and where streaming then starts.
    const QString intro = dialog.findChild<QLabel *>(QStringLiteral("relayIntro"))->text();
    QVERIFY(intro.contains(QStringLiteral("shared secret"))
        && intro.contains(QStringLiteral("Streaming...")));
    QVERIFY(dialog.size().width() >= dialog.minimumSizeHint().width()
        && dialog.size().height() >= dialog.minimumSizeHint().height());
}

void TstStreamingDialog::pairingShowsTheAddressWithTheTokenAndRenewsIt()
{
    WebSocketAccess::forgetKeptToken();
    auto *server = new WebSocketServer();
    server->moveToWorkerThread();
    server->requestStart(0);
    QTRY_COMPARE(server->state(), BackgroundService::State::Listening);
    const quint16 port = server->serverPort();
    {
        StreamingDialog dialog;
        QVERIFY(!dialog.pairing());
        dialog.setWebSocketServer(server);
        PhonePairingWidget *pairing = dialog.pairing();
        QVERIFY(pairing);
        // The token is made when none exists, kept in the store, and shown with the address.
        QTRY_VERIFY(!pairing->pairingAddress().isEmpty());
        const QString token = WebSocketAccess::token();
        QCOMPARE((*m_store)->secrets().value(WebSocketAccess::tokenSecretName()), token);
        const QString address = QStringLiteral("ws://127.0.0.1:%1/?token=%2").arg(port).arg(token);
        QCOMPARE(pairing->pairingAddress(), address);
        QCOMPARE(
            pairing->findChild<QLineEdit *>(QStringLiteral("pairingAddress"))->text(), address);
        auto *code = pairing->findChild<QLabel *>(QStringLiteral("pairingQrCode"));
        QVERIFY(!code->isHidden());
        QCOMPARE(code->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
            QrCodeImage::render(address, 180, 4).convertToFormat(QImage::Format_RGB32));
        // Bound to loopback, it says a phone cannot reach it.
        auto *note = pairing->findChild<QLabel *>(QStringLiteral("pairingNote"));
        QVERIFY2(note->text().contains(QStringLiteral("127.0.0.1 only")), qPrintable(note->text()));

        // A client connects with what is shown.
        WsTestClient old;
        QVERIFY(old.open(QUrl(address)));
        // A new token: the address changes, the store holds it, the old one's client is closed
        // and the old address is refused; the new one connects.
        pairing->findChild<QPushButton *>(QStringLiteral("pairingNewToken"))->click();
        const QString renewed = WebSocketAccess::token();
        QVERIFY(renewed != token);
        QCOMPARE((*m_store)->secrets().value(WebSocketAccess::tokenSecretName()), renewed);
        QCOMPARE(pairing->pairingAddress(),
            QStringLiteral("ws://127.0.0.1:%1/?token=%2").arg(port).arg(renewed));
        QVERIFY(old.waitClosed());
        QCOMPARE(old.closeCode(), 1008);
        WsTestClient again;
        QVERIFY(!again.open(QUrl(address)));
        WsTestClient fresh;
        QVERIFY(fresh.open(QUrl(pairing->pairingAddress())));

        // The server going first: the dialog lets it go and shows no address.
        dialog.setWebSocketServer(nullptr);
        QCOMPARE(pairing->pairingAddress(), QString());
        QVERIFY(code->isHidden());
    }
    QVERIFY(server->shutDown(5000));
    WebSocketAccess::forgetKeptToken();
}

void TstStreamingDialog::pairingOfAServerOnEveryInterface()
{
    // A phone cannot connect to 0.0.0.0: the address of a network of this computer is shown.
    const QString shown = PhonePairingWidget::reachableHost(QStringLiteral("0.0.0.0"));
    QVERIFY(!shown.isEmpty());
    QVERIFY(shown != QLatin1String("0.0.0.0"));
    QVERIFY(!QHostAddress(shown).isNull());
    QVERIFY(PhonePairingWidget::reachableHost(QStringLiteral("::")) != QLatin1String("::"));
    QCOMPARE(PhonePairingWidget::reachableHost(QStringLiteral("192.168.1.5")),
        QStringLiteral("192.168.1.5"));
}

QTEST_MAIN(TstStreamingDialog)
#include "tst_streamingdialog.moc"
