// The ECU job browser on a fixture ECU folder: the ECU list, custom jobs on top, the filters, a
// double click that queues a job once, and the job details page (escaping, cut-offs, names).

#include "core/appsettings.h"
#include "catalog/customjobschanges.h"
#include "catalog/customjobseditor.h"
#include "catalog/ecupathresolver.h"
#include "catalog/prgutils.h"
#include "catalog/ui/ecujoblistwindow.h"
#include "core/jobqueue.h"
#include "logcapture.h"
#include "catalog/mainwindowservices.h"
#include "prgwriter.h"
#include "testfolder.h"
#include "trytimeout.h"
#include "core/translationmgr.h"
#include "waitbound.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScopeGuard>
#include <QTextBrowser>
#include <QtTest>

#include <memory>
#include <thread>

namespace {

// Records what the browser asks of the main window, so that a test can read it back: the last ECU
// reported and, for each plot window, the job name and flags. The browser keeps a plain pointer to
// it, so it has to outlive the window under test.
class FakeMainWindow : public MainWindowServices
{
public:
    void ecuSelected(const QString &ecu) override { selected = ecu; }
    QString getSelectedEcu() const override { return selected; }
    // There is no MDI area here, so a caller gets null back and has to cope with it.
    QMdiSubWindow *addSubWindow(QWidget *) override { return nullptr; }
    // The widget is created hidden and stays owned by the fake; the caller gets a plain pointer
    // and must not delete it. It lives until init() assigns a new FakeMainWindow.
    QWidget *openPlotWindow(CJob &job, Qt::WindowFlags flags) override
    {
        plotJobs << QString::fromStdString(job.jobName);
        plotFlags = flags;
        plots.push_back(std::make_unique<QWidget>());
        return plots.back().get();
    }

    QString selected;
    QStringList plotJobs;
    Qt::WindowFlags plotFlags;
    std::vector<std::unique_ptr<QWidget>> plots;
};

// One character over the limit of 100 at which the details page cuts a result's comment, so the
// same text shows both treatments: cut to 100 plus "..." for a result, whole for an argument.
const QString LongComment101 = QString(101, QLatin1Char('c'));

// Fills the test folder with two ECU files, the ECU list and the custom jobs. The expected rows
// and counts in the tests below follow from this data, so a job added here changes several of
// them. False when one of the four files could not be written; the writes stop at the first
// failure.
bool writeFixture(const TestFolder &folder)
{
    QDir().mkpath(folder.filePath(QStringLiteral("ecu")));
    PrgWriter engine;
    engine.setEcuDescription(QStringLiteral("Test engine"));
    // Takes no argument, so it survives the "hide args" filter, and its one result carries the
    // 101-character comment that the details page must cut.
    engine.addJob(PrgWriterJob{QStringLiteral("IDENT"), {}, {QStringLiteral("Identification")}, {},
        {PrgWriterField{QStringLiteral("ID_NR"), QStringLiteral("string"), LongComment101}}});
    // The one job in the file with an argument. The long comment sits on the argument and the
    // result has a short one, so the details page of this job must show no "..." at all.
    engine.addJob(
        PrgWriterJob{QStringLiteral("STATUS_BLOCK_LESEN"), {}, {QStringLiteral("Reads a block")},
            {PrgWriterField{QStringLiteral("ARG_LIST"), QStringLiteral("string"), LongComment101}},
            {PrgWriterField{QStringLiteral("JOB_STATUS"), QStringLiteral("string"),
                QStringLiteral("status")}}});
    engine.addJob(PrgWriterJob{QStringLiteral("A<B&C"), {}, {QStringLiteral("x < y & z")}, {}, {}});
    // A pair that differs only in the dot. Read as a regular expression, "." would match both
    // names and every other row; taken literally it finds READ.DATA alone.
    engine.addJob(QStringLiteral("READ.DATA"));
    engine.addJob(QStringLiteral("READXDATA"));
    // Gives the argument ids their names: 0x1A is STAT_A_WERT and 0x2B is STAT_B_WERT. The details
    // page and lookupArgumentNames() are checked against these two rows.
    engine.addTable(QStringLiteral("SG_FUNKTIONEN"),
        {QStringLiteral("ARG"), QStringLiteral("ID"), QStringLiteral("RESULTNAME"),
            QStringLiteral("INFO")},
        {{QStringLiteral("ARG_A"), QStringLiteral("0x1A"), QStringLiteral("STAT_A_WERT"),
             QStringLiteral("a")},
            {QStringLiteral("ARG_B"), QStringLiteral("0x2B"), QStringLiteral("STAT_B_WERT"),
                QStringLiteral("b")}});
    PrgWriter other;
    // The description equals the ECU's name on purpose: the combo box then shows plain "OTHER" and
    // does not repeat it after a dash.
    other.setEcuDescription(QStringLiteral("OTHER"));
    other.addJob(QStringLiteral("IDENT"));

    // Custom A names its argument ids in two spellings, 0x1A and 1a, and adds 77, which the table
    // lacks. Custom B has no argument although its job takes one. Custom C points at a job that
    // the ECU file does not have. SET_1 is used for both ECUs, so a custom job is told apart by
    // its ECU as well.
    const QByteArray customJobs
        = "<customjobs>\n"
          " <customjob "
          "ecu=\"TESTECU\"><jobname>STATUS_BLOCK_LESEN</jobname><virtualname>SET_1</virtualname>"
          "<comment>Custom A</comment><argument>3;JA;ID;0x1A;1a;77</argument></customjob>\n"
          " <customjob "
          "ecu=\"TESTECU\"><jobname>STATUS_BLOCK_LESEN</jobname><virtualname>SET_2</virtualname>"
          "<comment>Custom B</comment><argument></argument></customjob>\n"
          " <customjob "
          "ecu=\"TESTECU\"><jobname>NO_SUCH_JOB</jobname><virtualname>NO_SUCH_JOB</virtualname>"
          "<comment>Custom C</comment><argument></argument></customjob>\n"
          " <customjob ecu=\"OTHER\"><jobname>IDENT</jobname><virtualname>SET_1</virtualname>"
          "<comment>Other custom</comment><argument></argument></customjob>\n"
          "</customjobs>\n";

    return engine.writeFile(folder.filePath(QStringLiteral("ecu/TESTECU.prg")))
        && other.writeFile(folder.filePath(QStringLiteral("ecu/OTHER.prg")))
        && folder.write(QStringLiteral("jobs/eculist.txt"), "TESTECU\nOTHER\n")
        && folder.write(QStringLiteral("config/customjobs.xml"), customJobs);
}

// Texts from top to bottom. Filtered rows are hidden but stay in the list, so with visibleOnly off
// the index of a text here is also its row in the widget.
QStringList rowTexts(const QListWidget *list, bool visibleOnly = false)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) {
        if (!visibleOnly || !list->item(i)->isHidden())
            texts << list->item(i)->text();
    }
    return texts;
}

// A real double click as a user makes it: the item view only reports one that follows a press.
void doubleClick(QListWidget *list, const QPoint &pos)
{
    // The events go to the viewport, because the callers take pos from visualItemRect(), which
    // gives viewport coordinates.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, pos);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, pos);
}

} // namespace

// Each test, and each data row, gets a new window, a new FakeMainWindow and an empty job queue
// from init() and cleanup(). The fixture folder and the settings file are shared by the whole run,
// so a test that changes a fixture file has to put it back.
class TstEcuJobListWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void ecuComboListsNamesWithDescriptions();
    void customJobsStandOnTopInLinkColour();
    void filters_data();
    void filters();
    void selectEcuMatchesExactly();
    void doubleClickQueuesOnce();
    void doubleClickWithoutMainWindow();
    void closeIsIgnored();
    void detailsEscapeMarkup();
    void detailsCutLongResultComments();
    void detailsNameArgumentValues();
    void detailsOfCustomJobWithoutDescription();
    void detailsKeepBrightTextReadable();
    void resultsCaptionReadsOnALightTheme_data();
    void resultsCaptionReadsOnALightTheme();
    void reloadReadsTheNewEcuFolder();
    void customJobsChangedOnAnotherThreadAreShown();

private:
    // Returns once the window has its ECUs and jobs. The caller owns the window; services may be
    // null.
    EcuJobListWindow *makeWindow(MainWindowServices *services);
    // Looked up on each call, so it follows m_window when a test replaces the window.
    QListWidget *list() const
    {
        return m_window->findChild<QListWidget *>(QStringLiteral("listJobs"));
    }
    // Row of the first item with this exact text, hidden rows counted, or -1 when there is none.
    int rowOf(const QString &text) const;

    std::unique_ptr<TestFolder> m_folder;
    std::unique_ptr<LogCapture> m_log;
    FakeMainWindow m_main;
    // Owned by the test and deleted in cleanup(). A test that makes another window has to delete
    // this one first and store the new one here.
    EcuJobListWindow *m_window = nullptr;
};

// The settings path is moved into the test folder before the first value is written, so the run
// leaves the user's own settings alone.
void TstEcuJobListWindow::initTestCase()
{
    m_folder = std::make_unique<TestFolder>();
    AppSettings::setFilePathForTesting(m_folder->filePath(QStringLiteral("morva.ini")));
    QVERIFY(writeFixture(*m_folder));
    // TESTECU is the second entry of the sorted combo box, so a window that ignored this setting
    // and stayed on the first entry would be noticed.
    AppSettings::instance().setValue(SettingsKeys::WindowsLastPlotEcu, QStringLiteral("TESTECU"));
    TranslationMgr::instance();
    m_log = std::make_unique<LogCapture>(QStringLiteral("ecujoblist"), log4cplus::TRACE_LOG_LEVEL);
}

void TstEcuJobListWindow::init()
{
    // Assigned in place, so the address given to the window stays the same while the records start
    // empty. This comes before makeWindow(), because the window reports its ECU as it loads.
    m_main = FakeMainWindow();
    m_window = makeWindow(&m_main);
    // Drops what was logged while the window was loading, so that a test sees the lines of its own
    // actions.
    m_log->take();
}

// Qt Test runs this after a failed test too. The window goes before the queue it adds jobs to, and
// with the queue gone the next test counts from zero.
void TstEcuJobListWindow::cleanup()
{
    delete m_window;
    m_window = nullptr;
    JobQueue::destroy();
}

void TstEcuJobListWindow::cleanupTestCase()
{
    m_log.reset();
    AppSettings::setFilePathForTesting(QString());
    m_folder.reset();
}

EcuJobListWindow *TstEcuJobListWindow::makeWindow(MainWindowServices *services)
{
    auto *window = new EcuJobListWindow(services);
    window->resize(510, 388);
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        qWarning("window not exposed");
    auto *combo = window->findChild<QComboBox *>(QStringLiteral("comboEcu"));
    auto *jobs = window->findChild<QListWidget *>(QStringLiteral("listJobs"));
    // ECU list and jobs are read in the background and arrive separately, so both must be filled
    // before a test may look at rows. The wait keeps the event loop running, which is what lets
    // the results in. A timeout only warns; the test then fails at its own checks.
    if (!QTest::qWaitFor(
            [&] { return combo->count() > 0 && jobs->count() > 0; }, morvatest::waitBound(30000)))
        qWarning("ECU list did not load");
    return window;
}

int TstEcuJobListWindow::rowOf(const QString &text) const
{
    return rowTexts(list()).indexOf(text);
}

void TstEcuJobListWindow::ecuComboListsNamesWithDescriptions()
{
    auto *combo = m_window->findChild<QComboBox *>(QStringLiteral("comboEcu"));
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->itemText(0), QStringLiteral("OTHER"));
    QCOMPARE(combo->itemText(1), QString::fromUtf8("TESTECU — Test engine"));
    // The item's data holds the bare ECU name, so code that needs the ECU does not have to take
    // the shown text apart.
    QCOMPARE(combo->itemData(1).toString(), QStringLiteral("TESTECU"));
    // The last plot ECU is selected, and its selection reaches the main window.
    QCOMPARE(combo->currentIndex(), 1);
    QCOMPARE(m_main.getSelectedEcu(), QStringLiteral("TESTECU"));
    QVERIFY(combo->completer());
    // Typed text may match anywhere in an entry, not just at its start.
    QCOMPARE(combo->completer()->filterMode(), Qt::MatchContains);
    auto *path = m_window->findChild<QLabel *>(QStringLiteral("lblEcuPath"));
    QVERIFY(path->text().startsWith(QStringLiteral("ECU files: ")));
    QVERIFY(path->text().endsWith(QStringLiteral("ecu")));
    // The tooltip names this build's library and fallbacks, not Windows ones.
    QVERIFY2(path->toolTip().contains(QStringLiteral("next to libapi64.so")),
        qPrintable(path->toolTip()));
    QVERIFY(path->toolTip().contains(QStringLiteral("./ecu in the working folder")));
    for (const char *windowsWord : {"api64.dll", "morva.exe", "C:\\"})
        QVERIFY2(!path->toolTip().contains(QLatin1String(windowsWord)), windowsWord);
    // ... and where the BMW implementation's ediabas.ini is looked for.
    QVERIFY2(
        path->toolTip().contains(EcuPathResolver::vendorBinDir()), qPrintable(path->toolTip()));
    QVERIFY(path->toolTip().contains(
        EcuPathResolver::lastFallbackEcuDir(QCoreApplication::applicationDirPath())));
}

void TstEcuJobListWindow::customJobsStandOnTopInLinkColour()
{
    // Custom jobs come in the reverse of their order in the XML file: A, B, C there gives C, B, A
    // here. The ECU's own jobs follow in the order in which the file was written, unsorted, which
    // is why A<B&C stands after STATUS_BLOCK_LESEN.
    QCOMPARE(rowTexts(list()),
        (QStringList{"Custom C", "Custom B", "Custom A", "IDENT", "STATUS_BLOCK_LESEN", "A<B&C",
            "READ.DATA", "READXDATA"}));
    for (int row = 0; row < list()->count(); ++row) {
        // The second user role marks a custom job; with three of them that is true for rows 0 to 2
        // and false from row 3 on.
        QCOMPARE(list()->item(row)->data(Qt::UserRole + 1).toBool(), row < 3);
    }
    // The first user role holds the real job name, here different from the shown text "Custom C".
    // The row is there although the ECU file has no such job.
    QCOMPARE(list()->item(0)->data(Qt::UserRole).toString(), QStringLiteral("NO_SUCH_JOB"));
    QCOMPARE(list()->item(3)->data(Qt::UserRole).toString(), QStringLiteral("IDENT"));
}

void TstEcuJobListWindow::filters_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("hideArgs");
    QTest::addColumn<QStringList>("visible");

    const QStringList all{"Custom C", "Custom B", "Custom A", "IDENT", "STATUS_BLOCK_LESEN",
        "A<B&C", "READ.DATA", "READXDATA"};
    QTest::newRow("none") << QString() << false << all;
    // Blanks around the filter text do not count, so a filter of blanks alone hides nothing.
    QTest::newRow("blanks only") << QStringLiteral("   ") << false << all;
    QTest::newRow("lower case finds upper-case names")
        << QStringLiteral("ident") << false << QStringList{"IDENT"};
    // "block" appears in neither "Custom A" nor "Custom B"; both are found through the job name
    // behind the row, STATUS_BLOCK_LESEN.
    QTest::newRow("job name of a custom job") << QStringLiteral(
        "block") << false << QStringList{"Custom B", "Custom A", "STATUS_BLOCK_LESEN"};
    QTest::newRow("display text in any case")
        << QStringLiteral("CUSTOM A") << false << QStringList{"Custom A"};
    QTest::newRow("dot is literal") << QStringLiteral(".") << false << QStringList{"READ.DATA"};
    QTest::newRow("markup characters are literal")
        << QStringLiteral("<b&") << false << QStringList{"A<B&C"};
    // What counts is whether the underlying job takes an argument. Custom B goes although its own
    // argument is empty; Custom C stays, as no argument is known for a job that the ECU file
    // lacks.
    QTest::newRow("hide jobs with args, custom jobs on them too")
        << QString() << true << QStringList{"Custom C", "IDENT", "A<B&C", "READ.DATA", "READXDATA"};
    // Both conditions must hold: "block" leaves three rows, and all three belong to the job with
    // an argument.
    QTest::newRow("filter and hide") << QStringLiteral("block") << true << QStringList();
}

void TstEcuJobListWindow::filters()
{
    QFETCH(QString, filter);
    QFETCH(bool, hideArgs);
    QFETCH(QStringList, visible);

    m_window->findChild<QCheckBox *>(QStringLiteral("chkHideArgs"))->setChecked(hideArgs);
    m_window->findChild<QLineEdit *>(QStringLiteral("txtJobsFilter"))->setText(filter);
    // Compared without waiting, so the filter has to take effect within setText() and
    // setChecked().
    QCOMPARE(rowTexts(list(), true), visible);
    QCOMPARE(list()->count(), 8); // hidden, never removed
}

void TstEcuJobListWindow::selectEcuMatchesExactly()
{
    auto *combo = m_window->findChild<QComboBox *>(QStringLiteral("comboEcu"));
    // The letter case differs, so nothing is selected and the combo box stays on TESTECU at index
    // 1.
    m_window->selectEcu(QStringLiteral("other"));
    QCOMPARE(combo->currentIndex(), 1);
    m_window->selectEcu(QStringLiteral("OTHER"));
    QCOMPARE(combo->currentIndex(), 0);
    // The jobs are read on the thread pool and shown when they arrive.
    QTRY_COMPARE(rowTexts(list()), (QStringList{"Other custom", "IDENT"}));
    QCOMPARE(m_main.getSelectedEcu(), QStringLiteral("OTHER"));
    // The other ECU has no block-job table, so argument values carry no names.
    QCOMPARE(m_window->lookupArgumentNames({QStringLiteral("0x1A")}), QStringList{QString()});
}

// Each double click here includes a single click first, so a count of 1 also shows that the single
// click queued nothing.
void TstEcuJobListWindow::doubleClickQueuesOnce()
{
    const int row = rowOf(QStringLiteral("IDENT"));
    QListWidget *jobs = list();
    const QPoint centre = jobs->visualItemRect(jobs->item(row)).center();
    doubleClick(jobs, centre);

    QCOMPARE(JobQueue::instance()->count(), 1);
    QCOMPARE(JobQueue::instance()->getJobs().first().jobName, std::string("IDENT"));
    QCOMPARE(JobQueue::instance()->getJobs().first().ecuName, std::string("TESTECU"));
    QCOMPARE(m_main.plotJobs, QStringList{"IDENT"});
    QCOMPARE(int(m_main.plotFlags), 0x37);
    // The fake hands out a hidden widget, so it is visible only if the browser showed it.
    QVERIFY(m_main.plots.front()->isVisible());
    QVERIFY(!m_log->take().contains(QStringLiteral("can't add job")));

    // The job is still queued from the first time, so this one is refused: a line in the log, no
    // second entry and no second plot window.
    doubleClick(jobs, centre);
    QCOMPARE(JobQueue::instance()->count(), 1);
    QCOMPARE(m_main.plotJobs.size(), 1);
    QVERIFY(m_log->take().contains(QStringLiteral("can't add job")));

    // A custom job of the same block job has its own key (the virtual name).
    const int custom = rowOf(QStringLiteral("Custom A"));
    doubleClick(jobs, jobs->visualItemRect(jobs->item(custom)).center());
    QCOMPARE(JobQueue::instance()->count(), 2);
    // The argument text reaches the queue unchanged, the repeated id and the unknown 77 included.
    QCOMPARE(JobQueue::instance()->getJobs().last().argument, std::string("3;JA;ID;0x1A;1a;77"));
}

// Without main window services there is nobody to open a plot window, yet the job must still be
// queued.
void TstEcuJobListWindow::doubleClickWithoutMainWindow()
{
    delete m_window;
    m_window = makeWindow(nullptr);
    QListWidget *jobs = list();
    const int row = rowOf(QStringLiteral("IDENT"));
    doubleClick(jobs, jobs->visualItemRect(jobs->item(row)).center());
    QCOMPARE(JobQueue::instance()->count(), 1);
}

void TstEcuJobListWindow::closeIsIgnored()
{
    // QWidget::close() returns false when the close event was ignored. Deleting the window, as
    // cleanup() does, still works.
    QVERIFY(!m_window->close());
    QVERIFY(m_window->isVisible());
}

void TstEcuJobListWindow::detailsEscapeMarkup()
{
    auto *view = m_window->findChild<QTextBrowser *>(QStringLiteral("detailView"));
    list()->setCurrentRow(rowOf(QStringLiteral("A<B&C")));
    const QString text = view->toPlainText();
    // Put into the page unescaped, "<B" would be read as the start of a tag and drop out of the
    // plain text; the HTML check below looks for the escaped form itself.
    QVERIFY2(text.startsWith(QStringLiteral("A<B&C")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("x < y & z")));
    QVERIFY(text.contains(QStringLiteral("Arguments: None required")));
    QVERIFY(text.contains(QStringLiteral("Results: 0 fields")));
    QVERIFY(view->toHtml().contains(QStringLiteral("A&lt;B&amp;C")));

    // Row -1 leaves no current item, and the page must then be empty instead of keeping the last
    // job.
    list()->setCurrentRow(-1);
    QVERIFY(view->toPlainText().isEmpty());
}

void TstEcuJobListWindow::detailsCutLongResultComments()
{
    auto *view = m_window->findChild<QTextBrowser *>(QStringLiteral("detailView"));
    list()->setCurrentRow(rowOf(QStringLiteral("IDENT")));
    QString text = view->toPlainText();
    QVERIFY2(
        text.contains(QString(100, QLatin1Char('c')) + QStringLiteral("...")), qPrintable(text));
    QVERIFY(!text.contains(LongComment101));

    list()->setCurrentRow(rowOf(QStringLiteral("STATUS_BLOCK_LESEN")));
    text = view->toPlainText();
    // The limit holds for result comments alone: the same 101 characters on an argument are shown
    // in full.
    QVERIFY(text.contains(LongComment101));
    QVERIFY(!text.contains(QStringLiteral("...")));
    QVERIFY(text.contains(QStringLiteral("1 required")));
    QVERIFY(text.contains(QStringLiteral("Results: 1 fields")));
}

void TstEcuJobListWindow::detailsNameArgumentValues()
{
    // The answer has one entry for each value asked, in the same order. The 0x prefix is optional
    // and letter case does not matter, so 0X2b and 2B both find 0x2B; an unknown id gives an empty
    // string.
    QCOMPARE(m_window->lookupArgumentNames({"0x1A", "1a", "0X2b", "2B", "77"}),
        (QStringList{"STAT_A_WERT", "STAT_A_WERT", "STAT_B_WERT", "STAT_B_WERT", ""}));

    auto *view = m_window->findChild<QTextBrowser *>(QStringLiteral("detailView"));
    list()->setCurrentRow(rowOf(QStringLiteral("Custom A")));
    const QString text = view->toPlainText();
    QVERIFY2(text.startsWith(QStringLiteral("STATUS_BLOCK_LESEN ← SET_1")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("Custom argument values:")));
    // Named once for 0x1A and once for 1a. The unknown 77 has no name but must still be listed.
    QCOMPARE(text.count(QStringLiteral("STAT_A_WERT")), 2);
    QVERIFY(text.contains(QStringLiteral("77")));
}

void TstEcuJobListWindow::detailsOfCustomJobWithoutDescription()
{
    auto *view = m_window->findChild<QTextBrowser *>(QStringLiteral("detailView"));
    list()->setCurrentRow(rowOf(QStringLiteral("Custom C")));
    const QString text = view->toPlainText();
    // Virtual name equal to the job name: the arrow, but no "Virtual name:" line.
    QVERIFY2(text.startsWith(QStringLiteral("NO_SUCH_JOB ← NO_SUCH_JOB")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("[custom job]")));
    QVERIFY(text.contains(QStringLiteral("Custom C")));
    QVERIFY(!text.contains(QStringLiteral("Virtual name:")));
    QVERIFY(text.contains(QStringLiteral("No argument required")));
}

void TstEcuJobListWindow::detailsKeepBrightTextReadable()
{
    auto *view = m_window->findChild<QTextBrowser *>(QStringLiteral("detailView"));
    QPalette palette = view->palette();
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, QColor(0x12, 0x34, 0x56));
    // Set before the row is chosen, so the page built for that row uses it. Bright text is white
    // on a white base here, so the caption has to take the normal text colour, #123456.
    view->setPalette(palette);
    list()->setCurrentRow(rowOf(QStringLiteral("IDENT")));
    const QString html = view->toHtml();
    QVERIFY2(html.contains(QStringLiteral("color:#123456;\">Arguments:")), qPrintable(html));
}

// The "Results:" caption reads on a light theme, whose highlight is a pale blue on white; a
// highlight that reads keeps its colour.
void TstEcuJobListWindow::resultsCaptionReadsOnALightTheme_data()
{
    QTest::addColumn<QColor>("highlight");
    QTest::addColumn<QString>("shown");
    // By the WCAG contrast formula this blue has about 2.5 to 1 against white, so the caption
    // takes the text colour instead. The dark blue of the next row has over 10 to 1 and is kept.
    QTest::newRow("pale highlight") << QColor(0x3d, 0xae, 0xe9) << "#123456";
    QTest::newRow("dark highlight") << QColor(0x00, 0x3a, 0x8c) << "#003a8c";
}

void TstEcuJobListWindow::resultsCaptionReadsOnALightTheme()
{
    QFETCH(QColor, highlight);
    QFETCH(QString, shown);
    auto *view = m_window->findChild<QTextBrowser *>(QStringLiteral("detailView"));
    QPalette palette = view->palette();
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, QColor(0x12, 0x34, 0x56));
    view->setPalette(palette);
    list()->setCurrentRow(rowOf(QStringLiteral("IDENT")));
    const QString html = view->toHtml();
    QVERIFY2(html.contains(QStringLiteral("color:%1;\">Results:").arg(shown)), qPrintable(html));
}

void TstEcuJobListWindow::reloadReadsTheNewEcuFolder()
{
    // Another ECU folder: TESTECU with other jobs, no OTHER.
    PrgWriter engine;
    engine.setEcuDescription(QStringLiteral("Second engine"));
    engine.addJob(QStringLiteral("STATUS_ZWEI"));
    const QString second = m_folder->filePath(QStringLiteral("ecu-second"));
    QVERIFY(QDir().mkpath(second));
    QVERIFY(engine.writeFile(second + QStringLiteral("/TESTECU.prg")));
    auto *combo = m_window->findChild<QComboBox *>(QStringLiteral("comboEcu"));
    QCOMPARE(combo->currentData().toString(), QStringLiteral("TESTECU"));

    // The path is set first, because reloadEcuDirectory() is given none and has to find the new
    // one there.
    PRGUtils::instance()->setEcuPath(second);
    m_window->reloadEcuDirectory();
    // The ECU list file still names OTHER, but the new folder has no file for it, so one entry is
    // left.
    QTRY_COMPARE(combo->count(), 1);
    QCOMPARE(combo->itemText(0), QString::fromUtf8("TESTECU — Second engine"));
    // The jobs arrive separately from the ECU list, so they need a wait of their own. Only once
    // the new job is there does the absence of IDENT say anything.
    QTRY_VERIFY(rowTexts(list()).contains(QStringLiteral("STATUS_ZWEI")));
    QVERIFY(!rowTexts(list()).contains(QStringLiteral("IDENT")));
    QCOMPARE(m_main.getSelectedEcu(), QStringLiteral("TESTECU"));
    QCOMPARE(m_window->findChild<QLabel *>(QStringLiteral("lblEcuPath"))->text(),
        QStringLiteral("ECU files: %1").arg(QDir::toNativeSeparators(second)));
}

// Custom jobs a script or an outside caller changed on another thread: the shown ECU's list has
// them once told, without the ECU being chosen again; the writer was never held by the window.
void TstEcuJobListWindow::customJobsChangedOnAnotherThreadAreShown()
{
    CJob added;
    added.ecuName = "TESTECU";
    added.jobName = "IDENT";
    added.virtualName = "SET_9";
    added.comment = "Custom D";
    // Takes the job out of the shared custom jobs file again, also when a check below fails and
    // returns early.
    const auto restore = qScopeGuard([&added] { CustomJobsEditor().delJobAndSave(added); });
    bool saved = false;
    std::thread writer([&added, &saved] {
        saved = CustomJobsEditor().addJobAndSave(added);
        CustomJobsChanges::instance()->notify(QStringLiteral("TESTECU"));
    });
    // The main thread blocks here and handles no events. If notify() waited for the window,
    // neither thread could go on and the test would hang.
    writer.join();
    QVERIFY(saved);
    // The notice reaches the window through the event loop, which has not run since the writer
    // started, so the row cannot be there yet.
    QVERIFY(rowOf(QStringLiteral("Custom D")) < 0);
    QVERIFY(morvatest::waitUntil([this] { return rowOf(QStringLiteral("Custom D")) >= 0; }, 20000));
    QCOMPARE(list()->item(rowOf(QStringLiteral("Custom D")))->data(Qt::UserRole + 1).toBool(), true);
}

QTEST_MAIN(TstEcuJobListWindow)
#include "tst_ecujoblistwindow.moc"
