// The install as a user gets it: `cmake --install` into a temporary prefix gives a tree that runs
// from there, keeping its settings, program log, record of outside actions and day database in the
// user's XDG folders and nothing beside the executable. (The Debian package: tst_installpackage.)

#include "boundedrun.h"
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

#include <csignal>

namespace {

// The bounds of the waits add up to at most Qt Test's watchdog of a function (five minutes,
// stretched like them) and to less than the test's CTest time-out (tests/shell/CMakeLists.txt):
// installing and running the program 60 + 10 + 60 + 30 + 30 + 30 + 60 = 280 s.
constexpr int InstallBoundMs = 60000;

QStringList filesBelow(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found;
}

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT

private slots:
    void installedProgramKeepsItsFilesInTheUserFolders()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString prefix = folder.filePath(QStringLiteral("prefix"));
        QByteArray out;
        QVERIFY2(morvatest::runToEnd(QStringLiteral(MORVA_CMAKE_COMMAND),
                     {QStringLiteral("--install"), QStringLiteral(MORVA_BUILD_DIR),
                         QStringLiteral("--prefix"), prefix},
                     InstallBoundMs, &out),
            out.constData());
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
        morva.start(QDir(prefix).filePath(QStringLiteral("bin/morva")), {});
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
        QVERIFY(QFileInfo(QDir(config).filePath(QStringLiteral("Morva/morva.ini"))).isFile());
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
};

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
