// The update check: the dotted-version comparison and the three answers against a real HTTP
// server on 127.0.0.1.

#include "core/appsettings.h"
#include "eventdrain.h"
#include "localhttpserver.h"
#include "testfolder.h"
#include "shell/versionchecker.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

// Drives the checker as a caller would: a test stores an address in the settings, builds a
// VersionChecker, calls check() and watches the three result signals through spies. Qt Test runs
// init() and cleanup() around each data row, so an address stored by one row is gone in the next.
// The spies are connected before check() and their counts are added up, which catches a second or
// a wrong answer as well as a missing one. Waiting is done with the QTRY macros, which keep the
// event loop running for the replies.
class tst_VersionChecker : public QObject
{
    Q_OBJECT

private slots:
    // Process-wide, so set once. The expected User-Agent and the noUpdate arguments below repeat
    // this version and have to change with it.
    void initTestCase() { QCoreApplication::setApplicationVersion(QStringLiteral("2026.06.02")); }

    void init()
    {
        m_folder.reset(new TestFolder);
        AppSettings::setFilePathForTesting(m_folder->filePath(QStringLiteral("morva.ini")));
    }

    void cleanup()
    {
        // The settings leave the file before the folder that holds it is destroyed, the reverse of
        // the order in init().
        AppSettings::setFilePathForTesting(QString());
        m_folder.reset();
    }

    void comparison_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("latest");
        QTest::addColumn<bool>("newer");

        const QString mine = QStringLiteral("2026.06.02");
        // Leading zeros do not matter: 06 equals 6, then 3 is above 2.
        QTest::newRow("third part higher") << mine << "2026.6.3" << true;
        QTest::newRow("same") << mine << "2026.06.02" << false;
        // 2026.06 is read as 2026.6.0, and 0 is below 2.
        QTest::newRow("missing third part counts 0") << mine << "2026.06" << false;
        // The comparison runs to the end of the longer version: the running one gets a fourth part
        // of 0, and 1 is above it.
        QTest::newRow("extra fourth part") << mine << "2026.06.02.1" << true;
        QTest::newRow("extra zero part") << mine << "2026.06.02.0" << false;
        // The whole part 07-beta becomes 0, which is below 6. Taking only its leading digits would
        // give 7 and wrongly report an update.
        QTest::newRow("non-numeric part counts 0") << mine << "2026.07-beta" << false;
        QTest::newRow("letter prefix counts 0") << mine << "R2027" << false;
        QTest::newRow("next year") << mine << "2027" << true;
        QTest::newRow("older year") << mine << "2025.12.31" << false;
        QTest::newRow("numeric not textual order") << mine << "2026.10.01" << true;
        // The empty part keeps its place as 0, so 0 against 2 decides before the 4 is reached.
        // Dropping it would compare 1.4 with 1.2.3 and answer true.
        QTest::newRow("empty middle part") << "1.2.3"
                                           << "1..4" << false;
        // Here 1..4 reads as 1.0.4, and the last part decides: 5 is above 4.
        QTest::newRow("empty middle part, mine") << "1..4"
                                                 << "1.0.5" << true;
        QTest::newRow("empty latest") << mine << "" << false;
        QTest::newRow("empty current") << ""
                                       << "0.0.1" << true;
    }

    void comparison()
    {
        QFETCH(QString, current);
        QFETCH(QString, latest);
        QFETCH(bool, newer);
        // The order of the arguments matters: the running version first, the offered one second.
        // Equal versions are not newer.
        QCOMPARE(VersionChecker::isNewer(current, latest), newer);
    }

    void endpointComesFromSettings()
    {
        // No host anybody here controls is asked by default.
        VersionChecker defaultChecker;
        // Has to come before the setValue below, while this test's settings still hold no address.
        QVERIFY(defaultChecker.endpoint().isEmpty());

        AppSettings::instance().setValue(SettingsKeys::UpdatesVersionUrl,
            QStringLiteral("https://example.test/morva/version.json"));
        VersionChecker checker;
        QCOMPARE(
            checker.endpoint(), QUrl(QStringLiteral("https://example.test/morva/version.json")));
    }

    // Without an update server the check asks nobody and says so, once, from the event loop.
    void noServerConfigured_data()
    {
        QTest::addColumn<QString>("stored"); // empty: the key is not in the file
        QTest::newRow("default") << QString();
        QTest::newRow("stored empty") << QStringLiteral("");
    }

    void noServerConfigured()
    {
        QFETCH(QString, stored);
        // isNull() and not isEmpty(): both rows are empty, but only the default row is null and
        // must leave the key unwritten.
        if (!stored.isNull())
            AppSettings::instance().setValue(SettingsKeys::UpdatesVersionUrl, stored);
        VersionChecker checker;
        QSignalSpy failed(&checker, &VersionChecker::checkFailed);
        QSignalSpy none(&checker, &VersionChecker::noUpdate);
        QSignalSpy update(&checker, &VersionChecker::updateAvailable);
        checker.check();
        QCOMPARE(failed.count(), 0); // the caller has connected its handlers by the time it comes
        QTRY_COMPARE(failed.count(), 1);
        QCOMPARE(failed.first().first().toString(), QStringLiteral("no update server configured"));
        // Gives a second answer still waiting in the event queue the chance to arrive before the
        // total is taken.
        QVERIFY(eventdrain::drainEvents());
        QCOMPARE(failed.count() + none.count() + update.count(), 1);
    }

    void answer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // Either a plain signal name or "checkFailed:" followed by the start of the expected
        // reason. The failure rows leave the arguments column empty because it is not compared for
        // them.
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QVariantList>("arguments");

        // The version is trimmed. In the changelog the blank entries and the number 5 are dropped
        // and the remaining text is trimmed, leaving one line.
        QTest::newRow("newer, with changelog")
            << 200
            << QByteArray("{\"version\":\" 2026.6.3 "
                          "\",\"download_url\":\"https://example.test/dl\",\"changelog\":[\"\", \" "
                          " fixed x  \", 5, \"\\t\"]}")
            << "updateAvailable"
            << QVariantList{QStringLiteral("2026.6.3"), QStringLiteral("https://example.test/dl"),
                   QStringList{QStringLiteral("fixed x")}};
        QTest::newRow("newer, no download address")
            << 200 << QByteArray("{\"version\":\"2027\"}") << "updateAvailable"
            << QVariantList{QStringLiteral("2027"), QString(), QStringList()};
        // A value of the wrong type counts as absent and does not spoil the update answer.
        QTest::newRow("download address not a string")
            << 200 << QByteArray("{\"version\":\"2027\",\"download_url\":42}") << "updateAvailable"
            << QVariantList{QStringLiteral("2027"), QString(), QStringList()};
        QTest::newRow("same version")
            << 200 << QByteArray("{\"version\":\"2026.06.02\",\"changelog\":[\"x\"]}") << "noUpdate"
            << QVariantList{QStringLiteral("2026.06.02")};
        // noUpdate carries the running version, not the server's: 2026.06 comes in, 2026.06.02
        // goes out.
        QTest::newRow("older version") << 200 << QByteArray("{\"version\":\"2026.06\"}")
                                       << "noUpdate" << QVariantList{QStringLiteral("2026.06.02")};
        QTest::newRow("malformed JSON") << 200 << QByteArray("{\"version\": \"2027\"")
                                        << "checkFailed:Invalid JSON: " << QVariantList();
        QTest::newRow("empty body")
            << 200 << QByteArray() << "checkFailed:Invalid JSON: " << QVariantList();
        // Well-formed JSON, but not an object, so it gets the same reason as a parse error.
        QTest::newRow("array document")
            << 200 << QByteArray("[\"2027\"]") << "checkFailed:Invalid JSON: " << QVariantList();
        QTest::newRow("version as number")
            << 200 << QByteArray("{\"version\":2027}")
            << "checkFailed:Server response missing 'version' field." << QVariantList();
        QTest::newRow("blank version")
            << 200 << QByteArray("{\"version\":\"   \"}")
            << "checkFailed:Server response missing 'version' field." << QVariantList();
        // The body alone would announce an update; the status has to win over it.
        QTest::newRow("HTTP error status") << 500 << QByteArray("{\"version\":\"2027\"}")
                                           << "checkFailed:Network error: " << QVariantList();
    }

    void answer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, signal);
        QFETCH(QVariantList, arguments);

        LocalHttpServer server;
        QVERIFY(server.listen());
        server.setResponse(status, body);
        AppSettings::instance().setValue(SettingsKeys::UpdatesVersionUrl,
            server.url(QStringLiteral("/morva/version.json")).toString());

        // Registered only for the error row, since Qt Test fails a test whose expected message
        // never comes.
        if (status >= 400)
            QTest::ignoreMessage(QtWarningMsg,
                QRegularExpression(QStringLiteral("^\\[VersionChecker\\] network error:")));

        VersionChecker checker;
        QSignalSpy update(&checker, &VersionChecker::updateAvailable);
        QSignalSpy none(&checker, &VersionChecker::noUpdate);
        QSignalSpy failed(&checker, &VersionChecker::checkFailed);
        checker.check();
        // Waiting for the sum lets a wrong signal end the wait at once, to be reported by the
        // comparisons below.
        QTRY_COMPARE(update.count() + none.count() + failed.count(), 1);
        // Answers come from replies only: once the last one is gone, no second answer can come.
        QTRY_VERIFY(checker.findChildren<QNetworkReply *>().isEmpty());
        QCOMPARE(update.count() + none.count() + failed.count(), 1);

        QCOMPARE(server.requests().size(), 1);
        const LocalHttpServer::Request request = server.requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, QByteArray("/morva/version.json"));
        QCOMPARE(request.headers.value("user-agent"), QByteArray("Morva/2026.06.02"));

        if (signal == QLatin1String("updateAvailable")) {
            QCOMPARE(update.count(), 1);
            QCOMPARE(update.first(), arguments);
        } else if (signal == QLatin1String("noUpdate")) {
            QCOMPARE(none.count(), 1);
            QCOMPARE(none.first(), arguments);
        } else {
            QCOMPARE(failed.count(), 1);
            // Cuts at the first colon only, so "checkFailed:Invalid JSON: " yields "Invalid JSON:
            // " with its own colon kept.
            const QString expected = signal.mid(signal.indexOf(QLatin1Char(':')) + 1);
            const QString reason = failed.first().first().toString();
            // Only the start is fixed; on a mismatch the full reason is printed.
            QVERIFY2(reason.startsWith(expected), qPrintable(reason));
        }
    }

    void serverDownFailsWithWarning()
    {
        // The port comes from unusedPort(), so the request fails at the connection, without any
        // HTTP status.
        AppSettings::instance().setValue(SettingsKeys::UpdatesVersionUrl,
            QStringLiteral("http://127.0.0.1:%1/morva/version.json")
                .arg(LocalHttpServer::unusedPort()));
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^\\[VersionChecker\\] network error:")));

        VersionChecker checker;
        QSignalSpy update(&checker, &VersionChecker::updateAvailable);
        QSignalSpy none(&checker, &VersionChecker::noUpdate);
        QSignalSpy failed(&checker, &VersionChecker::checkFailed);
        checker.check();
        QTRY_COMPARE(failed.count(), 1);
        QVERIFY(failed.first().first().toString().startsWith(QLatin1String("Network error: ")));
        QCOMPARE(update.count() + none.count(), 0);
    }

    void secondCheckAbortsTheFirst()
    {
        LocalHttpServer server;
        QVERIFY(server.listen());
        server.setResponse(200, "{\"version\":\"2026.06.02\"}");
        AppSettings::instance().setValue(SettingsKeys::UpdatesVersionUrl,
            server.url(QStringLiteral("/morva/version.json")).toString());
        // Covers one warning, the one from the aborted request; the second request succeeds.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^\\[VersionChecker\\] network error:")));

        VersionChecker checker;
        QSignalSpy none(&checker, &VersionChecker::noUpdate);
        QSignalSpy failed(&checker, &VersionChecker::checkFailed);
        checker.check();
        // No event loop runs between the two calls, so the first request cannot have finished by
        // itself.
        checker.check();
        QCOMPARE(failed.count(), 1); // the aborted request answers at once
        QVERIFY(failed.first().first().toString().startsWith(QLatin1String("Network error: ")));
        // The second request is unaffected by the abort and finds the server offering the running
        // version.
        QTRY_COMPARE(none.count(), 1);
        // Once the replies are gone, neither request can add to the counts checked next.
        QTRY_VERIFY(checker.findChildren<QNetworkReply *>().isEmpty());
        QCOMPARE(failed.count(), 1);
        QCOMPARE(none.count(), 1);
    }

private:
    // Held only while a test row runs: filled in init(), emptied in cleanup().
    std::unique_ptr<TestFolder> m_folder;
};

// Creates a QCoreApplication, which supplies the event loop the network replies need without
// requiring a display.
QTEST_GUILESS_MAIN(tst_VersionChecker)
#include "tst_versionchecker.moc"
