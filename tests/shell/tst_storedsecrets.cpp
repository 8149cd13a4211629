// The start-up read of the stored secrets: a token or key the store held before this run is masked
// in the program log from then on, though no part of the program has used it yet; and the read
// creates and moves nothing.

#include "ai/aiapikeys.h"
#include "core/runtimelogcontroller.h"
#include "core/morvalog.h"
#include "platform/secretstore.h"
#include "platform/secretvalues.h"
#include "logging/sessionstoresettings.h"
#include "mqtt/mqttsettings.h"
#include "remote/mcpaccess.h"
#include "remote/relaysettings.h"
#include "remote/websocketaccess.h"
#include "shell/storedsecrets.h"

#include "memorysecretstore.h"
#include "settingsfolder.h"

#include <QFile>
#include <QTest>

#include <log4cplus/hierarchy.h>
#include <log4cplus/logger.h>

#include <thread>

class TstStoredSecrets : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void storedSecretsMaskedFromTheStart();
    void readCreatesNothing();
};

void TstStoredSecrets::cleanup()
{
    platform::SecretValues::clearForTests();
    WebSocketAccess::forgetKeptToken();
    log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
}

void TstStoredSecrets::storedSecretsMaskedFromTheStart()
{
    SettingsFolder folder;
    MemorySecretStore::Installed store;
    QVERIFY(folder.write(QStringLiteral("config/ai_providers.json"),
        R"({"providers":[{"id":"acme","endpoint":"https://llm.example/v1/chat/completions"}]})"));
    // Stored in an earlier run, through the parts that own them.
    QStringList secrets{McpAccess::newToken(), WebSocketAccess::renewToken()};
    const QString relay = QStringLiteral("Rl4ySecret99");
    QVERIFY(platform::SecretStore::instance().set(RelaySettings::secretName(), relay));
    secrets << relay;
    const QString mqtt = QStringLiteral("Mqtt-Pa55word");
    QVERIFY(platform::SecretStore::instance().set(MqttSettings::passwordSecretName(), mqtt));
    secrets << mqtt;
    const QString server = QStringLiteral("Pg-Server-Pa55");
    QVERIFY(platform::SecretStore::instance().set(
        SessionStoreSettings::passwordSecretName(), server));
    secrets << server;
    for (const QString &provider : {QStringLiteral("claude"), QStringLiteral("acme")}) {
        const QString key = QStringLiteral("sk-%1-0123456789abcdef").arg(provider);
        QVERIFY(AiApiKeys::save(provider, key));
        secrets << key;
    }
    QCOMPARE(secrets.size(), 7);
    for (const QString &secret : std::as_const(secrets))
        QVERIFY(secret.size() >= platform::SecretValues::MinLength);
    // This run has seen none of them yet.
    platform::SecretValues::clearForTests();
    WebSocketAccess::forgetKeptToken();

    RuntimeLogController controller;
    controller.init();
    std::thread start(&StoredSecrets::noteAll);
    start.join();
    for (const QString &secret : std::as_const(secrets))
        MLOG_WARN("services", QStringLiteral("holds ") + secret);
    QFile log(RuntimeLogController::defaultLogFilePath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    QCOMPARE(text.count(QStringLiteral("holds ***")), secrets.size());
    for (const QString &secret : std::as_const(secrets))
        QVERIFY2(!text.contains(secret), qPrintable(secret));
}

// Nothing stored: the read leaves the store as it was (no token made, nothing moved) and notes
// nothing.
void TstStoredSecrets::readCreatesNothing()
{
    SettingsFolder folder;
    MemorySecretStore::Installed store;
    StoredSecrets::noteAll();
    QVERIFY(store->secrets().isEmpty());
    QVERIFY(platform::SecretValues::isEmpty());
}

QTEST_GUILESS_MAIN(TstStoredSecrets)
#include "tst_storedsecrets.moc"
