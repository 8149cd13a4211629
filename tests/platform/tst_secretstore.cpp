// The secret store on both back ends: the file (mode 0600, replaced atomically, damaged files left
// alone, links and other non-files in its place refused untouched) and the desktop keyring through QtKeychain, plus the automatic choice between them. The
// keyring cases run for real under tests/platform/withkeyring.sh (a private bus with an unlocked
// GNOME keyring); run plainly they are skipped. Every secret used holds a marker that the program
// log and Qt's messages of the whole run must never contain.

#include "logcapture.h"
#include "platform/filesecretstore.h"
#include "platform/keyringsecretstore.h"
#include "platform/secretstore.h"
#include "testfolder.h"
#include "waitbound.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QtTest>

#include <cstdio>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using platform::FileSecretStore;
using platform::KeyringSecretStore;
using platform::SecretStore;

namespace {

const QString Marker = QStringLiteral("s3cr3t-marker");

QString secret(const QString &tail)
{
    return Marker + tail;
}

QStringList &qtMessages()
{
    static QStringList messages;
    return messages;
}

QMutex &qtMessagesMutex()
{
    static QMutex mutex;
    return mutex;
}

QtMessageHandler previousHandler = nullptr;

void captureQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&qtMessagesMutex());
        qtMessages().append(message);
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

// The type bits of what is at path itself (a link is a link); 0 when nothing is there.
unsigned kind(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & S_IFMT;
}

unsigned mode(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 0777;
}

// Run plainly, the keyring cases skip; under withkeyring.sh a keyring that does not answer fails.
#define REQUIRE_KEYRING(store)                                                                     \
    QString whyNot;                                                                                \
    std::unique_ptr<KeyringSecretStore> store = answeringKeyring(&whyNot);                         \
    if (!store) {                                                                                  \
        if (qEnvironmentVariableIntValue("MORVA_EXPECT_KEYRING") == 1)                             \
            QFAIL(qPrintable(whyNot));                                                             \
        QSKIP(                                                                                     \
            qPrintable(whyNot + QStringLiteral(" (tests/platform/withkeyring.sh provides one)"))); \
    }

// While it lives: no session bus is named in the environment, and the user's configuration
// folder is a temporary one.
class NoBusFreshConfig
{
public:
    NoBusFreshConfig()
        : m_address(qgetenv("DBUS_SESSION_BUS_ADDRESS"))
        , m_runtime(qgetenv("XDG_RUNTIME_DIR"))
        , m_config(qgetenv("XDG_CONFIG_HOME"))
    {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_CONFIG_HOME", configHome().toLocal8Bit());
    }
    ~NoBusFreshConfig()
    {
        restore("DBUS_SESSION_BUS_ADDRESS", m_address);
        restore("XDG_RUNTIME_DIR", m_runtime);
        restore("XDG_CONFIG_HOME", m_config);
    }
    QString configHome() const { return m_folder.filePath(QStringLiteral("config")); }

private:
    static void restore(const char *name, const QByteArray &value)
    {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }

    TestFolder m_folder;
    QByteArray m_address;
    QByteArray m_runtime;
    QByteArray m_config;
};

} // namespace

class TstSecretStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void fileRoundTrip_data();
    void fileRoundTrip();
    void fileIsOwnerOnlyAndReplacedWhole();
    void fileSharedBetweenStores();
    void twoProcessesKeepEverySet();
    void fileDamagedIsLeftAlone_data();
    void fileDamagedIsLeftAlone();
    void fileReadableByOthersIsClosed();
    void fileNotARegularFileIsRefused_data();
    void fileNotARegularFileIsRefused();
    void nameRequired();
    void automaticChoiceWithoutBusTakesFile();
    void instanceIsChosenOnceAndReplaceable();

    void keyringRoundTrip();
    void keyringTakesOverFileSecrets();
    void automaticChoiceTakesAnsweringKeyring();

private:
    // A keyring store that answers, or nullptr with the reason.
    static std::unique_ptr<KeyringSecretStore> answeringKeyring(QString *reason);

    std::unique_ptr<LogCapture> m_log;
};

void TstSecretStore::initTestCase()
{
    LogCapture::Options options;
    options.level = log4cplus::TRACE_LOG_LEVEL;
    m_log = std::make_unique<LogCapture>(QString(), options);
    previousHandler = qInstallMessageHandler(captureQtMessage);
}

void TstSecretStore::cleanupTestCase()
{
    qInstallMessageHandler(previousHandler);
    const QStringList logLines = m_log->lines();
    QVERIFY(!logLines.isEmpty()); // the back-end choices were logged
    for (const QString &line : logLines)
        QVERIFY2(!line.contains(Marker),
            qPrintable(QStringLiteral("a secret reached the log: ") + line));
    QMutexLocker lock(&qtMessagesMutex());
    for (const QString &line : qAsConst(qtMessages()))
        QVERIFY2(!line.contains(Marker), "a secret reached a Qt message");
    m_log.reset();
}

void TstSecretStore::fileRoundTrip_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::newRow("token") << "mcp/bearerToken" << secret("-0123456789abcdef");
    QTest::newRow("api key") << "ai/claudeApiKey" << secret("-sk-ant-api03-xyz");
    QTest::newRow("empty secret") << "ai/emptyApiKey" << QString();
    QTest::newRow("quotes and lines") << "x" << secret("\"\\\n\t}{,");
    QTest::newRow("not latin-1") << QString::fromUtf8("名前") << secret(QString::fromUtf8("-€✓"));
    QTest::newRow("long") << "long" << secret(QString(8192, QLatin1Char('k')));
}

void TstSecretStore::fileRoundTrip()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    TestFolder folder;
    FileSecretStore store(folder.filePath(QStringLiteral("config/secrets.json")));
    QString error = QStringLiteral("untouched");

    QCOMPARE(store.get(name, &error), std::nullopt);
    QVERIFY2(error.isEmpty(), qPrintable(error)); // absent is no error
    QVERIFY2(store.set(name, value, &error), qPrintable(error));
    QCOMPARE(store.get(name, &error), std::optional<QString>(value));

    QVERIFY(store.set(name, value + QStringLiteral("-2"), &error));
    QCOMPARE(store.get(name), std::optional<QString>(value + QStringLiteral("-2")));

    QVERIFY(store.remove(name, &error));
    QCOMPARE(store.get(name, &error), std::nullopt);
    QVERIFY(error.isEmpty());
    QVERIFY(store.remove(name, &error)); // removing what is not there is no error
}

void TstSecretStore::fileIsOwnerOnlyAndReplacedWhole()
{
    TestFolder folder;
    const QString path = folder.filePath(QStringLiteral("new/folder/secrets.json"));
    FileSecretStore store(path);
    QString error;
    QVERIFY2(store.set(QStringLiteral("a"), secret("-a"), &error), qPrintable(error));
    QCOMPARE(mode(path), 0600u);
    QCOMPARE(mode(folder.filePath(QStringLiteral("new/folder"))), 0700u);

    QVERIFY(store.set(QStringLiteral("b"), secret("-b"), &error));
    QCOMPARE(mode(path), 0600u);
    // Only the file itself and the side file of its lock: no temporary file stays behind.
    QCOMPARE(
        QDir(folder.filePath(QStringLiteral("new/folder"))).entryList(QDir::Files | QDir::Hidden),
        (QStringList{QStringLiteral("secrets.json"), QStringLiteral("secrets.json.lock")}));
    QCOMPARE(mode(store.lockFilePath()), 0600u);
    QCOMPARE(store.names(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

void TstSecretStore::fileSharedBetweenStores()
{
    TestFolder folder;
    const QString path = folder.filePath(QStringLiteral("secrets.json"));
    FileSecretStore first(path);
    FileSecretStore second(path);
    QVERIFY(first.set(QStringLiteral("a"), secret("-a")));
    QVERIFY(second.set(QStringLiteral("b"), secret("-b")));
    QCOMPARE(first.get(QStringLiteral("b")), std::optional<QString>(secret("-b")));
    QCOMPARE(second.get(QStringLiteral("a")), std::optional<QString>(secret("-a")));
}

// Two processes (two instances of the program) changing one file at once: every change of both
// is kept, none reported done and then lost.
void TstSecretStore::twoProcessesKeepEverySet()
{
    TestFolder folder;
    const QString path = folder.filePath(QStringLiteral("secrets.json"));
    constexpr int PerProcess = 300;
    QList<QProcess *> children;
    for (const char *prefix : {"first", "second"}) {
        auto *child = new QProcess(this);
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--set-many"), path, QString::fromLatin1(prefix),
                QString::number(PerProcess)});
        children << child;
    }
    for (QProcess *child : std::as_const(children)) {
        QVERIFY(child->waitForFinished(morvatest::waitBound(300000)));
        QCOMPARE(child->exitStatus(), QProcess::NormalExit);
        QCOMPARE(child->exitCode(), 0);
        QCOMPARE(child->readAllStandardOutput().trimmed(), QByteArray::number(PerProcess));
        delete child;
    }
    const QStringList names = FileSecretStore(path).names();
    QCOMPARE(names.size(), 2 * PerProcess);
    FileSecretStore store(path);
    for (const char *prefix : {"first", "second"}) {
        for (int i = 0; i < PerProcess; i += 37) {
            const QString name = QStringLiteral("%1/%2").arg(QLatin1String(prefix)).arg(i);
            QCOMPARE(store.get(name), std::optional<QString>(secret(name)));
        }
    }
}

void TstSecretStore::fileDamagedIsLeftAlone_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not JSON") << QByteArray("{\"secrets\": {\"a\": \"") + Marker.toUtf8();
    QTest::newRow("no secrets object") << QByteArray("{\"version\":1,\"secrets\":[]}");
    QTest::newRow("array") << QByteArray("[1,2]");
    QTest::newRow("too large") << QByteArray(FileSecretStore::MaxFileSize + 1, ' ');
}

void TstSecretStore::fileDamagedIsLeftAlone()
{
    QFETCH(QByteArray, content);
    TestFolder folder;
    QVERIFY(folder.write(QStringLiteral("secrets.json"), content));
    FileSecretStore store(folder.filePath(QStringLiteral("secrets.json")));
    QString error;

    QCOMPARE(store.get(QStringLiteral("a"), &error), std::nullopt);
    QVERIFY(error.contains(store.filePath()));
    QVERIFY(!error.contains(Marker));
    error.clear();
    QVERIFY(!store.set(QStringLiteral("a"), secret("-new"), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!error.contains(Marker));
    QVERIFY(!store.remove(QStringLiteral("a"), &error));
    QCOMPARE(folder.read(QStringLiteral("secrets.json")), content); // nothing written over it
}

void TstSecretStore::fileReadableByOthersIsClosed()
{
    TestFolder folder;
    const QString path = folder.filePath(QStringLiteral("secrets.json"));
    QVERIFY(folder.write(QStringLiteral("secrets.json"),
        "{\"version\":1,\"secrets\":{\"a\":\"" + secret("-old").toUtf8() + "\"}}"));
    QVERIFY(QFile::setPermissions(
        path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    FileSecretStore store(path);
    const LogCapture log(QStringLiteral("secretstore"));

    QCOMPARE(store.get(QStringLiteral("a")), std::optional<QString>(secret("-old")));
    QCOMPARE(mode(path), 0600u);
    QCOMPARE(log.lines().size(), 1);
    QVERIFY(log.lines().constFirst().contains(QLatin1String("readable by others")));
}

// A link (to a secrets file others may read, or to nothing) or a FIFO in the file's place: every
// call fails at once with an error that says why, and nothing is followed, waited for, chmodded,
// written or replaced.
void TstSecretStore::fileNotARegularFileIsRefused_data()
{
    QTest::addColumn<QString>("thing");
    QTest::addColumn<QString>("why");
    QTest::newRow("link to a secrets file") << "link"
                                            << "is a symbolic link; it is not followed";
    QTest::newRow("link to nothing") << "dangling link"
                                     << "is a symbolic link; it is not followed";
    QTest::newRow("FIFO") << "fifo"
                          << "is not a regular file";
    QTest::newRow("folder") << "folder"
                            << "is not a regular file";
}

void TstSecretStore::fileNotARegularFileIsRefused()
{
    QFETCH(QString, thing);
    QFETCH(QString, why);
    TestFolder folder;
    const QString path = folder.filePath(QStringLiteral("secrets.json"));
    const QString target = folder.filePath(QStringLiteral("elsewhere.json"));
    const QByteArray content
        = "{\"version\":1,\"secrets\":{\"a\":\"" + secret("-target").toUtf8() + "\"}}";
    if (thing == QLatin1String("link")) {
        QVERIFY(folder.write(QStringLiteral("elsewhere.json"), content));
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0644), 0);
    }
    if (thing.endsWith(QLatin1String("link")))
        QCOMPARE(
            ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()),
            0);
    else if (thing == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("secrets.json")));
    const unsigned before = kind(path);
    FileSecretStore store(path);
    QString error;

    QCOMPARE(store.get(QStringLiteral("a"), &error), std::nullopt);
    QVERIFY2(
        error.startsWith(QStringLiteral("The secrets file %1 ").arg(path)) && error.contains(why),
        qPrintable(error));
    QVERIFY(!error.contains(Marker));
    error.clear();
    QVERIFY(!store.set(QStringLiteral("a"), secret("-new"), &error));
    QVERIFY2(error.contains(why), qPrintable(error));
    error.clear();
    QVERIFY(!store.remove(QStringLiteral("a"), &error));
    QVERIFY2(error.contains(why), qPrintable(error));
    QCOMPARE(store.names(), QStringList());

    QCOMPARE(kind(path), before);
    QCOMPARE(QDir(folder.path())
                 .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)
                 .size(),
        // No temporary file left, no target made; the side file of the lock.
        thing == QLatin1String("link") ? 3 : 2);
    QCOMPARE(mode(store.lockFilePath()), 0600u);
    if (thing == QLatin1String("link")) {
        QCOMPARE(mode(target), 0644u);
        QCOMPARE(folder.read(QStringLiteral("elsewhere.json")), content);
    }
}

void TstSecretStore::nameRequired()
{
    TestFolder folder;
    FileSecretStore store(folder.filePath(QStringLiteral("secrets.json")));
    QString error;
    QVERIFY(!store.set(QString(), secret("-x"), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!store.set(QStringLiteral("  "), secret("-x")));
    QCOMPARE(store.get(QString(), &error), std::nullopt);
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFile::exists(store.filePath()));
}

void TstSecretStore::automaticChoiceWithoutBusTakesFile()
{
    const NoBusFreshConfig environment;
    const LogCapture log(QStringLiteral("secretstore"));
    QVERIFY(!SecretStore::sessionBusReachable());

    std::unique_ptr<SecretStore> store = SecretStore::create(SecretStore::Backend::Automatic);
    QCOMPARE(store->backendName(), QStringLiteral("file"));
    const QString path = FileSecretStore::defaultFilePath();
    QVERIFY2(path.startsWith(environment.configHome() + QLatin1Char('/')), qPrintable(path));
    QVERIFY(!path.startsWith(QCoreApplication::applicationDirPath()));
    QCOMPARE(log.lines(),
        QStringList{QStringLiteral("Secret store: the file %1 (no desktop keyring: no session "
                                   "message bus)")
                        .arg(path)});

    QVERIFY(store->set(QStringLiteral("mcp/bearerToken"), secret("-auto")));
    QCOMPARE(mode(path), 0600u);
    QCOMPARE(FileSecretStore(path).get(QStringLiteral("mcp/bearerToken")),
        std::optional<QString>(secret("-auto")));
}

void TstSecretStore::instanceIsChosenOnceAndReplaceable()
{
    const NoBusFreshConfig environment;
    const LogCapture log(QStringLiteral("secretstore"));
    SecretStore::setInstance(nullptr);
    SecretStore *first = &SecretStore::instance();
    QCOMPARE(&SecretStore::instance(), first);
    QCOMPARE(first->backendName(), QStringLiteral("file"));
    QCOMPARE(log.lines().size(), 1); // chosen and logged once

    TestFolder other;
    SecretStore::setInstance(
        std::make_unique<FileSecretStore>(other.filePath(QStringLiteral("s.json"))));
    QVERIFY(SecretStore::instance().set(QStringLiteral("a"), secret("-a")));
    QVERIFY(QFile::exists(other.filePath(QStringLiteral("s.json"))));
    SecretStore::setInstance(nullptr);
}

std::unique_ptr<KeyringSecretStore> TstSecretStore::answeringKeyring(QString *reason)
{
    if (!SecretStore::sessionBusReachable()) {
        *reason = QStringLiteral("no session message bus");
        return nullptr;
    }
    // The keyring daemon answers the first call slowly when the machine is busy.
    auto store = std::make_unique<KeyringSecretStore>(
        QStringLiteral("MorvaTest"), morvatest::waitBound(5000));
    if (!store->probe(morvatest::waitBound(5000), reason))
        return nullptr;
    return store;
}

void TstSecretStore::keyringRoundTrip()
{
    REQUIRE_KEYRING(store);
    QCOMPARE(store->backendName(), QStringLiteral("keyring"));
    const QString name = QStringLiteral("mcp/bearerToken");
    QString error = QStringLiteral("untouched");

    QVERIFY(store->remove(name, &error)); // absent: no error
    QCOMPARE(store->get(name, &error), std::nullopt);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY2(store->set(name, secret("-keyring"), &error), qPrintable(error));
    QCOMPARE(store->get(name, &error), std::optional<QString>(secret("-keyring")));
    QVERIFY(store->set(name, secret(QString::fromUtf8("-€ second")), &error));

    // Another store, as in a later run of the program, reads what the keyring holds.
    KeyringSecretStore later(QStringLiteral("MorvaTest"), morvatest::waitBound(5000));
    QCOMPARE(later.get(name), std::optional<QString>(secret(QString::fromUtf8("-€ second"))));
    // The service keeps stores apart.
    KeyringSecretStore otherService(QStringLiteral("MorvaTestOther"), morvatest::waitBound(5000));
    QCOMPARE(otherService.get(name), std::nullopt);

    QVERIFY(store->remove(name, &error));
    QCOMPARE(later.get(name, &error), std::nullopt);
    QVERIFY(error.isEmpty());
}

void TstSecretStore::keyringTakesOverFileSecrets()
{
    REQUIRE_KEYRING(store);
    TestFolder folder;
    const QString path = folder.filePath(QStringLiteral("secrets.json"));
    QVERIFY(FileSecretStore(path).set(QStringLiteral("ai/claudeApiKey"), secret("-from-file")));
    QVERIFY(FileSecretStore(path).set(QStringLiteral("other"), secret("-stays")));
    store->setPreviousStore(std::make_unique<FileSecretStore>(path));
    const LogCapture log(QStringLiteral("secretstore"));

    QCOMPARE(store->get(QStringLiteral("ai/claudeApiKey")),
        std::optional<QString>(secret("-from-file")));
    QCOMPARE(FileSecretStore(path).names(), QStringList{QStringLiteral("other")});
    QCOMPARE(KeyringSecretStore(QStringLiteral("MorvaTest"), morvatest::waitBound(5000))
                 .get(QStringLiteral("ai/claudeApiKey")),
        std::optional<QString>(secret("-from-file")));
    QCOMPARE(log.lines(),
        QStringList{QStringLiteral("Moved the secret ai/claudeApiKey from the file store into the "
                                   "keyring")});

    // Removing removes from both, so a removed secret does not come back from the file.
    QVERIFY(store->remove(QStringLiteral("other")));
    QCOMPARE(FileSecretStore(path).names(), QStringList());
    QVERIFY(store->remove(QStringLiteral("ai/claudeApiKey")));
}

void TstSecretStore::automaticChoiceTakesAnsweringKeyring()
{
    REQUIRE_KEYRING(probed);
    probed.reset();
    const LogCapture log(QStringLiteral("secretstore"));
    std::unique_ptr<SecretStore> store = SecretStore::create(SecretStore::Backend::Automatic);
    QCOMPARE(store->backendName(), QStringLiteral("keyring"));
    QCOMPARE(log.lines(), QStringList{QStringLiteral("Secret store: the desktop keyring")});
}

// The child of twoProcessesKeepEverySet: sets count secrets named "<prefix>/<i>" in the file at
// path and prints how many were reported stored.
int setMany(const QString &path, const QString &prefix, int count)
{
    FileSecretStore store(path);
    int stored = 0;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("%1/%2").arg(prefix).arg(i);
        QString error;
        if (store.set(name, secret(name), &error))
            ++stored;
        else
            std::fprintf(stderr, "%s\n", qPrintable(error));
    }
    std::printf("%d\n", stored);
    return stored == count ? 0 : 1;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 5 && arguments.at(1) == QLatin1String("--set-many"))
        return setMany(arguments.at(2), arguments.at(3), arguments.at(4).toInt());
    TstSecretStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_secretstore.moc"
