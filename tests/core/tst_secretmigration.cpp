// Secrets that older versions kept in morva.ini move into the secret store once and leave the file;
// a store that refuses leaves them where they were. Over a real INI file, the in-memory store and
// the real file back end; no log line of the whole run holds a secret.

#include "core/secretmigration.h"
#include "logcapture.h"
#include "memorysecretstore.h"
#include "platform/filesecretstore.h"
#include "settingsfolder.h"

#include <QFile>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

namespace {

// Values are put into the settings through AppSettings, moved with moveToStore() or moveAll(), and
// then looked for at both ends: in the store that should have received them and in the settings
// file that should have lost them. The settings are one shared instance, so each test sets up its
// own SettingsFolder before it writes to them. The secrets used here all begin with this marker,
// so one search finds a leaked value whichever key it came from. A log capture opened before the
// first test and searched after the last one applies that search to the whole run.
const QString Marker = QStringLiteral("s3cr3t-marker");

// Reads the bytes on disk instead of asking AppSettings, so a value that the settings no longer
// report but the file still holds is found.
QByteArray iniText(const SettingsFolder &folder)
{
    return folder.read(QStringLiteral("morva.ini"));
}

} // namespace

class TstSecretMigration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void movesOnce_data();
    void movesOnce();
    void emptyValueIsOnlyRemoved();
    void refusedValueStaysInFile();
    void replacesOlderStoredValue();
    void moveAllTakesEverySecretKey();
    void moveAllAsksNoStoreWhenNothingIsLeft();
    void intoFileBackEnd();

private:
    // Held from initTestCase() to cleanupTestCase(), so it spans the tests between them.
    std::unique_ptr<LogCapture> m_log;
};

void TstSecretMigration::initTestCase()
{
    LogCapture::Options options;
    // Trace is the most detailed level, so a secret in a low-level message is caught too.
    options.level = log4cplus::TRACE_LOG_LEVEL;
    m_log = std::make_unique<LogCapture>(QString(), options);
}

void TstSecretMigration::cleanupTestCase()
{
    const QStringList lines = m_log->lines();
    // With no lines captured, the loop below would pass without having checked anything.
    QVERIFY(!lines.isEmpty());
    for (const QString &line : lines)
        QVERIFY2(!line.contains(Marker),
            qPrintable(QStringLiteral("a secret reached the log: ") + line));
    m_log.reset();
}

void TstSecretMigration::movesOnce_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("name");
    QTest::newRow("MCP token") << "mcp"
                               << "bearerToken" << SecretMigration::mcpBearerTokenName();
    // The names come from SecretMigration itself; movesOnce() then holds them to the form
    // group/key, here "ai/claudeApiKey".
    QTest::newRow("Claude key") << "ai"
                                << "claudeApiKey"
                                << SecretMigration::aiApiKeyName(QStringLiteral("claude"));
    QTest::newRow("file provider key")
        << "ai"
        << "openrouterApiKey" << SecretMigration::aiApiKeyName(QStringLiteral("openrouter"));
}

void TstSecretMigration::movesOnce()
{
    QFETCH(QString, group);
    QFETCH(QString, key);
    QFETCH(QString, name);
    SettingsFolder folder;
    MemorySecretStore::Installed secrets;
    // The key is part of the value, as in "s3cr3t-marker-bearerToken", so each row moves a
    // different secret.
    const QString value = Marker + QStringLiteral("-") + key;
    QVERIFY(AppSettings::instance().setValue(group, key, value));
    // A neighbour that is no secret shows that only the one key is removed, not the whole file
    // rewritten without the rest.
    QVERIFY(AppSettings::instance().setValue(SettingsKeys::McpEnabled, true));
    const LogCapture log(QStringLiteral("secretstore"));

    QString error;
    // With a null store the value goes to the installed one, which the next checks read;
    // intoFileBackEnd() passes a store of its own instead.
    QVERIFY2(SecretMigration::moveToStore(group, key, nullptr, &error), qPrintable(error));
    QCOMPARE(name, group + QLatin1Char('/') + key);
    // Comparing the whole table also fails on an extra entry under another name.
    QCOMPARE(secrets->secrets(), (QHash<QString, QString>{{name, value}}));
    QVERIFY(!AppSettings::instance().contains(group, key));
    QVERIFY(!iniText(folder).contains(Marker.toUtf8()));
    QVERIFY(AppSettings::instance().value(SettingsKeys::McpEnabled).toBool()); // the rest stays
    // Exactly one line is expected, giving the setting's name and the file's path but not the
    // value.
    QCOMPARE(log.lines(),
        QStringList{QStringLiteral("Moved the setting %1 from %2 into the secret store")
                        .arg(name, AppSettings::instance().path())});

    // Once: nothing is left to move, and the store is not asked again.
    const int calls = secrets->calls();
    // A key that is absent counts as success, so calling again does no harm.
    QVERIFY(SecretMigration::moveToStore(group, key));
    QCOMPARE(secrets->calls(), calls);
    QCOMPARE(secrets->secrets().value(name), value);
}

// An empty value has nothing worth keeping: the key goes, the call succeeds, and the store is not
// called even once.
void TstSecretMigration::emptyValueIsOnlyRemoved()
{
    SettingsFolder folder;
    MemorySecretStore::Installed secrets;
    QVERIFY(AppSettings::instance().setValue(SettingsKeys::McpBearerToken, QString()));
    QVERIFY(SecretMigration::moveToStore(SettingsKeys::McpBearerToken));
    QVERIFY(!AppSettings::instance().contains(SettingsKeys::McpBearerToken));
    QCOMPARE(secrets->calls(), 0);
}

void TstSecretMigration::refusedValueStaysInFile()
{
    SettingsFolder folder;
    MemorySecretStore::Installed secrets;
    const QString value = Marker + QStringLiteral("-refused");
    QVERIFY(AppSettings::instance().setValue(SettingsKeys::McpBearerToken, value));
    secrets->setFailure(QStringLiteral("the keyring is locked"));

    QString error;
    // The value may leave the file only after the store has accepted it; otherwise a refusal would
    // lose the secret.
    QVERIFY(!SecretMigration::moveToStore(SettingsKeys::McpBearerToken, nullptr, &error));
    QVERIFY(error.contains(QLatin1String("mcp/bearerToken")));
    QVERIFY(error.contains(QLatin1String("the keyring is locked")));
    // The error names the setting and the store's reason, but must not quote the value.
    QVERIFY(!error.contains(Marker));
    QCOMPARE(AppSettings::instance().value(SettingsKeys::McpBearerToken).toString(), value);
    // moveAll() lists only what it really moved, so a refused key gives an empty list.
    QVERIFY(SecretMigration::moveAll().isEmpty());

    // A later start, with the store answering again, moves it.
    secrets->setFailure(QString());
    QCOMPARE(SecretMigration::moveAll(), QStringList{QStringLiteral("mcp/bearerToken")});
    QCOMPARE(secrets->secrets().value(QStringLiteral("mcp/bearerToken")), value);
}

void TstSecretMigration::replacesOlderStoredValue()
{
    // A value in the file was written after the store's (by an older version run in between).
    SettingsFolder folder;
    MemorySecretStore::Installed secrets;
    QVERIFY(secrets->set(QStringLiteral("ai/claudeApiKey"), Marker + QStringLiteral("-older")));
    QVERIFY(AppSettings::instance().setValue(
        QStringLiteral("ai"), QStringLiteral("claudeApiKey"), Marker + QStringLiteral("-newer")));
    // The file's entry wins: "-newer" replaces "-older". Keeping the stored value while removing
    // the file's would lose the newer one.
    QVERIFY(SecretMigration::moveToStore(QStringLiteral("ai"), QStringLiteral("claudeApiKey")));
    QCOMPARE(secrets->secrets().value(QStringLiteral("ai/claudeApiKey")),
        Marker + QStringLiteral("-newer"));
}

void TstSecretMigration::moveAllTakesEverySecretKey()
{
    SettingsFolder folder;
    MemorySecretStore::Installed secrets;
    AppSettings &settings = AppSettings::instance();
    QVERIFY(settings.setValue(SettingsKeys::McpBearerToken, Marker + QStringLiteral("-token")));
    QVERIFY(settings.setValue(
        QStringLiteral("ai"), QStringLiteral("claudeApiKey"), Marker + QStringLiteral("-c")));
    QVERIFY(settings.setValue(
        QStringLiteral("ai"), QStringLiteral("groqApiKey"), Marker + QStringLiteral("-g")));
    QVERIFY(settings.setValue(
        QStringLiteral("ai"), QStringLiteral("provider"), QStringLiteral("claude")));
    QVERIFY(settings.setValue(
        QStringLiteral("ai"), QStringLiteral("last_claude_model"), QStringLiteral("m")));
    // This ends like the provider keys but has no provider in front of "ApiKey", so it must stay
    // in the file.
    QVERIFY(settings.setValue(
        QStringLiteral("ai"), QStringLiteral("ApiKey"), QStringLiteral("no provider")));
    QVERIFY(settings.setValue(QStringLiteral("mcp"), QStringLiteral("httpPort"), 13721));

    QStringList moved = SecretMigration::moveAll();
    // Sorted so that the check does not depend on the order in which keys are found.
    moved.sort();
    QCOMPARE(moved,
        (QStringList{QStringLiteral("ai/claudeApiKey"), QStringLiteral("ai/groqApiKey"),
            QStringLiteral("mcp/bearerToken")}));
    // Seven settings were written and three are secrets; the other four must not reach the store.
    QCOMPARE(secrets->secrets().size(), 3);
    QVERIFY(!iniText(folder).contains(Marker.toUtf8()));
    QCOMPARE(settings.value(QStringLiteral("ai"), QStringLiteral("provider")).toString(),
        QStringLiteral("claude"));
    QCOMPARE(settings.value(QStringLiteral("ai"), QStringLiteral("last_claude_model")).toString(),
        QStringLiteral("m"));
    QVERIFY(settings.contains(QStringLiteral("ai"), QStringLiteral("ApiKey")));
    QCOMPARE(settings.value(SettingsKeys::McpHttpPort).toInt(), 13721);
}

void TstSecretMigration::moveAllAsksNoStoreWhenNothingIsLeft()
{
    SettingsFolder folder;
    MemorySecretStore::Installed secrets;
    QVERIFY(AppSettings::instance().setValue(SettingsKeys::AiProvider, QStringLiteral("ollama")));
    QVERIFY(SecretMigration::moveAll().isEmpty());
    QCOMPARE(secrets->calls(), 0);
}

void TstSecretMigration::intoFileBackEnd()
{
    SettingsFolder folder;
    const QString path = folder.filePath(QStringLiteral("config/secrets.json"));
    platform::FileSecretStore store(path);
    QVERIFY(AppSettings::instance().setValue(
        SettingsKeys::McpBearerToken, Marker + QStringLiteral("-file")));

    QVERIFY(SecretMigration::moveToStore(SettingsKeys::McpBearerToken, &store));
    QVERIFY(!iniText(folder).contains(Marker.toUtf8()));
    // A second store object on the same path has to read the file, so this proves the value was
    // written to disk.
    QCOMPARE(platform::FileSecretStore(path).get(QStringLiteral("mcp/bearerToken")),
        std::optional<QString>(Marker + QStringLiteral("-file")));
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask drops the file type bits and leaves the permissions; 0600 lets only the owner read
    // and write.
    QCOMPARE(info.st_mode & 0777, 0600u);
}

QTEST_GUILESS_MAIN(TstSecretMigration)
#include "tst_secretmigration.moc"
