// The API client in a process where the EDIABAS library is not loaded: every call fails in the
// EDIABAS way (apiInit 0, apiState 3, an error code and text) and nothing crashes.

#include "execution/ediabasapi.h"
#include "execution/ediabaslibraryloader.h"
#include "testfolder.h"

#include <QMutexLocker>
#include <QTest>

class TstEdiabasApiMissing : public QObject
{
    Q_OBJECT

private slots:
    void loaderFindsNothingInEmptyFolder();
    void loaderReportsUnloadableFile();
    void callsFailWithoutLibrary();
};

void TstEdiabasApiMissing::loaderFindsNothingInEmptyFolder()
{
    TestFolder folder;
    const EdiabasLibraryLoader::Result result = EdiabasLibraryLoader::loadAtStartup(folder.path());
    QVERIFY(!result.found);
    QVERIFY(!result.loaded);
    QVERIFY(result.path.isEmpty());
    QVERIFY(result.subPath.endsWith(QStringLiteral("ediabaslib/libapi64.so")));
    QVERIFY(!result.errorText.isEmpty());
}

void TstEdiabasApiMissing::loaderReportsUnloadableFile()
{
    // Only a damaged file beside the executable: it is the one chosen, and loading it fails.
    TestFolder folder;
    QVERIFY(folder.write(QStringLiteral("libapi64.so"), "not a shared library"));
    const EdiabasLibraryLoader::Result result = EdiabasLibraryLoader::loadAtStartup(folder.path());
    QVERIFY(result.found);
    QVERIFY(!result.fromSubfolder);
    QCOMPARE(result.path, QDir::toNativeSeparators(folder.filePath(QStringLiteral("libapi64.so"))));
    QVERIFY(!result.loaded);
    QVERIFY(!result.errorText.isEmpty());
}

void TstEdiabasApiMissing::callsFailWithoutLibrary()
{
    QMutexLocker lock(&apiCallLock());
    QCOMPARE(apiInit(), 0);
    QCOMPARE(apiState(), int(APIERROR));
    QCOMPARE(apiErrorCode(), ApiBindingErrorCode);
    const char *text = apiErrorText();
    QVERIFY(text);
    QVERIFY2(QByteArray(text).contains("libapi64.so"), text);
    QCOMPARE(std::strlen(text) < size_t(ApiErrorTextSize), true);

    apiJob("MSD80", "IDENT", "", "");
    apiBreak();
    apiEnd();
    QCOMPARE(apiSetConfig("IfhTrace", "0"), 0);
    uint16_t count = 7;
    QCOMPARE(apiResultSets(&count), 0);
    QCOMPARE(apiResultNumber(&count, 1), 0);
    QCOMPARE(count, uint16_t(7)); // out-arguments of failed calls stay untouched
    char buffer[ApiMaxResultText] = "unchanged";
    QCOMPARE(apiResultName(buffer, 1, 1), 0);
    QCOMPARE(apiResultText(buffer, "X", 1, ""), 0);
    QCOMPARE(QByteArray(buffer), QByteArray("unchanged"));
    double real = 0;
    QCOMPARE(apiResultReal(&real, "X", 1), 0);
    QCOMPARE(apiState(), int(APIERROR));
}

QTEST_GUILESS_MAIN(TstEdiabasApiMissing)
#include "tst_ediabasapimissing.moc"
