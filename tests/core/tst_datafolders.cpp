// Where the program finds its data and where it writes files that go with it: the working folder
// first, then the folder of the executable, and a new file beside the one it belongs with.

#include "core/datafolders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Makes an empty file together with its folders. The folders come first because QFile::open does
// not create missing ones. The result of mkpath is not looked at: without the folder the open
// fails, and that false reaches the QVERIFY of the caller.
bool touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

} // namespace

class TstDataFolders : public QObject
{
    Q_OBJECT

private slots:
    void findPrefersTheWorkingFolder_data();
    void findPrefersTheWorkingFolder();
    void writtenFileGoesBesideWhatItBelongsWith_data();
    void writtenFileGoesBesideWhatItBelongsWith();
};

void TstDataFolders::findPrefersTheWorkingFolder_data()
{
    QTest::addColumn<bool>("inWork");
    QTest::addColumn<bool>("inApp");
    QTest::addColumn<QString>("found"); // "work" or "app"
    QTest::newRow("in both") << true << true << "work";
    QTest::newRow("beside the executable only") << false << true << "app";
    // With the file in neither folder a path still comes back, so a caller gets the name of a file
    // that does not exist.
    QTest::newRow("nowhere: the working folder") << false << false << "work";
}

// Each row gets two fresh temporary folders, handed to find as arguments, so neither an earlier
// row nor the real working folder can change the outcome.
void TstDataFolders::findPrefersTheWorkingFolder()
{
    QFETCH(bool, inWork);
    QFETCH(bool, inApp);
    QFETCH(QString, found);
    QTemporaryDir work;
    QTemporaryDir app;
    const QString relative = QStringLiteral("config/PLXSensors.xml");
    if (inWork)
        QVERIFY(touch(work.filePath(relative)));
    if (inApp)
        QVERIFY(touch(app.filePath(relative)));
    // Both arms name a QTemporaryDir, so the conditional refers to one of them without a copy,
    // which the class forbids. For "app" this gives config/PLXSensors.xml inside the app folder.
    const QString expected = (found == QLatin1String("work") ? work : app).filePath(relative);
    QCOMPARE(DataFolders::find(relative, work.path(), app.path()), expected);
}

void TstDataFolders::writtenFileGoesBesideWhatItBelongsWith_data()
{
    QTest::addColumn<QString>(
        "written"); // where the file to write exists already: "", "work", "app"
    QTest::addColumn<QString>("sibling"); // where the file it goes with exists: "", "work", "app"
    QTest::addColumn<QString>("expected"); // "work" or "app"
    // In this row and the next the two files lie in opposite folders, so an existing file must win
    // over its sibling, whichever folder holds it.
    QTest::newRow("exists in the working folder") << "work"
                                                  << "app"
                                                  << "work";
    QTest::newRow("exists beside the executable") << "app"
                                                  << "work"
                                                  << "app";
    // From here the file itself is missing and the place of its sibling decides.
    QTest::newRow("new, definitions beside the executable") << ""
                                                            << "app"
                                                            << "app";
    QTest::newRow("new, definitions in the working folder") << ""
                                                            << "work"
                                                            << "work";
    QTest::newRow("new, no definitions anywhere") << ""
                                                  << ""
                                                  << "work";
}

void TstDataFolders::writtenFileGoesBesideWhatItBelongsWith()
{
    QFETCH(QString, written);
    QFETCH(QString, sibling);
    QFETCH(QString, expected);
    QTemporaryDir work;
    QTemporaryDir app;
    const QString relative = QStringLiteral("config/PLXSensorsConfig.xml");
    const QString siblingRelative = QStringLiteral("config/PLXSensors.xml");
    // Returns a reference because a QTemporaryDir cannot be copied. Any name but "app" gives the
    // working folder, even an empty one.
    auto dirOf = [&](const QString &which) -> QTemporaryDir & {
        return which == QLatin1String("app") ? app : work;
    };
    // An empty name means no such file. Without this check dirOf would place one in the working
    // folder.
    if (!written.isEmpty())
        QVERIFY(touch(dirOf(written).filePath(relative)));
    if (!sibling.isEmpty())
        QVERIFY(touch(dirOf(sibling).filePath(siblingRelative)));
    QCOMPARE(DataFolders::findOrBeside(relative, siblingRelative, work.path(), app.path()),
        dirOf(expected).filePath(relative));
}

QTEST_GUILESS_MAIN(TstDataFolders)
#include "tst_datafolders.moc"
