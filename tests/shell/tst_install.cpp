// The install as a user gets it: `cmake --install` into a temporary prefix gives a tree that runs
// from there, keeping its settings, program log, record of outside actions and day database in the
// user's XDG folders and nothing beside the executable; an earlier version's settings folder of
// the other casing is moved and read. As an ordinary user over a prefix that user cannot write to
// (root's, as a package installs it): --portable is refused with one line, and the batch
// translation reads the shipped sources and writes into the user's data folder. (The Debian
// package: tst_installpackage.)

#include "boundedrun.h"
#include "childendswithtest.h"
#include "waitbound.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The bounds of the waits of a function stay within Qt Test's watchdog of a function (five
// minutes, stretched like them), and all of them add up to less than the test's CTest time-out
// (tests/shell/CMakeLists.txt): installing 60, running the program 10 + 60 + 30 + 30 + 30 + 60,
// the refused --portable 10, the batch translation 30: 320 s.
constexpr int InstallBoundMs = 60000;
constexpr int RefusalBoundMs = 10000;
constexpr int TranslateBoundMs = 30000;

QStringList filesBelow(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found;
}

// An ordinary user's start of an installed program: as root, the program runs as "nobody"
// (setpriv), so that the root-owned prefix is as closed to it as a package's; as another user
// the prefix's bin/ is made read-only for the run. home is made that user's own.
class OrdinaryUser
{
public:
    OrdinaryUser(const QString &prefix, const QString &home)
        : m_bin(QFile::encodeName(QDir(prefix).filePath(QStringLiteral("bin"))))
    {
        QDir().mkpath(home);
        if (::geteuid() == 0) {
            const passwd *nobody = ::getpwnam("nobody");
            m_ok = nobody && ::chown(QFile::encodeName(home).constData(), nobody->pw_uid,
                                 nobody->pw_gid)
                    == 0;
            m_wrap = true;
        } else {
            m_ok = ::chmod(m_bin.constData(), 0555) == 0;
        }
    }
    ~OrdinaryUser()
    {
        if (!m_wrap)
            ::chmod(m_bin.constData(), 0755);
    }
    OrdinaryUser(const OrdinaryUser &) = delete;
    OrdinaryUser &operator=(const OrdinaryUser &) = delete;

    bool ok() const { return m_ok; }
    void start(QProcess &process, const QString &program, const QStringList &arguments) const
    {
        if (!m_wrap) {
            morvatest::startEndingWithTest(process, program, arguments);
            return;
        }
        // Ended by the kernel with the test, as childendswithtest.h does (set after the change of
        // user, which would clear it).
        process.start(QStringLiteral("setpriv"),
            QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                QStringLiteral("--clear-groups"), QStringLiteral("--pdeathsig"),
                QStringLiteral("KILL"), QStringLiteral("--"), program}
                + arguments);
    }

private:
    QByteArray m_bin;
    bool m_ok = false;
    bool m_wrap = false;
};

QProcessEnvironment userEnvironment(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(home).filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), QDir(home).filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), QDir(home).filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("QT_THEMES"));
    return env;
}

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        // Readable by every user, as /usr is; what is installed below keeps its own modes.
        QVERIFY(QFile::setPermissions(m_folder.path(),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                | QFileDevice::ExeOther));
        QByteArray out;
        QVERIFY2(morvatest::runToEnd(QStringLiteral(MORVA_CMAKE_COMMAND),
                     {QStringLiteral("--install"), QStringLiteral(MORVA_BUILD_DIR),
                         QStringLiteral("--prefix"), prefix()},
                     InstallBoundMs, &out),
            out.constData());
    }

    void installedProgramKeepsItsFilesInTheUserFolders()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString prefix = this->prefix();
        const QStringList installed = filesBelow(prefix);
        for (const char *path : {"bin/morva", "lib/morva/ediabaslib/libapi64.so",
                 "lib/morva/ediabaslib/EdiabasLib.config", "share/morva/ecu/MSV70.prg",
                 "share/morva/config/ai_providers.json", "share/morva/www/jobcontrol.html",
                 "share/applications/morva.desktop", "share/icons/hicolor/scalable/apps/morva.svg",
                 "share/doc/morva/README.md"})
            QVERIFY2(installed.contains(QLatin1String(path)), path);
        QCOMPARE(filesBelow(QDir(prefix).filePath(QStringLiteral("bin"))),
            QStringList{QStringLiteral("morva")});

        // An ordinary user's start: HOME and the XDG folders of the test, a WebSocket port of
        // its own and a token it knows (the file store: no keyring on this bus-less start).
        const QString home = folder.filePath(QStringLiteral("home"));
        const QString config = QDir(home).filePath(QStringLiteral("config"));
        const QString state = QDir(home).filePath(QStringLiteral("state"));
        const QString data = QDir(home).filePath(QStringLiteral("data"));
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        // Where an earlier version kept them: "Morva", moved to "morva" at the start. The port
        // and the token below only work when both files were moved and read.
        QVERIFY(QDir().mkpath(QDir(config).filePath(QStringLiteral("Morva"))));
        {
            QFile secrets(QDir(config).filePath(QStringLiteral("Morva/secrets.json")));
            QVERIFY(secrets.open(QIODevice::WriteOnly));
            QVERIFY(secrets.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            secrets.write(R"({"secrets":{"websocket/token":"installtoken"}})");
        }
        {
            QSettings settings(
                QDir(config).filePath(QStringLiteral("Morva/morva.ini")), QSettings::IniFormat);
            settings.setValue(QStringLiteral("services/websocket/port"), port);
        }

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("XDG_STATE_HOME"), state);
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("MORVA_DEV_LOGGING"), QStringLiteral("main"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.remove(QStringLiteral("QT_THEMES"));
        QProcess morva;
        morva.setProcessEnvironment(env);
        morva.setWorkingDirectory(home);
        morvatest::startEndingWithTest(morva, QDir(prefix).filePath(QStringLiteral("bin/morva")));
        QVERIFY(morva.waitForStarted(morvatest::waitBound(10000)));
        const QString log = QDir(state).filePath(QStringLiteral("morva/morva.log"));
        QTRY_VERIFY_WITH_TIMEOUT(
            morvatest::readWholeFile(log).contains("WebSocket server starting on 127.0.0.1 port"),
            60000);
        QVERIFY2(morvatest::readWholeFile(log).contains("EcuPath: "
                     + QDir(prefix).filePath(QStringLiteral("share/morva/ecu")).toUtf8()),
            morvatest::readWholeFile(log).constData());

        // A page starts a job that only reads: the runner runs it and the record notes the start.
        QWebSocket socket;
        QSignalSpy replies(&socket, &QWebSocket::textMessageReceived);
        // The log says the server starts before its thread binds the port: a connection refused
        // meanwhile is tried again, as a page would.
        const QUrl url(QStringLiteral("ws://127.0.0.1:%1/?token=installtoken").arg(port));
        const auto connected = [&socket, &url] {
            if (socket.state() == QAbstractSocket::UnconnectedState)
                socket.open(url);
            return socket.state() == QAbstractSocket::ConnectedState;
        };
        QTRY_VERIFY_WITH_TIMEOUT(connected(), 30000);
        socket.sendTextMessage(QStringLiteral(
            R"({"cmd":"startJob","prg":"MSV70","job":"STATUS_MOTORDREHZAHL","requestId":"r1"})"));
        const QString database = QDir(data).filePath(QStringLiteral("morva/")
            + QDate::currentDate().toString(QStringLiteral("yyyy_MM_dd")) + QStringLiteral(".db"));
        const QString record
            = QDir(state).filePath(QStringLiteral("morva/morva-outside-websocket.jsonl"));
        QTRY_VERIFY_WITH_TIMEOUT(
            morvatest::readWholeFile(record).contains("STATUS_MOTORDREHZAHL"), 30000);
        // Several runs published: at least one reached the database writer's queue.
        QTRY_VERIFY_WITH_TIMEOUT(replies.count() > 0 && QFileInfo(database).exists(), 30000);
        socket.close();

        QCOMPARE(::kill(static_cast<pid_t>(morva.processId()), SIGTERM), 0);
        QVERIFY(morva.waitForFinished(morvatest::waitBound(60000)));
        QCOMPARE(morva.exitStatus(), QProcess::NormalExit);
        QCOMPARE(morva.exitCode(), 0);

        const QByteArray logText = morvatest::readWholeFile(log);
        QVERIFY2(logText.contains("SIGTERM received, shutting down"), logText.constData());
        QVERIFY(logText.contains("< AppServices::shutDown"));
        QByteArrayList errorLines;
        for (const QByteArray &line : logText.split('\n')) {
            if (line.contains(" ERROR "))
                errorLines.append(line);
        }
        QVERIFY2(errorLines.isEmpty(), errorLines.join('\n').constData());
        QVERIFY(QFileInfo(QDir(config).filePath(QStringLiteral("morva/morva.ini"))).isFile());
        QVERIFY(QFileInfo(QDir(config).filePath(QStringLiteral("morva/secrets.json"))).isFile());
        QVERIFY(!QFileInfo::exists(QDir(config).filePath(QStringLiteral("Morva"))));
        QVERIFY2(logText.contains("(one casing for the program's folders)"), logText.constData());
        QVERIFY(QFileInfo(database).isFile());
        QVERIFY(!QFileInfo::exists(database + QStringLiteral("-wal")));
        // The job's runs are stored and its row closed at the stop.
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "installed");
            db.setDatabaseName(database);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral(
                "SELECT COUNT(*), MIN(j.endTime) FROM job_executions e JOIN jobs j ON j.id = "
                "e.jobId WHERE j.name = 'STATUS_MOTORDREHZAHL'")));
            QVERIFY(query.next());
            QVERIFY2(query.value(0).toInt() > 0, "no run of the job was stored");
            QVERIFY(query.value(1).toLongLong() > 0);
            query.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("installed"));
        // Nothing beside the executable or anywhere else in the prefix.
        QCOMPARE(filesBelow(prefix), installed);
    }

    // A portable copy's files cannot go where the user may not write: one line says why, status
    // 2, and nothing is written anywhere (no window, no log that keeps nothing).
    void portableRefusedWhereTheFolderIsReadOnly()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString home = folder.filePath(QStringLiteral("home"));
        const QStringList installed = filesBelow(prefix());
        QProcess morva;
        QVERIFY(runAsUser(folder, {QStringLiteral("--portable")}, RefusalBoundMs, morva));
        const QByteArray err = morva.readAllStandardError();
        QVERIFY2(morva.exitCode() == 2, err.constData());
        QVERIFY2(err.endsWith('\n') && err.count('\n') == 1, err.constData());
        QVERIFY2(err.startsWith("morva: --portable ") && err.contains(QFile::encodeName(
                     QDir(prefix()).filePath(QStringLiteral("bin")))),
            err.constData());
        QVERIFY2(err.contains(std::strerror(EACCES)), err.constData());
        QVERIFY(morva.readAllStandardOutput().isEmpty());
        QCOMPARE(filesBelow(prefix()), installed);
        QCOMPARE(filesBelow(home), QStringList());
    }

    // The batch translation of an installed program reads the shipped sources and writes what it
    // makes into the user's data folder, leaving the shared install as it was.
    void translateInstalledWritesToTheUserDataFolder()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString home = folder.filePath(QStringLiteral("home"));
        const QStringList installed = filesBelow(prefix());
        QVERIFY(installed.contains(QStringLiteral("share/morva/translations/jobs_all_en_EN.txt")));
        QProcess morva;
        QVERIFY(runAsUser(folder, {QStringLiteral("--translate")}, TranslateBoundMs, morva));
        const QByteArray out = morva.readAllStandardOutput();
        QVERIFY2(morva.exitCode() == 0, (out + morva.readAllStandardError()).constData());
        const QString built = QDir(home).filePath(QStringLiteral("data/morva/translations"));
        QVERIFY2(out.contains("writing to " + QFile::encodeName(built)), out.constData());
        QVERIFY2(out.contains("jobs_all_en_EN.txt -> jobs_all_en_EN.po"), out.constData());
        const QByteArray po
            = morvatest::readWholeFile(QDir(built).filePath(QStringLiteral("jobs_all_en_EN.po")));
        QVERIFY2(po.contains("msgid"), po.constData());
        QCOMPARE(filesBelow(prefix()), installed);
    }

private:
    QString prefix() const { return m_folder.filePath(QStringLiteral("prefix")); }

    // Runs the installed program with arguments as an ordinary user whose home is "home" below
    // folder; true when it ended by itself within boundMs (stretched), whatever its status.
    bool runAsUser(const QTemporaryDir &folder, const QStringList &arguments, int boundMs,
        QProcess &morva) const
    {
        const QString home = folder.filePath(QStringLiteral("home"));
        // The user must reach its home, as the prefix, through the test's folder.
        if (!QFile::setPermissions(folder.path(), QFile::permissions(m_folder.path())))
            return false;
        OrdinaryUser user(prefix(), home);
        if (!user.ok())
            return false;
        morva.setProcessEnvironment(userEnvironment(home));
        morva.setWorkingDirectory(home);
        user.start(morva, QDir(prefix()).filePath(QStringLiteral("bin/morva")), arguments);
        return morva.waitForFinished(morvatest::waitBound(boundMs))
            && morva.exitStatus() == QProcess::NormalExit;
    }

    QTemporaryDir m_folder;
};

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
