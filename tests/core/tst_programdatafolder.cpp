// The program data folder: the settings file, the program log, the record of outside actions and
// the day databases lie beside the executable unless the folder is overridden, and then all of them
// lie in the override, written there for real; what the installation holds is still looked up
// beside the executable. Also that every test process starts with its own temporary folder.

#include "catalog/ecupathresolver.h"
#include "core/appsettings.h"
#include "core/morvalog.h"
#include "core/programdatafolder.h"
#include "core/runtimelogcontroller.h"
#include "logging/databaseworker.h"
#include "logging/sessiondatabase.h"
#include "programdatafolderscope.h"
#include "scripting/outsideactionlog.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using PathOf = QString (*)();

QString todaysDatabaseName()
{
    return SessionDatabase::fileName(QDate::currentDate());
}

// What a file of the given names in folder looks like now: its modification time, or nothing.
QHash<QString, QDateTime> fileStates(const QString &folder, const QStringList &names)
{
    QHash<QString, QDateTime> states;
    for (const QString &name : names) {
        const QFileInfo info(QDir(folder).filePath(name));
        states.insert(name, info.exists() ? info.lastModified() : QDateTime());
    }
    return states;
}

// Writes a setting, a program log line, an outside action and today's day database, each through
// the program's own default path.
void writeThroughEveryWriter()
{
    QVERIFY(AppSettings::instance().setValue(SettingsKeys::UiFontSize, 11));
    RuntimeLogController controller;
    controller.init(RuntimeLogController::Output::FileOnly);
    MLOG_WARN("runner", "a line for the program data folder");
    {
        OutsideActionLog record(OutsideActionLog::defaultFilePath());
        record.record(CommandCaller::Mcp, QStringLiteral("list_ecus"), QJsonObject(),
            QStringLiteral("ok"), 1);
        record.flush();
    }
    DatabaseWorker worker;
}

} // namespace

Q_DECLARE_METATYPE(PathOf)

class TestProgramDataFolder : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        AppSettings::setFilePathForTesting(QString());
        SessionDatabase::setFolder(QString());
    }

    void eachTestProcessHasItsOwnTemporaryFolder()
    {
        const QString folder = ProgramDataFolder::overrideFolder();
        QVERIFY2(!folder.isEmpty(), "the test support did not move the program data folder");
        QVERIFY(QFileInfo(folder).isDir());
        QVERIFY2(folder.startsWith(QDir::tempPath() + QLatin1Char('/')), qPrintable(folder));
        QVERIFY(QDir(folder) != QDir(QCoreApplication::applicationDirPath()));
        QCOMPARE(ProgramDataFolder::path(), folder);
    }

    void writableFiles_data()
    {
        QTest::addColumn<PathOf>("pathOf");
        QTest::addColumn<QString>("name");
        QTest::newRow("settings") << PathOf([] { return AppSettings::instance().path(); })
                                  << "morva.ini";
        QTest::newRow("program log")
            << PathOf(&RuntimeLogController::defaultLogFilePath) << "morva.log";
        QTest::newRow("outside actions")
            << PathOf(&OutsideActionLog::defaultFilePath) << "morva-outside.jsonl";
        QTest::newRow("day database")
            << PathOf(&SessionDatabase::dayFilePath) << todaysDatabaseName();
    }

    void writableFiles()
    {
        QFETCH(PathOf, pathOf);
        QFETCH(QString, name);
        {
            const ProgramDataFolderScope besideExecutable{QString()};
            QCOMPARE(ProgramDataFolder::overrideFolder(), QString());
            QCOMPARE(pathOf(), QDir(QCoreApplication::applicationDirPath()).filePath(name));
        }
        QTemporaryDir other;
        QVERIFY(other.isValid());
        {
            const ProgramDataFolderScope elsewhere(other.path());
            QCOMPARE(pathOf(), QDir(other.path()).filePath(name));
        }
        QCOMPARE(pathOf(), QDir(ProgramDataFolder::overrideFolder()).filePath(name));
    }

    void overrideIsMadeAbsolute()
    {
        const ProgramDataFolderScope relative(QStringLiteral("relative/../data"));
        QCOMPARE(ProgramDataFolder::path(),
            QDir::cleanPath(QDir::current().absoluteFilePath(QStringLiteral("data"))));
    }

    void everyWriterWritesIntoTheOverride()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QStringList names{QStringLiteral("morva.ini"), QStringLiteral("morva.log"),
            QStringLiteral("morva-outside-mcp.jsonl"), todaysDatabaseName()};
        const QString appDir = QCoreApplication::applicationDirPath();
        const QHash<QString, QDateTime> besideBefore = fileStates(appDir, names);
        const QFileDevice::Permissions folderBefore = QFileInfo(folder.path()).permissions();
        {
            const ProgramDataFolderScope scope(folder.path());
            writeThroughEveryWriter();
        }
        if (QTest::currentTestFailed())
            return;

        for (const QString &name : names)
            QVERIFY2(QFileInfo::exists(QDir(folder.path()).filePath(name)), qPrintable(name));
        QFile log(QDir(folder.path()).filePath(QStringLiteral("morva.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("a line for the program data folder"));
        QCOMPARE(fileStates(appDir, names), besideBefore);
        // What outside callers asked and the vehicle answered is the user's alone; the folder
        // stays as it was.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
            | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
            | QFileDevice::ExeOther;
        for (const QString &name : names.mid(1)) {
            const QFileInfo file(QDir(folder.path()).filePath(name));
            QVERIFY2(file.permissions() & QFileDevice::ReadOwner, qPrintable(name));
            QVERIFY2(!(file.permissions() & others), qPrintable(name));
        }
        QCOMPARE(QFileInfo(folder.path()).permissions(), folderBefore);
    }

    void installationIsStillReadBesideExecutable()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const ProgramDataFolderScope scope(folder.path());
        QCOMPARE(EcuPathResolver::currentInputs().applicationDir,
            QCoreApplication::applicationDirPath());
    }
};

QTEST_GUILESS_MAIN(TestProgramDataFolder)
#include "tst_programdatafolder.moc"
