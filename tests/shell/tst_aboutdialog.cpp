// The About dialog: its texts, the donation frame shown only with a configured address and its QR
// code made from that address, the crash-folder link, web pages opened only over https, and the
// update check against a real HTTP server on 127.0.0.1.

#include "shell/ui/aboutdialog.h"
#include "core/appsettings.h"
#include "localhttpserver.h"
#include "remote/qrcodeimage.h"
#include "testfolder.h"
#include "shell/versionchecker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

// Drives the real dialog by the object names of its labels and buttons and compares what they show
// with the application's name, version and settings. Settings and the data folder are set up
// afresh before each test function and data row, and before a dialog is built. Addresses handed to
// the desktop arrive in openUrl and gather in m_opened, so a test can compare exactly what was
// opened, or that nothing was. The update check spans the event loop: answerNextBox is armed
// first, then the button is clicked, and the test waits for the box that reports the answer.
class tst_AboutDialog : public QObject
{
    Q_OBJECT

public slots:
    // Stands in for the desktop's URL handler.
    void openUrl(const QUrl &url) { m_opened << url; }

private slots:
    // The dialog takes its name and version from the application object, so both are set once
    // here, before a test builds a dialog. The schemes other than https are caught as well: an
    // address that should have been refused then shows up in m_opened instead of reaching a real
    // program.
    void initTestCase()
    {
        QApplication::setApplicationDisplayName(QStringLiteral("Morva 2.0"));
        QCoreApplication::setApplicationVersion(QStringLiteral("2026.06.02"));
        // The handler is found by its name at run time, so openUrl has to stay a public slot that
        // takes one QUrl.
        for (const char *scheme : {"https", "http", "file", "javascript", "mailto"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "openUrl");
    }

    // The handlers point at this object, so they are taken away before it is destroyed.
    void cleanupTestCase()
    {
        for (const char *scheme : {"https", "http", "file", "javascript", "mailto"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    // Runs before each data row too, so an address written or opened by one row is gone in the
    // next.
    void init()
    {
        m_folder.reset(new TestFolder);
        // Kept before it is overwritten, for cleanup to put back.
        m_oldDataHome = qgetenv("XDG_DATA_HOME");
        // crashLink expects its folder below this one, as data/morva/crashes.
        qputenv("XDG_DATA_HOME", m_folder->filePath(QStringLiteral("data")).toLocal8Bit());
        AppSettings::setFilePathForTesting(m_folder->filePath(QStringLiteral("morva.ini")));
        m_opened.clear();
    }

    // Settings and environment are turned away from the folder before the folder object is let go.
    void cleanup()
    {
        AppSettings::setFilePathForTesting(QString());
        qputenv("XDG_DATA_HOME", m_oldDataHome);
        m_folder.reset();
    }

    void texts()
    {
        AboutDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("About Morva"));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("lblAppName"))->text(),
            QStringLiteral("Morva 2.0"));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("lblVersion"))->text(),
            QStringLiteral("build 2026.06.02"));
        const QString info = dialog.findChild<QLabel *>(QStringLiteral("lblInfo"))->text();
        QVERIFY(info.contains(QLatin1String("BMW diagnostic tool")));
        QVERIFY(info.contains(QLatin1String("the Morva project")));
        QCOMPARE(dialog.findChild<QPushButton *>(QStringLiteral("btnCheckUpdate"))->text(),
            QStringLiteral("Check for Updates"));
    }

    // The version is empty only while the dialog is being built, which shows that the label is
    // filled in at construction. It is put back before the comparison, because a failing QCOMPARE
    // returns at once and would leave the tests after it without a version.
    void emptyVersionKeepsPlaceholder()
    {
        QCoreApplication::setApplicationVersion(QString());
        AboutDialog dialog;
        QCoreApplication::setApplicationVersion(QStringLiteral("2026.06.02"));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("lblVersion"))->text(),
            QStringLiteral("version —"));
    }

    // Three blanks count as no address, the same as an empty setting.
    void donationFrame_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("visible");
        QTest::newRow("no address") << QString() << false;
        QTest::newRow("blank address") << QStringLiteral("   ") << false;
        QTest::newRow("address") << QStringLiteral("https://donate.example.test/morva?id=42")
                                 << true;
    }

    void donationFrame()
    {
        QFETCH(QString, address);
        QFETCH(bool, visible);
        // Written before the dialog is built, so that the dialog finds it.
        AppSettings::instance().setValue(SettingsKeys::AboutDonationUrl, address);

        AboutDialog dialog;
        dialog.show();
        // isVisible() is true only when the widget and its parents are shown, so the frame can be
        // judged only in a dialog that is on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.findChild<QFrame *>(QStringLiteral("donateFrame"))->isVisible(), visible);

        const QLabel *qr = dialog.findChild<QLabel *>(QStringLiteral("lblDonateQr"));
        if (!visible) {
            // With the frame hidden no code is drawn at all, and the button has nothing to open,
            // so the row ends here.
            QVERIFY(qr->pixmap().isNull());
            return;
        }
        // The code shown is the one of the configured address, not a shipped picture.
        const QImage expected = QrCodeImage::fromText(address.trimmed());
        // Rules out that the next comparison passes with two null images.
        QVERIFY(!expected.isNull());
        // The pixmap may return its picture in another pixel format, and images of different
        // formats do not compare equal, so it is converted first.
        QCOMPARE(qr->pixmap().toImage().convertToFormat(QImage::Format_RGB32), expected);
        QVERIFY(qr->width() <= 120 && qr->height() <= 120);
        // The button is the embedded picture alone.
        const QPushButton *button = dialog.findChild<QPushButton *>(QStringLiteral("pushButton"));
        QVERIFY(button->text().isEmpty());
        QVERIFY(!button->icon().isNull());
        QCOMPARE(button->iconSize(), QSize(180, 66));

        dialog.findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
        // Comparing the whole list also shows that one click opens the address just once.
        QCOMPARE(m_opened, QList<QUrl>{QUrl(address)});
    }

    void donationOpensOnlyHttps_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("http") << QStringLiteral("http://donate.example.test/");
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)");
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd");
    }

    // The dialog is never shown here: click() works on a hidden button as long as it is enabled,
    // so the refusal is tested apart from the frame's visibility.
    void donationOpensOnlyHttps()
    {
        QFETCH(QString, address);
        AppSettings::instance().setValue(SettingsKeys::AboutDonationUrl, address);
        AboutDialog dialog;
        // Has to stand before the click that causes the warning. A message announced this way and
        // never printed fails the test, so the warning itself is checked too.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("not an https address")));
        dialog.findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
        // An address let through would be seen here, since the handlers cover these three schemes.
        QVERIFY(m_opened.isEmpty());
    }

    // The two texts differ in their last letter only. Being equally long they give codes of the
    // same size, so the images can differ only in their modules.
    void qrCodeDependsOnText()
    {
        const QImage a
            = QrCodeImage::fromText(QStringLiteral("https://donate.example.test/a"), 3, 2);
        const QImage b
            = QrCodeImage::fromText(QStringLiteral("https://donate.example.test/b"), 3, 2);
        QVERIFY(!a.isNull());
        QCOMPARE(a.size(), b.size());
        QVERIFY(a != b);
        // Quiet zone white, finder pattern corner black.
        QCOMPARE(a.pixelColor(0, 0), QColor(Qt::white));
        // With 3 and 2 as the last arguments the quiet zone is 2 * 3 = 6 pixels wide, so the first
        // dark module begins at pixel (6, 6).
        QCOMPARE(a.pixelColor(2 * 3, 2 * 3), QColor(Qt::black));
        QVERIFY(QrCodeImage::fromText(QString()).isNull());
        // The largest QR code holds 2953 bytes, so 5000 characters cannot be encoded and the
        // result is a null image, as for an empty text.
        QVERIFY(QrCodeImage::fromText(QString(5000, QLatin1Char('x'))).isNull());
    }

    // The folder follows from the XDG_DATA_HOME set in init.
    void crashLink()
    {
        AboutDialog dialog;
        const QString folder = m_folder->filePath(QStringLiteral("data/morva/crashes"));
        const QLabel *label = dialog.findChild<QLabel *>(QStringLiteral("lblCrashes"));
        // Fully encoded, so that a blank or another special character in the path cannot break the
        // link.
        const QString url = QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded);
        QCOMPARE(label->text(), QStringLiteral("<a href=\"%1\">Crash dumps</a>").arg(url));
        QVERIFY(label->openExternalLinks());

        // Calling the slot by name needs no mouse click on the label. Within one thread the call
        // is direct, so m_opened is filled when it returns.
        QMetaObject::invokeMethod(&dialog, "on_lblCrashes_linkActivated", Q_ARG(QString, url));
        QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(folder)});
    }

    // An empty list of changes leaves out the whole "What's new" part, heading included; otherwise
    // each change gets a line of its own with a bullet.
    void updateMessage()
    {
        QCOMPARE(AboutDialog::updateMessage(QStringLiteral("1.0"), QStringLiteral("1.1"), {}),
            QStringLiteral("A new version of Morva is available.\n\nInstalled: 1.0\nLatest: 1.1"));
        QCOMPARE(AboutDialog::updateMessage(QStringLiteral("1.0"), QStringLiteral("1.1"),
                     {QStringLiteral("a"), QStringLiteral("b")}),
            QStringLiteral("A new version of Morva is available.\n\nInstalled: 1.0\nLatest: "
                           "1.1\n\nWhat's new:\n• a\n• b"));
    }

    // press is the text of the button to push on the message box, textStart only the beginning of
    // the box's text, and opened the addresses that should have reached the desktop afterwards.
    void checkForUpdates_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("press");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("textStart");
        QTest::addColumn<QList<QUrl>>("opened");

        const QByteArray newer = "{\"version\":\"2027.1\",\"download_url\":\"https://"
                                 "dl.example.test/morva\",\"changelog\":[\"faster\"]}";
        QTest::newRow("update, download")
            << 200 << newer << "Download"
            << "Update Available"
            << "A new version of Morva is available.\n\nInstalled: 2026.06.02\nLatest: "
               "2027.1\n\nWhat's new:\n• faster"
            << QList<QUrl>{QUrl(QStringLiteral("https://dl.example.test/morva"))};
        // The same answer as in the row above, so only the button pressed decides whether the
        // address is opened.
        QTest::newRow("update, close") << 200 << newer << "Close"
                                       << "Update Available"
                                       << "A new version" << QList<QUrl>();
        // Holds whether or not the box offers Download: without such a button answerNextBox
        // rejects the box, and nothing is opened either way.
        QTest::newRow("update without address")
            << 200 << QByteArray("{\"version\":\"2027.1\"}") << "Download"
            << "Update Available"
            << "A new version" << QList<QUrl>();
        QTest::newRow("update with non-https address")
            << 200 << QByteArray("{\"version\":\"2027.1\",\"download_url\":\"file:///bin/sh\"}")
            << "Download"
            << "Update Available"
            << "A new version" << QList<QUrl>();
        QTest::newRow("up to date")
            << 200 << QByteArray("{\"version\":\"2026.06.02\"}") << "OK"
            << "Up to Date"
            << "You are running the latest version (2026.06.02)." << QList<QUrl>();
        // Only the fixed start of the text is compared, as the rest depends on the error reported.
        QTest::newRow("network failure") << 503 << QByteArray() << "OK"
                                         << "Update Check Failed"
                                         << "Network error: " << QList<QUrl>();
    }

    void checkForUpdates()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, press);
        QFETCH(QString, title);
        QFETCH(QString, textStart);
        QFETCH(QList<QUrl>, opened);

        // Declared before the dialog, so it is destroyed after it and is still there for as long
        // as the dialog lives.
        LocalHttpServer server;
        QVERIFY(server.listen());
        server.setResponse(status, body);
        AppSettings::instance().setValue(SettingsKeys::UpdatesVersionUrl,
            server.url(QStringLiteral("/morva/version.json")).toString());
        // Both warnings are expected only in the rows that cause them, because an announced
        // message that does not come fails the test.
        if (status >= 400)
            QTest::ignoreMessage(QtWarningMsg,
                QRegularExpression(QStringLiteral("^\\[VersionChecker\\] network error:")));
        if (body.contains("file:///"))
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("not an https address")));

        AboutDialog dialog;
        dialog.show();
        QPushButton *button = dialog.findChild<QPushButton *>(QStringLiteral("btnCheckUpdate"));
        QString boxTitle;
        QString boxText;
        bool buttonBackWhileBoxShown = false;
        // Armed before the click, so that the box is answered from the timer even while it runs an
        // event loop of its own.
        answerNextBox(press, [&](QMessageBox *box) {
            boxTitle = box->windowTitle();
            boxText = box->text();
            buttonBackWhileBoxShown
                = button->isEnabled() && button->text() == QLatin1String("Check for Updates");
        });

        button->click();
        // No events are handled between the click and these two checks, so the answer cannot have
        // arrived yet and the waiting state can be seen.
        QVERIFY(!button->isEnabled());
        QCOMPARE(button->text(), QStringLiteral("Checking…"));

        // The title is set only by the inspecting function, so a title that is no longer empty
        // means the box was shown and looked at.
        QTRY_VERIFY(!boxTitle.isEmpty());
        QCOMPARE(boxTitle, title);
        QVERIFY2(boxText.startsWith(textStart), qPrintable(boxText));
        // The button has to be usable again by the time the box appears, not only after it is
        // closed.
        QVERIFY(buttonBackWhileBoxShown);
        QTRY_VERIFY(button->isEnabled());
        QCOMPARE(m_opened, opened);
        if (title == QLatin1String("Update Available") && !body.contains("changelog"))
            QVERIFY(!boxText.contains(QLatin1String("What's new")));
        // The checker goes away once it has answered.
        QTRY_VERIFY(dialog.findChildren<VersionChecker *>().isEmpty());
    }

private:
    // Presses the button with the given text on the next modal message box, after inspect saw it.
    void answerNextBox(const QString &press, const std::function<void(QMessageBox *)> &inspect)
    {
        // Looks for a box every 20 ms, since the moment it appears depends on the server's answer.
        auto *timer = new QTimer(this);
        timer->setInterval(20);
        connect(timer, &QTimer::timeout, this, [timer, press, inspect] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // No message box yet: the timer goes on and looks again at the next tick.
            if (!box)
                return;
            // Stopped before the box is touched, so that no later tick handles a second box. The
            // timer is inside its own signal here, so it is deleted later and not at once.
            timer->stop();
            timer->deleteLater();
            inspect(box);
            for (QAbstractButton *candidate : box->buttons()) {
                // Button texts can carry a shortcut mark: "&Close" is compared as "Close".
                if (candidate->text().remove(QLatin1Char('&')) == press) {
                    candidate->click();
                    return;
                }
            }
            // Without a matching button the box is closed all the same, so the test fails on its
            // comparisons or goes on instead of hanging.
            box->reject();
        });
        timer->start();
    }

    std::unique_ptr<TestFolder> m_folder;
    QByteArray m_oldDataHome;
    // The addresses openUrl received since init, in the order they came.
    QList<QUrl> m_opened;
};

QTEST_MAIN(tst_AboutDialog)
#include "tst_aboutdialog.moc"
