/*
 * Shows the ECUs of the current folder in a combo box, the chosen ECU's jobs in a list and one
 * job's description as HTML. The constructor asks m_catalog for the ECU list; the answer fills the
 * combo, picks a row and calls loadEcuJobs, which empties the view and requests that ECU's jobs,
 * and showEcuJobs fills the list when they arrive. Rows of listJobs and jobs of m_currentPrg share
 * one numbering, on which filter, details and double click rely, so filtering hides rows instead
 * of removing them. Upper-case job names are the keys into m_jobDescriptions.
 */
#include "catalog/ui/ecujoblistwindow.h"
#include "core/colourcontrast.h"
#include "core/installfolders.h"
#include "core/utf8.h"
#include "ui_ecujoblistwindow.h"

#include "core/appsettings.h"
#include "catalog/blockjobargs.h"
#include "catalog/cprgfile.h"
#include "catalog/ecupathresolver.h"
#include "catalog/customjobschanges.h"
#include "catalog/customjobseditor.h"
#include "catalog/ui/ecujoblistdelegate.h"
#include "core/jobmetatypes.h"
#include "core/jobqueue.h"
#include "catalog/mainwindowservices.h"
#include "core/morvalog.h"
#include "catalog/prgutils.h"
#include "core/translationmgr.h"

#include <QCloseEvent>
#include <QColor>
#include <QCoreApplication>
#include <QCompleter>
#include <QLineEdit>
#include <QDir>
#include <QMenu>
#include <QPalette>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTranslator>

#include <cmath>

namespace {

const char *const EcuJobListWindowLog = "ecujoblist";
constexpr int JobNameRole = Qt::UserRole;
// Must stay equal to EcuJobListDelegate::HighlightRole, the role the delegate reads to colour
// custom jobs.
constexpr int CustomJobRole = Qt::UserRole + 1;
// Both limits count characters after HTML escaping, so one ampersand in a comment uses up five of
// them.
constexpr int ArgumentCommentLimit = 120;
constexpr int ResultCommentLimit = 100;

using morva::fromUtf8;

// Cuts escaped HTML to limit characters plus "..." when it is longer, backing off so that no
// character entity ("&amp;") is cut in half.
QString cutEscaped(const QString &escaped, int limit)
{
    if (escaped.size() <= limit)
        return escaped;
    int end = limit;
    // Only the last ampersand inside the kept part can start an entity that the cut would split.
    // With limit 5, "ab &amp; c" has it at 3 and the semicolon at 7, beyond the cut, so end drops
    // to 3 and the result is "ab ...".
    const int amp = escaped.lastIndexOf(QLatin1Char('&'), end - 1);
    if (amp >= 0) {
        const int semicolon = escaped.indexOf(QLatin1Char(';'), amp);
        if (semicolon >= end)
            end = amp;
    }
    return escaped.left(end) + QStringLiteral("...");
}

// The role's colour, unless it would vanish on the view's background (many palettes make the
// bright text white, like the base): then the ordinary text colour.
QString colourName(const QPalette &palette, QPalette::ColorRole role)
{
    QColor colour = palette.color(role);
    const QColor base = palette.color(QPalette::Base);
    // Lightness runs from 0 to 255. On a white base (255) a colour of lightness 191 differs by 64
    // and is kept, one of 192 differs by 63 and gives way to the text colour.
    if (qAbs(colour.lightness() - base.lightness()) < 64)
        colour = palette.color(QPalette::Text);
    // HexRgb leaves out the alpha channel, so a half-transparent role colour is written at full
    // strength.
    return colour.name(QColor::HexRgb);
}

// The role's colour where it reads as text on the view's background (a contrast of 4.5 to 1, as
// for body text), else the ordinary text colour: a light theme's highlight is a pale blue that
// vanishes on white.
QString readableColourName(const QPalette &palette, QPalette::ColorRole role)
{
    const QColor colour = palette.color(role);
    const double contrast = ColourContrast::contrastRatio(colour, palette.color(QPalette::Base));
    return (contrast >= 4.5 ? colour : palette.color(QPalette::Text)).name(QColor::HexRgb);
}

} // namespace

// Sets up the form and both catalog connections before it requests the ECU list, so that no answer
// can arrive unheard. The window is still empty when the constructor returns; onEcuListLoaded does
// the rest.
EcuJobListWindow::EcuJobListWindow(MainWindowServices *mainWindow, QWidget *parent)
    : QWidget(parent)
    , m_ui(new Ui::EcuJobListWindow)
    , m_mainWindow(mainWindow)
{
    // setupUi also connects the on_<object>_<signal> slots by name, so renaming a widget or such a
    // slot cuts the connection without a compile error.
    m_ui->setupUi(this);
    // A view does not take ownership of its delegate; the parent given here frees it.
    m_ui->listJobs->setItemDelegate(new EcuJobListDelegate(this));

    registerJobMetaTypes();
    // No parent: the manager is a process-wide singleton whose pointer would dangle after this
    // window is gone.
    TranslationMgr::instance();

    m_catalog = new EcuJobCatalog(this);
    connect(m_catalog, &EcuJobCatalog::ecuListLoaded, this,
        [this](const QList<QPair<QString, QString>> &ecus) {
            m_ecus = ecus;
            onEcuListLoaded();
        });
    connect(m_catalog, &EcuJobCatalog::ecuLoaded, this, &EcuJobListWindow::showEcuJobs);
    // Custom jobs changed by a script or an outside caller on another thread: the shown ECU's
    // list is loaded again, off this thread like any load.
    connect(
        CustomJobsChanges::instance(), &CustomJobsChanges::changed, this,
        [this](const QString &ecu) {
            // A change to an ECU that is not chosen is ignored, since choosing it requests its
            // jobs anyway. The present list stays on show until showEcuJobs replaces it, because
            // this path does not go through loadEcuJobs.
            if (!ecu.isEmpty() && ecu == m_ui->comboEcu->currentData().toString())
                m_catalog->loadEcu(ecu);
        },
        Qt::QueuedConnection);

    showEcuPath(PRGUtils::instance()->resolveEcuPath());

    // After the ECU directory is resolved: the list is read from it.
    m_catalog->loadEcuList();

    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(
        this, &QWidget::customContextMenuRequested, this, &EcuJobListWindow::listEcuContextMenu);
}

void EcuJobListWindow::showEcuPath(const QString &path)
{
    const QString ecuPath = QDir::toNativeSeparators(QDir(path).absolutePath());
    m_ui->lblEcuPath->setText(tr("ECU files: %1").arg(ecuPath));
    m_ui->lblEcuPath->setToolTip(
        tr("Morva is reading ECU files (.prg/.grp) from:\n%1\n\n").arg(ecuPath)
        + EcuPathResolver::describeResolution(InstallFolders::dataFolder()));
}

// Lists the ECUs again after the directory has changed. The chosen ECU is remembered before the
// combo is emptied, and onEcuListLoaded selects it again if the new list still has it.
void EcuJobListWindow::reloadEcuDirectory()
{
    showEcuPath(PRGUtils::instance()->getEcuPath());
    m_ecuToReselect = m_ui->comboEcu->currentData().toString();
    {
        // Without the blocker, emptying the combo would report an index change in the middle of
        // the reload.
        const QSignalBlocker blocker(m_ui->comboEcu);
        m_ui->comboEcu->clear();
    }
    m_catalog->loadEcuList();
}

EcuJobListWindow::~EcuJobListWindow()
{
    // The catalog waits for its loads before the form goes.
    delete m_catalog;
    delete m_ui;
}

// Compares with the plain ECU name kept as item data, not with the label, and case matters. An
// unknown name, or a call before the list has arrived, leaves the selection alone. The jobs are
// loaded through on_comboEcu_currentIndexChanged, thus only when the row really changes.
void EcuJobListWindow::selectEcu(QString ecu)
{
    for (int i = 0; i < m_ui->comboEcu->count(); ++i) {
        if (m_ui->comboEcu->itemData(i).toString() == ecu) {
            m_ui->comboEcu->setCurrentIndex(i);
            return;
        }
    }
}

// Fills the combo from m_ecus, chooses the row to start with and requests its jobs.
void EcuJobListWindow::onEcuListLoaded()
{
    MLOG_DEBUG(EcuJobListWindowLog, "onEcuListLoaded");
    QComboBox *combo = m_ui->comboEcu;
    {
        // The first item added to an empty combo can become current by itself; unblocked, that
        // would load its jobs before the remembered ECU has been looked up.
        const QSignalBlocker blocker(combo);
        for (const auto &[name, description] : std::as_const(m_ecus)) {
            // A name "X1" described as "Engine" is listed as "X1 — Engine"; with an empty
            // description, or one equal to the name, the label is just "X1". The item data is the
            // bare name in both cases, and lookups go by that.
            const QString label = description.isEmpty() || description == name
                ? name
                : QStringLiteral("%1 — %2").arg(name, description);
            combo->addItem(label, name);
        }
    }

    if (combo->count() == 0) {
        MLOG_WARN(EcuJobListWindowLog,
            QStringLiteral("no ECU listed: %1 names no ECU with a description file in %2")
                .arg(QDir::toNativeSeparators(m_catalog->ecuListFile()),
                    PRGUtils::instance()->getEcuPath()));
    } else {
        MLOG_INFO(EcuJobListWindowLog,
            QStringLiteral("%1 ECUs listed from %2")
                .arg(combo->count())
                .arg(QDir::toNativeSeparators(m_catalog->ecuListFile())));
    }

    auto *completer = new QCompleter(combo->model(), combo);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    // Typed text may match anywhere in the label, so an ECU is also found by a word of its
    // description.
    completer->setFilterMode(Qt::MatchContains);
    combo->setCompleter(completer);

    // The ECU selected at the last close, else the one of the last plot window.
    int stored = -1;
    if (!m_ecuToReselect.isEmpty())
        stored = combo->findData(
            m_ecuToReselect, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // Used for one reload only; a later list falls back to the stored settings.
    m_ecuToReselect.clear();
    const SettingsKeys::Key lastEcuKeys[]
        = {SettingsKeys::WindowsLastEcu, SettingsKeys::WindowsLastPlotEcu};
    // The first name found in the combo wins: the ECU to reselect, then the last ECU, then the
    // last plot ECU. If the first is no longer listed, findData gives -1 and the search goes on;
    // once stored is 0 or more, the remaining keys change nothing.
    for (const SettingsKeys::Key &key : lastEcuKeys) {
        const QString lastEcu = AppSettings::instance().value(key, QString()).toString();
        if (stored < 0 && !lastEcu.isEmpty())
            stored
                = combo->findData(lastEcu, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    }
    if (stored >= 0)
        combo->setCurrentIndex(stored);
    else if (combo->count() > 0)
        combo->setCurrentIndex(0);

    // setCurrentIndex emits nothing when the chosen row is already current, which can happen
    // because the combo was filled with its signals blocked. The explicit call makes sure that the
    // jobs are requested in that case too.
    const int current = combo->currentIndex();
    if (current >= 0) {
        const QString ecu = combo->itemData(current).toString();
        if (!ecu.isEmpty())
            loadEcuJobs(ecu);
    }
}

void EcuJobListWindow::on_comboEcu_currentIndexChanged(int index)
{
    // The index is -1 when the combo has no current item; there is nothing to load then.
    if (index < 0)
        return;
    const QString ecu = m_ui->comboEcu->itemData(index).toString();
    if (!ecu.isEmpty())
        loadEcuJobs(ecu);
}

// Announces the ECU, drops everything that belongs to the one before and requests the new jobs.
// They come back later through ecuLoaded into showEcuJobs; until then m_currentPrg is null, and
// the details and the double click do nothing.
void EcuJobListWindow::loadEcuJobs(const QString &ecu)
{
    // A long "name — description" shows from its start, the ECU's name, not scrolled to its end.
    if (QLineEdit *field = m_ui->comboEcu->lineEdit())
        field->setCursorPosition(0);
    emit ecuSelected(ecu);
    if (m_mainWindow)
        m_mainWindow->ecuSelected(ecu);

    if (m_currentPrg) {
        MLOG_DEBUG(EcuJobListWindowLog, "deleting current selected prg");
        m_currentPrg.reset();
    } else {
        MLOG_DEBUG(EcuJobListWindowLog, "current selected prg=0");
    }
    // The list empties now: a double click must not queue a job of the ECU selected before.
    {
        const QSignalBlocker blocker(m_ui->listJobs);
        m_ui->listJobs->clear();
    }
    // Descriptions and argument names belong to the same ECU as the jobs and have to go with them,
    // or the next lookup could mix two ECUs.
    m_jobDescriptions.clear();
    m_argumentNames.clear();
    m_ui->detailView->clear();
    m_catalog->loadEcu(ecu);
}

// Takes over a loaded job set and builds the list so that row i shows job i of m_currentPrg. Also
// runs when custom jobs of the shown ECU have changed, and then replaces the old rows in the same
// way.
void EcuJobListWindow::showEcuJobs(const EcuJobSet &jobs)
{
    m_currentPrg = jobs.jobs;

    QListWidget *list = m_ui->listJobs;
    {
        // Filling the list moves the current row; the details are cleared at the end anyway.
        const QSignalBlocker blocker(list);
        list->clear();
    }
    // A new set starts without a text filter, while the state of chkHideArgs is kept and applied
    // below.
    m_ui->txtJobsFilter->clear();

    if (m_currentPrg) {
        QTranslator *translator = TranslationMgr::instance()->translator();
        for (int i = 0; i < m_currentPrg->getJobCount(); ++i) {
            const CJob *job = m_currentPrg->getJob(i);
            // The upper-case name is the source text for the translator as well as the key stored
            // with the item. Where there is no translator or no translation, the list shows this
            // key.
            const QString key = fromUtf8(job->jobName).toUpper();
            const QString translated = translator
                ? translator->translate(
                    TranslationMgr::JobContext, key.toUtf8().constData(), nullptr, -1)
                : QString();
            MLOG_DEBUG(EcuJobListWindowLog,
                QStringLiteral("translated job:%1 --> %2").arg(fromUtf8(job->jobName), translated));
            auto *item = new QListWidgetItem(translated.isEmpty() ? key : translated);
            item->setData(JobNameRole, key);
            list->addItem(item);
        }

        for (const CJob &custom : jobs.customJobs) {
            // Job and item both go in at position 0, which keeps the two numberings equal. With
            // ECU jobs A, B and custom jobs X, Y, both end up as Y, X, A, B. Adding to one side
            // only would make a row show or run another job.
            m_currentPrg->insertJob(0, new CJob(custom));
            auto *item = new QListWidgetItem(fromUtf8(custom.displayName));
            item->setData(CustomJobRole, true);
            item->setData(JobNameRole, fromUtf8(custom.jobName).toUpper());
            list->insertItem(0, item);
        }
    }

    m_jobDescriptions = jobs.descriptions;
    m_argumentNames = jobs.argumentNames;
    // Has to follow the assignment of m_jobDescriptions, from which the filter reads which jobs
    // need arguments.
    applyJobFilters();
    m_ui->detailView->clear();
}

// Decides for each row whether it is shown. The text filter, trimmed and without regard to case,
// may match the displayed text or the untranslated job name; an empty filter matches everything.
// With chkHideArgs set, jobs whose description lists arguments are hidden as well.
void EcuJobListWindow::applyJobFilters()
{
    const QString filter = m_ui->txtJobsFilter->text().trimmed();
    const bool hideArgs = m_ui->chkHideArgs->isChecked();
    QListWidget *list = m_ui->listJobs;

    if (m_currentPrg && list->count() != m_currentPrg->getJobCount())
        MLOG_WARN(EcuJobListWindowLog,
            QStringLiteral("applyJobFilters: count mismatch list=%1 prg=%2")
                .arg(list->count())
                .arg(m_currentPrg->getJobCount()));

    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem *item = list->item(row);
        bool visible = filter.isEmpty() || item->text().contains(filter, Qt::CaseInsensitive)
            || item->data(JobNameRole).toString().contains(filter, Qt::CaseInsensitive);
        if (visible && hideArgs && m_currentPrg && row < m_currentPrg->getJobCount()) {
            const QString name = fromUtf8(m_currentPrg->getJob(row)->jobName).toUpper();
            // A job without a description stays visible, because nothing tells that it needs
            // arguments. A custom job is looked up by its job name, so it is hidden if the ECU job
            // of that name takes arguments.
            const auto found = m_jobDescriptions.constFind(name);
            if (found != m_jobDescriptions.constEnd() && !found->args.isEmpty())
                visible = false;
        }
        item->setHidden(!visible);
    }
}

void EcuJobListWindow::on_txtJobsFilter_textChanged(const QString &)
{
    applyJobFilters();
}

void EcuJobListWindow::on_chkHideArgs_toggled(bool)
{
    applyJobFilters();
}

void EcuJobListWindow::on_listJobs_currentRowChanged(int row)
{
    MLOG_DEBUG(EcuJobListWindowLog, QStringLiteral("lstJobs: row=%1").arg(row));
    showJobDetails(row);
}

// Queues the job of the clicked row and opens a plot window for it. The row serves directly as
// index into m_currentPrg, so it is checked against the job count first.
void EcuJobListWindow::on_listJobs_doubleClicked(const QModelIndex &index)
{
    if (!m_currentPrg || index.row() < 0 || index.row() >= m_currentPrg->getJobCount())
        return;
    const CJob *job = m_currentPrg->getJob(index.row());
    MLOG_DEBUG(
        EcuJobListWindowLog, QStringLiteral("selected job:'%1'").arg(fromUtf8(job->jobName)));

    // Queue and plot window are given this copy, not the object inside m_currentPrg, which is
    // released when another ECU is chosen.
    CJob copy(*job);
    if (!JobQueue::instance()->addJob(copy)) {
        MLOG_FATAL(EcuJobListWindowLog, "can't add job");
        return;
    }
    // Without a main window the job is still queued; there is just no plot for it.
    if (!m_mainWindow)
        return;
    if (QWidget *plot = m_mainWindow->openPlotWindow(copy, Qt::WindowFlags(0x37))) {
        plot->show();
        MLOG_TRACE(EcuJobListWindowLog, "plotWindow show()");
    }
}

void EcuJobListWindow::listEcuContextMenu(const QPoint &pos)
{
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(mapToGlobal(pos));
}

void EcuJobListWindow::closeEvent(QCloseEvent *event)
{
    // An ignored close event makes QWidget::close() fail, so the window stays open.
    event->ignore();
}

// ---- Job details ---------------------------------------------------------------------------------

QStringList EcuJobListWindow::lookupArgumentNames(const QStringList &values) const
{
    // Gives one name per value, in the same order, with an empty string for a value that has no
    // name; the caller pairs both lists by index. Values are looked up in lower case.
    QStringList names;
    names.reserve(values.size());
    for (const QString &value : values)
        names << m_argumentNames.value(value.toLower());
    return names;
}

// Builds the details of one job as HTML. A job whose name has a description shows comments,
// arguments and results, plus its own argument values if it carries some; one without is shown as
// a custom job with its comment and argument. Texts from the job and its description are escaped
// before they go in.
void EcuJobListWindow::showJobDetails(int row)
{
    // Row -1 means that no row is current; the old details must not stay on show then.
    if (row < 0 || !m_currentPrg || row >= m_currentPrg->getJobCount()) {
        m_ui->detailView->clear();
        return;
    }
    const CJob *job = m_currentPrg->getJob(row);
    const QString jobName = fromUtf8(job->jobName);
    const QString virtualName = fromUtf8(job->virtualName);
    const QString argument = fromUtf8(job->argument);

    const QPalette palette = m_ui->detailView->palette();
    const QString dim = colourName(palette, QPalette::PlaceholderText);
    const QString mid = colourName(palette, QPalette::Mid);
    const QString highlight = readableColourName(palette, QPalette::Highlight);
    const QString link = colourName(palette, QPalette::Link);
    const QString bright = colourName(palette, QPalette::BrightText);

    const QString line = QStringLiteral("<span style=\"color:%1;\">%2</span><br>");
    const QString tableStart = QStringLiteral("<table cellpadding=\"2\">");
    const QString tableEnd = QStringLiteral("</table>");
    const QString fieldRow
        = QStringLiteral("<tr><td>%1</td><td style=\"color:%2;\">(%3)</td><td>%4</td></tr>");

    // Escapes each comment before cutting it, since cutEscaped expects entities. The four texts go
    // into a single arg call, which replaces in one pass: a "%2" inside a field's text is left as
    // it is.
    auto fieldRows = [&](const QList<PRGJobField> &fields, int limit) {
        QString rows;
        for (const PRGJobField &field : fields)
            rows += fieldRow.arg(field.name.toHtmlEscaped(), mid, field.type.toHtmlEscaped(),
                cutEscaped(field.comment.toHtmlEscaped(), limit));
        return rows;
    };

    auto argumentBlock = [&]() {
        bool error = false;
        const QStringList values = BlockJobArgs::splitArgument(&error, jobName, argument);
        // An argument that cannot be split is shown whole, so it does not vanish from the details.
        if (values.isEmpty() || error)
            return QStringLiteral("<br>%1").arg(argument.toHtmlEscaped());
        const QStringList names = lookupArgumentNames(values);
        QString block = tableStart;
        // Numbers shown start at 1, list positions at 0. For two values of which only the first
        // has a name, row 1 gets number, value and name, and row 2 just number and value.
        for (int i = 1; i <= values.size(); ++i) {
            const QString &name = names.at(i - 1);
            if (name.isEmpty())
                block += QStringLiteral("<tr><td style=\"color:%1;\">%2.</td><td>%3</td></tr>")
                             .arg(dim, QString::number(i), values.at(i - 1).toHtmlEscaped());
            else
                block += QStringLiteral(
                    "<tr><td style=\"color:%1;\">%2.</td><td>%3</td><td>%4</td></tr>")
                             .arg(dim, QString::number(i), values.at(i - 1).toHtmlEscaped(),
                                 name.toHtmlEscaped());
        }
        return block + tableEnd;
    };

    QString html = jobName.toUpper().toHtmlEscaped();
    if (!virtualName.isEmpty())
        html += QStringLiteral(" <span style=\"color:%1;\">&larr; %2</span>")
                    .arg(mid, virtualName.toHtmlEscaped());
    html += QStringLiteral("<br>");

    // The same upper-case key as in applyJobFilters. A custom job built on a described ECU job is
    // found here too, and its values then follow the results.
    const auto found = m_jobDescriptions.constFind(jobName.toUpper());
    if (found != m_jobDescriptions.constEnd()) {
        const PRGJobDescription &description = *found;
        for (const QString &comment : description.comments)
            html += line.arg(dim, comment.toHtmlEscaped());
        html += QStringLiteral("<br><span style=\"color:%1;\">Arguments:</span> ").arg(bright);
        if (!description.args.isEmpty()) {
            html += QStringLiteral("<span style=\"color:%1;\">%2 required</span>")
                        .arg(bright, QString::number(description.args.size()));
            html += tableStart + fieldRows(description.args, ArgumentCommentLimit) + tableEnd;
        } else {
            html += QStringLiteral("<span style=\"color:%1;\">None required</span><br>").arg(link);
        }
        html += QStringLiteral("<br><span style=\"color:%1;\">Results:</span> %2 fields")
                    .arg(highlight, QString::number(description.results.size()));
        if (!description.results.isEmpty())
            html += tableStart + fieldRows(description.results, ResultCommentLimit) + tableEnd;
        if (!argument.isEmpty()) {
            html += QStringLiteral("<br><span style=\"color:%1;\">Custom argument values:</span>")
                        .arg(bright);
            html += argumentBlock();
        }
    } else {
        html += QStringLiteral("<span style=\"color:%1;\">[custom job]</span><br>").arg(link);
        const QString comment = fromUtf8(job->comment);
        if (!comment.isEmpty())
            html += line.arg(dim, comment.toHtmlEscaped());
        // A virtual name equal to the job name would add nothing, so it gets no line of its own.
        if (!virtualName.isEmpty() && virtualName != jobName)
            html += QStringLiteral("Virtual name: %1<br>").arg(virtualName.toHtmlEscaped());
        if (argument.isEmpty()) {
            html += QStringLiteral("<span style=\"color:%1;\">No argument required</span><br>")
                        .arg(link);
        } else {
            html
                += QStringLiteral("<br><span style=\"color:%1;\">Job argument:</span>").arg(bright);
            html += argumentBlock();
        }
    }
    m_ui->detailView->setHtml(html);
}
