// A new user's first look around, driven through the real main window on a display (Xvfb) as a
// user clicks: every entry of every menu is triggered once, every window, dialog and message it
// opens is looked at and closed again, and so are a job plot window and what its buttons open.
// What a user must never meet is collected over the whole drive and reported together: a window
// or dialog that lies outside the screen (or a sub-window outside the area that shows it), and a
// disabled control, or a disabled menu entry, that does not say why in its tooltip. Pages are
// "opened" by a browser launcher that only records them.

#include "core/appsettings.h"
#include "core/cjob.h"
#include "eventdrain.h"
#include "fakebrowserlauncher.h"
#include "layoutcheck.h"
#include "memorysecretstore.h"
#include "runningwindow.h"
#include "shell/ui/mainwindow.h"
#include "mainwindowtestbed.h"
#include "waitbound.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// The entries that arrange or mark what is open, and every checkable entry (a window of the window
// list, a choice), which switches something: they open no window, and the drive waits for none.
const QStringList NothingToOpen{QStringLiteral("Window > Tile"), QStringLiteral("Window > Cascade"),
    QStringLiteral("plot window > Mark all")};

// The controls a user operates; a disabled one must say why.
bool isControl(const QWidget *widget)
{
    if (qobject_cast<const QScrollBar *>(widget))
        return false;
    // The buttons a combo box, spin box or scroll area makes for itself belong to their owner.
    if (widget->objectName().startsWith(QLatin1String("qt_")))
        return false;
    return qobject_cast<const QAbstractButton *>(widget) || qobject_cast<const QComboBox *>(widget)
        || qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget)
        || qobject_cast<const QAbstractSlider *>(widget);
}

QString controlName(const QWidget *widget)
{
    QString text;
    if (auto *button = qobject_cast<const QAbstractButton *>(widget))
        text = button->text().remove(QLatin1Char('&'));
    return QStringLiteral("%1 %2%3").arg(QString::fromLatin1(widget->metaObject()->className()),
        widget->objectName(), text.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(text));
}

// A disabled menu entry explains itself when its tooltip is more than its text (Qt's default).
bool explainsItself(const QAction *action)
{
    const QString text = action->text().remove(QLatin1Char('&')).trimmed();
    const QString tip = action->toolTip().remove(QLatin1Char('&')).trimmed();
    return !tip.isEmpty() && tip != text && tip + QStringLiteral("...") != text;
}

} // namespace

class TstNewUserDriveGl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyMenuEntryAndWindowOnce();

private:
    // Looks at a window that opened: on the screen (and in its area), no disabled control without
    // a reason. Problems go to m_problems, named after what opened it.
    void inspect(QWidget *window, const QString &openedBy);
    // Triggers action and looks at everything it opens, modal or not, then closes it.
    void open(MainWindow &window, QAction *action, const QString &path);
    void walk(MainWindow &window, QMenu *menu, const QString &path);

    MainWindowTestBed m_bed;
    const FakeBrowserLauncher *m_browser = nullptr;
    QStringList m_problems;
    QStringList m_opened;
};

void TstNewUserDriveGl::initTestCase()
{
    MainWindowTestBed::loadSimulatedEdiabas();
}

void TstNewUserDriveGl::init()
{
    m_bed.setUp();
    // The pages as an install has them, in the working folder.
    QVERIFY(m_bed.folder().copyFromBin(QStringLiteral("www")));
    // A port of its own: the drive's server never meets another test's.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    QVERIFY(
        AppSettings::instance().setValue(SettingsKeys::ServicesWebsocketPort, probe.serverPort()));
}

void TstNewUserDriveGl::cleanup()
{
    m_bed.tearDown();
}

void TstNewUserDriveGl::inspect(QWidget *window, const QString &openedBy)
{
    const QString title = window->windowTitle().isEmpty()
        ? QString::fromLatin1(window->metaObject()->className())
        : window->windowTitle();
    m_opened << QStringLiteral("%1: %2").arg(openedBy, title);
    for (const QString &problem : layoutcheck::outside(window))
        m_problems << QStringLiteral("%1 (\"%2\"): %3").arg(openedBy, title, problem);
    for (QWidget *child : window->findChildren<QWidget *>()) {
        // The control the user meets disabled: disabled itself (not by a disabled container),
        // visible where the window shows it.
        if (!isControl(child) || !child->testAttribute(Qt::WA_Disabled)
            || !child->isVisibleTo(window))
            continue;
        if (child->parentWidget() && !child->parentWidget()->isEnabled())
            continue;
        // Qt's own file dialog, not ours to explain.
        if (qobject_cast<QFileDialog *>(window))
            continue;
        if (child->toolTip().trimmed().isEmpty())
            m_problems << QStringLiteral("%1 (\"%2\"): disabled %3 does not say why")
                              .arg(openedBy, title, controlName(child));
    }
}

void TstNewUserDriveGl::open(MainWindow &window, QAction *action, const QString &path)
{
    const QList<QMdiSubWindow *> subsBefore = window.getSubWindowList();
    const QWidgetList topsBefore = QApplication::topLevelWidgets();
    // A modal dialog or message runs its own loop inside the trigger: looked at and closed there.
    QList<QPointer<QWidget>> modalsSeen;
    QTimer watcher;
    watcher.setInterval(50);
    connect(&watcher, &QTimer::timeout, this, [this, &modalsSeen, &path] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modalsSeen.contains(modal))
            return;
        modalsSeen << modal;
        if (!QTest::qWaitForWindowExposed(modal, morvatest::waitBound(30000)))
            m_problems << QStringLiteral("%1: a dialog that never showed").arg(path);
        inspect(modal, path);
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
    });
    watcher.start();
    const qsizetype pagesBefore = m_browser->opened.size();
    const auto openedSomething = [&] {
        if (!modalsSeen.isEmpty() || m_browser->opened.size() > pagesBefore)
            return true;
        const QList<QMdiSubWindow *> subs = window.getSubWindowList();
        if (std::any_of(subs.cbegin(), subs.cend(),
                [&](QMdiSubWindow *sub) { return !subsBefore.contains(sub) && sub->isVisible(); }))
            return true;
        const QWidgetList tops = QApplication::topLevelWidgets();
        return std::any_of(tops.cbegin(), tops.cend(), [&](QWidget *top) {
            return !topsBefore.contains(top) && top->isVisible() && !qobject_cast<QMenu *>(top);
        });
    };
    action->trigger();
    // What an entry opens may come after the trigger returned (a queued call, a window that loads
    // first): the drive waits until it came, so a dialog that opens late is looked at too. An
    // entry that only switches something opens nothing, and the drive lets what it set off finish.
    if (action->isCheckable() || NothingToOpen.contains(path))
        QVERIFY(eventdrain::drainEvents());
    else if (!morvatest::waitUntil(openedSomething, 30000))
        m_problems << QStringLiteral("%1: opened nothing").arg(path);
    watcher.stop();

    for (QMdiSubWindow *sub : window.getSubWindowList()) {
        if (subsBefore.contains(sub) || !sub->isVisible())
            continue;
        inspect(sub, path);
        sub->close();
    }
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (topsBefore.contains(top) || !top->isVisible() || modalsSeen.contains(top)
            || qobject_cast<QMenu *>(top))
            continue;
        inspect(top, path);
        top->close();
    }
    // What the closes set off (deferred deletes, a window's own goodbye) is over.
    QVERIFY(eventdrain::drainEvents());
}

void TstNewUserDriveGl::walk(MainWindow &window, QMenu *menu, const QString &path)
{
    for (QAction *action : menu->actions()) {
        if (action->isSeparator() || !action->isVisible())
            continue;
        const QString entry
            = path + QStringLiteral(" > ") + action->text().remove(QLatin1Char('&'));
        if (QMenu *sub = action->menu()) {
            walk(window, sub, entry);
            continue;
        }
        if (!action->isEnabled()) {
            if (!explainsItself(action))
                m_problems << QStringLiteral("%1: disabled entry does not say why").arg(entry);
            continue;
        }
        // Leaving the program ends the drive; it is not a window.
        if (action->shortcut() == QKeySequence(QKeySequence::Quit)
            || action->menuRole() == QAction::QuitRole)
            continue;
        open(window, action, entry);
    }
}

void TstNewUserDriveGl::everyMenuEntryAndWindowOnce()
{
    MemorySecretStore::Installed store;
    RunningWindow window(QStringList{QStringLiteral("morva"), QStringLiteral("simulation")});
    FakeBrowserLauncher browser;
    window->setBrowserLauncher(&browser);
    m_browser = &browser;
    window->setGeometry(window->screen()->availableGeometry().adjusted(0, 30, 0, 0));
    window->show();
    window->applyMdiAreaThemeBg();
    window->repolishSubWindows();
    window->restoreWindowState();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The job browser, there from the start.
    for (QMdiSubWindow *sub : window->getSubWindowList())
        inspect(sub, QStringLiteral("start"));

    for (QAction *top : window->menuBar()->actions()) {
        if (QMenu *menu = top->menu())
            walk(*window, menu, top->text().remove(QLatin1Char('&')));
    }

    // The browser pages' entries reach the browser: the job control page and the three others.
    for (const QString &page : std::as_const(browser.opened))
        m_opened << QStringLiteral("browser: %1").arg(QUrl(page).fileName());
    QVERIFY2(browser.opened.size() >= 4, qPrintable(browser.opened.join(QLatin1Char('\n'))));

    // A job's plot window, and what its buttons open (the streaming button, with no relay set up,
    // its set-up).
    CJob job("MSD80", "STATUS_MOTORDREHZAHL");
    QWidget *plot = window->openPlotWindow(job, Qt::WindowFlags());
    QVERIFY(plot);
    plot->show();
    QVERIFY(eventdrain::drainEvents());
    inspect(plot->parentWidget() ? plot->parentWidget() : plot, QStringLiteral("plot window"));
    for (QPushButton *button : plot->findChildren<QPushButton *>()) {
        if (!button->isVisibleTo(plot) || !button->isEnabled())
            continue;
        QAction click(button->text());
        connect(&click, &QAction::triggered, button, &QPushButton::click);
        open(*window, &click, QStringLiteral("plot window > %1").arg(button->text()));
    }

    qInfo().noquote() << "Opened:\n " + m_opened.join(QStringLiteral("\n  "));
    QVERIFY2(m_problems.isEmpty(),
        qPrintable(QStringLiteral("\n") + m_problems.join(QLatin1Char('\n'))));
    window.reset();
}

QTEST_MAIN(TstNewUserDriveGl)
#include "tst_newuserdrive_gl.moc"
