// What the chat panel reads and writes besides its widgets: the providers file and the cloud
// models file, the system prompt (its file, the built-in one, the announced number of tool calls,
// writing an edited prompt) and the API keys in the secret store.

#include "ai/aiapikeys.h"
#include "ai/aiconfigfiles.h"
#include "ai/systemprompt.h"
#include "core/appsettings.h"
#include "core/unitsystem.h"
#include "memorysecretstore.h"
#include "settingsfolder.h"

#include <QtTest>

namespace {

const QStringList BuiltIn{QStringLiteral("ollama"), QStringLiteral("claude")};

QString describe(const ProviderConfig &c)
{
    return QStringList{c.id, c.label, c.endpoint, c.modelsEndpoint, c.models.join(QLatin1Char(',')),
        c.defaultModel}
        .join(QLatin1Char('|'));
}

} // namespace

class TstAiChatConfig : public QObject
{
    Q_OBJECT

private slots:
    void providers_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("providers"); // describe() of each
        QTest::addColumn<QStringList>("warnings");
        const QString skipEmpty
            = QStringLiteral("ai_providers.json: skipping entry with empty id/endpoint");
        const QString collides
            = QStringLiteral("ai_providers.json: id collides with built-in, skipping: ");
        QTest::newRow("every field") << QByteArray(
            R"({"providers":[{"id":"groq","label":"Groq","endpoint":"groq-chat",)"
            R"("modelsEndpoint":"groq-models","defaultModel":"llama","models":["llama","mixtral"]}]})")
                                     << QStringList{"groq|Groq|groq-chat|groq-models|llama,mixtral|"
                                                    "llama"}
                                     << QStringList();
        QTest::newRow("an empty list")
            << QByteArray(R"({"providers":[]})") << QStringList() << QStringList();
        QTest::newRow("an empty object") << QByteArray("{}") << QStringList() << QStringList();
        QTest::newRow("providers not an array")
            << QByteArray(R"({"providers":{"id":"x"}})") << QStringList() << QStringList();
        QTest::newRow("not JSON") << QByteArray("providers: openai") << QStringList()
                                  << QStringList{"config/ai_providers.json: failed to parse"};
        QTest::newRow("a JSON array")
            << QByteArray(R"([{"id":"a","endpoint":"e"}])") << QStringList()
            << QStringList{"config/ai_providers.json: failed to parse"};
        QTest::newRow("no id or no endpoint, and an element that is no object") << QByteArray(
            R"({"providers":[{"endpoint":"e"},{"id":"a"},{"id":"","endpoint":"e"},7,{"id":"b","endpoint":"e"}]})")
                                                                                << QStringList{"b||"
                                                                                               "e||"
                                                                                               "|"}
                                                                                << QStringList{
                                                                                       skipEmpty,
                                                                                       skipEmpty,
                                                                                       skipEmpty,
                                                                                       skipEmpty};
        QTest::newRow("the same id twice: the first stays")
            << QByteArray(
                   R"({"providers":[{"id":"a","endpoint":"one"},{"id":"a","endpoint":"two"}]})")
            << QStringList{"a||one|||"} << QStringList{collides + "a"};
        QTest::newRow("a built-in id")
            << QByteArray(R"({"providers":[{"id":"claude","endpoint":"e"}]})") << QStringList()
            << QStringList{collides + "claude"};
        QTest::newRow("ids compare exactly")
            << QByteArray(R"({"providers":[{"id":"Claude","endpoint":"e"}]})")
            << QStringList{"Claude||e|||"} << QStringList();
        QTest::newRow("values of other types read as empty") << QByteArray(
            R"({"providers":[{"id":"a","endpoint":"e","label":5,"models":["m",3,null,"n"],"defaultModel":true}]})")
                                                             << QStringList{"a||e||m,,,n|"}
                                                             << QStringList();
    }

    void providers()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, providers);
        QFETCH(QStringList, warnings);
        const AiConfigFiles::Providers parsed = AiConfigFiles::parseProviders(file, BuiltIn);
        QStringList described;
        for (const ProviderConfig &config : parsed.providers)
            described << describe(config);
        QCOMPARE(described, providers);
        QCOMPARE(parsed.warnings, warnings);
    }

    // The file of the working folder is read; without one there is none (the program's folder of a
    // test holds none either).
    void providersFileIsRead()
    {
        SettingsFolder work;
        QVERIFY(!AiConfigFiles::readProviders(BuiltIn).found);
        QVERIFY(work.write(QStringLiteral("config/ai_providers.json"),
            R"({"providers":[{"id":"own","endpoint":"e"}]})"));
        const AiConfigFiles::Providers own = AiConfigFiles::readProviders(BuiltIn);
        QVERIFY(own.found);
        QCOMPARE(own.providers.size(), 1);
        QCOMPARE(own.providers.first().id, QStringLiteral("own"));
        QVERIFY(work.write(
            QStringLiteral("config/ai_cloud_models.txt"), "# none yet\nkimi-k2:1t-cloud\n"));
        QCOMPARE(AiConfigFiles::readCloudModels(), QStringList{QStringLiteral("kimi-k2:1t-cloud")});
    }

    void cloudModels_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("models");
        QTest::newRow("comment, empty line, a name with blanks") << QByteArray(
            "   # cloud models\n\n   gpt-oss:120b-cloud  \n") << QStringList{"gpt-oss:120b-cloud"};
        QTest::newRow("file order, Windows line ends")
            << QByteArray("b\r\na\r\n") << QStringList{"b", "a"};
        QTest::newRow("a # inside a name stays") << QByteArray("model#1") << QStringList{"model#1"};
        QTest::newRow("empty") << QByteArray() << QStringList();
    }

    void cloudModels()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, models);
        QCOMPARE(AiConfigFiles::parseCloudModels(file), models);
    }

    void announcedToolCalls_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("announced");
        QTest::newRow("both phrases") << "Maximum 4 tool calls. Max 4 tool calls!" << 10
                                      << "Maximum 10 tool calls. Max 10 tool calls!";
        QTest::newRow("every occurrence")
            << "Max 4 tool calls, Max 4 tool calls" << 2 << "Max 2 tool calls, Max 2 tool calls";
        QTest::newRow("another number stays")
            << "Maximum 5 tool calls" << 10 << "Maximum 5 tool calls";
        QTest::newRow("case counts") << "maximum 4 tool calls, MAX 4 tool calls" << 10
                                     << "maximum 4 tool calls, MAX 4 tool calls";
        QTest::newRow("the built-in prompt has no count")
            << SystemPrompt::builtIn() << 10 << SystemPrompt::builtIn();
    }

    void announcedToolCalls()
    {
        QFETCH(QString, prompt);
        QFETCH(int, count);
        QFETCH(QString, announced);
        QCOMPARE(SystemPrompt::announce(prompt, count), announced);
    }

    // The user's unit system, told to the model so that its answers name the units they are in.
    void unitsInThePrompt_data()
    {
        QTest::addColumn<int>("system");
        QTest::addColumn<int>("mixture");
        QTest::addColumn<QString>("note");
        using S = UnitSystem::System;
        using M = UnitSystem::Mixture;
        QTest::newRow("as measured") << int(S::AsMeasured) << int(M::AsMeasured) << QString();
        QTest::newRow("imperial") << int(S::Imperial) << int(M::AsMeasured)
                                  << "\n\nThe user reads values in imperial units (mph, °F, psi, "
                                     "gal). Live values come in these units, each with its unit: "
                                     "give every number with the unit it came with.";
        QTest::newRow("metric and lambda")
            << int(S::Metric) << int(M::Lambda)
            << "\n\nThe user reads values in metric units (km/h, °C, bar, l) and mixture as "
               "lambda. Live values come in these units, each with its unit: give every number "
               "with the unit it came with.";
        QTest::newRow("air/fuel ratio alone")
            << int(S::AsMeasured) << int(M::AirFuelRatio)
            << "\n\nThe user reads values in mixture as air/fuel ratio (stoichiometric 14.7). "
               "Live values come in these units, each with its unit: give every number with the "
               "unit it came with.";
    }

    void unitsInThePrompt()
    {
        QFETCH(int, system);
        QFETCH(int, mixture);
        QFETCH(QString, note);
        UnitSystem::Choice choice;
        choice.system = UnitSystem::System(system);
        choice.mixture = UnitSystem::Mixture(mixture);
        QCOMPARE(SystemPrompt::unitsNote(choice), note);
        // The prompt in use carries the process's choice.
        SettingsFolder folder;
        UnitSystem::setCurrent(choice);
        const QString loaded = SystemPrompt::load();
        UnitSystem::setCurrent(UnitSystem::Choice());
        QCOMPARE(loaded, SystemPrompt::builtIn() + note);
    }

    // The prompt in use: the file's text announced, else the built-in prompt; the file keeps its 4.
    void loadedPrompt()
    {
        SettingsFolder folder;
        QCOMPARE(SystemPrompt::load(), SystemPrompt::builtIn());
        const QByteArray text = "Be brief. Maximum 4 tool calls. \u00fcber\n";
        QVERIFY(folder.write(QStringLiteral("config/ai_system_prompt.txt"), text));
        AppSettings::instance().setValue(SettingsKeys::AiMaxToolCalls, 10);
        QCOMPARE(
            SystemPrompt::load(), QStringLiteral("Be brief. Maximum 10 tool calls. \u00fcber\n"));
        QCOMPARE(folder.read(QStringLiteral("config/ai_system_prompt.txt")), text);
        AppSettings::instance().setValue(
            SettingsKeys::AiSystemPromptFile, QStringLiteral("config/missing.txt"));
        QCOMPARE(SystemPrompt::load(), SystemPrompt::builtIn());
    }

    // An edited prompt lands in the working folder, its folder made when missing; when it cannot
    // be written the file stays as it was and the reason says where.
    void writtenPrompt()
    {
        SettingsFolder folder;
        QString error;
        QVERIFY2(SystemPrompt::writeFile(QStringLiteral("config/ai_system_prompt_2.txt"),
                     QStringLiteral("Neu \u00e4"), &error),
            qPrintable(error));
        QCOMPARE(folder.read(QStringLiteral("config/ai_system_prompt_2.txt")),
            QByteArray("Neu \xc3\xa4"));

        // A folder where the file should be: nothing can replace it.
        QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("config/ai_system_prompt.txt")));
        QVERIFY(!SystemPrompt::writeFile(
            QStringLiteral("config/ai_system_prompt.txt"), QStringLiteral("x"), &error));
        QVERIFY2(error.contains(QStringLiteral("ai_system_prompt.txt")), qPrintable(error));
        // A file where the folder should be.
        SettingsFolder other;
        QVERIFY(other.write(QStringLiteral("config"), "not a folder"));
        QVERIFY(!SystemPrompt::writeFile(
            QStringLiteral("config/ai_system_prompt.txt"), QStringLiteral("x"), &error));
        QVERIFY2(error.contains(QStringLiteral("config")), qPrintable(error));
        QCOMPARE(other.read(QStringLiteral("config")), QByteArray("not a folder"));
    }

    // Keys live in the secret store only; one left in morva.ini by an older version moves there.
    void apiKeys()
    {
        SettingsFolder folder;
        MemorySecretStore::Installed store;
        QVERIFY(AiApiKeys::read(QStringLiteral("claude")).isEmpty());
        QString error;
        QVERIFY(AiApiKeys::save(QStringLiteral("claude"), QStringLiteral("sk-ant-1"), &error));
        QCOMPARE(
            store->secrets().value(QStringLiteral("ai/claudeApiKey")), QStringLiteral("sk-ant-1"));
        QCOMPARE(AiApiKeys::read(QStringLiteral("claude")), QStringLiteral("sk-ant-1"));
        QVERIFY(AiApiKeys::save(QStringLiteral("claude"), QString(), &error));
        QVERIFY(!store->secrets().contains(QStringLiteral("ai/claudeApiKey")));

        AppSettings::instance().setValue(
            QStringLiteral("ai"), QStringLiteral("groqApiKey"), QStringLiteral("gsk-old"));
        QCOMPARE(AiApiKeys::read(QStringLiteral("groq")), QStringLiteral("gsk-old"));
        QVERIFY(
            !AppSettings::instance().contains(QStringLiteral("ai"), QStringLiteral("groqApiKey")));
        QVERIFY(!folder.read(QStringLiteral("morva.ini")).contains("gsk-old"));

        store->setFailure(QStringLiteral("the keyring is locked"));
        QVERIFY(AiApiKeys::read(QStringLiteral("groq"), &error).isEmpty());
        QCOMPARE(error, QStringLiteral("the keyring is locked"));
        QVERIFY(!AiApiKeys::save(QStringLiteral("groq"), QStringLiteral("gsk-new"), &error));
        QCOMPARE(error, QStringLiteral("the keyring is locked"));
    }
};

QTEST_GUILESS_MAIN(TstAiChatConfig)
#include "tst_aichatconfig.moc"
