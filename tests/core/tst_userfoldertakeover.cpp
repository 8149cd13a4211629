// The choice of the portable mode and the first start in the user's folders taking over what an
// installed earlier version kept beside the executable, on real folders and files; also where
// each kind of file goes in the user's folders and which folder holds what an install ships.

#include "core/installfolders.h"
#include "core/programdatafolder.h"
#include "core/userfoldertakeover.h"
#include "programdatafolderscope.h"
#include "testfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Leaves folder readable but not writable while it lives, as an installed program's folder is.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString &folder)
        : m_folder(QFile::encodeName(folder))
    {
        ::chmod(m_folder.constData(), 0555);
    }
    ~ReadOnlyFolder() { ::chmod(m_folder.constData(), 0755); }
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

private:
    QByteArray m_folder;
};

using Kind = ProgramDataFolder::Kind;

} // namespace

Q_DECLARE_METATYPE(ProgramDataFolder::Kind)

class TestUserFolderTakeover : public QObject
{
    Q_OBJECT

private slots:
    void choosePortable_data()
    {
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("settingsBeside");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<bool>("portable");
        QTest::newRow("fresh install") << false << false << true << false;
        QTest::newRow("asked for") << true << false << true << true;
        QTest::newRow("a portable copy") << false << true << true << true;
        QTest::newRow("settings beside an installed program") << false << true << false << false;
    }

    void choosePortable()
    {
        QFETCH(bool, asked);
        QFETCH(bool, settingsBeside);
        QFETCH(bool, writable);
        QFETCH(bool, portable);
        if (::geteuid() == 0 && !writable)
            QSKIP("root writes into every folder");
        TestFolder folder;
        if (settingsBeside)
            QVERIFY(folder.write(QStringLiteral("bin/morva.ini"), "[ui]\nfontSize=11\n"));
        QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("bin")));
        const QString bin = folder.filePath(QStringLiteral("bin"));
        std::unique_ptr<ReadOnlyFolder> readOnly;
        if (!writable)
            readOnly = std::make_unique<ReadOnlyFolder>(bin);
        QCOMPARE(UserFolderTakeover::choosePortable(asked, bin), portable);
    }

    void takesOverSettingsAndDayFilesOnce()
    {
        TestFolder folder;
        QVERIFY(folder.write(QStringLiteral("bin/morva.ini"), "[serial]\nport=/dev/ttyUSB3\n"));
        QVERIFY(folder.write(QStringLiteral("bin/2026_01_02.db"), "day one"));
        QVERIFY(folder.write(QStringLiteral("bin/2026_01_02.db-wal"), "its wal"));
        QVERIFY(folder.write(QStringLiteral("bin/2026_01_03.db"), "day two"));
        QVERIFY(folder.write(QStringLiteral("bin/notes.db"), "not a day file"));
        // Already in the user's data folder: kept as it is.
        QVERIFY(folder.write(QStringLiteral("data/morva/2026_01_03.db"), "newer day two"));
        const QString bin = folder.filePath(QStringLiteral("bin"));
        const QString settings = folder.filePath(QStringLiteral("config/Morva"));
        const QString data = folder.filePath(QStringLiteral("data/morva"));

        const QStringList lines = UserFolderTakeover::takeOver(bin, settings, data);

        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).contains(QStringLiteral("took over the settings")),
            qPrintable(lines.at(0)));
        QVERIFY2(lines.at(1).contains(QStringLiteral("took over 1 day database(s)")),
            qPrintable(lines.at(1)));
        QCOMPARE(folder.read(QStringLiteral("config/Morva/morva.ini")),
            QByteArray("[serial]\nport=/dev/ttyUSB3\n"));
        QCOMPARE(folder.read(QStringLiteral("data/morva/2026_01_02.db")), QByteArray("day one"));
        QCOMPARE(
            folder.read(QStringLiteral("data/morva/2026_01_02.db-wal")), QByteArray("its wal"));
        QCOMPARE(
            folder.read(QStringLiteral("data/morva/2026_01_03.db")), QByteArray("newer day two"));
        QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("data/morva/notes.db"))));
        // Nothing beside the executable is removed.
        for (const char *name : {"morva.ini", "2026_01_02.db", "2026_01_03.db"})
            QVERIFY(QFileInfo::exists(QDir(bin).filePath(QLatin1String(name))));

        // Once: the settings file in the user's folder ends it, even after the old one changed.
        QVERIFY(folder.write(QStringLiteral("bin/morva.ini"), "[serial]\nport=/dev/ttyUSB9\n"));
        QVERIFY(folder.write(QStringLiteral("bin/2026_01_04.db"), "day three"));
        QVERIFY(UserFolderTakeover::takeOver(bin, settings, data).isEmpty());
        QCOMPARE(folder.read(QStringLiteral("config/Morva/morva.ini")),
            QByteArray("[serial]\nport=/dev/ttyUSB3\n"));
        QVERIFY(!QFileInfo::exists(QDir(data).filePath(QStringLiteral("2026_01_04.db"))));
    }

    void nothingToTakeOver()
    {
        TestFolder folder;
        QVERIFY(folder.write(QStringLiteral("bin/2026_01_02.db"), "day one"));
        const QString data = folder.filePath(QStringLiteral("data/morva"));
        QVERIFY(UserFolderTakeover::takeOver(folder.filePath(QStringLiteral("bin")),
            folder.filePath(QStringLiteral("config/Morva")), data)
                    .isEmpty());
        QVERIFY(!QFileInfo::exists(data));
    }

    void userFolders_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("xdgValue");
        QTest::addColumn<QString>("expected");
        QTest::newRow("settings default") << Kind::Settings << ""
                                          << "/home/u/.config/Morva";
        QTest::newRow("state default") << Kind::State << ""
                                       << "/home/u/.local/state/morva";
        QTest::newRow("data default") << Kind::Data << ""
                                      << "/home/u/.local/share/morva";
        QTest::newRow("settings set") << Kind::Settings << "/x/cfg"
                                      << "/x/cfg/Morva";
        QTest::newRow("state set") << Kind::State << "/x/state/"
                                   << "/x/state/morva";
        QTest::newRow("data set") << Kind::Data << "/x/data"
                                  << "/x/data/morva";
        QTest::newRow("a relative value is ignored") << Kind::State << "rel/state"
                                                     << "/home/u/.local/state/morva";
    }

    void userFolders()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, xdgValue);
        QFETCH(QString, expected);
        QCOMPARE(
            ProgramDataFolder::userFolder(kind, xdgValue, QStringLiteral("/home/u")), expected);
    }

    // The mode decides only while no override is set; the tests' override wins over both.
    void modeChoosesTheFolders()
    {
        TestFolder folder;
        const QString state = folder.filePath(QStringLiteral("state"));
        qputenv("XDG_STATE_HOME", QFile::encodeName(state));
        {
            const ProgramDataFolderScope noOverride{QString()};
            ProgramDataFolder::setMode(ProgramDataFolder::Mode::UserFolders);
            QCOMPARE(ProgramDataFolder::path(Kind::State), QDir(state).filePath("morva"));
            ProgramDataFolder::setMode(ProgramDataFolder::Mode::BesideExecutable);
            QCOMPARE(ProgramDataFolder::path(Kind::State), QCoreApplication::applicationDirPath());
        }
        ProgramDataFolder::setMode(ProgramDataFolder::Mode::UserFolders);
        QCOMPARE(ProgramDataFolder::path(Kind::State), ProgramDataFolder::overrideFolder());
        ProgramDataFolder::setMode(ProgramDataFolder::Mode::BesideExecutable);
        qunsetenv("XDG_STATE_HOME");
    }

    void installFolders_data()
    {
        // Folders made below a prefix; the executable is in bin/.
        QTest::addColumn<QStringList>("made");
        QTest::addColumn<QString>("data"); // below the prefix
        QTest::addColumn<QString>("library"); // below the prefix
        QTest::newRow("build tree") << QStringList{"bin/ediabaslib", "bin/config"} << "bin"
                                    << "bin";
        QTest::newRow("install") << QStringList{"bin", "share/morva/config", "lib/morva/ediabaslib"}
                                 << "share/morva"
                                 << "lib/morva";
        QTest::newRow("a build tree inside a prefix wins")
            << QStringList{"bin/ediabaslib", "bin/config", "share/morva", "lib/morva"} << "bin"
            << "bin";
        QTest::newRow("the executable alone") << QStringList{"bin"} << "bin"
                                              << "bin";
    }

    void installFolders()
    {
        QFETCH(QStringList, made);
        QFETCH(QString, data);
        QFETCH(QString, library);
        TestFolder folder;
        for (const QString &path : made)
            QVERIFY(QDir(folder.path()).mkpath(path));
        const QString bin = folder.filePath(QStringLiteral("bin"));
        QCOMPARE(InstallFolders::dataFolder(bin), folder.filePath(data));
        QCOMPARE(InstallFolders::libraryFolder(bin), folder.filePath(library));
    }
};

QTEST_GUILESS_MAIN(TestUserFolderTakeover)
#include "tst_userfoldertakeover.moc"
