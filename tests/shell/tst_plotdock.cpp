// The plot dock wrapper around a stand-in plot: the title bar's buttons, the follow toggle sent to
// the plot as an F key and mirrored back from it, the close button in and out of a dock, the export
// through the save dialog with its column side file, and the export's failure and cancel paths.

#include "core/appsettings.h"
#include "shell/ui/docktitlebar.h"
#include "shell/ui/linestripdock.h"
#include "shell/ui/plotdock.h"
#include "shell/ui/unifiedplotdock.h"
#include "testfolder.h"

#include <QDockWidget>
#include <QDomDocument>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// A plot as the docks see one: toggles following on F and writes a CSV when asked.
class FakePlot : public QObject
{
public:
    bool following = true;
    int presses = 0;
    int releases = 0;
    bool failWrite = false;
    qint64 origin = 1700000000123;

    bool exportToCsv(const QString &path)
    {
        if (failWrite)
            return false;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("time_s,A\n0.5,1\n");
        return true;
    }

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(e)->key() == Qt::Key_F) {
            ++presses;
            following = !following;
            return true;
        }
        if (e->type() == QEvent::KeyRelease && static_cast<QKeyEvent *>(e)->key() == Qt::Key_F) {
            ++releases;
            return true;
        }
        return QObject::event(e);
    }
};

CJobResult result(const char *name, int format, const char *unit = "")
{
    CJobResult r;
    r.name = name;
    r.format = format;
    r.unit = unit;
    return r;
}

// Runs action on the next modal widget that appears (a file dialog or a message box).
void onNextModal(std::function<void(QWidget *)> action)
{
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action]() {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            action(modal);
        }
    });
    timer->start();
}

// Types the name into the dialog as a user would and accepts it; the dialog's own selection of the
// offered name may still land after the dialog came up, so it is not used.
void chooseFile(QFileDialog *dialog, const QString &path)
{
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit);
    edit->setText(path);
    static_cast<QDialog *>(dialog)->accept();
}

QDomElement infoOf(const QByteArray &xml)
{
    QDomDocument doc;
    if (!doc.setContent(xml))
        return {};
    return doc.documentElement().firstChildElement(QStringLiteral("info"));
}

} // namespace

template <> struct PlotDockTraits<FakePlot>
{
    static QString fileSuffix() { return QStringLiteral("_linestrip.csv"); }
    static QString dialogTitle() { return QStringLiteral("Export LineStrip data to CSV"); }
    static qint64 timeOrigin(const FakePlot *plot) { return plot->origin; }
    static bool isFollowing(const FakePlot *plot) { return plot->following; }
    static bool exportToCsv(FakePlot *plot, const QString &path) { return plot->exportToCsv(path); }
};

class TstPlotDock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void titleBarLayout();
    void setFollowCheckedIsSilent();
    void closeButton();
    void dockShape();
    void followButtonSendsKeyAndMirrorsPlot();
    void lineStripWindowInADock();
    void unifiedPlotInADock();
    void defaultFileName_data();
    void defaultFileName();
    void exportFolder();
    void sideFileColumns();
    void sideFileWithoutColumnsIsComplete();
    void exportThroughDialog();
    void exportCancelled();
    void exportFailureWarnsAndWritesNoSideFile();

private:
    std::unique_ptr<TestFolder> m_folder;
    QTemporaryDir m_home;
};

void TstPlotDock::initTestCase()
{
    // The default log folder lies below the home folder; keep it out of the real one.
    qputenv("HOME", m_home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral(".config")).toLocal8Bit());
}

void TstPlotDock::init()
{
    m_folder = std::make_unique<TestFolder>();
    AppSettings::setFilePathForTesting(m_folder->filePath(QStringLiteral("morva.ini")));
    AppSettings::instance().setValue(SettingsKeys::LoggingLogFilePath, m_folder->path());
}

void TstPlotDock::cleanup()
{
    AppSettings::setFilePathForTesting(QString());
    m_folder.reset();
}

void TstPlotDock::titleBarLayout()
{
    DockTitleBar bar(QStringLiteral("LineStrip: JOB"));
    bar.show();
    QCOMPARE(bar.titleLabel()->text(), QStringLiteral("LineStrip: JOB"));
    QVERIFY(!bar.followButton()->isVisible());
    QVERIFY(bar.followButton()->isCheckable());
    QCOMPARE(bar.saveButton()->toolTip(), QStringLiteral("Export data to CSV"));
    QCOMPARE(bar.closeButton()->toolTip(), QStringLiteral("Close"));
    QCOMPARE(bar.followButton()->toolTip(), QStringLiteral("Follow live data (F)"));
    for (QToolButton *button : {bar.followButton(), bar.saveButton(), bar.closeButton()}) {
        QCOMPARE(button->size(), QSize(22, 22));
        QCOMPARE(button->iconSize(), QSize(16, 16));
        QVERIFY(button->autoRaise());
        QVERIFY(!button->icon().isNull());
    }
    bar.setFollowVisible(true);
    QVERIFY(bar.followButton()->isVisible());
    QSignalSpy saves(&bar, &DockTitleBar::saveRequested);
    bar.saveButton()->click();
    QCOMPARE(saves.count(), 1);
}

void TstPlotDock::setFollowCheckedIsSilent()
{
    DockTitleBar bar(QStringLiteral("t"));
    QSignalSpy toggled(&bar, &DockTitleBar::followToggled);
    bar.setFollowChecked(false); // already so
    bar.setFollowChecked(true);
    QVERIFY(bar.followButton()->isChecked());
    bar.setFollowChecked(true);
    QCOMPARE(toggled.count(), 0);
    // A click by the user does report.
    bar.followButton()->click();
    QCOMPARE(toggled.count(), 1);
    QCOMPARE(toggled.first().first().toBool(), false);
}

void TstPlotDock::closeButton()
{
    DockTitleBar loose(QStringLiteral("loose"));
    QSignalSpy asked(&loose, &DockTitleBar::closeRequested);
    loose.closeButton()->click();
    QCOMPARE(asked.count(), 1);

    QMainWindow host;
    auto *container = new QLabel(QStringLiteral("plot"));
    DockTitleBar *bar = nullptr;
    QDockWidget *dock
        = plotdock::createDock(&host, container, QStringLiteral("t"), QStringLiteral("w"), &bar);
    host.addDockWidget(Qt::TopDockWidgetArea, dock);
    host.show();
    QVERIFY(dock->isVisible());
    QSignalSpy docked(bar, &DockTitleBar::closeRequested);
    bar->closeButton()->click();
    QVERIFY(!dock->isVisible());
    QCOMPARE(docked.count(), 0);
}

void TstPlotDock::dockShape()
{
    QMainWindow host;
    FakePlot plot;
    CJob job("MSD80", "STATUS");
    auto *container = new QLabel(QStringLiteral("plot"));
    QDockWidget *dock
        = createPlotDock(&host, &plot, container, &job, QStringLiteral("LineStrip: STATUS"),
            QStringLiteral("LineStrip window"), QStringLiteral("base"));
    QCOMPARE(dock->parent(), &host);
    QCOMPARE(dock->widget(), container);
    QCOMPARE(dock->windowTitle(), QStringLiteral("LineStrip window"));
    QCOMPARE(dock->features(),
        QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable
            | QDockWidget::DockWidgetFloatable);
    QCOMPARE(dock->allowedAreas(), Qt::AllDockWidgetAreas);
    QCOMPARE(dock->styleSheet(), plotdock::dockStyleSheet());
    QVERIFY(dock->styleSheet().contains(QLatin1String("border: 1px solid #444444;")));
    auto *bar = qobject_cast<DockTitleBar *>(dock->titleBarWidget());
    QVERIFY(bar);
    QCOMPARE(bar->titleLabel()->text(), QStringLiteral("LineStrip: STATUS"));
    host.addDockWidget(Qt::TopDockWidgetArea, dock);
    host.show();
    QVERIFY(bar->followButton()->isVisible());
    QVERIFY(bar->followButton()->isChecked());
}

void TstPlotDock::lineStripWindowInADock()
{
    QMainWindow host;
    auto *plot = new LineStripWindow;
    QWidget *container = QWidget::createWindowContainer(plot);
    CJob job("MSD80", "STATUS");
    QDockWidget *dock = createPlotDock(&host, plot, container, &job,
        QStringLiteral("LineStrip: STATUS"), QStringLiteral("LineStrip"), QStringLiteral("STATUS"));
    auto *bar = qobject_cast<DockTitleBar *>(dock->titleBarWidget());
    host.addDockWidget(Qt::TopDockWidgetArea, dock);

    // A live window follows from the start; the button's F turns it off and on again.
    QVERIFY(plot->isFollowing());
    QVERIFY(bar->followButton()->isChecked());
    bar->followButton()->click();
    QVERIFY(!plot->isFollowing());
    QTRY_VERIFY(!bar->followButton()->isChecked());
    bar->followButton()->click();
    QVERIFY(plot->isFollowing());

    using Traits = PlotDockTraits<LineStripWindow>;
    plot->setStartTime(1714557600000);
    QCOMPARE(Traits::timeOrigin(plot), qint64(1714557600000));
    // Without strips there is nothing to export and no file is made.
    const QString path = m_folder->filePath(QStringLiteral("STATUS_linestrip.csv"));
    QVERIFY(!Traits::exportToCsv(plot, path));
    QVERIFY(!QFile::exists(path));
}

void TstPlotDock::unifiedPlotInADock()
{
    QMainWindow host;
    auto *plot = new UnifiedLinePlot;
    QWidget *container = QWidget::createWindowContainer(plot);
    CJob job("MSD80", "STATUS");
    QDockWidget *dock = createPlotDock(&host, plot, container, &job,
        QStringLiteral("Unified: STATUS"), QStringLiteral("Unified"), QStringLiteral("STATUS"));
    auto *bar = qobject_cast<DockTitleBar *>(dock->titleBarWidget());
    host.addDockWidget(Qt::BottomDockWidgetArea, dock);

    // A live unified plot follows from the start, as the line strip does; the button's F turns
    // it off and on again.
    QVERIFY(plot->isFollowing());
    QVERIFY(bar->followButton()->isChecked());
    bar->followButton()->click();
    QVERIFY(!plot->isFollowing());
    QTRY_VERIFY(!bar->followButton()->isChecked());
    bar->followButton()->click();
    QVERIFY(plot->isFollowing());

    using Traits = PlotDockTraits<UnifiedLinePlot>;
    QCOMPARE(Traits::fileSuffix(), QStringLiteral("_unified.csv"));
    plot->setStartTime(1714557600000);
    QCOMPARE(Traits::timeOrigin(plot), qint64(1714557600000));
    const QString path = m_folder->filePath(QStringLiteral("STATUS_unified.csv"));
    QVERIFY(!Traits::exportToCsv(plot, path)); // no lines yet: no file
    QVERIFY(!QFile::exists(path));
    CJobResult speed;
    speed.name = "STAT_DREHZAHL_WERT";
    speed.format = CJobResult::FormatReal;
    speed.realValue = 812.5;
    job.addResult(speed);
    job.lastExecTime = 1714557601500;
    plot->onNewJob(job);
    plot->handleJobResultsBatch({job});
    QVERIFY(Traits::exportToCsv(plot, path));
    QCOMPARE(m_folder->read(QStringLiteral("STATUS_unified.csv")),
        QByteArray("time_s,DREHZAHL\n1.5,812.5\n"));
}

void TstPlotDock::followButtonSendsKeyAndMirrorsPlot()
{
    QMainWindow host;
    FakePlot plot;
    CJob job("MSD80", "STATUS");
    QDockWidget *dock = createPlotDock(&host, &plot, new QLabel, &job, QStringLiteral("t"),
        QStringLiteral("w"), QStringLiteral("base"));
    auto *bar = qobject_cast<DockTitleBar *>(dock->titleBarWidget());
    host.addDockWidget(Qt::TopDockWidgetArea, dock);
    host.show();

    bar->followButton()->click(); // user turns following off
    QCOMPARE(plot.presses, 1);
    QCOMPARE(plot.releases, 1);
    QCOMPARE(plot.following, false);
    QVERIFY(!bar->followButton()->isChecked());

    // The plot toggles by its own F key: the button catches up, and sends nothing back.
    plot.following = true;
    QTRY_VERIFY(bar->followButton()->isChecked());
    QCOMPARE(plot.presses, 1);

    // Whatever the plot ends up in after a click, the button shows it.
    plot.following = false;
    QTRY_VERIFY(!bar->followButton()->isChecked());
    bar->followButton()->click();
    QCOMPARE(plot.presses, 2);
    plot.following = false; // the plot refused to follow
    QTRY_VERIFY(!bar->followButton()->isChecked());
}

void TstPlotDock::defaultFileName_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("name");
    QTest::newRow("time") << "JOB 12:30:05"
                          << "_linestrip.csv"
                          << "JOB_12-30-05_linestrip.csv";
    QTest::newRow("stamp") << "STATUS_2026-12-14_08-30-00"
                           << "_unified.csv"
                           << "STATUS_2026-12-14_08-30-00_unified.csv";
    QTest::newRow("empty job") << "_2026-12-14_08-30-00"
                               << "_unified.csv"
                               << "_2026-12-14_08-30-00_unified.csv";
    QTest::newRow("slash in job name") << "STATUS_A/B 08:30"
                                       << "_linestrip.csv"
                                       << "STATUS_A_B_08-30_linestrip.csv";
    QTest::newRow("backslash in job name") << "..\\STATUS"
                                           << "_unified.csv"
                                           << ".._STATUS_unified.csv";
}

void TstPlotDock::defaultFileName()
{
    QFETCH(QString, base);
    QFETCH(QString, suffix);
    QFETCH(QString, name);
    QCOMPARE(plotdock::defaultExportFileName(base, suffix), name);
}

void TstPlotDock::exportFolder()
{
    QCOMPARE(plotdock::exportFolder(), m_folder->path());
    // A stored folder is used as it is, existing or not.
    AppSettings::instance().setValue(
        SettingsKeys::LoggingLogFilePath, m_folder->filePath(QStringLiteral("nope")));
    QCOMPARE(plotdock::exportFolder(), m_folder->filePath(QStringLiteral("nope")));
    QVERIFY(!QFileInfo::exists(m_folder->filePath(QStringLiteral("nope"))));

    AppSettings::setFilePathForTesting(m_folder->filePath(QStringLiteral("empty.ini")));
    const QString fallback = plotdock::exportFolder();
    QCOMPARE(QFileInfo(fallback).fileName(), QStringLiteral("Morva_Logs"));
    QVERIFY(fallback.startsWith(QDir::toNativeSeparators(m_home.path())));
    QVERIFY(QFileInfo(fallback).isDir());
}

void TstPlotDock::sideFileColumns()
{
    CJob job("MSD80", "STATUS");
    job.addResult(result("CHAR", CJobResult::FormatChar));
    job.addResult(result("RPM", CJobResult::FormatWord, "1/min"));
    job.addResult(result("TEXT", CJobResult::FormatText));
    job.addResult(result("B", CJobResult::FormatByte));
    job.addResult(result("REAL", CJobResult::FormatReal, "V"));
    job.addResult(result("I", CJobResult::FormatInteger, "%"));
    job.addResult(result("DW", CJobResult::FormatDword));
    job.addResult(result("L", CJobResult::FormatLong, "ms"));
    job.addResult(result("BIN", CJobResult::FormatBinary));

    const QDomElement info
        = infoOf(plotdock::exportSideFile(1700000000123, plotdock::exportColumns(&job)));
    QVERIFY(!info.isNull());
    QCOMPARE(info.firstChildElement(QStringLiteral("starttime")).text(),
        QStringLiteral("1700000000123"));
    QCOMPARE(info.firstChildElement(QStringLiteral("startdate")).text(),
        QDateTime::fromMSecsSinceEpoch(1700000000123)
            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
    QCOMPARE(info.firstChildElement(QStringLiteral("timeformat")).text(), QStringLiteral("0"));
    QCOMPARE(info.firstChildElement(QStringLiteral("CSVSeparator")).text(), QStringLiteral(","));

    QStringList seen;
    const QDomNodeList columns = info.firstChildElement(QStringLiteral("columns"))
                                     .elementsByTagName(QStringLiteral("column"));
    for (int i = 0; i < columns.size(); ++i) {
        const QDomElement column = columns.at(i).toElement();
        QCOMPARE(column.firstChildElement(QStringLiteral("number")).text().toInt(), i + 1);
        QVERIFY(column.firstChildElement(QStringLiteral("ecu")).isNull());
        QVERIFY(column.firstChildElement(QStringLiteral("jobname")).isNull());
        const QDomElement unit = column.firstChildElement(QStringLiteral("unit"));
        seen << column.firstChildElement(QStringLiteral("resultname")).text()
                + (unit.isNull() ? QString() : QLatin1Char('[') + unit.text() + QLatin1Char(']'));
    }
    QCOMPARE(seen, (QStringList{"RPM[1/min]", "B", "I[%]", "L[ms]"}));
}

void TstPlotDock::sideFileWithoutColumnsIsComplete()
{
    CJob job("MSD80", "STATUS");
    job.addResult(result("A", CJobResult::FormatReal, "V"));
    job.addResult(result("B", CJobResult::FormatReal));
    const QByteArray xml = plotdock::exportSideFile(5, plotdock::exportColumns(&job));
    const QDomElement info = infoOf(xml);
    QVERIFY2(!info.isNull(), xml.constData());
    QVERIFY(info.firstChildElement(QStringLiteral("columns")).isNull());
    QCOMPARE(info.firstChildElement(QStringLiteral("starttime")).text(), QStringLiteral("5"));
    QVERIFY(plotdock::exportColumns(nullptr).isEmpty());
}

void TstPlotDock::exportThroughDialog()
{
    FakePlot plot;
    CJob job("MSD80", "STATUS");
    job.addResult(result("RPM", CJobResult::FormatWord, "1/min"));
    QWidget parent;
    parent.show();
    const QString target = m_folder->filePath(QStringLiteral("chosen.csv"));
    QString offered;
    QString title;
    onNextModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        QVERIFY(dialog);
        title = dialog->windowTitle();
        offered = dialog->selectedFiles().value(0);
        chooseFile(dialog, target);
    });
    exportPlotToCsv(&plot, &job, &parent, QStringLiteral("STATUS 12:30:05"));
    QCOMPARE(title, QStringLiteral("Export LineStrip data to CSV"));
    QCOMPARE(QFileInfo(offered).fileName(), QStringLiteral("STATUS_12-30-05_linestrip.csv"));
    QCOMPARE(QFileInfo(offered).absolutePath(), QFileInfo(m_folder->path()).absoluteFilePath());
    QVERIFY(QFile::exists(target));
    const QDomElement info = infoOf(m_folder->read(QStringLiteral("chosen.csv.info")));
    QCOMPARE(
        info.firstChildElement(QStringLiteral("starttime")).text(), QString::number(plot.origin));
    QCOMPARE(info.firstChildElement(QStringLiteral("columns"))
                 .elementsByTagName(QStringLiteral("column"))
                 .size(),
        1);

    // A null plot asks nothing.
    exportPlotToCsv<FakePlot>(nullptr, &job, &parent, QStringLiteral("x"));
    QVERIFY(!QApplication::activeModalWidget());
}

void TstPlotDock::exportCancelled()
{
    FakePlot plot;
    CJob job("MSD80", "STATUS");
    onNextModal([](QWidget *modal) { qobject_cast<QDialog *>(modal)->reject(); });
    exportPlotToCsv(&plot, &job, nullptr, QStringLiteral("cancelled"));
    QCOMPARE(
        QDir(m_folder->path()).entryList({QStringLiteral("*.csv*")}, QDir::Files), QStringList());
}

void TstPlotDock::exportFailureWarnsAndWritesNoSideFile()
{
    FakePlot plot;
    plot.failWrite = true;
    CJob job("MSD80", "STATUS");
    const QString target = m_folder->filePath(QStringLiteral("broken.csv"));
    QString boxTitle;
    QString boxText;
    onNextModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        QVERIFY(dialog);
        chooseFile(dialog, target);
        onNextModal([&](QWidget *box) {
            auto *message = qobject_cast<QMessageBox *>(box);
            QVERIFY(message);
            boxTitle = message->windowTitle();
            boxText = message->text();
            message->accept();
        });
    });
    exportPlotToCsv(&plot, &job, nullptr, QStringLiteral("broken"));
    QCOMPARE(boxTitle, QStringLiteral("Export failed"));
    QCOMPARE(boxText, QStringLiteral("Could not write file:\n") + target);
    QVERIFY(!QFile::exists(target + QStringLiteral(".info")));
}

QTEST_MAIN(TstPlotDock)
#include "tst_plotdock.moc"
