// The job and result name translator: which catalogue a locale loads (with the family and the
// en_EN fallback), how names are looked up, and what translateJob/translateResultName change.
// The catalogues are compiled here from small .ts files with Qt's lconvert.

#include "core/appsettings.h"
#include "core/cjob.h"
#include "core/cjobresult.h"
#include "core/cjobresultpair.h"
#include "testfolder.h"
#include "core/translationmgr.h"
#include "waitbound.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QTranslator>

#include <atomic>
#include <memory>
#include <vector>

#include <sys/stat.h>

namespace {

// One message of a test catalogue. The pointers are borrowed, so the strings behind them must live
// until writeCatalogue has returned; literals do, and catalogueChoice keeps its tag alive for that
// long.
struct Entry
{
    // Goes into the XML as it is, while source and translation are escaped, so a context must hold
    // no markup characters.
    const char *context;
    const char *source;
    const char *translation;
};

// Prefers the lconvert of the Qt this test runs with. The fixed path after it is returned
// unchecked; initTestCase checks whichever one comes out.
QString lconvertPath()
{
    const QString fromQt
        = QLibraryInfo::path(QLibraryInfo::BinariesPath) + QStringLiteral("/lconvert");
    if (QFileInfo(fromQt).isExecutable())
        return fromQt;
    return QStringLiteral("/usr/lib/qt6/bin/lconvert");
}

QByteArray xmlEscaped(const char *text)
{
    // Reads the bytes as UTF-8 and hands UTF-8 back, so a text such as "Öltemperatur °C" matches
    // the encoding the XML header declares.
    return QString::fromUtf8(text).toHtmlEscaped().toUtf8();
}

// Writes translations/<name>.qm below the current folder.
bool writeCatalogue(
    const TestFolder &folder, const QString &name, const std::vector<Entry> &entries)
{
    QByteArray ts
        = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\">\n";
    // Each entry opens a context element of its own, even when the context was there before:
    // catalogue() gives RES_L five times. The lookups need all five to be found under the one
    // name.
    for (const Entry &e : entries) {
        ts += "<context><name>" + QByteArray(e.context) + "</name><message><source>"
            + xmlEscaped(e.source) + "</source><translation>" + xmlEscaped(e.translation)
            + "</translation></message></context>\n";
    }
    ts += "</TS>\n";
    const QString tsPath = folder.filePath(name + QStringLiteral(".ts"));
    if (!folder.write(name + QStringLiteral(".ts"), ts))
        return false;
    // mkpath also succeeds when the folder is there already, as it is for the second catalogue of
    // a test or after catalogueChoice has put a FIFO in it.
    QDir(folder.path()).mkpath(QStringLiteral("translations"));
    QProcess lconvert;
    // The arguments go as a list, with no shell between, so a folder path with blanks needs no
    // quoting. lconvert takes the formats from the suffixes, .ts in and .qm out.
    lconvert.start(lconvertPath(),
        {QStringLiteral("-i"), tsPath, QStringLiteral("-o"),
            folder.filePath(QStringLiteral("translations/") + name + QStringLiteral(".qm"))});
    // waitForFinished is also false when lconvert could not be started, so the exit code counts
    // only for a run that ended in time.
    if (!lconvert.waitForFinished(morvatest::waitBound(30000)) || lconvert.exitCode() != 0) {
        qWarning() << "lconvert failed:" << lconvert.readAllStandardError();
        return false;
    }
    return true;
}

// The same seven messages for every test; only the text for STATUS varies, which tells one
// catalogue from another. " - " and the all-blank text are there to be refused, "  Wort  " to be
// kept whole. STATUS_LESEN and STAT_SHORT each stand in one context only, so finding them under
// RES_L would mean a lookup in the wrong context.
std::vector<Entry> catalogue(const char *statusText)
{
    return {
        {"RES_L", "STATUS", statusText},
        {"RES_L", "STAT_DASH", " - "},
        {"RES_L", "STAT_BLANKS", "  Wort  "},
        {"RES_L", "STAT_OEL", "Öltemperatur °C"},
        {"RES_L", "STAT_EMPTY", "   "},
        {"JOB_S", "STATUS_LESEN", "Status lesen"},
        {"RES_S", "STAT_SHORT", "kurz"},
    };
}

// The format is set so that translateJobKeepsOrderAndFields can read it back and see that
// translating left it alone.
CJobResult result(const char *name, const char *text)
{
    CJobResult r;
    r.name = name;
    r.text = QString::fromUtf8(text);
    r.format = 6;
    return r;
}

} // namespace

// The translator is one object for the whole process and outlives each test, while folder and
// settings are made anew. A test therefore writes its catalogues first and then calls reload(), or
// it would be looking at what an earlier test loaded.
class TestTranslationMgr : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void catalogueChoice_data();
    void catalogueChoice();
    void lookup_data();
    void lookup();
    void translateJobKeepsOrderAndFields();
    void translateJobWithoutResults();
    void translateResultName();
    void instanceKeepsFirstObject();
    void reloadSwapsCatalogueUnderConcurrentLookups();

private:
    // Made by init() and dropped by cleanup(), so it is null outside a test function or data row.
    std::unique_ptr<TestFolder> m_folder;
};

void TestTranslationMgr::initTestCase()
{
    // When this function fails, Qt Test skips the test functions after it, so a missing lconvert
    // shows once, with the path that was tried.
    QVERIFY2(QFileInfo(lconvertPath()).isExecutable(), qPrintable(lconvertPath()));
    // Before anything created the translator there is nothing to reload.
    QVERIFY(!TranslationMgr::reload());
}

// Qt Test calls this before each test function and each data row, so no catalogue or locale
// carries over. Tests that set no locale rely on that: they write jobs_all_en_EN and expect it to
// load.
void TestTranslationMgr::init()
{
    m_folder = std::make_unique<TestFolder>();
    AppSettings::setFilePathForTesting(m_folder->filePath(QStringLiteral("morva.ini")));
}

void TestTranslationMgr::cleanup()
{
    // The settings let go of their file before the folder that holds it is removed.
    AppSettings::setFilePathForTesting(QString());
    m_folder.reset();
}

// The first row has three catalogues to choose from and the most specific must win. jobs_all_en_EN
// is also there in every row but "no catalogue at all", so falling back to it too early would show
// in the status.
void TestTranslationMgr::catalogueChoice_data()
{
    QTest::addColumn<QString>("locale"); // empty: setting absent
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("loaded"); // empty: nothing loaded
    QTest::addColumn<QString>("status");
    // What lies in the place of the locale's own catalogue: "" nothing, "fifo" a FIFO, "zero" a
    // link to /dev/zero. Neither is read; the next catalogue is taken.
    QTest::addColumn<QString>("hostile");

    QTest::newRow("exact locale") << "de_DE"
                                  << QStringList{"jobs_all_de_DE", "jobs_all_de", "jobs_all_en_EN"}
                                  << "jobs_all_de_DE.qm"
                                  << "de_DE"
                                  << "";
    QTest::newRow("language of the family")
        << "de_DE" << QStringList{"jobs_all_de", "jobs_all_en_EN"} << "jobs_all_de.qm"
        << "de"
        << "";
    QTest::newRow("family name without language")
        << "de_DE" << QStringList{"jobs_all", "jobs_all_en_EN"} << "jobs_all.qm"
        << "all"
        << "";
    // French is not of de_DE's family, so jobs_all_fr is passed over although it is there.
    QTest::newRow("no family: en_EN fallback")
        << "de_DE" << QStringList{"jobs_all_fr", "jobs_all_en_EN"} << "jobs_all_en_EN.qm"
        << "en_EN"
        << "";
    QTest::newRow("setting absent: en_EN")
        << QString() << QStringList{"jobs_all_de", "jobs_all_en_EN"} << "jobs_all_en_EN.qm"
        << "en_EN"
        << "";
    // With nothing loaded the name itself comes back, so the expected status is the source text
    // STATUS.
    QTest::newRow("no catalogue at all")
        << "de_DE" << QStringList{"jobs_all_fr"} << QString() << "STATUS"
        << "";
    QTest::newRow("the locale's a FIFO: the family's")
        << "de_DE" << QStringList{"jobs_all_de", "jobs_all_en_EN"} << "jobs_all_de.qm"
        << "de"
        << "fifo";
    QTest::newRow("the locale's a link to /dev/zero: the family's")
        << "de_DE" << QStringList{"jobs_all_de", "jobs_all_en_EN"} << "jobs_all_de.qm"
        << "de"
        << "zero";
}

void TestTranslationMgr::catalogueChoice()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, files);
    QFETCH(QString, loaded);
    QFETCH(QString, status);
    QFETCH(QString, hostile);

    // Opening a FIFO for reading blocks while nobody writes to it, and /dev/zero has no end, so a
    // translator that read either would hang or keep on reading. Both are put where the locale's
    // own catalogue belongs, and these rows list no such file below, so nothing overwrites them.
    if (!hostile.isEmpty()) {
        QVERIFY(QDir(m_folder->path()).mkpath(QStringLiteral("translations")));
        const QString place
            = m_folder->filePath(QStringLiteral("translations/jobs_all_%1.qm").arg(locale));
        // mkfifo reports success as 0 and QFile::link as true; the comparison brings both to one
        // bool.
        QVERIFY(hostile == QLatin1String("fifo")
                ? ::mkfifo(QFile::encodeName(place).constData(), 0600) == 0
                : QFile::link(QStringLiteral("/dev/zero"), place));
    }
    // An empty locale leaves the setting unwritten, which is not the same as storing an empty one.
    if (!locale.isEmpty())
        QVERIFY(AppSettings::instance().setValue(SettingsKeys::TranslationLocale, locale));
    // "jobs_all_" has nine characters, so mid(9) turns jobs_all_de_DE into de_DE. Plain jobs_all
    // has only eight and would leave nothing, hence its own tag.
    for (const QString &file : files) {
        // Each catalogue translates STATUS to its own suffix, so the result shows which one loaded.
        const QByteArray tag
            = file == QLatin1String("jobs_all") ? QByteArray("all") : file.mid(9).toUtf8();
        QVERIFY(writeCatalogue(*m_folder, file, catalogue(tag.constData())));
    }

    // Comes before reload(), which has nothing to work on until the translator exists; the first
    // row creates it here.
    TranslationMgr *mgr = TranslationMgr::instance();
    QCOMPARE(TranslationMgr::reload(), !loaded.isEmpty());
    // locale() tells what was asked for, not what was found: in the fallback row it stays de_DE
    // while the loaded file is jobs_all_en_EN.qm.
    QCOMPARE(mgr->locale(), locale.isEmpty() ? QStringLiteral("en_EN") : locale);
    // With nothing loaded both sides are empty; QString compares null and empty as equal.
    QCOMPARE(QFileInfo(mgr->loadedFile()).fileName(), loaded);
    QCOMPARE(mgr->translateName(TranslationMgr::ResultContext, QStringLiteral("STATUS")), status);
}

void TestTranslationMgr::lookup_data()
{
    QTest::addColumn<QByteArray>("context");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    QTest::newRow("upper case") << QByteArray("RES_L") << "STATUS"
                                << "Zustand";
    QTest::newRow("lower case looked up in upper case") << QByteArray("RES_L") << "status"
                                                        << "Zustand";
    // The upper-case form serves the lookup only; a miss gives back the name as the caller wrote
    // it.
    QTest::newRow("untranslated keeps its lower case") << QByteArray("RES_L") << "stat_unknown"
                                                       << "stat_unknown";
    QTest::newRow("hyphen with blanks is missing") << QByteArray("RES_L") << "STAT_DASH"
                                                   << "STAT_DASH";
    QTest::newRow("blank translation is missing") << QByteArray("RES_L") << "stat_empty"
                                                  << "stat_empty";
    // Blanks make a translation count as missing only when there is nothing else in it; around a
    // word they are not trimmed.
    QTest::newRow("word keeps its blanks") << QByteArray("RES_L") << "STAT_BLANKS"
                                           << "  Wort  ";
    QTest::newRow("non-ASCII text") << QByteArray("RES_L") << "STAT_OEL"
                                    << "Öltemperatur °C";
    QTest::newRow("job context") << QByteArray("JOB_S") << "status_lesen"
                                 << "Status lesen";
    QTest::newRow("job name is no result name") << QByteArray("RES_L") << "STATUS_LESEN"
                                                << "STATUS_LESEN";
    QTest::newRow("short result context unused") << QByteArray("RES_L") << "STAT_SHORT"
                                                 << "STAT_SHORT";
}

void TestTranslationMgr::lookup()
{
    QFETCH(QByteArray, context);
    QFETCH(QString, name);
    QFETCH(QString, expected);

    QVERIFY(
        AppSettings::instance().setValue(SettingsKeys::TranslationLocale, QStringLiteral("de_DE")));
    QVERIFY(writeCatalogue(*m_folder, QStringLiteral("jobs_all_de_DE"), catalogue("Zustand")));
    QVERIFY(TranslationMgr::reload());
    TranslationMgr *mgr = TranslationMgr::instance();
    QCOMPARE(mgr->translateName(context.constData(), name), expected);
}

// No locale is set, so en_EN is used. The four results mix an exact hit, a lower-case hit, a miss
// and a text with blanks, so a result moved or skipped would end up beside the wrong display name.
void TestTranslationMgr::translateJobKeepsOrderAndFields()
{
    QVERIFY(writeCatalogue(*m_folder, QStringLiteral("jobs_all_en_EN"), catalogue("State")));
    QVERIFY(TranslationMgr::reload());

    CJob job("D50M57A0", "STATUS_LESEN");
    job.displayName = "Status lesen";
    job.addResult(result("STAT_OEL", "90"));
    job.addResult(result("status", "ok"));
    job.addResult(result("JOB_STATUS", "OKAY"));
    job.addResult(result("STAT_BLANKS", "x"));
    TranslationMgr::instance()->translateJob(job);

    // A wrong count ends the test here, before the loop below indexes the results.
    QCOMPARE(job.getResultCount(), 4);
    const std::vector<std::pair<std::string, std::string>> expected
        = {{"STAT_OEL", "Öltemperatur °C"}, {"status", "State"}, {"JOB_STATUS", "JOB_STATUS"},
            {"STAT_BLANKS", "  Wort  "}};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(job.resultAt(i).name, expected[i].first);
        QCOMPARE(job.resultAt(i).displayName, expected[i].second);
    }
    QCOMPARE(job.resultAt(2).text, QStringLiteral("OKAY"));
    QCOMPARE(job.resultAt(0).format, 6);
    QCOMPARE(job.displayName, std::string("Status lesen"));
}

void TestTranslationMgr::translateJobWithoutResults()
{
    QVERIFY(writeCatalogue(*m_folder, QStringLiteral("jobs_all_en_EN"), catalogue("State")));
    QVERIFY(TranslationMgr::reload());
    // STATUS is in the catalogue as a result name only, and "shown" is neither its translation nor
    // the name itself. Writing "State" or the bare "STATUS" over the job's display name would both
    // be noticed.
    CJob job("D50M57A0", "STATUS");
    job.displayName = "shown";
    TranslationMgr::instance()->translateJob(job);
    QCOMPARE(job.getResultCount(), 0);
    QCOMPARE(job.displayName, std::string("shown"));
    QCOMPARE(job.jobName, std::string("STATUS"));
}

void TestTranslationMgr::translateResultName()
{
    QVERIFY(writeCatalogue(*m_folder, QStringLiteral("jobs_all_en_EN"), catalogue("State")));
    QVERIFY(TranslationMgr::reload());
    CJob job("D50M57A0", "STATUS_LESEN");
    CJobResultPair pair(job, result("status", "1"));
    // A value that is neither the name nor its translation, so the comparison shows that
    // translateResultName replaced it.
    pair.resultDisplayName = "old";
    TranslationMgr::instance()->translateResultName(pair);
    QCOMPARE(pair.resultDisplayName, std::string("State"));
    QCOMPARE(pair.resultName, std::string("status"));

    // A miss still sets the display name, to the result's own name in its own case.
    CJobResultPair untranslated(job, result("stat_nix", "1"));
    TranslationMgr::instance()->translateResultName(untranslated);
    QCOMPARE(untranslated.resultDisplayName, std::string("stat_nix"));
}

void TestTranslationMgr::instanceKeepsFirstObject()
{
    TranslationMgr *first = TranslationMgr::instance();
    // Destroyed when this function returns. A QObject deletes its children, so a translator that
    // took it as parent would be gone while instance() still handed it out.
    QObject otherParent;
    QCOMPARE(TranslationMgr::instance(&otherParent), first);
    QVERIFY(first->parent() != &otherParent);
    QVERIFY(first->translator() != nullptr);
}

void TestTranslationMgr::reloadSwapsCatalogueUnderConcurrentLookups()
{
    QVERIFY(writeCatalogue(*m_folder, QStringLiteral("jobs_all_en_EN"), catalogue("State")));
    QVERIFY(writeCatalogue(*m_folder, QStringLiteral("jobs_all_de"), catalogue("Zustand")));
    QVERIFY(TranslationMgr::reload());
    TranslationMgr *mgr = TranslationMgr::instance();
    // Taken while the English catalogue is loaded; the reader uses it through all the reloads
    // below.
    QTranslator *handedOut = mgr->translator();

    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    // The reader only counts wrong answers; the test's own thread checks the count once the reader
    // has ended. Getting "status" back would be wrong too: it would mean a lookup had found no
    // catalogue between two reloads.
    std::unique_ptr<QThread> reader(QThread::create([&] {
        while (!stop.load()) {
            const QString s
                = mgr->translateName(TranslationMgr::ResultContext, QStringLiteral("status"));
            if (s != QLatin1String("State") && s != QLatin1String("Zustand"))
                ++unexpected;
            // A translator handed out earlier stays usable across reloads.
            handedOut->translate("RES_L", "STATUS");
        }
    }));
    reader->start();
    // Round 0 goes to de_DE, so the first reload already changes the catalogue, and each later
    // round changes it again. de_DE has no file of its own here and takes jobs_all_de.
    for (int i = 0; i < 20; ++i) {
        const QString locale = i % 2 ? QStringLiteral("en_EN") : QStringLiteral("de_DE");
        AppSettings::instance().setValue(SettingsKeys::TranslationLocale, locale);
        QVERIFY(TranslationMgr::reload());
    }
    stop = true;
    // The reader must have ended before its count is final and before the locals it borrows by
    // reference go away.
    QVERIFY(reader->wait(morvatest::waitBound(30000)));
    QCOMPARE(unexpected.load(), 0);
    // The last round, i = 19, set en_EN, the locale that was in force when this translator was
    // handed out, so State is the answer to expect.
    QCOMPARE(handedOut->translate("RES_L", "STATUS"), QStringLiteral("State"));
}

QTEST_GUILESS_MAIN(TestTranslationMgr)
#include "tst_translationmgr.moc"
