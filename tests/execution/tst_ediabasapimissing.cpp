// The API client in a process where the EDIABAS library is not loaded: every call fails in the
// EDIABAS way (apiInit 0, apiState 3, an error code and text) and nothing crashes; and in a child
// process whose library search path holds the library, the client finds it by that search.

#include "execution/ediabasapi.h"
#include "execution/ediabaslibraryloader.h"
#include "testfolder.h"
#include "waitbound.h"

#include <QMutexLocker>
#include <QProcess>
#include <QTest>

#include <cstdio>

namespace {

// Set in the child: it binds by the normal library search and reports, instead of running tests.
const char *const ChildVariable = "MORVA_API_SEARCH_CHILD";

int bindInChild()
{
    QMutexLocker lock(&apiCallLock());
    const int ok = apiInit();
    const int code = apiErrorCode();
    const char *text = apiErrorText();
    std::printf("apiInit=%d code=%d text=%s\n", ok, code, text ? text : "");
    apiEnd();
    return ok && code != ApiBindingErrorCode ? 0 : 1;
}

} // namespace

class TstEdiabasApiMissing : public QObject
{
    Q_OBJECT

private slots:
    void loaderFindsNothingInEmptyFolder();
    void loaderReportsUnloadableFile();
    void callsFailWithoutLibrary();
    void libraryFoundByTheNormalSearch();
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

void TstEdiabasApiMissing::libraryFoundByTheNormalSearch()
{
    // Nothing loads the library at start-up (BMW mode, or no EdiabasLib file beside the
    // executable): the first call finds it through the search path.
    TestFolder folder;
    QVERIFY(folder.write(QStringLiteral("script.json"), R"({"jobs": []})"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(ChildVariable), QStringLiteral("1"));
    env.insert(QStringLiteral("LD_LIBRARY_PATH"),
        QDir(morvatest::binDir()).filePath(QStringLiteral("ediabaslib")));
    env.insert(
        QStringLiteral("EDIABAS_SIM_SCRIPT"), folder.filePath(QStringLiteral("script.json")));
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(morvatest::waitBound(30000)));
    const QByteArray out = child.readAllStandardOutput() + child.readAllStandardError();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, out.constData());
    QVERIFY2(out.contains("apiInit=1"), out.constData());
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(ChildVariable))
        return bindInChild();
    TstEdiabasApiMissing test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_ediabasapimissing.moc"
