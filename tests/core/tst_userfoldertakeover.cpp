// The choice of the portable mode (and why it is refused), the first start in the user's folders
// taking over what an installed earlier version kept beside the executable, and the move of a
// folder of the earlier casing, on real folders and files; also where
// each kind of file goes in the user's folders and which folder holds what an install ships.

#include "core/installfolders.h"
#include "core/programdatafolder.h"
#include "core/userfoldertakeover.h"
#include "programdatafolderscope.h"
#include "testfolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Leaves folder readable but not writable while it lives, as an installed program's folder is.
class ReadOnlyFolder
{
public:
    // Mode 0555 keeps reading and entering allowed, so files inside can still be found; only
    // creating, renaming and removing entries is refused.
    explicit ReadOnlyFolder(const QString &folder)
        : m_folder(QFile::encodeName(folder))
    {
        ::chmod(m_folder.constData(), 0555);
    }
    // Write permission has to come back before the folder's entries can be deleted, so this object
    // must go before the test folder around it. The mode becomes 0755, whatever it was before.
    ~ReadOnlyFolder() { ::chmod(m_folder.constData(), 0755); }
    // A copy would make the folder writable when it is destroyed, while the first object still
    // counts on it being read-only.
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

private:
    // The path in the file system's encoding, kept because the destructor needs it again.
    QByteArray m_folder;
};

using Kind = ProgramDataFolder::Kind;

} // namespace

// The macro has to stand at global scope and name the type in full, so it cannot move into the
// namespace above. It lets Kind be used as a test column.
Q_DECLARE_METATYPE(ProgramDataFolder::Kind)

class TestUserFolderTakeover : public QObject
{
    Q_OBJECT

private slots:
    // The mode follows from three facts: whether it was asked for, whether settings lie beside the
    // executable, and whether that folder can be written.
    void choosePortable_data()
    {
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("settingsBeside");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<bool>("portable");
        // A writable folder alone does not make a copy portable; without a request or settings
        // there, the files go to the user's folders.
        QTest::newRow("fresh install") << false << false << true << false;
        QTest::newRow("asked for") << true << false << true << true;
        QTest::newRow("a portable copy") << false << true << true << true;
        // Differs from the row above only in the write permission: settings in a folder that
        // cannot be written are those of an installed program, so they do not make it portable.
        QTest::newRow("settings beside an installed program") << false << true << false << false;
    }

    void choosePortable()
    {
        QFETCH(bool, asked);
        QFETCH(bool, settingsBeside);
        QFETCH(bool, writable);
        QFETCH(bool, portable);
        // Permission bits do not hold root back, so the read-only row would see a writable folder
        // and fail for the wrong reason.
        if (::geteuid() == 0 && !writable)
            QSKIP("root writes into every folder");
        TestFolder folder;
        if (settingsBeside)
            QVERIFY(folder.write(QStringLiteral("bin/morva.ini"), "[ui]\nfontSize=11\n"));
        // Rows without a settings file have no bin folder yet. Where the file has already created
        // it, mkpath() succeeds without doing anything.
        QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("bin")));
        const QString bin = folder.filePath(QStringLiteral("bin"));
        // Only some rows need the lock, but it has to last until choosePortable() has looked,
        // hence the pointer outside the condition. Declared after the test folder, it is destroyed
        // first and the folder is writable again by then.
        std::unique_ptr<ReadOnlyFolder> readOnly;
        if (!writable)
            readOnly = std::make_unique<ReadOnlyFolder>(bin);
        QCOMPARE(UserFolderTakeover::choosePortable(asked, bin), portable);
    }

    // Walks through a first start and a second one. The files differ in one respect each: a day
    // file with its log, a day file that the user's folder already has, and a .db file whose name
    // is not a date.
    void takesOverSettingsAndDayFilesOnce()
    {
        TestFolder folder;
        QVERIFY(folder.write(QStringLiteral("bin/morva.ini"), "[serial]\nport=/dev/ttyUSB3\n"));
        QVERIFY(folder.write(QStringLiteral("bin/2026_01_02.db"), "day one"));
        // SQLite keeps committed changes in the -wal file until they are merged into the database,
        // so a day file taken over without it could lose its latest entries.
        QVERIFY(folder.write(QStringLiteral("bin/2026_01_02.db-wal"), "its wal"));
        QVERIFY(folder.write(QStringLiteral("bin/2026_01_03.db"), "day two"));
        QVERIFY(folder.write(QStringLiteral("bin/notes.db"), "not a day file"));
        // Already in the user's data folder: kept as it is.
        QVERIFY(folder.write(QStringLiteral("data/morva/2026_01_03.db"), "newer day two"));
        const QString bin = folder.filePath(QStringLiteral("bin"));
        // Settings and databases have separate targets, and neither the settings folder nor its
        // parent exists yet, so the takeover has to create them.
        const QString settings = folder.filePath(QStringLiteral("config/morva"));
        const QString data = folder.filePath(QStringLiteral("data/morva"));

        const QStringList lines = UserFolderTakeover::takeOver(bin, settings, data);

        // One line for the settings and one for all databases together, in that order.
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).contains(QStringLiteral("took over the settings")),
            qPrintable(lines.at(0)));
        // Only 2026_01_02.db counts: its -wal is not counted as a database, 2026_01_03.db is
        // already there, and notes.db is no day file.
        QVERIFY2(lines.at(1).contains(QStringLiteral("took over 1 day database(s)")),
            qPrintable(lines.at(1)));
        QCOMPARE(folder.read(QStringLiteral("config/morva/morva.ini")),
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
        // A day file that is new to both folders. It would be copied if the second call looked for
        // databases at all, so its absence below shows that the whole takeover is over and not
        // just the part for the settings.
        QVERIFY(folder.write(QStringLiteral("bin/2026_01_04.db"), "day three"));
        QVERIFY(UserFolderTakeover::takeOver(bin, settings, data).isEmpty());
        // Still the first port: the change to ttyUSB9 beside the executable no longer reaches the
        // user's settings.
        QCOMPARE(folder.read(QStringLiteral("config/morva/morva.ini")),
            QByteArray("[serial]\nport=/dev/ttyUSB3\n"));
        QVERIFY(!QFileInfo::exists(QDir(data).filePath(QStringLiteral("2026_01_04.db"))));
    }

    // Where --portable cannot keep its files it says why, in the system's words; the folders
    // here refuse root too.
    void portableRefusal_data()
    {
        QTest::addColumn<QString>("made"); // "dir", "file" or nothing at bin
        QTest::addColumn<QString>("reason"); // empty: no refusal
        QTest::newRow("a folder it may write") << "dir" << "";
        // The expected words come from strerror() itself, so the rows hold in whatever language
        // the system reports its errors.
        QTest::newRow("no such folder") << "" << QString::fromLocal8Bit(std::strerror(ENOENT));
        // Creating something below a plain file fails with ENOTDIR, a different reason from the
        // missing folder, so a fixed text in the refusal would not pass both rows.
        QTest::newRow("a file, not a folder")
            << "file" << QString::fromLocal8Bit(std::strerror(ENOTDIR));
    }

    // An empty refusal means that the folder can be used. Otherwise the message must name the
    // option, the folder and the system's reason.
    void portableRefusal()
    {
        QFETCH(QString, made);
        QFETCH(QString, reason);
        TestFolder folder;
        const QString bin = folder.filePath(QStringLiteral("bin"));
        // With an empty entry neither branch runs and bin stays missing, which is what the ENOENT
        // row needs.
        if (made == QLatin1String("dir"))
            QVERIFY(QDir().mkpath(bin));
        else if (made == QLatin1String("file"))
            QVERIFY(folder.write(QStringLiteral("bin"), "not a folder"));
        const QString refusal = UserFolderTakeover::portableRefusal(bin);
        if (reason.isEmpty()) {
            QVERIFY2(refusal.isEmpty(), qPrintable(refusal));
            // The probe leaves nothing behind.
            QCOMPARE(QDir(bin).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                QStringList());
            // The checks below are for the message of a refusal and do not apply to a folder that
            // was accepted.
            return;
        }
        QVERIFY2(refusal.startsWith(QStringLiteral("--portable ")), qPrintable(refusal));
        QVERIFY2(refusal.contains(bin + QStringLiteral(" cannot be written to (") + reason + ')'),
            qPrintable(refusal));
        // The refusal has to stay on a single line.
        QVERIFY(!refusal.contains(QLatin1Char('\n')));
    }

    // An earlier version's folder of the other casing ("Morva") ends up in "morva": renamed
    // whole, or entry by entry beside what is there already; nothing is written over.
    void moveOldCasing_data()
    {
        using Files = QMap<QString, QByteArray>;
        // Relative path to content. The map is sorted by path, so the comparison does not depend
        // on the order in which the folder is read.
        QTest::addColumn<Files>("before"); // below the test folder
        QTest::addColumn<Files>("after");
        // Each %1 stands for the test folder, whose path is known only once the test runs.
        QTest::addColumn<QStringList>("lines"); // each line's start
        QTest::newRow("renamed whole")
            << Files{{"Morva/morva.ini", "a"}, {"Morva/secrets.json", "s"}}
            << Files{{"morva/morva.ini", "a"}, {"morva/secrets.json", "s"}}
            << QStringList{"moved %1/Morva to %1/morva (one casing"};
        // morva.ini exists on both sides, so the old one stays in Morva and the new one keeps its
        // content, while secrets.json has no counterpart and moves. Each entry gets a line of its
        // own.
        QTest::newRow("beside what is there")
            << Files{{"Morva/morva.ini", "old"}, {"Morva/secrets.json", "s"},
                   {"morva/morva.ini", "new"}}
            << Files{{"Morva/morva.ini", "old"}, {"morva/morva.ini", "new"},
                   {"morva/secrets.json", "s"}}
            << QStringList{"left %1/Morva/morva.ini where it is: %1/morva has a file of that name",
                   "moved %1/Morva/secrets.json to %1/morva (one casing"};
        QTest::newRow("nothing of the old casing") << Files{{"morva/morva.ini", "new"}}
                                                   << Files{{"morva/morva.ini", "new"}}
                                                   << QStringList{};
        // A plain file called lower stands where the target's parent folder would have to be. The
        // move fails before anything is touched, so both files are expected unchanged.
        QTest::newRow("the new folder cannot be made")
            << Files{{"Morva/morva.ini", "a"}, {"lower", "a file where a folder must go"}}
            << Files{{"Morva/morva.ini", "a"}, {"lower", "a file where a folder must go"}}
            << QStringList{"could not move %1/Morva to %1/lower/morva: cannot create %1/lower: "};
    }

    void moveOldCasing()
    {
        using Files = QMap<QString, QByteArray>;
        // The alias is needed here: the comma in QMap<QString, QByteArray> would split the macro's
        // argument in two.
        QFETCH(Files, before);
        QFETCH(Files, after);
        QFETCH(QStringList, lines);
        TestFolder folder;
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY(folder.write(it.key(), it.value()));
        // The row that cannot succeed is recognised by its file called lower, and only that row
        // gets a target below it.
        const bool intoLower = before.contains(QStringLiteral("lower"));
        const QString target
            = folder.filePath(intoLower ? QStringLiteral("lower/morva") : QStringLiteral("morva"));

        const QStringList said
            = UserFolderTakeover::moveOldCasing(folder.filePath(QStringLiteral("Morva")), target);

        QCOMPARE(said.size(), lines.size());
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // arg() fills in every %1 of the line at once. Only the start is compared, which
            // leaves the wording after it free.
            const QString start = lines.at(i).arg(folder.path());
            QVERIFY2(said.at(i).startsWith(start), qPrintable(said.at(i) + " / " + start));
            // A failure names its reason after the last colon.
            if (start.startsWith(QStringLiteral("could not")))
                QVERIFY2(said.at(i).size() > start.size(), qPrintable(said.at(i)));
        }
        // Reads the whole tree back, so a lost, doubled or overwritten file shows up as well as
        // one that was moved wrongly.
        Files found;
        // Only files are listed; an empty folder does not appear in the result.
        QDirIterator it(folder.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            // The iterator gives paths with the test folder in front, while the rows name them
            // relative to it.
            const QString path = it.next();
            found.insert(QDir(folder.path()).relativeFilePath(path), folder.read(
                QDir(folder.path()).relativeFilePath(path)));
        }
        QCOMPARE(found, after);
    }

    // A file system that ignores case shows one folder under both names: nothing moves.
    void moveOldCasingOfTheSameFolder()
    {
        // A symbolic link from morva to Morva gives one folder two names, which reproduces the
        // case on a file system that does tell the casings apart. Moving entry by entry would find
        // each file already present at its target.
        TestFolder folder;
        QVERIFY(folder.write(QStringLiteral("Morva/morva.ini"), "a"));
        QVERIFY(QFile::link(folder.filePath(QStringLiteral("Morva")),
            folder.filePath(QStringLiteral("morva"))));
        QVERIFY(UserFolderTakeover::moveOldCasing(folder.filePath(QStringLiteral("Morva")),
            folder.filePath(QStringLiteral("morva")))
                    .isEmpty());
        QCOMPARE(folder.read(QStringLiteral("Morva/morva.ini")), QByteArray("a"));
    }

    // A day database alone does not start a takeover: without morva.ini beside the executable
    // nothing is reported, nothing is copied, and the data folder is not even created.
    void nothingToTakeOver()
    {
        TestFolder folder;
        QVERIFY(folder.write(QStringLiteral("bin/2026_01_02.db"), "day one"));
        const QString data = folder.filePath(QStringLiteral("data/morva"));
        QVERIFY(UserFolderTakeover::takeOver(folder.filePath(QStringLiteral("bin")),
            folder.filePath(QStringLiteral("config/morva")), data)
                    .isEmpty());
        QVERIFY(!QFileInfo::exists(data));
    }

    // The middle column is the content of the XDG variable for that kind; empty stands for a
    // variable that is not set and leads to the default below the home folder.
    void userFolders_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("xdgValue");
        QTest::addColumn<QString>("expected");
        QTest::newRow("settings default") << Kind::Settings << ""
                                          << "/home/u/.config/morva";
        QTest::newRow("state default") << Kind::State << ""
                                       << "/home/u/.local/state/morva";
        QTest::newRow("data default") << Kind::Data << ""
                                      << "/home/u/.local/share/morva";
        QTest::newRow("settings set") << Kind::Settings << "/x/cfg"
                                      << "/x/cfg/morva";
        // The slash at the end must not lead to a double one in the result.
        QTest::newRow("state set") << Kind::State << "/x/state/"
                                   << "/x/state/morva";
        QTest::newRow("data set") << Kind::Data << "/x/data"
                                  << "/x/data/morva";
        // The XDG rules ask for absolute paths, so a relative one counts as not set and the
        // default applies.
        QTest::newRow("a relative value is ignored") << Kind::State << "rel/state"
                                                     << "/home/u/.local/state/morva";
    }

    // Variable content and home folder are passed in as arguments, so the rows do not depend on
    // the account that runs them.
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
        // path() takes the folder from the environment, so the variable points into the test
        // folder and not at the real state folder.
        qputenv("XDG_STATE_HOME", QFile::encodeName(state));
        {
            // An empty name lifts the override for as long as this object lives. The braces end it
            // early, and the override is back for the check after them.
            const ProgramDataFolderScope noOverride{QString()};
            ProgramDataFolder::setMode(ProgramDataFolder::Mode::UserFolders);
            QCOMPARE(ProgramDataFolder::path(Kind::State), QDir(state).filePath("morva"));
            ProgramDataFolder::setMode(ProgramDataFolder::Mode::BesideExecutable);
            // The executable's own folder, without a morva folder below it as in the other mode.
            QCOMPARE(ProgramDataFolder::path(Kind::State), QCoreApplication::applicationDirPath());
        }
        // The mode is set to the user's folders, with the variable still in place, so that path()
        // would have another answer to give if the override did not win.
        ProgramDataFolder::setMode(ProgramDataFolder::Mode::UserFolders);
        QCOMPARE(ProgramDataFolder::path(Kind::State), ProgramDataFolder::overrideFolder());
        // Mode and environment belong to the whole process and are put back here for the slots
        // that follow.
        ProgramDataFolder::setMode(ProgramDataFolder::Mode::BesideExecutable);
        qunsetenv("XDG_STATE_HOME");
    }

    void installFolders_data()
    {
        // Folders made below a prefix; the executable is in bin/.
        QTest::addColumn<QStringList>("made");
        QTest::addColumn<QString>("data"); // below the prefix
        QTest::addColumn<QString>("library"); // below the prefix
        // Both kinds of folder lie beside the executable, so data and library are the same place.
        QTest::newRow("build tree") << QStringList{"bin/ediabaslib", "bin/config"} << "bin"
                                    << "bin";
        // Installed, the two part: configuration below share/morva and libraries below lib/morva,
        // both reached from bin through the prefix.
        QTest::newRow("install") << QStringList{"bin", "share/morva/config", "lib/morva/ediabaslib"}
                                 << "share/morva"
                                 << "lib/morva";
        // Both layouts exist at once. The folders beside the executable come first, so a program
        // started from its build tree does not pick up the files of an installed one.
        QTest::newRow("a build tree inside a prefix wins")
            << QStringList{"bin/ediabaslib", "bin/config", "share/morva", "lib/morva"} << "bin"
            << "bin";
        // With neither layout found, both answers fall back to the executable's folder instead of
        // an empty path.
        QTest::newRow("the executable alone") << QStringList{"bin"} << "bin"
                                              << "bin";
    }

    // Only the executable's folder is handed over; the prefix has to be worked out from it.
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

// The QCoreApplication made here is also what applicationDirPath() needs in
// modeChoosesTheFolders().
QTEST_GUILESS_MAIN(TestUserFolderTakeover)
#include "tst_userfoldertakeover.moc"
