// The one reader of the folders the program scans and of the files it reads whole: each kind of
// entry a folder may hold, and what becomes of it. Regular files within the bound are read, links
// to them too; a link to /dev/zero, a FIFO, a socket, a link that leads nowhere and a file past the
// bound are each named in the log and skipped, never opened to wait (a FIFO) nor read without end
// (a device), while the good file beside them is read. A folder named like a file is no entry of
// the scan; read as one file it is refused as a folder.

#include "core/folderfiles.h"
#include "logcapture.h"
#include "testfolder.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr qint64 Bound = 64 * 1024;

// Makes the entry of kind at path; false when the system would not.
bool makeEntry(const QString &kind, const QString &path, const TestFolder &folder)
{
    const QByteArray name = QFile::encodeName(path);
    if (kind == QLatin1String("regular file"))
        return folder.write(QDir(folder.path()).relativeFilePath(path), "{\"a\":1}");
    if (kind == QLatin1String("link to a regular file"))
        return folder.write(QStringLiteral("elsewhere.txt"), "kept")
            && QFile::link(folder.filePath(QStringLiteral("elsewhere.txt")), path);
    if (kind == QLatin1String("link to /dev/zero"))
        return QFile::link(QStringLiteral("/dev/zero"), path);
    if (kind == QLatin1String("FIFO"))
        return ::mkfifo(name.constData(), 0600) == 0;
    if (kind == QLatin1String("socket")) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd < 0 || size_t(name.size()) >= sizeof address.sun_path)
            return false;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        ::close(fd);
        return bound;
    }
    if (kind == QLatin1String("folder"))
        return QDir().mkpath(path);
    if (kind == QLatin1String("link leading nowhere"))
        return QFile::link(folder.filePath(QStringLiteral("gone.txt")), path);
    if (kind == QLatin1String("file past the bound"))
        return folder.write(QDir(folder.path()).relativeFilePath(path), QByteArray(Bound + 1, 'x'));
    if (kind == QLatin1String("file at the bound"))
        return folder.write(QDir(folder.path()).relativeFilePath(path), QByteArray(Bound, 'x'));
    return false;
}

} // namespace

class TstFolderFiles : public QObject
{
    Q_OBJECT

private slots:
    void eachEntry_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("why"); // empty: read
        // What reading it as the one file says, in the log too; empty: as the scan said, logged.
        QTest::addColumn<QString>("alone");
        QTest::newRow("regular file") << "regular file"
                                      << ""
                                      << "";
        QTest::newRow("link to a regular file") << "link to a regular file"
                                                << ""
                                                << "";
        QTest::newRow("file at the bound") << "file at the bound"
                                           << ""
                                           << "";
        QTest::newRow("link to /dev/zero") << "link to /dev/zero"
                                           << "a link to a character device"
                                           << "";
        QTest::newRow("FIFO") << "FIFO"
                              << "a FIFO"
                              << "";
        QTest::newRow("socket") << "socket"
                                << "a socket"
                                << "";
        QTest::newRow("folder named like a file") << "folder"
                                                  << "no entry"
                                                  << "a folder";
        // Read alone, a link to nothing is a file that is not there: said to the caller only.
        QTest::newRow("link leading nowhere") << "link leading nowhere"
                                              << "a link that leads nowhere"
                                              << "missing";
        QTest::newRow("file past the bound") << "file past the bound"
                                             << "larger than 65536 bytes"
                                             << "";
    }

    void eachEntry()
    {
        QFETCH(QString, kind);
        QFETCH(QString, why);
        QFETCH(QString, alone);
        TestFolder folder;
        const QString dir = folder.filePath(QStringLiteral("scanned"));
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(folder.write(QStringLiteral("scanned/a-good.json"), "{\"good\":true}"));
        const QString path = QDir(dir).filePath(QStringLiteral("b-entry.json"));
        QVERIFY2(makeEntry(kind, path, folder), qPrintable(kind));
        LogCapture log(QStringLiteral("scanned"));

        const FolderFiles::Scan scan
            = FolderFiles::read(dir, {QStringLiteral("*.json")}, Bound, "scanned");
        QStringList read;
        for (const FolderFiles::File &file : scan.files)
            read << file.fileName;
        QCOMPARE(read.first(), QStringLiteral("a-good.json"));
        QCOMPARE(scan.files.first().data, QByteArray("{\"good\":true}"));
        const QStringList regular
            = FolderFiles::regularNames(dir, {QStringLiteral("*.json")}, "scanned");
        if (why.isEmpty()) {
            QCOMPARE(read, QStringList({"a-good.json", "b-entry.json"}));
            QVERIFY(scan.skipped.isEmpty());
            QCOMPARE(regular, QStringList({"a-good.json", "b-entry.json"}));
            QVERIFY(log.lines().isEmpty());
            QVERIFY(FolderFiles::readOne(path, Bound, "scanned", "entry").ok());
            return;
        }
        QCOMPARE(read, QStringList{"a-good.json"});
        // Past the bound a regular file is still a file of the folder; anything else is not.
        QCOMPARE(regular,
            kind == QLatin1String("file past the bound")
                ? QStringList({"a-good.json", "b-entry.json"})
                : QStringList{"a-good.json"});
        if (why == QLatin1String("no entry")) {
            QVERIFY(scan.skipped.isEmpty());
        } else {
            QCOMPARE(scan.skipped.size(), 1);
            QCOMPARE(scan.skipped.first().fileName, QStringLiteral("b-entry.json"));
            QCOMPARE(scan.skipped.first().why, why);
            QVERIFY2(log.lines().contains(
                         QDir::toNativeSeparators(path) + QStringLiteral(" skipped: ") + why),
                qPrintable(log.lines().join(QLatin1Char('\n'))));
        }
        // One file read whole: refused, with the same words unless said otherwise, and said in
        // the log unless it is simply not there.
        const platform::BoundedFile::Result one
            = FolderFiles::readOne(path, Bound, "scanned", "entry");
        QVERIFY(!one.ok());
        QVERIFY(one.data.isEmpty());
        const bool missing = alone == QLatin1String("missing");
        QCOMPARE(one.problem, alone.isEmpty() || missing ? why : alone);
        QCOMPARE(one.outcome == platform::BoundedFile::Outcome::Missing, missing);
        QCOMPARE(log.lines().contains(QStringLiteral("entry ") + QDir::toNativeSeparators(path)
                     + QStringLiteral(" not read: ") + one.problem),
            !missing);
    }

    // What is missing is no problem to name: an empty scan, a quiet refusal.
    void missingFolderAndFile()
    {
        TestFolder folder;
        LogCapture log(QStringLiteral("scanned"));
        const FolderFiles::Scan scan = FolderFiles::read(
            folder.filePath(QStringLiteral("none")), {QStringLiteral("*.json")}, Bound, "scanned");
        QVERIFY(scan.files.isEmpty() && scan.skipped.isEmpty());
        const platform::BoundedFile::Result one = FolderFiles::readOne(
            folder.filePath(QStringLiteral("none.json")), Bound, "scanned", "entry");
        QCOMPARE(one.outcome, platform::BoundedFile::Outcome::Missing);
        QVERIFY(log.lines().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstFolderFiles)
#include "tst_folderfiles.moc"
