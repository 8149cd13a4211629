// The settings page of the session store against a real PostgreSQL 15: the server's settings go to
// the settings file and the password to the secret store alone; "Test connection" says the
// server's own words; "Upload day files" sends the day files once however often it is pressed.

#include "core/appsettings.h"
#include "logging/sessiondatabase.h"
#include "logging/sessionstoresettings.h"
#include "logging/postgresstore.h"
#include "logging/serversync.h"
#include "logging/ui/sessionstorepage.h"
#include "logging/ui/sessionsyncstatuslabel.h"
#include "memorysecretstore.h"
#include "postgresserver.h"
#include "settingsfolder.h"
#include "waitbound.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

// Drives the real settings page through its widgets, looked up by object name, and compares what
// it shows with what was saved or sent. The server and the secret store are created once, before
// the first test, and shared by all. Tests that talk to the server go through fill(), which enters
// the address and password, and then press(), which clicks a button and waits for the outcome
// text. The status label and mode texts are checked without connecting: one by emitting the
// sender's signals by hand, the other by reading the page's explanation for each choice.
class TstSessionStorePage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void testConnectionSaysTheServersWords_data();
    void testConnectionSaysTheServersWords();
    void uploadTwiceSendsOnce();
    void statusBarSaysWhereTheSessionsStand();
    void pageSaysWhatEachModeExposes_data();
    void pageSaysWhatEachModeExposes();

private:
    // Fills the page with the test server's address and the given password, as a user would.
    void fill(SessionStorePage &page, const QString &password);
    QString press(SessionStorePage &page, const char *button);

    std::unique_ptr<PostgresServer> m_server;
    std::unique_ptr<MemorySecretStore::Installed> m_secrets;
};

void TstSessionStorePage::initTestCase()
{
    // The secret store is in place before any page exists, because fill() makes the page save a
    // password. If the server does not start, the failed check makes Qt Test skip every test
    // function.
    m_secrets = std::make_unique<MemorySecretStore::Installed>();
    m_server = std::make_unique<PostgresServer>();
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
}

void TstSessionStorePage::cleanupTestCase()
{
    m_server.reset();
    m_secrets.reset();
}

void TstSessionStorePage::fill(SessionStorePage &page, const QString &password)
{
    auto *kind = page.findChild<QComboBox *>(QStringLiteral("storeKindCombo"));
    // The combo's items carry the enum value as an int, so the lookup does not depend on their
    // order or their labels.
    kind->setCurrentIndex(kind->findData(int(SessionStoreSettings::Kind::Server)));
    const auto set = [&page](const char *name, const QString &text) {
        auto *edit = page.findChild<QLineEdit *>(QLatin1String(name));
        edit->setText(text);
        // setText() does not emit editingFinished; only Return or loss of focus does. It is
        // emitted by hand so that the page hears of the entry as it would from a user.
        emit edit->editingFinished();
    };
    set("storeHostEdit", m_server->host());
    // A spin box clamps to its range, so a port outside it would be changed silently; the
    // comparison of the stored port in the connection test would show that.
    page.findChild<QSpinBox *>(QStringLiteral("storePortSpin"))->setValue(m_server->port());
    set("storeDatabaseEdit", m_server->database());
    set("storeUserEdit", m_server->user());
    page.findChild<QComboBox *>(QStringLiteral("storeSslmodeCombo"))
        ->setCurrentText(QStringLiteral("disable"));
    set("storeVehicleEdit", QStringLiteral("workshop car 7"));
    set("storePasswordEdit", password);
}

// Returns the outcome text, or "no outcome" on a timeout, which contains none of the expected
// words and so fails the caller's check with a readable message. The button name must be the
// widget's object name, since the lookup is not checked for null.
QString TstSessionStorePage::press(SessionStorePage &page, const char *button)
{
    QSignalSpy shown(&page, &SessionStorePage::outcomeShown);
    page.findChild<QPushButton *>(QLatin1String(button))->click();
    // wait() counts only a signal that arrives while it runs, so this relies on the page reporting
    // from the event loop after click() has returned.
    if (!shown.wait(morvatest::waitBound(20000)))
        return QStringLiteral("no outcome");
    return page.outcome();
}

void TstSessionStorePage::testConnectionSaysTheServersWords_data()
{
    // Each row gives the password to type and a part of the outcome to look for; the rest of the
    // message may vary.
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("words");
    QTest::newRow("right password") << PostgresServer::password() << QStringLiteral("Connected");
    QTest::newRow("wrong password") << QStringLiteral("a-wrong-password")
                                    << QStringLiteral("password authentication failed");
}

void TstSessionStorePage::testConnectionSaysTheServersWords()
{
    QFETCH(QString, password);
    QFETCH(QString, words);
    SessionStorePage page;
    fill(page, password);
    const QString outcome = press(page, "storeTestButton");
    QVERIFY2(outcome.contains(words), qPrintable(outcome));

    // The settings file names the server and never the password; the secret store has it.
    SessionStoreSettings stored;
    // Loading into a fresh object checks what was written to the settings, not what the page still
    // holds in its widgets. These checks run for the wrong password as well: it is kept just like
    // the right one.
    stored.load();
    QCOMPARE(stored.kind, SessionStoreSettings::Kind::Server);
    QCOMPARE(stored.port, m_server->port());
    QCOMPARE(stored.vehicle, QStringLiteral("workshop car 7"));
    QFile ini(AppSettings::instance().path());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    // Searches the raw bytes of the whole file, so the password would be found under any key, not
    // just an expected one.
    QVERIFY(!ini.readAll().contains(password.toUtf8()));
    // Comparing with a filled optional makes a missing secret fail too, rather than pass for an
    // empty one.
    QCOMPARE(m_secrets->store().get(SessionStoreSettings::passwordSecretName()),
        std::optional<QString>(password));
}

void TstSessionStorePage::uploadTwiceSendsOnce()
{
    QTemporaryDir dayFiles;
    // Set before the day file's path is asked for below and before the page uploads, so that both
    // use the temporary folder.
    SessionDatabase::setFolder(dayFiles.path());
    {
        // A day file of one session of three executions, as the writer makes it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("w"));
        db.setDatabaseName(SessionDatabase::dayFilePath());
        QVERIFY(db.open());
        QSqlQuery query(db);
        for (const QString &statement : SessionDatabase::schemaStatements())
            QVERIFY(query.exec(statement));
        QVERIFY(query.prepare(QLatin1String(SessionDatabase::InsertJob)));
        // The values are bound by position, so their order must match the placeholders of
        // InsertJob. The sixth, 1000, is the difference between the two millisecond times before
        // it. The null QString() is bound as SQL NULL, the "" after it as an empty text.
        for (const QVariant &value : QVariantList{QStringLiteral("DME"), QStringLiteral("STATUS"),
                 QStringLiteral("Status"), 1'700'000'000'000LL, 1'700'000'001'000LL, 1000LL,
                 QString(), QStringLiteral("")})
            query.addBindValue(value);
        QVERIFY(query.exec());
        QVERIFY(query.prepare(QLatin1String(SessionDatabase::InsertExecution)));
        // Prepared once and run three times: exec() resets the bind position, so each round starts
        // again at the first placeholder. The rows share the leading 1 and differ in the rest,
        // with i from 0 to 2, times ending in 000, 001 and 002, and texts [0], [1] and [2].
        for (int i = 0; i < 3; ++i) {
            query.addBindValue(1);
            query.addBindValue(i);
            query.addBindValue(1'700'000'000'000LL + i);
            query.addBindValue(QStringLiteral("[%1]").arg(i));
            QVERIFY(query.exec());
        }
        db.close();
    }
    // Must come after the block above: Qt wants every QSqlDatabase and QSqlQuery on a connection
    // gone before its name is removed, and both are destroyed at the closing brace.
    QSqlDatabase::removeDatabase(QStringLiteral("w"));

    SessionStorePage page;
    fill(page, PostgresServer::password());
    const QString first = press(page, "storeUploadButton");
    QVERIFY2(first.contains(QStringLiteral("1 sessions, 3 executions")), qPrintable(first));
    const QString second = press(page, "storeUploadButton");
    // The day file is unchanged, so the session is counted again, but none of its three executions
    // is sent a second time.
    QVERIFY2(second.contains(QStringLiteral("1 sessions, 0 executions")), qPrintable(second));
    // setFolder() is static, so the path would outlast this test, while the temporary folder is
    // deleted with dayFiles.
    SessionDatabase::setFolder(QString());
}

// Expands to main() and needs only the class declaration, so test bodies may follow it. The tests
// run in the order the slots are declared, not in the order of their definitions.
QTEST_MAIN(TstSessionStorePage)
// The status bar follows the sender: its state, and the server's own words while it cannot be
// reached.
void TstSessionStorePage::statusBarSaysWhereTheSessionsStand()
{
    SessionStoreSettings settings;
    settings.kind = SessionStoreSettings::Kind::Server;
    ServerSync sync{PostgresStore(settings)};
    SessionSyncStatusLabel label(&sync);
    QCOMPARE(label.text(), QStringLiteral("Sessions: stopped"));
    // Emitted by hand in place of a real connection failure. Sender and label live in one thread,
    // so the label has changed by the time emit returns and no wait is needed.
    emit sync.stateChanged(ServerSync::State::Unreachable,
        QStringLiteral("connection to server at \"db.example\", port 5432 failed"));
    QCOMPARE(label.text(),
        QStringLiteral("Sessions: server unreachable, kept in the day file: connection to server "
                       "at \"db.example\", port 5432 failed"));
    emit sync.stateChanged(ServerSync::State::Current, QString());
    QCOMPARE(label.text(), QStringLiteral("Sessions: sent"));
    QVERIFY(label.toolTip().isEmpty());
}

void TstSessionStorePage::pageSaysWhatEachModeExposes_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("mode"); // empty: as a fresh settings file gives it
    QTest::addColumn<QString>("said");
    QTest::addColumn<bool>("caFile"); // the CA file field is there to fill in
    const QString server = QStringLiteral("db.example");
    QTest::newRow("the default") << server << QString()
                                 << QStringLiteral("certificate is not checked") << false;
    QTest::newRow("verify-full") << server << QStringLiteral("verify-full")
                                 << QStringLiteral("checked against the CA file and its name")
                                 << true;
    QTest::newRow("verify-ca") << server << QStringLiteral("verify-ca")
                               << QStringLiteral("could pose as this one") << true;
    QTest::newRow("prefer") << server << QStringLiteral("prefer")
                            << QStringLiteral("gets the password and the sessions in clear")
                            << false;
    QTest::newRow("allow") << server << QStringLiteral("allow")
                           << QStringLiteral("the password and the sessions go in clear") << false;
    QTest::newRow("disable") << server << QStringLiteral("disable")
                             << QStringLiteral("go over the network in clear") << false;
    // Same mode as the row before, other host: a host that begins with a slash is a socket
    // directory to PostgreSQL's client library, so the text has to depend on the host as well as
    // the mode.
    QTest::newRow("a local socket")
        << QStringLiteral("/run/postgresql") << QStringLiteral("disable")
        << QStringLiteral("nothing leaves this computer") << false;
}

void TstSessionStorePage::pageSaysWhatEachModeExposes()
{
    QFETCH(QString, host);
    QFETCH(QString, mode);
    QFETCH(QString, said);
    QFETCH(bool, caFile);
    // Has to stand before the page: the check below expects the untouched mode "require", while
    // fill() in earlier tests chose "disable" and the page saved it.
    SettingsFolder settings;
    SessionStorePage page;
    auto *kind = page.findChild<QComboBox *>(QStringLiteral("storeKindCombo"));
    kind->setCurrentIndex(kind->findData(int(SessionStoreSettings::Kind::Server)));
    auto *hostEdit = page.findChild<QLineEdit *>(QStringLiteral("storeHostEdit"));
    hostEdit->setText(host);
    emit hostEdit->editingFinished();
    auto *modes = page.findChild<QComboBox *>(QStringLiteral("storeSslmodeCombo"));
    QCOMPARE(modes->currentText(), QStringLiteral("require"));
    if (!mode.isEmpty())
        modes->setCurrentText(mode);
    QVERIFY2(page.whatTheModeExposes().contains(said), qPrintable(page.whatTheModeExposes()));
    QCOMPARE(page.findChild<QLineEdit *>(QStringLiteral("storeCaFileEdit"))->isEnabled(), caFile);
    // Kept as chosen: a mode that sends the password in clear is read back as picked here.
    SessionStoreSettings stored;
    stored.load();
    // Compared with the combo rather than with the row's mode, which is empty for the default row;
    // there the stored value must be "require".
    QCOMPARE(stored.sslmode, modes->currentText());
}

#include "tst_sessionstorepage.moc"
