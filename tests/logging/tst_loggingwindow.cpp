// The logging window end to end: the active jobs as checked rows and log columns, presets saved,
// deleted and applied, "Start jobs", and real logs written from jobs published into the result
// ring (start, stop, a value rule, closing while logging, a folder that refuses the file).

#include "core/appsettings.h"
#include "catalog/mainwindowservices.h"
#include "logging/databaseworker.h"
#include "logging/datalogger.h"
#include "logging/dataloggerutils.h"
#include "core/globaljobreceiver.h"
#include "core/jobmetatypes.h"
#include "core/jobqueue.h"
#include "core/jobresultring.h"
#include "logging/ui/loggingresulttableview.h"
#include "logging/ui/loggingsettingswidget.h"
#include "logging/ui/loggingwindow.h"
#include "drainhold.h"
#include "ringflood.h"
#include "testfolder.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSettings>
#include <QSpinBox>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

// Counts the plot windows that "Start jobs" asks for.
class FakeMainWindow : public MainWindowServices
{
public:
    void ecuSelected(const QString &) override { }
    QString getSelectedEcu() const override { return {}; }
    QMdiSubWindow *addSubWindow(QWidget *) override { return nullptr; }
    QWidget *openPlotWindow(CJob &job, Qt::WindowFlags) override
    {
        opened << job.getName();
        return nullptr;
    }
    QStringList opened;
};

QString resultName(int job, char which)
{
    return QStringLiteral("J%1_%2").arg(job).arg(QLatin1Char(which));
}

CJob activeJob(int n)
{
    CJob job("DME", QStringLiteral("J%1").arg(n).toStdString());
    for (char which : {'A', 'B'}) {
        CJobResult r;
        r.name = resultName(n, which).toStdString();
        r.format = CJobResult::FormatReal;
        job.addResult(r);
    }
    return job;
}

JobPtr finishedJob(int n, double a, double b)
{
    JobPtr job(new CJob(activeJob(n)));
    job->resultAt(0).realValue = a;
    job->resultAt(0).text = QString::number(a);
    job->resultAt(1).realValue = b;
    job->resultAt(1).text = QString::number(b);
    job->lastExecTime = QDateTime::currentMSecsSinceEpoch();
    return job;
}

void publish(const JobPtr &job)
{
    JobResultRing::instance().publish(job, 0);
}

// What a value cell shows beside where the window's feed stands, for a failure message.
QByteArray feedAt(LoggingWindow *w, const QString &shown)
{
    return QStringLiteral("the cell shows \"%1\"; %2").arg(shown, w->feedReport()).toLocal8Bit();
}

QStringList csvFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
}

} // namespace

class TstLoggingWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void newWindowShowsStopped();
    void dayDatabaseLossIsSaidBesideTheCsvLog();
    void opensAtFormSizeWithTextsWhole();
    void activeJobsAreCheckedRowsAndColumns();
    void saveWithActiveJobsWritesNothing();
    void saveUnderNewNameKeepsOthersAndIsRemembered();
    void deleteWithActiveJobsRewritesSameContent();
    void typingNamesUnchecksOrAppliesPreset();
    void filterLeavesHiddenRowsOutOfSaveAndColumns();
    void refreshUnderNamedPresetChecksItsRowsAgain();
    void startJobsQueuesEachJobOnce();
    void syncAndRuleTabsAreFilledWhenShown();
    void logWritesCheckedColumnsAndStops();
    void valueColumnFollowsTheRunsWhileLogging();
    void valueColumnKeepsTheNewestRunOverARebuild();
    void linesSavedIsWhatTheFileHolds();
    void syncToolTipOnTheSyncListOnly();
    void stopEndsLogEvenWithRuleEnabled();
    void closingWhileLoggingEndsTheLog();
    void refusedFileLeavesWindowStopped();
    void returnEmitsMarkerEscapeDoesNothing();
    void settingsLeftInTheFormReachTheNextLog();

private:
    LoggingWindow *makeWindow(MainWindowServices *main = nullptr);
    void addActiveJobs(int count);
    template <typename T> T *child(LoggingWindow *window, const char *name)
    {
        T *found = window->findChild<T *>(QString::fromLatin1(name));
        if (!found)
            qFatal("no child %s", name);
        return found;
    }
    LoggingResultTableView *table(LoggingWindow *w)
    {
        return child<LoggingResultTableView>(w, "tableView");
    }
    QList<int> shownCheckStates(LoggingWindow *w);
    QString valueOf(LoggingWindow *w, int row)
    {
        return table(w)->model()->item(row, LoggingResultTableView::ValueColumn)->text();
    }
    QString presetsJson() const
    {
        return QString::fromUtf8(m_folder->read(DataLoggerUtils::filePath()));
    }

    QTemporaryDir m_home;
    QByteArray m_oldHome;
    std::unique_ptr<TestFolder> m_folder;
    QString m_logDir;
    QList<QPointer<LoggingWindow>> m_windows;
};

void TstLoggingWindow::initTestCase()
{
    registerJobMetaTypes();
    m_oldHome = qgetenv("HOME");
    qputenv("HOME", m_home.path().toLocal8Bit());
}

void TstLoggingWindow::cleanupTestCase()
{
    qputenv("HOME", m_oldHome);
    AppSettings::setFilePathForTesting(QString());
}

void TstLoggingWindow::init()
{
    m_folder = std::make_unique<TestFolder>();
    AppSettings::setFilePathForTesting(m_folder->filePath(QStringLiteral("morva.ini")));
    m_logDir = m_folder->filePath(QStringLiteral("logs"));
    QVERIFY(QDir().mkpath(m_logDir));
    QVERIFY(QDir().mkpath(m_folder->filePath(QStringLiteral("config"))));
    QSettings ini(m_folder->filePath(QStringLiteral("morva.ini")), QSettings::IniFormat);
    ini.setValue("logging/logfilepath", m_logDir);
    ini.setValue("logging/timeformat", 0);
    ini.setValue("logging/CSVSeparator", 1);
    ini.setValue("logging/fillAllColumns", true);
    ini.sync();
}

void TstLoggingWindow::cleanup()
{
    // Each window's data logger goes after it, on the logging thread: wait for all of them.
    QList<QPointer<DataLogger>> loggers;
    for (const QPointer<LoggingWindow> &window : std::as_const(m_windows)) {
        if (window)
            loggers << window->dataLogger();
        delete window.data();
    }
    m_windows.clear();
    QTRY_VERIFY(std::all_of(loggers.cbegin(), loggers.cend(),
        [](const QPointer<DataLogger> &l) { return l.isNull(); }));
    for (const CJob &job : GlobalJobReceiver::instance()->getJobs())
        GlobalJobReceiver::instance()->removeJob(job);
    for (CJob job : JobQueue::instance()->getJobs())
        JobQueue::instance()->removeJob(job);
    m_folder.reset();
}

LoggingWindow *TstLoggingWindow::makeWindow(MainWindowServices *main)
{
    auto *window = new LoggingWindow(main);
    m_windows << window;
    return window;
}

void TstLoggingWindow::addActiveJobs(int count)
{
    for (int n = 1; n <= count; ++n)
        GlobalJobReceiver::instance()->addJob(activeJob(n));
}

QList<int> TstLoggingWindow::shownCheckStates(LoggingWindow *w)
{
    QList<int> states;
    const QAbstractItemModel *shown = table(w)->proxy();
    for (int row = 0; row < shown->rowCount(); ++row)
        states << shown->index(row, 0).data(Qt::CheckStateRole).toInt();
    return states;
}

void TstLoggingWindow::newWindowShowsStopped()
{
    LoggingWindow *w = makeWindow();
    QCOMPARE(w->windowTitle(), QStringLiteral("Data Logger"));
    QCOMPARE(child<QLabel>(w, "lblStatusPill")->text(), QStringLiteral("Stopped"));
    QVERIFY(child<QLabel>(w, "lblStatusPill")->styleSheet().contains(QStringLiteral("#e05555")));
    QCOMPARE(child<QPushButton>(w, "btnExec")->text(), QStringLiteral("Start Datalog"));
    QCOMPARE(child<QLabel>(w, "labelFileName")->text(), QString());
    QCOMPARE(child<QLabel>(w, "labelLinesCount")->text(), QStringLiteral("Lines saved: 0"));
    QCOMPARE(child<QComboBox>(w, "cmbPreset")->currentText(), LoggingWindow::ActiveJobsPreset);
    QCOMPARE(child<QComboBox>(w, "cmbPreset")->count(), 1);
    QVERIFY(w->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(!w->isLogging());
}

// The day database writes whether a log runs or not: the runs it lost to sources that overran its
// drain are said in the status line, naming it, without a log running.
void TstLoggingWindow::dayDatabaseLossIsSaidBesideTheCsvLog()
{
    DatabaseWorker worker;
    LoggingWindow *w = makeWindow();
    const auto detach = qScopeGuard([w] { w->setDayDatabase(nullptr); });
    w->setDayDatabase(&worker);
    QCOMPARE(child<QLabel>(w, "labelLinesCount")->text(), QStringLiteral("Lines saved: 0"));

    // The writer's drain, on its own thread, is held while the sources publish.
    quint64 published = 0;
    const bool heldThrough = dbtest::whileDrainHeld(worker, [&published] {
        published = morvatest::floodRing(
            JobResultRing::instance(), morvatest::FloodPublishers, 1000, [](int source, int i) {
                auto job = JobPtr::create("DME", "STATUS_" + std::to_string(source));
                job->lastExecTime = i;
                return job;
            });
    });
    QVERIFY(heldThrough);
    const quint64 lost = published - JobResultRing::SlotCount;
    QTRY_COMPARE(child<QLabel>(w, "labelLinesCount")->text(),
        QStringLiteral("Lines saved: 0; %1 runs lost in the day database").arg(lost));
    QCOMPARE(worker.lostExecutions(), lost);
}

// A new user's first look: the window opens at its form's size, not shrunk to its layout's hint,
// so the buttons show their whole texts; when the first rows come, it widens so long result names
// and the values are not cut off.
void TstLoggingWindow::opensAtFormSizeWithTextsWhole()
{
    CJob job("MSD80", "STATUS_KUEHLMITTELTEMPERATUR_MOTORAUSGANG");
    for (const char *name : {"STAT_KUEHLMITTELTEMPERATUR_MOTORAUSGANG_WERT",
             "STAT_KUEHLMITTELTEMPERATUR_MOTORAUSGANG_EINH", "JOB_STATUS"}) {
        CJobResult r;
        r.name = name;
        r.format = CJobResult::FormatReal;
        job.addResult(r);
    }
    GlobalJobReceiver::instance()->addJob(job);
    LoggingWindow *w = makeWindow();
    QCOMPARE(w->size(), QSize(733, 617));
    QMdiArea area;
    area.resize(1400, 900);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    QMdiSubWindow *sub = area.addSubWindow(w);
    // The window leaves the area before it goes, so cleanup() still sees its logger go.
    auto release = qScopeGuard([w] { w->setParent(nullptr); });
    sub->resize(w->size().grownBy(sub->contentsMargins()));
    sub->move(500, 0);
    sub->show();
    QCOMPARE(w->size(), QSize(733, 617));
    for (const QPushButton *button : w->findChildren<QPushButton *>()) {
        if (button->isVisibleTo(w))
            QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(button->text()));
    }

    QTRY_COMPARE(table(w)->model()->rowCount(), 3);
    QTRY_VERIFY(w->width() > 733);
    QCOMPARE(w->height(), 617);
    QVERIFY(QRect(QPoint(0, 0), area.viewport()->size()).contains(sub->geometry()));
    const QHeaderView *header = table(w)->horizontalHeader();
    const QFontMetrics metrics = table(w)->fontMetrics();
    QVERIFY(header->sectionSize(2) > metrics.horizontalAdvance(
                QStringLiteral("STAT_KUEHLMITTELTEMPERATUR_MOTORAUSGANG_WERT")));
    QTRY_VERIFY2(
        header->sectionViewportPosition(4) + metrics.horizontalAdvance(QStringLiteral("Value"))
            <= table(w)->viewport()->width(),
        qPrintable(QStringLiteral("%1 > %2")
                       .arg(header->sectionViewportPosition(4))
                       .arg(table(w)->viewport()->width())));
}

void TstLoggingWindow::activeJobsAreCheckedRowsAndColumns()
{
    addActiveJobs(3);
    LoggingWindow *w = makeWindow();
    QTRY_COMPARE(w->columns().size(), 6); // the first refresh
    QCOMPARE(shownCheckStates(w), QList<int>(6, Qt::Checked));

    const QList<CJobResultPair> columns = w->columns();
    QCOMPARE(columns.size(), 6);
    const QAbstractItemModel *shown = table(w)->proxy();
    for (int row = 0; row < 6; ++row) {
        QCOMPARE(columns.at(row).jobKey, shown->index(row, 1).data().toString());
        QCOMPARE(QString::fromStdString(columns.at(row).resultName),
            shown->index(row, 2).data().toString());
        QCOMPARE(columns.at(row).resultDisplayName, columns.at(row).resultName);
        QCOMPARE(columns.at(row).ecuName, std::string("DME"));
    }

    // A new active job is listed, all checked, 100 ms after the change.
    GlobalJobReceiver::instance()->addJob(activeJob(4));
    QTRY_COMPARE(table(w)->model()->rowCount(), 8);
    QCOMPARE(shownCheckStates(w), QList<int>(8, Qt::Checked));
    QCOMPARE(w->columns().size(), 8);
}

void TstLoggingWindow::saveWithActiveJobsWritesNothing()
{
    addActiveJobs(2);
    LoggingWindow *w = makeWindow();
    child<QPushButton>(w, "pushButton_3")->click();
    QVERIFY(!QFile::exists(m_folder->filePath(DataLoggerUtils::filePath())));
    QCOMPARE(child<QComboBox>(w, "cmbPreset")->currentText(), LoggingWindow::ActiveJobsPreset);
}

void TstLoggingWindow::saveUnderNewNameKeepsOthersAndIsRemembered()
{
    QVERIFY(m_folder->write(DataLoggerUtils::filePath(),
        R"({"loggingSets":{"keep":[{"ecu":"X","job":"Y","result":"Z"}]}})"));
    addActiveJobs(3);
    LoggingWindow *w = makeWindow();
    auto *presets = child<QComboBox>(w, "cmbPreset");
    QCOMPARE(presets->count(), 2);

    presets->setEditText(QStringLiteral("mine"));
    QCOMPARE(shownCheckStates(w), QList<int>(6, Qt::Unchecked));
    QStandardItemModel *model = table(w)->model();
    model->item(1, 0)->setCheckState(Qt::Checked);
    model->item(4, 0)->setCheckState(Qt::Checked);
    const QString job1 = model->item(1, 1)->text(), result1 = model->item(1, 2)->text();
    const QString job4 = model->item(4, 1)->text(), result4 = model->item(4, 2)->text();
    child<QPushButton>(w, "pushButton_3")->click();

    const QJsonObject sets
        = QJsonDocument::fromJson(presetsJson().toUtf8()).object().value("loggingSets").toObject();
    QCOMPARE(sets.keys(), (QStringList{"keep", "mine"}));
    const QJsonArray mine = sets.value("mine").toArray();
    QCOMPARE(mine.size(), 2);
    QCOMPARE(mine.at(0).toObject().value("job").toString(), job1);
    QCOMPARE(mine.at(0).toObject().value("result").toString(), result1);
    QCOMPARE(mine.at(0).toObject().value("ecu").toString(), QStringLiteral("DME"));
    QCOMPARE(mine.at(1).toObject().value("result").toString(), result4);
    QCOMPARE(presets->currentText(), QStringLiteral("mine"));
    QCOMPARE(presets->findText(QStringLiteral("mine")), 2);
    QCOMPARE(shownCheckStates(w).count(Qt::Checked), 2);

    // Closing remembers the preset; the next window selects and applies it.
    QPointer<LoggingWindow> first(w);
    w->close();
    QTRY_VERIFY(first.isNull());
    LoggingWindow *second = makeWindow();
    QCOMPARE(child<QComboBox>(second, "cmbPreset")->currentText(), QStringLiteral("mine"));
    const auto checkedRows = [this, second] {
        QStandardItemModel *secondModel = table(second)->model();
        QStringList checked;
        for (int row = 0; row < secondModel->rowCount(); ++row) {
            if (secondModel->item(row, 0)->checkState() == Qt::Checked)
                checked << secondModel->item(row, 1)->text() + "."
                        + secondModel->item(row, 2)->text();
        }
        return checked;
    };
    QTRY_COMPARE(table(second)->model()->rowCount(), 6); // the first refresh
    QTRY_COMPARE(checkedRows(), (QStringList{job1 + "." + result1, job4 + "." + result4}));
}

void TstLoggingWindow::deleteWithActiveJobsRewritesSameContent()
{
    const QByteArray content
        = R"({"loggingSets":{"b":[],"a":[{"ecu":"E","job":"J","result":"R"}]}})";
    QVERIFY(m_folder->write(DataLoggerUtils::filePath(), content));
    addActiveJobs(1);
    LoggingWindow *w = makeWindow();
    child<QPushButton>(w, "btnPresetDel")->click();
    QCOMPARE(QJsonDocument::fromJson(presetsJson().toUtf8()), QJsonDocument::fromJson(content));
    QCOMPARE(child<QComboBox>(w, "cmbPreset")->currentText(), LoggingWindow::ActiveJobsPreset);

    // Deleting a named preset removes it from the file and the list and shows the active jobs.
    child<QComboBox>(w, "cmbPreset")->setCurrentIndex(1); // "a"
    child<QPushButton>(w, "btnPresetDel")->click();
    QCOMPARE(QJsonDocument::fromJson(presetsJson().toUtf8())
                 .object()
                 .value("loggingSets")
                 .toObject()
                 .keys(),
        QStringList{"b"});
    QCOMPARE(child<QComboBox>(w, "cmbPreset")->count(), 2);
    QCOMPARE(shownCheckStates(w), QList<int>(2, Qt::Checked));
}

void TstLoggingWindow::typingNamesUnchecksOrAppliesPreset()
{
    QVERIFY(m_folder->write(DataLoggerUtils::filePath(),
        R"({"loggingSets":{"p":[{"ecu":"DME","job":"J2","result":"J2_B"}]}})"));
    addActiveJobs(3);
    LoggingWindow *w = makeWindow();
    auto *presets = child<QComboBox>(w, "cmbPreset");
    presets->setEditText(QStringLiteral("px"));
    QCOMPARE(shownCheckStates(w), QList<int>(6, Qt::Unchecked));
    presets->setEditText(QStringLiteral("p"));
    QCOMPARE(shownCheckStates(w).count(Qt::Checked), 1);
    QCOMPARE(table(w)->model()->rowCount(), 6);
}

void TstLoggingWindow::filterLeavesHiddenRowsOutOfSaveAndColumns()
{
    addActiveJobs(3);
    LoggingWindow *w = makeWindow();
    child<QComboBox>(w, "cmbPreset")->setEditText(QStringLiteral("f"));
    table(w)->setAllChecked(true);
    child<QLineEdit>(w, "txtFilter")->setText(QStringLiteral("j1_"));
    QCOMPARE(table(w)->proxy()->rowCount(), 2);

    w->plotWidgetStatusChanged(0, CJob(), QString());
    QCOMPARE(w->columns().size(), 2);
    child<QPushButton>(w, "pushButton_3")->click();
    const QJsonArray saved = QJsonDocument::fromJson(presetsJson().toUtf8())
                                 .object()
                                 .value("loggingSets")
                                 .toObject()
                                 .value("f")
                                 .toArray();
    QCOMPARE(saved.size(), 2);
    QCOMPARE(saved.at(0).toObject().value("job").toString(), QStringLiteral("J1"));
}

void TstLoggingWindow::refreshUnderNamedPresetChecksItsRowsAgain()
{
    QVERIFY(m_folder->write(DataLoggerUtils::filePath(),
        R"({"loggingSets":{"p":[{"ecu":"DME","job":"J1","result":"J1_A"}]}})"));
    addActiveJobs(2);
    LoggingWindow *w = makeWindow();
    child<QComboBox>(w, "cmbPreset")->setCurrentIndex(1);
    QCOMPARE(shownCheckStates(w).count(Qt::Checked), 1);

    GlobalJobReceiver::instance()->addJob(activeJob(3));
    QTRY_COMPARE(table(w)->model()->rowCount(), 6);
    QCOMPARE(shownCheckStates(w).count(Qt::Checked), 1);
    // Applying a preset leaves the column list as the refresh emptied it, until the next rebuild.
    QVERIFY(w->columns().isEmpty());
    w->plotWidgetStatusChanged(0, CJob(), QString());
    QCOMPARE(w->columns().size(), 1);
}

void TstLoggingWindow::startJobsQueuesEachJobOnce()
{
    QVERIFY(m_folder->write(DataLoggerUtils::filePath(),
        R"({"loggingSets":{"s":[{"ecu":"KOMBI","job":"MILEAGE","result":"KM"},
                                                    {"ecu":"KOMBI","job":"MILEAGE","result":"MILES"}]}})"));
    FakeMainWindow main;
    LoggingWindow *w = makeWindow(&main);
    child<QComboBox>(w, "cmbPreset")->setCurrentIndex(1);
    QCOMPARE(table(w)->model()->rowCount(), 2); // two placeholders

    const int queued = JobQueue::instance()->count();
    child<QPushButton>(w, "btnStartJobs")->click();
    QCOMPARE(JobQueue::instance()->count(), queued + 1);
    QCOMPARE(JobQueue::instance()->getJob(QStringLiteral("MILEAGE.KOMBI")).ecuName,
        std::string("KOMBI"));
    QCOMPARE(main.opened, QStringList{"MILEAGE"});

    child<QPushButton>(w, "btnStartJobs")->click();
    QCOMPARE(JobQueue::instance()->count(), queued + 1);
    QCOMPARE(main.opened, QStringList{"MILEAGE"});

    // "[Active jobs]" names no preset jobs: nothing is started.
    child<QComboBox>(w, "cmbPreset")->setCurrentIndex(0);
    QVERIFY(table(w)->presetJobs().isEmpty() || table(w)->model()->rowCount() == 0);
}

void TstLoggingWindow::syncAndRuleTabsAreFilledWhenShown()
{
    addActiveJobs(3);
    LoggingWindow *w = makeWindow();
    QTRY_COMPARE(w->columns().size(), 6);
    auto *tabs = child<QTabWidget>(w, "tabWidget");
    auto *available = child<QListWidget>(w, "listSyncJobs");
    auto *selected = child<QListWidget>(w, "listSelectedSyncJobs");

    tabs->setCurrentIndex(1);
    QCOMPARE(available->count(), 3);
    QCOMPARE(available->item(0)->toolTip(), available->item(0)->data(Qt::UserRole).toString());
    available->setCurrentRow(1);
    const QString moved = available->item(1)->data(Qt::UserRole).toString();
    emit available->itemClicked(available->item(1));
    QCOMPARE(selected->count(), 1);
    QCOMPARE(selected->item(0)->data(Qt::UserRole).toString(), moved);

    // Shown again: the job chosen for syncing is not offered twice.
    tabs->setCurrentIndex(0);
    tabs->setCurrentIndex(1);
    QCOMPARE(available->count(), 2);
    QCOMPARE(selected->count(), 1);

    tabs->setCurrentIndex(2);
    auto *rules = child<QComboBox>(w, "cmbJobs");
    QCOMPARE(rules->count(), 6);
    // The columns in reverse order, each carrying its result selection.
    const QList<CJobResultPair> columns = w->columns();
    QCOMPARE(rules->itemText(0), QString::fromStdString(columns.last().resultDisplayName));
    QCOMPARE(rules->itemData(5).value<CJobResultPair>().jobKey, columns.first().jobKey);
}

void TstLoggingWindow::valueColumnFollowsTheRunsWhileLogging()
{
    addActiveJobs(2);
    LoggingWindow *w = makeWindow();
    QTRY_COMPARE(w->columns().size(), 4);
    publish(finishedJob(1, 12.5, 3));
    QTRY_VERIFY2(valueOf(w, 0) == QStringLiteral("12.5"), feedAt(w, valueOf(w, 0)).constData());
    QCOMPARE(valueOf(w, 1), QStringLiteral("3"));

    child<QPushButton>(w, "btnExec")->click();
    QVERIFY(w->isLogging());
    for (int i = 0; i < 5; ++i)
        publish(finishedJob(1, 100 + i, 40 + i));
    publish(finishedJob(2, 7, 8));
    QTRY_VERIFY2(valueOf(w, 0) == QStringLiteral("104"), feedAt(w, valueOf(w, 0)).constData());
    QCOMPARE(valueOf(w, 1), QStringLiteral("44"));
    QTRY_VERIFY2(valueOf(w, 2) == QStringLiteral("7"), feedAt(w, valueOf(w, 2)).constData());
    QCOMPARE(valueOf(w, 3), QStringLiteral("8"));
    child<QPushButton>(w, "btnExec")->click();
    QVERIFY(!w->isLogging());
}

// The rows are rebuilt whenever the active jobs change (a job's first run among them does), from
// the registry's copy of each job, which holds the run that set the job's shape. The newest run
// the column showed stays shown, even when no run of its job follows the rebuild.
void TstLoggingWindow::valueColumnKeepsTheNewestRunOverARebuild()
{
    addActiveJobs(2);
    LoggingWindow *w = makeWindow();
    QTRY_COMPARE(w->columns().size(), 4);
    publish(finishedJob(1, 12.5, 3)); // the registry keeps this run as J1's shape
    QTRY_VERIFY2(valueOf(w, 0) == QStringLiteral("12.5"), feedAt(w, valueOf(w, 0)).constData());
    publish(finishedJob(1, 104, 44));
    QTRY_VERIFY2(valueOf(w, 0) == QStringLiteral("104"), feedAt(w, valueOf(w, 0)).constData());

    const quint64 rebuilt = table(w)->rowsRebuilt();
    GlobalJobReceiver::instance()->addJob(activeJob(3));
    QTRY_COMPARE(table(w)->model()->rowCount(), 6);
    QVERIFY(table(w)->rowsRebuilt() > rebuilt);
    QVERIFY2(valueOf(w, 0) == QStringLiteral("104"), feedAt(w, valueOf(w, 0)).constData());
    QCOMPARE(valueOf(w, 1), QStringLiteral("44"));
}

void TstLoggingWindow::logWritesCheckedColumnsAndStops()
{
    addActiveJobs(3);
    LoggingWindow *w = makeWindow();
    QTRY_COMPARE(w->columns().size(), 6);
    QStandardItemModel *model = table(w)->model();
    model->item(5, 0)->setCheckState(Qt::Unchecked); // not a column of this log
    QStringList expectedHeader{QStringLiteral("time")};
    // The standard layout names each column's job and result.
    for (int row = 0; row < 5; ++row)
        expectedHeader << table(w)->proxy()->index(row, 1).data().toString() + QLatin1Char('.')
                + table(w)->proxy()->index(row, 2).data().toString();

    auto *exec = child<QPushButton>(w, "btnExec");
    exec->click();
    QVERIFY(w->isLogging());
    QTRY_COMPARE(child<QLabel>(w, "lblStatusPill")->text(), QStringLiteral("Logging"));
    QCOMPARE(exec->text(), QStringLiteral("Stop"));
    const QString file = child<QLabel>(w, "labelFileName")->text();
    QVERIFY(file.startsWith(m_logDir));

    for (int n = 1; n <= 3; ++n)
        publish(finishedJob(n, 10 * n + 0.5, 3));
    QTRY_COMPARE(child<QLabel>(w, "labelLinesCount")->text(), QStringLiteral("Lines saved: 3"));
    // The receiver's first sight of each job refreshed the table (all rows checked again), but the
    // running log keeps its columns; the new selection waits for the next log.
    QTRY_COMPARE(shownCheckStates(w), QList<int>(6, Qt::Checked));
    QCOMPARE(w->columns().size(), 6);
    for (int n = 1; n <= 3; ++n)
        publish(finishedJob(n, 10 * n + 1.5, 3));
    QTRY_COMPARE(child<QLabel>(w, "labelLinesCount")->text(), QStringLiteral("Lines saved: 6"));

    exec->click();
    QCOMPARE(child<QLabel>(w, "lblStatusPill")->text(), QStringLiteral("Stopped"));
    QCOMPARE(exec->text(), QStringLiteral("Start Datalog"));
    QVERIFY(!w->isLogging());
    QTRY_VERIFY(w->dataLogger()->state() != DataLogger::Running);

    QFile csv(file);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv.readAll().split('\n');
    QVERIFY(lines.size() >= 8);
    QVERIFY(lines.at(0).endsWith('\r'));
    QCOMPARE(QString::fromLatin1(lines.at(0).trimmed()), expectedHeader.join(QLatin1Char(',')));
    for (int i = 1; i <= 6; ++i)
        QCOMPARE(lines.at(i).trimmed().split(',').size(), 6);
    QCOMPARE(lines.at(7), QByteArray()); // nothing after the last line end
    QVERIFY(lines.at(1).contains("10.5"));
    QVERIFY(QFile::exists(file + QStringLiteral(".info")));
    QCOMPARE(csvFiles(m_logDir).size(), 1);
}

void TstLoggingWindow::linesSavedIsWhatTheFileHolds()
{
    addActiveJobs(2);
    LoggingWindow *w = makeWindow();
    QTRY_COMPARE(w->columns().size(), 4);
    child<QPushButton>(w, "btnExec")->click();
    QTRY_COMPARE(child<QLabel>(w, "lblStatusPill")->text(), QStringLiteral("Logging"));
    const QString file = w->dataLogger()->fileName();

    // Jobs still queued when the user stops are written after the stop; hold the logging thread
    // so that all of them are, as a busy logger does.
    auto gate = std::make_shared<QSemaphore>();
    auto openGate = qScopeGuard([gate] { gate->release(); });
    QMetaObject::invokeMethod(w->dataLogger(), [gate] { gate->acquire(); });
    for (int i = 0; i < 40; ++i)
        w->handleJobResult(finishedJob(1 + i % 2, i, 1));
    child<QPushButton>(w, "btnExec")->click();
    QCOMPARE(child<QLabel>(w, "lblStatusPill")->text(), QStringLiteral("Stopped"));
    openGate.dismiss();
    gate->release();
    QTRY_VERIFY(w->dataLogger()->state() != DataLogger::Running);

    QFile csv(file);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const int dataLines = int(csv.readAll().count('\n')) - 1; // less the header
    QCOMPARE(dataLines, 40);
    QTRY_COMPARE(child<QLabel>(w, "labelLinesCount")->text(),
        QStringLiteral("Lines saved: %1").arg(dataLines));
}

void TstLoggingWindow::syncToolTipOnTheSyncListOnly()
{
    LoggingWindow *w = makeWindow();
    QVERIFY(w->toolTip().isEmpty());
    for (QWidget *widget : w->findChildren<QWidget *>()) {
        if (widget->toolTip().contains(QStringLiteral("will not be written in their own line")))
            QVERIFY2(widget->objectName() == QStringLiteral("listSelectedSyncJobs")
                    || widget->objectName() == QStringLiteral("lblSelected"),
                qPrintable(widget->objectName()));
    }
    QVERIFY(child<QListWidget>(w, "listSelectedSyncJobs")
                ->toolTip()
                .contains(QStringLiteral("own line")));
}

void TstLoggingWindow::stopEndsLogEvenWithRuleEnabled()
{
    addActiveJobs(1);
    LoggingWindow *w = makeWindow();
    QTRY_COMPARE(w->columns().size(), 2);
    std::atomic<int> started{0};
    connect(w->dataLogger(), &DataLogger::logFileStarted, this, [&started] { ++started; });

    child<QTabWidget>(w, "tabWidget")->setCurrentIndex(2);
    auto *rules = child<QComboBox>(w, "cmbJobs");
    QCOMPARE(rules->count(), 2);
    rules->setCurrentIndex(rules->findText(resultName(1, 'A')));
    child<QCheckBox>(w, "chkRuleEnable")->setChecked(true);
    child<QLineEdit>(w, "txtMin")->setText(QStringLiteral("10"));
    child<QLineEdit>(w, "txtMax")->setText(QStringLiteral("20"));

    child<QPushButton>(w, "btnExec")->click();
    QTRY_COMPARE(started.load(), 1);
    QVERIFY(w->dataLogger()->isRuleEnabled());
    publish(finishedJob(1, 15, 0));
    QTRY_COMPARE(w->dataLogger()->linesWritten(), 1);

    child<QPushButton>(w, "btnExec")->click();
    QCOMPARE(child<QLabel>(w, "lblStatusPill")->text(), QStringLiteral("Stopped"));
    QVERIFY(!w->dataLogger()->isRuleEnabled());
    // Values inside the range no longer open a file. Handed over as the receiver does it, then
    // everything the logger and its signals had queued is run: no new file came of them.
    for (int i = 0; i < 3; ++i)
        w->handleJobResult(finishedJob(1, 15, 0));
    QMetaObject::invokeMethod(
        w->dataLogger(), [] {}, Qt::BlockingQueuedConnection);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(started.load(), 1);
    QCOMPARE(child<QLabel>(w, "lblStatusPill")->text(), QStringLiteral("Stopped"));
    QCOMPARE(csvFiles(m_logDir).size(), 1);
}

void TstLoggingWindow::closingWhileLoggingEndsTheLog()
{
    addActiveJobs(1);
    LoggingWindow *w = makeWindow();
    std::atomic<int> stopped{0};
    connect(w->dataLogger(), &DataLogger::logFileStopped, this, [&stopped] { ++stopped; });
    child<QPushButton>(w, "btnExec")->click();
    QTRY_COMPARE(child<QLabel>(w, "lblStatusPill")->text(), QStringLiteral("Logging"));
    const QString file = w->dataLogger()->fileName();

    QPointer<LoggingWindow> guard(w);
    QPointer<DataLogger> logger(w->dataLogger());
    QVERIFY(w->close());
    QTRY_COMPARE(stopped.load(), 1);
    QTRY_VERIFY(guard.isNull());
    // The window's logger goes with it, so jobs after the close go nowhere.
    QTRY_VERIFY(logger.isNull());
    const qint64 size = QFileInfo(file).size();
    publish(finishedJob(1, 1, 2));
    QCOMPARE(QFileInfo(file).size(), size);
}

void TstLoggingWindow::refusedFileLeavesWindowStopped()
{
    addActiveJobs(1);
    LoggingWindow *w = makeWindow();
    QVERIFY(QDir(m_logDir).removeRecursively()); // after the settings named it
    child<QPushButton>(w, "btnExec")->click();
    QTRY_VERIFY(
        child<QLabel>(w, "labelFileName")->text().startsWith(QStringLiteral("Cannot write")));
    QVERIFY(!w->isLogging());
    QCOMPARE(child<QLabel>(w, "lblStatusPill")->text(), QStringLiteral("Stopped"));
    QCOMPARE(child<QPushButton>(w, "btnExec")->text(), QStringLiteral("Start Datalog"));
}

void TstLoggingWindow::returnEmitsMarkerEscapeDoesNothing()
{
    LoggingWindow *w = makeWindow();
    QSignalSpy markers(w, &LoggingWindow::markerEvent);
    QTest::keyClick(w, Qt::Key_Return);
    QTest::keyClick(w, Qt::Key_Enter);
    QTest::keyClick(w, Qt::Key_Escape);
    QCOMPARE(markers.count(), 2);
    QTRY_COMPARE(w->dataLogger()->markerNumber(), 2);
}

// The user's path: Logging Settings opened from one window, Rows set to 100 ms and "Add unit"
// ticked, the form closed. They are in the settings file at once; a logging window that closes
// afterwards (its copy of the settings older) does not undo them; and the next log, here of
// another window whose form was never opened, writes a row per 100 ms of its clock, not one per
// run.
void TstLoggingWindow::settingsLeftInTheFormReachTheNextLog()
{
    addActiveJobs(1);
    LoggingWindow *w = makeWindow();
    QPointer<LoggingWindow> other = makeWindow();
    LoggingWindow *logging = makeWindow();
    QTRY_COMPARE(logging->columns().size(), 2);

    child<QPushButton>(w, "btnSettings")->click();
    LoggingSettingsWidget *form = nullptr;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (auto *shown = qobject_cast<LoggingSettingsWidget *>(top); shown && shown->isVisible())
            form = shown;
    }
    QVERIFY(form);
    auto *rows = form->findChild<QSpinBox *>(QStringLiteral("spinRowInterval"));
    rows->setFocus();
    QTest::keyClick(rows, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(rows, QStringLiteral("100"));
    form->findChild<QCheckBox *>(QStringLiteral("chkColUnit"))->click();
    form->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
        ->button(QDialogButtonBox::Close)
        ->click();
    QVERIFY(!form->isVisible());
    delete other.data();
    {
        QSettings ini(m_folder->filePath(QStringLiteral("morva.ini")), QSettings::IniFormat);
        QCOMPARE(ini.value("logging/rowInterval").toInt(), 100);
        QCOMPARE(ini.value("logging/colUnits").toBool(), true);
    }

    child<QPushButton>(logging, "btnExec")->click();
    QTRY_COMPARE(child<QLabel>(logging, "lblStatusPill")->text(), QStringLiteral("Logging"));
    const QString file = logging->dataLogger()->fileName();
    // Ten runs within 225 ms of the log's clock: as measured they would be ten rows, at 100 ms
    // two or three.
    const qint64 from = QDateTime::currentMSecsSinceEpoch() + 1000;
    for (int i = 0; i < 10; ++i) {
        JobPtr job = finishedJob(1, i, 1);
        job->lastExecTime = from + 25 * i;
        logging->handleJobResult(job);
    }
    child<QPushButton>(logging, "btnExec")->click();
    QTRY_VERIFY(logging->dataLogger()->state() != DataLogger::Running);
    QFile csv(file);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const int dataLines = int(csv.readAll().count('\n')) - 1; // less the header
    QVERIFY2(dataLines >= 1 && dataLines <= 3, qPrintable(QString::number(dataLines)));
}

QTEST_MAIN(TstLoggingWindow)
#include "tst_loggingwindow.moc"
