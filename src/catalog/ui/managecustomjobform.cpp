/*
 * Maintains the user's custom jobs: one combo picks the ECU, a second its job, and a table
 * explains the values in that job's argument from the ECU's own job table. Choosing an ECU fills
 * the job combo, whose items carry whole CJob copies, and choosing a job rebuilds the table. An
 * argument edit changes such a copy, puts it back into its item, saves it through CustomJobsEditor
 * and reloads the jobs. Changing a combo's index in code does not emit activated, so the code
 * calls the two activated slots itself.
 */
#include "catalog/ui/managecustomjobform.h"
#include "core/utf8.h"
#include "ui_managecustomjobform.h"

#include "core/appsettings.h"
#include "catalog/blockjobargs.h"
#include "catalog/ui/createjobdialog.h"
#include "catalog/customjobseditor.h"
#include "core/jobqueue.h"
#include "catalog/mainwindowservices.h"
#include "core/morvalog.h"
#include "catalog/prgtable.h"
#include "catalog/ui/prgtabletest.h"
#include "catalog/prgutils.h"
#include "core/translationmgr.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTranslator>

#include <algorithm>
#include <set>

namespace {

const char *const ManageCustomJobFormLog = "customjobform";

using morva::fromUtf8;

using morva::toUtf8;

// Takes the number after the first underscore, so "SET_12" gives 12. A name without an underscore,
// or with something other than an int after it, gives 0 and so sorts before the numbered sets.
int setNumber(const QString &name)
{
    const int underscore = name.indexOf(QLatin1Char('_'));
    bool ok = false;
    const int number = underscore < 0 ? 0 : name.mid(underscore + 1).toInt(&ok);
    return ok ? number : 0;
}

} // namespace

// The ECU selected in the main window wins over the last plotted one from the settings; without a
// main window only the settings are asked. loadJobs has to run first, because the ECU is then
// looked up in the combo it fills.
ManageCustomJobForm::ManageCustomJobForm(MainWindowServices *mainWindow, QWidget *parent)
    : QWidget(parent)
    , m_mainWindow(mainWindow)
    , m_ui(new Ui::ManageCustomJobForm)
{
    m_ui->setupUi(this);
    m_model = new QStandardItemModel(this);
    m_ui->tableView->setModel(m_model);
    m_ui->tableView->horizontalHeader()->setStretchLastSection(true);
    // No parent: the manager is a process-wide singleton that must outlive this form.
    m_translation = TranslationMgr::instance();
    connect(m_ui->tableView, &CustomJobTableVIew::onKeyPressed, this,
        &ManageCustomJobForm::onTableKeyPressed);

    loadJobs();

    QString ecu = m_mainWindow ? m_mainWindow->getSelectedEcu() : QString();
    if (ecu.isEmpty())
        ecu = AppSettings::instance().get(SettingsKeys::WindowsLastPlotEcu);
    if (!ecu.isEmpty()) {
        int index = m_ui->cmbEcu->findText(ecu, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index < 0) {
            // loadJobs lists only ECUs that already have custom jobs. Adding the missing one here
            // lets on_btnNewJob_clicked offer it for its first job.
            m_ui->cmbEcu->addItem(ecu, ecu);
            index = m_ui->cmbEcu->count() - 1;
        }
        m_ui->cmbEcu->setCurrentIndex(index);
    }
    on_cmbEcu_activated(m_ui->cmbEcu->currentIndex());
}

// The form owns the tables in its cache, so a pointer from getTableFromCache must not be deleted
// by its caller or kept beyond the form. Entries left null by a failed read may be deleted like
// the rest.
ManageCustomJobForm::~ManageCustomJobForm()
{
    qDeleteAll(m_tableCache);
    delete m_ui;
}

// Appends to the ECU combo without clearing it, so a caller that refreshes the list must clear it
// first or the ECUs appear twice. The set reduces an ECU with several jobs to one entry and puts
// the names in sorted order.
void ManageCustomJobForm::loadJobs()
{
    MLOG_DEBUG(ManageCustomJobFormLog, "> loadJobs()");
    CustomJobsEditor editor;
    std::set<QString> ecus;
    for (const CJob &job : editor.getCustomJobs())
        ecus.insert(fromUtf8(job.ecuName));
    for (const QString &ecu : ecus) {
        MLOG_TRACE(ManageCustomJobFormLog, QStringLiteral("adding item:%1").arg(ecu));
        m_ui->cmbEcu->addItem(ecu, ecu);
    }
    MLOG_DEBUG(ManageCustomJobFormLog, "< loadJobs()");
}

void ManageCustomJobForm::on_cmbEcu_activated(int index)
{
    MLOG_DEBUG(ManageCustomJobFormLog, "> on_cmbEcuActivated");
    const QString ecu = m_ui->cmbEcu->itemText(index);
    MLOG_DEBUG(ManageCustomJobFormLog, QStringLiteral("getting jobs for %1").arg(ecu));
    CustomJobsEditor editor;
    const QList<CJob> jobs = editor.getCustomJobs(ecu);
    m_ui->cmbJobs->clear();
    MLOG_DEBUG(ManageCustomJobFormLog, QStringLiteral("ecu %1 activated").arg(ecu));
    // The user sees the comment, but the item's data is the complete job. The other methods read
    // the job from there, so the data must stay a CJob.
    for (const CJob &job : jobs)
        m_ui->cmbJobs->addItem(fromUtf8(job.comment), QVariant::fromValue(job));
    // Shows the first job at once. For an ECU without jobs this is skipped, and the table and the
    // job name keep what they showed.
    if (!jobs.isEmpty())
        on_cmbJobs_activated(0);
    MLOG_DEBUG(ManageCustomJobFormLog, "<on_cmbEcuActivated");
}

// Returns a copy of the job stored in the item. With ok false, for an index out of range (-1 when
// nothing is selected) or data of another type, the result is an empty job that must not be used.
CJob ManageCustomJobForm::getJobFromCombo(bool &ok, int index)
{
    ok = false;
    if (index < 0 || index >= m_ui->cmbJobs->count())
        return CJob();
    const QVariant item = m_ui->cmbJobs->itemData(index);
    if (item.metaType() != QMetaType::fromType<CJob>())
        return CJob();
    ok = true;
    return item.value<CJob>();
}

// Counterpart of getJobFromCombo, needed because that hands out copies: an edited job reaches the
// combo only through here. Callers pass an index that getJobFromCombo has just accepted.
void ManageCustomJobForm::setJobToCombo(CJob &job, int index, bool &ok)
{
    m_ui->cmbJobs->setItemData(index, QVariant::fromValue(job));
    ok = true;
}

// Rebuilds the table for the job: finds the block-job table that belongs to its name, splits its
// argument into values and looks each one up in the table's argument column. It also sets the job
// name field, which onTableDoubleClicked and on_pushButton_clicked read later.
void ManageCustomJobForm::on_cmbJobs_activated(int index)
{
    bool ok = false;
    const CJob job = getJobFromCombo(ok, index);
    if (!ok)
        return;
    const QString jobName = fromUtf8(job.jobName);
    const QString argument = fromUtf8(job.argument);
    m_ui->txtJobName->setText(jobName);

    const QString ecu = m_ui->cmbEcu->currentText();
    const QString tableName = BlockJobArgs::tableForJob(jobName);
    PRGTable *table = getTableFromCache(ecu, tableName);
    // Cleared before the checks below, so that a failed lookup leaves an empty view and not the
    // rows of the job shown before.
    m_model->clear();
    if (!table) {
        MLOG_DEBUG(ManageCustomJobFormLog, "table not found");
        return;
    }

    // The table text has one line per row with tab-separated fields, the first line holding the
    // column names. split returns at least one element even for an empty text, so first() is valid
    // here.
    const QStringList lines = table->getText().split(QLatin1Char('\n'));
    const QStringList header = lines.first().split(QLatin1Char('\t'));
    const QString column = BlockJobArgs::argumentColumn(ecu, jobName, argument);
    if (column.isEmpty()) {
        MLOG_ERROR(ManageCustomJobFormLog, "tableArg NULL!");
        return;
    }
    MLOG_DEBUG(ManageCustomJobFormLog, QStringLiteral("tableArg: %1").arg(column));
    const int argColumn = header.indexOf(column);
    MLOG_DEBUG(ManageCustomJobFormLog, QStringLiteral("arg col index in table: %1").arg(argColumn));

    bool error = false;
    const QStringList values = BlockJobArgs::splitArgument(&error, jobName, argument);
    // One row per value in the argument's order. onTableKeyPressed uses the row number as a
    // position in the same split, so rows must not be skipped, merged or sorted here.
    m_model->setRowCount(values.size());
    m_model->setColumnCount(4);
    m_model->setHorizontalHeaderLabels({QStringLiteral("ID"), QStringLiteral("RESULT"),
        QStringLiteral("Global translation"), QStringLiteral("Info from table")});

    const int nameColumn = columnIndexForTable(tableName, header);
    // The info text comes from INFO, else from RESULTNAME, and when the table has neither, from
    // the last field of the matching line.
    int infoColumn = header.indexOf(QStringLiteral("INFO"));
    if (infoColumn < 0)
        infoColumn = header.indexOf(QStringLiteral("RESULTNAME"));
    QTranslator *translator = m_translation ? m_translation->translator() : nullptr;

    for (int row = 0; row < values.size(); ++row) {
        const QString &value = values.at(row);
        // A rough filter on the whole line keeps the splitting below to few lines. It lets false
        // hits through: the value 12 also keeps a line that holds 112, and only the exact
        // comparison of the argument field drops it.
        QStringList candidates;
        for (const QString &line : lines) {
            if (line.contains(value, Qt::CaseSensitive))
                candidates << line;
        }
        MLOG_TRACE(
            ManageCustomJobFormLog, QStringLiteral("filter size: %1").arg(candidates.size()));

        bool found = false;
        for (const QString &line : std::as_const(candidates)) {
            // The table lacks the argument column, so nothing can match and the value is reported
            // as not found.
            if (argColumn < 0)
                break;
            const QStringList fields = line.split(QLatin1Char('\t'));
            QString field = fields.value(argColumn);
            // The argument holds such an address without its first two characters, so they are cut
            // from the table's field before comparing. onTableDoubleClicked makes the same cut
            // when it adds a value; the two must stay in step or added values would not be found
            // here.
            if (BlockJobArgs::isHexAddress(jobName, field))
                field = field.mid(2);
            MLOG_TRACE(
                ManageCustomJobFormLog, QStringLiteral("arg:%1 tableArg: %2").arg(value, field));
            if (field != value)
                continue;

            m_model->setItem(row, 0, new QStandardItem(value));
            m_model->setItem(row, 1, new QStandardItem(fields.value(0)));
            QString translation;
            if (nameColumn >= 0 && nameColumn < fields.size()) {
                QString key = fields.at(nameColumn);
                // Translations are keyed by the full result name in upper case, so a bare name is
                // wrapped first: "Speed" becomes "STAT_Speed_WERT" and is looked up as
                // "STAT_SPEED_WERT". A name that already starts with STAT is only put in upper
                // case.
                if (!key.startsWith(QLatin1String("STAT")))
                    key = QStringLiteral("STAT_") + key + QStringLiteral("_WERT");
                if (translator)
                    translation = translator->translate(TranslationMgr::ResultContext,
                        key.toUpper().toUtf8().constData(), nullptr, -1);
            }
            m_model->setItem(row, 2, new QStandardItem(translation));
            const QString info
                = infoColumn >= 0 ? fields.value(infoColumn) : fields.value(fields.size() - 1);
            m_model->setItem(row, 3, new QStandardItem(info));
            // The first matching line wins; later lines with the same argument are ignored.
            found = true;
            break;
        }
        // Only the first column gets an item here, which is why the tool tip loop has to check for
        // null items.
        if (!found)
            m_model->setItem(row, 0,
                new QStandardItem(
                    QStringLiteral("ARG '") + value + QStringLiteral("' NOT FOUND IN TABLE")));
    }
    // Long texts stay readable in full as tool tips when their column is narrowed below.
    for (int row = 0; row < m_model->rowCount(); ++row) {
        for (int c = 0; c < m_model->columnCount(); ++c) {
            if (QStandardItem *item = m_model->item(row, c))
                item->setToolTip(item->text());
        }
    }
    QTableView *view = m_ui->tableView;
    view->resizeColumnsToContents();
    view->resizeRowsToContents();
    // A "NOT FOUND" text must not push the table's other columns out of sight.
    const int widest = qMax(110, width() / 4);
    view->setColumnWidth(0, qMin(view->columnWidth(0), widest));
}

// Finds the column whose names on_cmbJobs_activated translates. Returns -1 for a table not listed
// here as well as for a header without the column, and the translation then stays empty.
int ManageCustomJobForm::columnIndexForTable(QString table, QStringList header)
{
    QString name;
    if (table == QLatin1String("BETRIEBSWTAB"))
        name = QStringLiteral("NAME");
    else if (table == QLatin1String("MESSWERTETAB") || table == QLatin1String("SG_FUNKTIONEN"))
        name = QStringLiteral("RESULTNAME");
    else
        return -1;
    return header.indexOf(name);
}

// Reads a table once per ECU and table name and keeps it for the form's lifetime, so later changes
// to the file are not seen. The result may be null.
PRGTable *ManageCustomJobForm::getTableFromCache(QString ecu, QString table)
{
    QElapsedTimer timer;
    timer.start();
    const QString key = ecu + QStringLiteral(".prg,") + table;
    PRGTable *result = m_tableCache.value(key);
    // A failed read is stored as null, which looks the same as a missing key, so the next call
    // tries to read the table again.
    if (result) {
        MLOG_DEBUG(ManageCustomJobFormLog, QStringLiteral("table %1 %2 cache hit").arg(ecu, table));
    } else {
        MLOG_DEBUG(ManageCustomJobFormLog,
            QStringLiteral("table %1 %2 cache NOT hit, loading into memory").arg(ecu, table));
        result = PRGUtils::instance()->readTable(ecu + QStringLiteral(".prg"), table);
        m_tableCache.insert(key, result);
    }
    MLOG_DEBUG(ManageCustomJobFormLog,
        QStringLiteral("table %1 %2 fetching took: %3 ms")
            .arg(ecu, table, QString::number(double(timer.elapsed()), 'f', 2)));
    return result;
}

// Compares by number and not as text, which would put SET_10 before SET_2 and make nextSetName
// offer SET_3 although SET_10 exists.
bool ManageCustomJobForm::compareSetNames(const QString &left, const QString &right)
{
    return setNumber(left) < setNumber(right);
}

// Proposes one more than the highest set number among the jobs in the combo, that is, those of the
// current ECU. Gaps are not filled: SET_1 and SET_3 give SET_4. Names that do not end in SET_ and
// digits are ignored.
QString ManageCustomJobForm::nextSetName()
{
    static const QRegularExpression setPattern(QStringLiteral("SET_\\d+$"));
    QStringList names;
    for (int i = 0; i < m_ui->cmbJobs->count(); ++i) {
        bool ok = false;
        const QString name = fromUtf8(getJobFromCombo(ok, i).virtualName);
        if (setPattern.match(name).hasMatch())
            names << name;
    }
    if (names.isEmpty())
        return QStringLiteral("SET_1");
    std::stable_sort(names.begin(), names.end(), &ManageCustomJobForm::compareSetNames);
    return QStringLiteral("SET_") + QString::number(setNumber(names.last()) + 1);
}

// Needs the same editor that did the saving, since the reason is read from its lastError. Callers
// refresh the lists first, so the form is already up to date while the modal message is open.
bool ManageCustomJobForm::checkSaved(bool saved, const CustomJobsEditor &editor)
{
    if (saved)
        return true;
    const QString reason = editor.lastError();
    MLOG_ERROR(ManageCustomJobFormLog, QStringLiteral("custom job not saved: %1").arg(reason));
    QMessageBox::warning(this, windowTitle(),
        tr("The custom job could not be saved to config/customjobs.xml.\n\n%1").arg(reason));
    return false;
}

// With jobs in the combo the current one serves as the template, so fields not set below carry
// over to the new job; otherwise only the ECU is preset. Name, comment and ECU come from the
// dialog, job name and argument from the ECU's block job.
void ManageCustomJobForm::on_btnNewJob_clicked()
{
    const QString name = nextSetName();
    CJob job;
    if (m_ui->cmbJobs->count() > 0) {
        bool ok = false;
        job = getJobFromCombo(ok, m_ui->cmbJobs->currentIndex());
    } else {
        job.ecuName = toUtf8(m_ui->cmbEcu->currentText());
    }

    CreateJobDialog dialog(this);
    dialog.setEcu(fromUtf8(job.ecuName));
    dialog.setVirtualName(name);
    dialog.setComment(fromUtf8(job.comment));
    if (dialog.exec() != QDialog::Accepted)
        return;

    const QString ecu = dialog.getEcu();
    job.ecuName = toUtf8(ecu);
    job.virtualName = toUtf8(dialog.getVirtualName());
    job.comment = toUtf8(dialog.getComment());

    const QPair<QString, QString> blockJob = BlockJobArgs::findBlockJob(ecu);
    // Both the job and its table are needed. Giving up here comes before anything is saved or
    // cleared, so the form stays as it was.
    if (blockJob.first.isEmpty() || blockJob.second.isEmpty()) {
        QMessageBox::warning(
            this, windowTitle(), QStringLiteral("Can't find table/jobinfo for ecu:") + ecu);
        return;
    }
    job.jobName = toUtf8(blockJob.first);
    MLOG_DEBUG(ManageCustomJobFormLog,
        QStringLiteral("Pair %1,%2 for: %3").arg(blockJob.first, blockJob.second, ecu));
    // The job is passed in too, so its ECU and job name have to be set by now. The result replaces
    // the template's argument, and the new job does not inherit its values.
    job.argument = toUtf8(BlockJobArgs::argumentPrefix(blockJob.first, job));

    CustomJobsEditor editor;
    const bool saved = editor.addJobAndSave(job);
    // Both combos are rebuilt because the dialog may have named an ECU that had no jobs until now.
    // The ECU's first job is then shown, which need not be the new one.
    m_ui->cmbJobs->clear();
    m_ui->cmbEcu->clear();
    loadJobs();
    const int index = m_ui->cmbEcu->findText(ecu, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) {
        m_ui->cmbEcu->setCurrentIndex(index);
        on_cmbEcu_activated(index);
    }
    checkSaved(saved, editor);
}

// Refills the job combo after an argument edit and selects a job again, since clearing the combo
// loses the selection. The closing call to on_cmbJobs_activated rebuilds the table, replacing the
// provisional row changes made by the callers.
void ManageCustomJobForm::reloadJobs(const QString &ecu, const CJob &changed, int changedIndex)
{
    CustomJobsEditor editor;
    const QList<CJob> jobs = editor.getCustomJobs(ecu);
    m_ui->cmbJobs->clear();
    // The file tells jobs apart by virtual name and job name, and several may share a virtual
    // name: stay on the changed job's item when it still holds that job, else take the first
    // that does; item 0 when none does.
    const auto isChanged = [&changed](const CJob &job) {
        return job.virtualName == changed.virtualName && job.jobName == changed.jobName;
    };
    int current = -1;
    for (int i = 0; i < jobs.size(); ++i) {
        m_ui->cmbJobs->addItem(fromUtf8(jobs.at(i).comment), QVariant::fromValue(jobs.at(i)));
        if (current < 0 && isChanged(jobs.at(i)))
            current = i;
    }
    if (jobs.isEmpty())
        return;
    // Overrides the first match found in the loop. If items 0 and 1 share both names and item 1
    // was edited, the loop yields 0 and this restores 1. The range check matters because the list
    // read back may be shorter.
    if (changedIndex >= 0 && changedIndex < jobs.size() && isChanged(jobs.at(changedIndex)))
        current = changedIndex;
    if (current < 0)
        current = 0;
    m_ui->cmbJobs->setCurrentIndex(current);
    on_cmbJobs_activated(current);
}

// Adds the argument of a row double-clicked in a table window to the current job and saves it.
void ManageCustomJobForm::onTableDoubleClicked(QString ecu, QString argTable, QStringList rowData)
{
    MLOG_DEBUG(
        ManageCustomJobFormLog, QStringLiteral("> onTableDblClicked %1,%2").arg(ecu, argTable));
    // The table window stays open while the user moves on to another ECU here; its rows would not
    // fit that ECU's job, so they are ignored.
    if (ecu != m_ui->cmbEcu->currentText())
        return;
    PRGTable *table = getTableFromCache(ecu, argTable);
    if (!table)
        return;
    QStringList header = table->getText().section(QLatin1Char('\n'), 0, 0).split(QLatin1Char('\t'));
    // The position found below indexes rowData, so the header must lose the hidden columns first.
    // With columns A, B, C and B hidden, C moves from 2 to 1, its place among the visible fields.
    PRGTableTest::removeHiddenColumns(header, PRGTableTest::hiddenColumns());

    bool ok = false;
    const int jobIndex = m_ui->cmbJobs->currentIndex();
    CJob job = getJobFromCombo(ok, jobIndex);
    if (!ok)
        return;

    const QString jobName = m_ui->txtJobName->text();
    const QString column = BlockJobArgs::argumentColumn(ecu, jobName, fromUtf8(job.argument));
    MLOG_DEBUG(ManageCustomJobFormLog, QStringLiteral("tableArg: %1").arg(column));
    const int position = header.indexOf(column);
    MLOG_DEBUG(ManageCustomJobFormLog, QStringLiteral("tableArgColIndex: %1").arg(position));
    if (position < 0 || position >= rowData.size()) {
        MLOG_ERROR(ManageCustomJobFormLog,
            QStringLiteral(
                "Could not resolve argument column '%1' in table headers (index=%2). Skipping.")
                .arg(column)
                .arg(position));
        return;
    }

    QString value = rowData.at(position);
    if (BlockJobArgs::isHexAddress(jobName, value))
        value = value.mid(2);
    MLOG_DEBUG(ManageCustomJobFormLog, QStringLiteral("argToAdd: %1").arg(value));
    // Provisional: reloadJobs below rebuilds all rows from the jobs it reads back.
    m_model->appendRow(new QStandardItem(value));

    BlockJobArgs::appendArgument(job, value);
    setJobToCombo(job, jobIndex, ok);
    CustomJobsEditor editor;
    const bool saved = editor.updateJobAndSave(job);
    reloadJobs(ecu, job, jobIndex);
    checkSaved(saved, editor);
}

// Delete or Backspace removes one value from the current job's argument and saves the job. The
// index passed in serves only the range check and the log; the row removed is the view's current
// one.
void ManageCustomJobForm::onTableKeyPressed(QKeyEvent *e, QModelIndex index)
{
    MLOG_DEBUG(ManageCustomJobFormLog, QStringLiteral(">keyPressed: %1").arg(index.row()));
    if (!e || (e->key() != Qt::Key_Delete && e->key() != Qt::Key_Backspace))
        return;
    if (index.row() >= m_model->rowCount())
        return;

    bool ok = false;
    const int jobIndex = m_ui->cmbJobs->currentIndex();
    CJob job = getJobFromCombo(ok, jobIndex);
    if (!ok)
        return;
    bool error = false;
    const QStringList values
        = BlockJobArgs::splitArgument(&error, fromUtf8(job.jobName), fromUtf8(job.argument));

    // Rows and split values share their order, so the row picks the value directly. The check also
    // covers a view without a current row, which gives -1.
    const int row = m_ui->tableView->currentIndex().row();
    if (row < 0 || row >= values.size())
        return;
    const QString value = values.at(row);
    MLOG_DEBUG(ManageCustomJobFormLog, QStringLiteral("about to remove arg: %1").arg(value));
    m_model->removeRow(row);

    BlockJobArgs::removeArgument(job, value);
    setJobToCombo(job, jobIndex, ok);
    CustomJobsEditor editor;
    const bool saved = editor.updateJobAndSave(job);
    MLOG_DEBUG(ManageCustomJobFormLog, QStringLiteral(">keyPressed: %1").arg(index.row()));
    reloadJobs(m_ui->cmbEcu->currentText(), job, jobIndex);
    checkSaved(saved, editor);
}

// Deletes the current job and rebuilds both combos from what is stored, staying on the job's ECU
// if it still has jobs.
void ManageCustomJobForm::on_btnDelJob_clicked()
{
    bool ok = false;
    const CJob job = getJobFromCombo(ok, m_ui->cmbJobs->currentIndex());
    CustomJobsEditor editor;
    const bool saved = editor.delJobAndSave(job);

    m_ui->cmbJobs->clear();
    m_ui->cmbEcu->clear();
    loadJobs();
    const int index
        = m_ui->cmbEcu->findText(fromUtf8(job.ecuName), Qt::MatchExactly | Qt::MatchCaseSensitive);
    // Deleting an ECU's last job removes the ECU from the list. The rows are then cleared by hand,
    // because on_cmbEcu_activated redraws the table only for an ECU that has jobs.
    if (index >= 0)
        m_ui->cmbEcu->setCurrentIndex(index);
    else
        m_model->clear();
    on_cmbEcu_activated(m_ui->cmbEcu->currentIndex());
    checkSaved(saved, editor);
}

// Queues a copy of the current job and opens a plot window for that same copy. The plot comes
// second so that a job the queue refused gets no window; without a main window the job is still
// queued.
void ManageCustomJobForm::on_pushButton_2_clicked()
{
    MLOG_DEBUG(ManageCustomJobFormLog,
        QStringLiteral("Run job: ecu:%1,job:%2")
            .arg(m_ui->cmbEcu->currentText(), m_ui->cmbJobs->currentText()));
    bool ok = false;
    const CJob job = getJobFromCombo(ok, m_ui->cmbJobs->currentIndex());
    if (!ok)
        return;
    CJob copy(job);
    if (!JobQueue::instance()->addJob(copy)) {
        MLOG_FATAL(ManageCustomJobFormLog, "can't add job");
        return;
    }
    if (!m_mainWindow)
        return;
    if (QWidget *plot = m_mainWindow->openPlotWindow(copy, Qt::WindowFlags()))
        plot->show();
}

// Opens the block-job table of the current job for picking arguments. The window is created
// without a parent: either the main window accepts it as a subwindow or it stands alone.
void ManageCustomJobForm::on_pushButton_clicked()
{
    const QString table = BlockJobArgs::tableForJob(m_ui->txtJobName->text());
    auto *window = new PRGTableTest(nullptr);
    window->setEcu(m_ui->cmbEcu->currentText());
    window->setTable(table);
    if (m_mainWindow && m_mainWindow->addSubWindow(window)) {
        window->show();
    } else {
        // Without a main window the table is a window of its own, gone when closed.
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
    }
    // Qt drops these connections when either side is destroyed, so the table window and this form
    // may be closed in any order.
    connect(window, &PRGTableTest::pressed, this, &ManageCustomJobForm::onTablePressed);
    connect(window, &PRGTableTest::dblClicked, this, &ManageCustomJobForm::onTableDoubleClicked);
}

void ManageCustomJobForm::on_tableView_pressed(const QModelIndex &) { }

// Only logs the press; a value is added on a double click.
void ManageCustomJobForm::onTablePressed(QModelIndex index)
{
    MLOG_DEBUG(ManageCustomJobFormLog, QStringLiteral("> onTablePressed %1").arg(index.row()));
}
