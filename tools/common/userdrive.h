#pragma once
// What the programs that drive the real main window as a user would (newusercheck,
// plotwindowcheck) share: the start-up steps of morva, the shown main window, the job browser
// on an ECU, and saving a window as a picture. GUI thread only.

#include "catalog/ui/ecujoblistwindow.h"
#include "core/jobmetatypes.h"
#include "core/runtimelogcontroller.h"
#include "core/translationmgr.h"
#include "shell/ui/appbootstrap.h"
#include "shell/ui/mainwindow.h"
#include "../../tests/support/runningwindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QListWidget>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <cstdio>
#include <memory>

namespace userdrive {

// The start-up steps morva takes before its main window.
inline void startLikeMorva(QApplication &app)
{
    AppBootstrap::applyIdentity();
    AppBootstrap::applyLook();
    TranslationMgr::instance(&app);
    RuntimeLogController::instance()->init();
    AppBootstrap::bindEdiabas();
    registerJobMetaTypes();
}

// The folder for the pictures: the first argument, else the working folder; created, absolute.
inline QString outputFolder(int argc, char **argv)
{
    const QString out
        = QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".")).absolutePath();
    QDir().mkpath(out);
    return out;
}

// The main window as morva shows it (size empty: the saved or default size), settled.
inline RunningWindow showMainWindow(const QSize &size = QSize())
{
    RunningWindow window(QStringList{QStringLiteral("morva")});
    if (size.isValid())
        window->resize(size);
    window->show();
    window->applyMdiAreaThemeBg();
    window->repolishSubWindows();
    window->restoreWindowState();
    QTest::qWait(500);
    return window;
}

// Picks ecu in the job browser once it is listed and returns the browser's job list, filled;
// null (with a FAILED line) when the ECU never appears.
inline QListWidget *pickEcu(MainWindow &window, const QString &ecu)
{
    EcuJobListWindow *browser = window.ecuJobListWindow();
    auto *combo = browser->findChild<QComboBox *>(QStringLiteral("comboEcu"));
    auto *jobs = browser->findChild<QListWidget *>(QStringLiteral("listJobs"));
    if (!QTest::qWaitFor([combo, &ecu] { return combo->findData(ecu) >= 0; }, 15000)) {
        std::printf("FAILED: %s is not in the ECU list\n", qPrintable(ecu));
        return nullptr;
    }
    browser->selectEcu(ecu);
    if (!QTest::qWaitFor([jobs] { return jobs->count() > 0; }, 5000))
        std::printf("FAILED: %s lists no jobs\n", qPrintable(ecu));
    QTest::qWait(300);
    return jobs;
}

// Double-clicks the job called name in the job browser's list, which queues it with a plot
// window; false (with a FAILED line) when the list has no such job.
inline bool startJob(QListWidget *jobs, const char *name)
{
    QListWidgetItem *item = nullptr;
    for (int row = 0; row < jobs->count() && !item; ++row) {
        if (jobs->item(row)->data(Qt::UserRole).toString() == QLatin1String(name))
            item = jobs->item(row);
    }
    if (!item) {
        std::printf("FAILED: job %s not listed\n", name);
        return false;
    }
    jobs->setCurrentItem(item);
    emit jobs->doubleClicked(jobs->indexFromItem(item));
    std::printf("started %s\n", name);
    return true;
}

// Saves widget as the screen shows it, GL windows inside it included (a widget grab leaves them
// black), and says so.
inline bool saveScreen(QWidget *widget, const QString &path)
{
    bool ok = false;
    if (widget) {
        const QPoint at = widget->mapTo(widget->window(), QPoint(0, 0));
        const QPixmap shot = widget->screen()->grabWindow(
            widget->window()->winId(), at.x(), at.y(), widget->width(), widget->height());
        ok = !shot.isNull() && shot.save(path);
    }
    std::printf("%s %s (%dx%d)\n", ok ? "saved" : "FAILED", qPrintable(path),
        widget ? widget->width() : 0, widget ? widget->height() : 0);
    return ok;
}

// Saves widget as it shows now and says so.
inline bool save(QWidget *widget, const QString &path)
{
    const bool ok = widget && widget->grab().save(path);
    std::printf("%s %s (%dx%d)\n", ok ? "saved" : "FAILED", qPrintable(path),
        widget ? widget->width() : 0, widget ? widget->height() : 0);
    return ok;
}

} // namespace userdrive
