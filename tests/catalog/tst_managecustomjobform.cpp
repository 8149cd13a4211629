// The custom job builder on fixture ECU files: virtual names, identifiers picked in a table
// window, removing them, creating, deleting and starting jobs, and failed saves shown to the user.

#include "core/appsettings.h"
#include "catalog/ui/createjobdialog.h"
#include "catalog/customjobseditor.h"
#include "core/jobqueue.h"
#include "logcapture.h"
#include "catalog/mainwindowservices.h"
#include "catalog/ui/managecustomjobform.h"
#include "prgwriter.h"
#include "testfolder.h"
#include "core/translationmgr.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Stands where the main window would: it hands the form a selected ECU and records the windows and
// plots the form asks for. Widgets passed in or made here belong to the two vectors, so nothing
// else may delete them while the object lives.
class FakeMainWindow : public MainWindowServices
{
public:
    void ecuSelected(const QString &ecu) override { selected = ecu; }
    QString getSelectedEcu() const override { return selected; }
    QMdiSubWindow *addSubWindow(QWidget *widget) override
    {
        // Takes over the widget, and the null result means the caller gets no sub window to work
        // with.
        subWindows.emplace_back(widget);
        return nullptr;
    }
    QWidget *openPlotWindow(CJob &job, Qt::WindowFlags) override
    {
        plotJobs << QString::fromStdString(job.virtualName);
        // The caller gets a plain pointer, while the vector keeps the plot alive until the fake is
        // reset in cleanup(). Growing the vector moves the smart pointers, not the widgets, so
        // earlier results stay valid.
        plots.push_back(std::make_unique<QWidget>());
        return plots.back().get();
    }

    QString selected;
    QStringList plotJobs;
    std::vector<std::unique_ptr<QWidget>> plots;
    std::vector<std::unique_ptr<QWidget>> subWindows;
};

// Answers the modal dialogs the form opens: the creation dialog through a callback, message
// boxes by recording their text and closing them.
class ModalAnswerer : public QObject
{
public:
    // Has to be created before the call that opens a modal dialog: such a call returns when the
    // dialog closes, and the timer does its work inside the dialog's own event loop.
    explicit ModalAnswerer(std::function<void(CreateJobDialog *)> onDialog = {})
        : m_onDialog(std::move(onDialog))
    {
        // With no modal window open, activeModalWidget() is null, both casts give null and the
        // tick does nothing.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *dialog = qobject_cast<CreateJobDialog *>(modal)) {
                // Without a callback the dialog is cancelled, which is how the test of a cancelled
                // creation uses it.
                if (m_onDialog)
                    m_onDialog(dialog);
                else
                    dialog->reject();
            } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                // The text is taken before done() ends the box, because its owner may destroy it
                // afterwards.
                messages << box->text();
                box->done(QMessageBox::Ok);
            }
        });
        // The timer repeats, so several dialogs opened one after another are each met by a later
        // tick.
        m_timer.start(10);
    }
    QStringList messages;

private:
    QTimer m_timer;
    // The callback has to accept or reject the dialog; one left open is passed to it again at the
    // next tick, 10 ms later.
    std::function<void(CreateJobDialog *)> m_onDialog;
};

// Builds one job element. The five values are filled in by a single arg() call, so a percent sign
// inside a value is not taken for a placeholder. They go in unescaped, hence must not contain XML
// characters such as < or &.
QString xmlJob(const QString &ecu, const QString &job, const QString &virtualName,
    const QString &comment, const QString &argument)
{
    return QStringLiteral(
        " <customjob ecu=\"%1\"><jobname>%2</jobname><virtualname>%3</virtualname>"
        "<comment>%4</comment><argument>%5</argument></customjob>\n")
        .arg(ecu, job, virtualName, comment, argument);
}

// Writes the three ECU files the tests rely on and stops at the first one that fails, returning
// false.
bool writeEcus(const TestFolder &folder)
{
    QDir().mkpath(folder.filePath(QStringLiteral("ecu")));
    PrgWriter norm; // a measurement-value ECU addressed by hex addresses
    norm.setEcuDescription(QStringLiteral("Norm ECU"));
    norm.addJob(QStringLiteral("MW_SELECT_LESEN_NORM"));
    // Both address columns hold different values in each row, which lets a test tell which one was
    // used: the saved argument 0010 fits ADR_ALT of the first row, while its ADR is 0x0001. MUL
    // sits before INFO so that leaving it out shifts the later cells.
    norm.addTable(QStringLiteral("BETRIEBSWTAB"),
        {QStringLiteral("ADR"), QStringLiteral("ADR_ALT"), QStringLiteral("NAME"),
            QStringLiteral("MUL"), QStringLiteral("INFO")},
        {{QStringLiteral("0x0001"), QStringLiteral("0x0010"), QStringLiteral("DREHZAHL"),
             QStringLiteral("1"), QStringLiteral("engine speed")},
            {QStringLiteral("0x0002"), QStringLiteral("0x1234"), QStringLiteral("STAT_OEL"),
                QStringLiteral("1"), QStringLiteral("oil")}});

    PrgWriter status; // a status-block ECU
    status.setEcuDescription(QStringLiteral("Status ECU"));
    status.addJob(QStringLiteral("STATUS_BLOCK_LESEN"));
    // The IDs carry the 0x prefix, whereas the saved jobs in init() say 4A00 without it; the "not
    // found" text of the argument table depends on that difference.
    status.addTable(QStringLiteral("SG_FUNKTIONEN"),
        {QStringLiteral("ARG"), QStringLiteral("ID"), QStringLiteral("RESULTNAME"),
            QStringLiteral("INFO")},
        {{QStringLiteral("ARG_A"), QStringLiteral("0x4A00"), QStringLiteral("STAT_A_WERT"),
             QStringLiteral("a")},
            {QStringLiteral("ARG_B"), QStringLiteral("0x4B00"), QStringLiteral("STAT_B_WERT"),
                QStringLiteral("b")}});

    PrgWriter broken; // STATUS_BLOCK_LESEN without its table decides, despite a usable later job
    broken.addJob(QStringLiteral("STATUS_BLOCK_LESEN"));
    broken.addJob(QStringLiteral("STATUS_MESSWERTBLOCK_LESEN"));
    broken.addTable(QStringLiteral("MESSWERTETAB"),
        {QStringLiteral("ID"), QStringLiteral("RESULTNAME")},
        {{QStringLiteral("0x01"), QStringLiteral("STAT_X")}});

    return norm.writeFile(folder.filePath(QStringLiteral("ecu/NORMECU.prg")))
        && status.writeFile(folder.filePath(QStringLiteral("ecu/STATECU.prg")))
        && broken.writeFile(folder.filePath(QStringLiteral("ecu/BROKEN.prg")));
}

// Fills in just the ECU, job and virtual name; comment and argument keep their defaults.
CJob jobWith(const QString &virtualName)
{
    CJob job;
    job.ecuName = "NORMECU";
    job.jobName = "MW_SELECT_LESEN_NORM";
    job.virtualName = virtualName.toStdString();
    return job;
}

} // namespace

// Each test runs between init() and cleanup(), so it starts from a fresh job file, window fake and
// queue. A test opens the form itself through makeForm(), after any change it wants to make to the
// job file. Results are read both from the form's widgets and from a separate editor.
class TstManageCustomJobForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once per row,
    // with init() and cleanup() around each run.
    void nextSetName_data();
    void nextSetName();
    void startsWithSelectedEcuAndItsJobs();
    void argumentTableReadsTheTable();
    void pickIdentifier_data();
    void pickIdentifier();
    void pickFromAnotherEcuChangesNothing();
    void removeIdentifierWithKeys();
    void reloadKeepsTheChangedJobAmongNamesakes_data();
    void reloadKeepsTheChangedJobAmongNamesakes();
    void failedSaveIsShown();
    void createJob();
    void createJobCancelledSavesNothing();
    void createJobWithoutTableShowsMessage();
    void deleteJob();
    void startJobTwiceOpensOnePlot();

private:
    ManageCustomJobForm *makeForm(const QString &selectedEcu);
    QComboBox *combo(const char *name) const
    {
        // Found by object name, so renaming the widget in the form gives null here and the calling
        // test crashes.
        return m_form->findChild<QComboBox *>(QLatin1String(name));
    }
    // Asks the view anew on each call, so the helper keeps working if the form puts another model
    // into it. The cast gives null for a model of another class.
    QStandardItemModel *model() const
    {
        return qobject_cast<QStandardItemModel *>(
            m_form->findChild<QTableView *>(QStringLiteral("tableView"))->model());
    }
    // Collects one column from top to bottom as display text, an empty cell giving an empty
    // string.
    QStringList column(int c) const
    {
        QStringList texts;
        for (int r = 0; r < model()->rowCount(); ++r)
            texts << model()->index(r, c).data().toString();
        return texts;
    }
    static QList<CJob> savedJobs(const QString &ecu)
    {
        // A new editor answers instead of the form, so a change that lives just in the form's
        // widgets does not pass for a saved one.
        return CustomJobsEditor().getCustomJobs(ecu);
    }

    std::unique_ptr<TestFolder> m_folder;
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<FakeMainWindow> m_main;
    // Owned by hand: makeForm() sets it, cleanup() deletes it, and a test that opens a second form
    // deletes the first one itself.
    ManageCustomJobForm *m_form = nullptr;
};

void TstManageCustomJobForm::initTestCase()
{
    m_folder = std::make_unique<TestFolder>();
    // Comes before any form or editor is made, so the settings used are those in the temporary
    // folder.
    AppSettings::setFilePathForTesting(m_folder->filePath(QStringLiteral("morva.ini")));
    QVERIFY(writeEcus(*m_folder));
    TranslationMgr::instance();
    // Captures from the lowest named level upwards; startJobTwiceOpensOnePlot() looks for a
    // message in it.
    m_log
        = std::make_unique<LogCapture>(QStringLiteral("customjobform"), log4cplus::TRACE_LOG_LEVEL);
}

void TstManageCustomJobForm::init()
{
    // SET_1 exists for both ECUs, so names are unique just within one ECU. The last argument holds
    // 4A00 twice, at the fourth and sixth place, for the test that removes an identifier.
    const QString xml = QStringLiteral("<customjobs>\n")
        + xmlJob("NORMECU", "MW_SELECT_LESEN_NORM", "SET_1", "Norm values", "0010")
        + xmlJob("STATECU", "STATUS_BLOCK_LESEN", "SET_1", "Status values", "3;JA;ID;4A00")
        + xmlJob("STATECU", "STATUS_BLOCK_LESEN", "SET_2", "Second", "3;JA;ID;4A00;4B00;4A00")
        + QStringLiteral("</customjobs>\n");
    // Rewritten before each test and data row, since many of them change the file. It must be in
    // place before makeForm() builds a form that lists these jobs.
    QVERIFY(m_folder->write(QStringLiteral("config/customjobs.xml"), xml.toUtf8()));
    m_main = std::make_unique<FakeMainWindow>();
    // The returned text is dropped; the call is there so that messages of earlier tests do not
    // count in this one.
    m_log->take();
}

void TstManageCustomJobForm::cleanup()
{
    // The form goes before the fake window, because it was built with a plain pointer to it.
    // Deleting null is harmless for a test that made no form.
    delete m_form;
    m_form = nullptr;
    m_main.reset();
    // Jobs queued by one test must not be counted in the next, where a count of 1 is expected
    // after the first start.
    JobQueue::destroy();
}

void TstManageCustomJobForm::cleanupTestCase()
{
    // Taken down in the reverse order of initTestCase(): the folder goes last, after the settings
    // path has stopped naming a file in it.
    m_log.reset();
    AppSettings::setFilePathForTesting(QString());
    m_folder.reset();
}

// Opens the form as if the given ECU were selected in the main window. The previous pointer is
// overwritten without a delete, so a second call within a test needs a delete first.
ManageCustomJobForm *TstManageCustomJobForm::makeForm(const QString &selectedEcu)
{
    // Set before the constructor runs, as the form takes its first ECU from the window.
    m_main->selected = selectedEcu;
    m_form = new ManageCustomJobForm(m_main.get());
    m_form->show();
    return m_form;
}

void TstManageCustomJobForm::nextSetName_data()
{
    QTest::addColumn<QStringList>("virtualNames");
    QTest::addColumn<QString>("next");
    QTest::newRow("none") << QStringList() << "SET_1";
    // Numbers count by value: as text SET_2 would come after SET_10 and the next name would be
    // SET_3 instead of SET_11. The reversed row shows that the order of the list does not matter.
    QTest::newRow("numeric order") << QStringList{"SET_2", "SET_10"} << "SET_11";
    QTest::newRow("numeric order, reversed") << QStringList{"SET_10", "SET_2"} << "SET_11";
    // A name that merely ends like a set name adds nothing: alone it leads to SET_1, and beside
    // SET_2 the next is SET_3, not SET_4.
    QTest::newRow("MY_SET_3 counts 0") << QStringList{"MY_SET_3"} << "SET_1";
    QTest::newRow("MY_SET_3 below SET_2") << QStringList{"SET_2", "MY_SET_3"} << "SET_3";
    QTest::newRow("other names ignored")
        << QStringList{"FOO", "SET_X", "set_4", "SET_4a"} << "SET_1";
}

void TstManageCustomJobForm::nextSetName()
{
    QFETCH(QStringList, virtualNames);
    QFETCH(QString, next);
    makeForm(QStringLiteral("NORMECU"));
    // Removes the job loaded from the file, whose SET_1 would otherwise count in each row.
    combo("cmbJobs")->clear();
    for (const QString &name : virtualNames)
        combo("cmbJobs")->addItem(name, QVariant::fromValue(jobWith(name)));
    // An entry without job data is present in each row and must not disturb the numbering; in the
    // row "none" it is the sole entry and the answer is still SET_1.
    combo("cmbJobs")->addItem(QStringLiteral("not a job"));
    QCOMPARE(m_form->nextSetName(), next);
}

void TstManageCustomJobForm::startsWithSelectedEcuAndItsJobs()
{
    makeForm(QStringLiteral("STATECU"));
    // Two ECUs have custom jobs in the file; BROKEN has a description file but no job, so it is
    // not listed.
    QCOMPARE(combo("cmbEcu")->count(), 2);
    QCOMPARE(combo("cmbEcu")->currentText(), QStringLiteral("STATECU"));
    QCOMPARE(combo("cmbJobs")->count(), 2);
    // Entries show the job's comment, not its virtual name SET_2.
    QCOMPARE(combo("cmbJobs")->itemText(1), QStringLiteral("Second"));
    QCOMPARE(m_form->findChild<QLineEdit *>(QStringLiteral("txtJobName"))->text(),
        QStringLiteral("STATUS_BLOCK_LESEN"));
    // makeForm() replaces the pointer right after, so cleanup() does not delete this form a second
    // time.
    delete m_form;

    // An ECU without custom jobs is added to the list.
    makeForm(QStringLiteral("OTHERECU"));
    QCOMPARE(combo("cmbEcu")->count(), 3);
    QCOMPARE(combo("cmbEcu")->currentText(), QStringLiteral("OTHERECU"));
    QCOMPARE(combo("cmbJobs")->count(), 0);
}

void TstManageCustomJobForm::argumentTableReadsTheTable()
{
    // The argument is split at its semicolons into four rows, so the last one is the identifier
    // 4A00.
    makeForm(QStringLiteral("STATECU"));
    // "3;JA;ID;4A00": the table holds 0x4A00, not 4A00, in its ID column.
    QCOMPARE(column(0).last(), QStringLiteral("ARG '4A00' NOT FOUND IN TABLE"));
    QCOMPARE(model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Info from table"));

    delete m_form;
    makeForm(QStringLiteral("NORMECU"));
    // ADR_ALT 0x0010 matches the value 0010 once its hex prefix is dropped.
    QCOMPARE(column(0), QStringList{"0010"});
    // The second column gives the ADR of the matching row and the fourth its INFO text, both
    // looked up through the ADR_ALT match.
    QCOMPARE(column(1), QStringList{"0x0001"});
    QCOMPARE(column(3), QStringList{"engine speed"});
}

void TstManageCustomJobForm::pickIdentifier_data()
{
    QTest::addColumn<QString>("ecu");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("rowData");
    // The complete argument expected after the pick, not just the part added: 0010 followed by
    // 0x1234 without its prefix gives 00101234.
    QTest::addColumn<QString>("argument");

    // The table window leaves MUL out, so ADR_ALT is the second cell.
    QTest::newRow("hex address appended without separator")
        << "NORMECU"
        << "BETRIEBSWTAB" << QStringList{"0x0002", "0x1234", "STAT_OEL", "oil", "oil long"}
        << "00101234";
    // Here the ID is the second cell and is added as it stands, prefix included, after a
    // semicolon.
    QTest::newRow("status block appended after a semicolon")
        << "STATECU"
        << "SG_FUNKTIONEN" << QStringList{"ARG_B", "0x4B00", "STAT_B_WERT", "b", "b long"}
        << "3;JA;ID;4A00;0x4B00";
}

void TstManageCustomJobForm::pickIdentifier()
{
    QFETCH(QString, ecu);
    QFETCH(QString, table);
    QFETCH(QStringList, rowData);
    QFETCH(QString, argument);

    makeForm(ecu);
    // Calls the slot directly with the cells a table window would report, so no such window is
    // needed.
    m_form->onTableDoubleClicked(ecu, table, rowData);
    const QList<CJob> saved = savedJobs(ecu);
    QCOMPARE(QString::fromStdString(saved.first().argument), argument);
    bool ok = false;
    // The job held by the combo box must match the file too; otherwise a second pick would start
    // from the old argument.
    QCOMPARE(QString::fromStdString(
                 m_form->getJobFromCombo(ok, combo("cmbJobs")->currentIndex()).argument),
        argument);
    QVERIFY(ok);
    QCOMPARE(combo("cmbJobs")->currentIndex(), 0);
}

void TstManageCustomJobForm::pickFromAnotherEcuChangesNothing()
{
    makeForm(QStringLiteral("NORMECU"));
    // Whole file contents are compared, so even a rewrite with the same jobs but other formatting
    // would be noticed.
    const QByteArray before = m_folder->read(QStringLiteral("config/customjobs.xml"));
    m_form->onTableDoubleClicked(QStringLiteral("STATECU"), QStringLiteral("SG_FUNKTIONEN"),
        {"ARG_B", "0x4B00", "STAT_B_WERT", "b", "b long"});
    QCOMPARE(m_folder->read(QStringLiteral("config/customjobs.xml")), before);
    QCOMPARE(column(0), QStringList{"0010"});
}

void TstManageCustomJobForm::removeIdentifierWithKeys()
{
    makeForm(QStringLiteral("STATECU"));
    combo("cmbJobs")->setCurrentIndex(1);
    // setCurrentIndex() does not emit the activated signal that a user's choice does, so the slot
    // is called by hand.
    m_form->on_cmbJobs_activated(1);
    auto *view = m_form->findChild<QTableView *>(QStringLiteral("tableView"));
    // One row for each of the six parts of 3;JA;ID;4A00;4B00;4A00.
    QCOMPARE(model()->rowCount(), 6);
    const QByteArray before = m_folder->read(QStringLiteral("config/customjobs.xml"));

    // Delete without a current row changes nothing.
    view->setCurrentIndex(QModelIndex());
    QTest::keyClick(view, Qt::Key_Delete);
    QCOMPARE(m_folder->read(QStringLiteral("config/customjobs.xml")), before);

    // Backspace on the row of 4A00 removes every 4A00.
    view->setFocus();
    view->setCurrentIndex(model()->index(3, 0));
    QTest::keyClick(view, Qt::Key_Backspace);
    // Rows 3 and 5 both held 4A00. With both gone 3;JA;ID;4B00 is left, which makes the four rows
    // checked below.
    QCOMPARE(QString::fromStdString(savedJobs(QStringLiteral("STATECU")).at(1).argument),
        QStringLiteral("3;JA;ID;4B00"));
    QCOMPARE(combo("cmbJobs")->currentIndex(), 1);
    QCOMPARE(model()->rowCount(), 4);
}

void TstManageCustomJobForm::reloadKeepsTheChangedJobAmongNamesakes_data()
{
    QTest::addColumn<int>("changed");
    // SET_1 twice: a status block job and a job of another name.
    QTest::newRow("the first of the two") << 0;
    // The block job comes last here and its namesake first, so a search by virtual name alone
    // would end at index 0 instead of 2.
    QTest::newRow("the second of the two") << 2;
}

void TstManageCustomJobForm::reloadKeepsTheChangedJobAmongNamesakes()
{
    QFETCH(int, changed);
    // The two namesakes agree in ECU and virtual name and differ in job name, comment and
    // argument.
    const QString block
        = xmlJob("STATECU", "STATUS_BLOCK_LESEN", "SET_1", "Block", "3;JA;ID;4A00;4B00");
    const QString other = xmlJob("STATECU", "MESSWERTBLOCK_LESEN", "SET_1", "Other", "1,2");
    const QString second
        = xmlJob("STATECU", "STATUS_BLOCK_LESEN", "SET_2", "Second", "3;JA;ID;4A00");
    // Replaces the file written by init(), which is possible because no form has been opened yet.
    QVERIFY(m_folder->write(QStringLiteral("config/customjobs.xml"),
        (QStringLiteral("<customjobs>\n") + (changed == 0 ? block : other) + second
            + (changed == 0 ? other : block) + QStringLiteral("</customjobs>\n"))
            .toUtf8()));
    makeForm(QStringLiteral("STATECU"));
    combo("cmbJobs")->setCurrentIndex(changed);
    m_form->on_cmbJobs_activated(changed);
    QCOMPARE(model()->rowCount(), 5);

    // Backspace on 4B00: the block job changes and stays the current one.
    auto *view = m_form->findChild<QTableView *>(QStringLiteral("tableView"));
    view->setFocus();
    view->setCurrentIndex(model()->index(4, 0));
    QTest::keyClick(view, Qt::Key_Backspace);
    QCOMPARE(combo("cmbJobs")->currentIndex(), changed);
    bool ok = false;
    QCOMPARE(QString::fromStdString(m_form->getJobFromCombo(ok, changed).argument),
        QStringLiteral("3;JA;ID;4A00"));
    // The comment tells the namesakes apart: "Other" here would mean the selection had moved to
    // the wrong SET_1.
    QCOMPARE(combo("cmbJobs")->currentText(), QStringLiteral("Block"));
    QCOMPARE(model()->rowCount(), 4);
}

void TstManageCustomJobForm::failedSaveIsShown()
{
    makeForm(QStringLiteral("NORMECU"));
    // The file turns unreadable behind the form's back: the write must not pass silently.
    QVERIFY(m_folder->write(QStringLiteral("config/customjobs.xml"), "<customjobs><broken"));
    // Must exist before the pick, since the error box blocks until it is closed.
    ModalAnswerer answerer;
    m_form->onTableDoubleClicked(QStringLiteral("NORMECU"), QStringLiteral("BETRIEBSWTAB"),
        {"0x0002", "0x1234", "STAT_OEL", "oil", "oil long"});
    // Exactly one box: the failure is neither swallowed nor reported twice.
    QCOMPARE(answerer.messages.size(), 1);
    QVERIFY2(answerer.messages.first().contains(QStringLiteral("could not be saved")),
        qPrintable(answerer.messages.first()));
}

void TstManageCustomJobForm::createJob()
{
    makeForm(QStringLiteral("NORMECU"));
    ModalAnswerer answerer([](CreateJobDialog *dialog) {
        QCOMPARE(dialog->getEcu(), QStringLiteral("NORMECU"));
        // The dialog proposes the next free name: the ECU has SET_1, so SET_2.
        QCOMPARE(dialog->getVirtualName(), QStringLiteral("SET_2"));
        dialog->setComment(QStringLiteral("My new job"));
        dialog->accept();
    });
    m_form->on_btnNewJob_clicked();
    QVERIFY(answerer.messages.isEmpty());
    const QList<CJob> saved = savedJobs(QStringLiteral("NORMECU"));
    QCOMPARE(saved.size(), 2);
    QCOMPARE(saved.first().virtualName, std::string("SET_2")); // inserted before the ECU's first
    QCOMPARE(saved.first().comment, std::string("My new job"));
    // The job name was not entered in the dialog; it comes from the ECU file, where it is the
    // single job.
    QCOMPARE(saved.first().jobName, std::string("MW_SELECT_LESEN_NORM"));
    QCOMPARE(combo("cmbEcu")->currentText(), QStringLiteral("NORMECU"));
    QCOMPARE(combo("cmbJobs")->count(), 2);
}

void TstManageCustomJobForm::createJobCancelledSavesNothing()
{
    makeForm(QStringLiteral("STATECU"));
    // The second job is selected so that a fall back to the first entry after cancelling would
    // show.
    combo("cmbJobs")->setCurrentIndex(1);
    const QByteArray before = m_folder->read(QStringLiteral("config/customjobs.xml"));
    ModalAnswerer answerer; // rejects the dialog
    m_form->on_btnNewJob_clicked();
    QCOMPARE(m_folder->read(QStringLiteral("config/customjobs.xml")), before);
    QCOMPARE(combo("cmbJobs")->currentIndex(), 1);
}

void TstManageCustomJobForm::createJobWithoutTableShowsMessage()
{
    makeForm(QStringLiteral("BROKEN"));
    const QByteArray before = m_folder->read(QStringLiteral("config/customjobs.xml"));
    // Accepting the dialog, should it appear, lets the form go on to the table lookup that has to
    // fail.
    ModalAnswerer answerer([](CreateJobDialog *dialog) { dialog->accept(); });
    m_form->on_btnNewJob_clicked();
    QCOMPARE(answerer.messages, QStringList{"Can't find table/jobinfo for ecu:BROKEN"});
    QCOMPARE(m_folder->read(QStringLiteral("config/customjobs.xml")), before);
}

void TstManageCustomJobForm::deleteJob()
{
    makeForm(QStringLiteral("STATECU"));
    combo("cmbJobs")->setCurrentIndex(1);
    // Goes through the button, so its connection is tested as well. Nothing here answers a modal
    // dialog, so a confirmation box would block the test.
    m_form->findChild<QPushButton *>(QStringLiteral("btnDelJob"))->click();
    const QList<CJob> left = savedJobs(QStringLiteral("STATECU"));
    QCOMPARE(left.size(), 1);
    QCOMPARE(left.first().virtualName, std::string("SET_1"));
    QCOMPARE(combo("cmbEcu")->currentText(), QStringLiteral("STATECU"));
    QCOMPARE(combo("cmbJobs")->count(), 1);
}

void TstManageCustomJobForm::startJobTwiceOpensOnePlot()
{
    makeForm(QStringLiteral("STATECU"));
    // The start button is known in the form under this generic object name.
    auto *start = m_form->findChild<QPushButton *>(QStringLiteral("pushButton_2"));
    start->click();
    QCOMPARE(JobQueue::instance()->count(), 1);
    QCOMPARE(m_main->plotJobs, QStringList{"SET_1"});
    QVERIFY(!m_log->take().contains(QStringLiteral("can't add job")));
    // The same job again: the queue refuses it, which shows as a log message, and no second plot
    // is opened.
    start->click();
    QCOMPARE(JobQueue::instance()->count(), 1);
    QCOMPARE(m_main->plotJobs.size(), 1);
    QVERIFY(m_log->take().contains(QStringLiteral("can't add job")));
}

// The tests use widgets and therefore need the QApplication created by this macro. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TstManageCustomJobForm)
#include "tst_managecustomjobform.moc"
