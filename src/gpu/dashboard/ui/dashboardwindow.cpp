#include "gpu/dashboard/ui/dashboardwindow.h"

#include "core/globaljobreceiver.h"
#include "core/morvalog.h"
#include "gpu/dashboard/ui/dashboardcanvas.h"
#include "gpu/dashboard/ui/dashboardwidgetdialog.h"
#include "gpu/ui/gpuwindowframe.h"
#include "gpu/gpuhandoff.h"

#include <QCloseEvent>
#include <QAction>
#include <QComboBox>
#include <QCursor>
#include <QDateTime>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QToolButton *toolButton(const QString &text, const QString &tip)
{
    auto *button = new QToolButton;
    button->setText(text);
    button->setToolTip(tip);
    button->setAutoRaise(true);
    return button;
}

} // namespace

DashboardWindow::DashboardWindow(const QString &folder, QWidget *parent)
    : QWidget(parent)
    , m_store(folder)
    , m_receiver(*this)
{
    setWindowTitle(tr("Dashboards"));
    setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    m_bar = new QWidget;
    auto *bar = new QHBoxLayout(m_bar);
    bar->setContentsMargins(4, 2, 4, 2);
    m_list = new QComboBox;
    m_list->setToolTip(tr("Dashboard shown (Page Down, Page Up or 1 to 9 switch)"));
    m_list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    bar->addWidget(m_list);
    QToolButton *add = toolButton(tr("Add"), tr("Add a widget (A)"));
    m_addMenu = new QMenu(add);
    for (int k = 0; k < DashboardWidgetDef::KindCount; ++k) {
        const auto kind = DashboardWidgetDef::Kind(k);
        QAction *action = m_addMenu->addAction(DashboardWidgetDef::kindTitle(kind));
        connect(action, &QAction::triggered, this, [this, kind] { addWidget(kind); });
    }
    add->setMenu(m_addMenu);
    add->setPopupMode(QToolButton::InstantPopup);
    bar->addWidget(add);
    m_edit = toolButton(tr("Arrange"), tr("Place and size widgets on the grid by dragging (E)"));
    m_edit->setCheckable(true);
    bar->addWidget(m_edit);
    QToolButton *more = toolButton(tr("Dashboard"), tr("New, rename or delete a dashboard"));
    auto *moreMenu = new QMenu(more);
    connect(moreMenu->addAction(tr("New dashboard...")), &QAction::triggered, this, [this] {
        bool ok = false;
        const QString name = QInputDialog::getText(this, tr("New dashboard"), tr("Name"),
            QLineEdit::Normal, tr("Dashboard %1").arg(m_entries.size() + 1), &ok);
        if (ok && !name.trimmed().isEmpty())
            newDashboard(name.trimmed());
    });
    connect(moreMenu->addAction(tr("Rename...")), &QAction::triggered, this,
        &DashboardWindow::renameDashboard);
    connect(moreMenu->addAction(tr("Delete")), &QAction::triggered, this,
        &DashboardWindow::deleteDashboard);
    more->setMenu(moreMenu);
    more->setPopupMode(QToolButton::InstantPopup);
    bar->addWidget(more);
    QToolButton *full = toolButton(tr("Full screen"), tr("Full screen (F11; Escape leaves)"));
    connect(full, &QToolButton::clicked, this, [this] { setFullScreen(true); });
    bar->addWidget(full);
    bar->addStretch(1);
    layout->addWidget(m_bar);

    m_problemsLabel = new QLabel;
    m_problemsLabel->setWordWrap(true);
    m_problemsLabel->setTextFormat(Qt::PlainText);
    m_problemsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_problemsLabel->setContentsMargins(6, 4, 6, 4);
    m_problemsLabel->hide();
    layout->addWidget(m_problemsLabel);

    m_canvas = new DashboardCanvas(m_feed);
    m_container = GpuWindowFrame::container(m_canvas, tr("The dashboard"));
    m_container->setFocusPolicy(Qt::StrongFocus);
    m_container->setMinimumSize(200, 150);
    layout->addWidget(m_container, 1);

    connect(m_list, &QComboBox::activated, this, &DashboardWindow::showDashboard);
    connect(m_edit, &QToolButton::toggled, this, &DashboardWindow::setEditing);
    connect(m_canvas, &DashboardCanvas::keyPressed, this, &DashboardWindow::handleKey);
    connect(m_canvas, &DashboardCanvas::editRequested, this, &DashboardWindow::editWidget);
    connect(m_canvas, &DashboardCanvas::menuRequested, this, &DashboardWindow::showWidgetMenu);
    connect(m_canvas, &DashboardCanvas::widgetPlaced, this, [this](int index, const QRect &cells) {
        if (index < 0 || index >= m_feed.dashboard().widgets.size())
            return;
        DashboardWidgetDef widget = m_feed.dashboard().widgets.at(index);
        widget.cell = cells;
        setWidget(index, widget);
    });
    updateTheme();
    load();
}

DashboardWindow::~DashboardWindow()
{
    disconnect(this, nullptr, nullptr, nullptr);
    m_receiver.shutdown();
    // Full screen, the canvas lives in its own screen: it goes with the window.
    delete m_fullView;
}

void DashboardWindow::start()
{
    m_receiver.start(DrainIntervalMs);
}

bool DashboardWindow::wasOpenAtExit(const QString &folder)
{
    return DashboardStore(folder).session().open;
}

QString DashboardWindow::currentFileName() const
{
    return m_current >= 0 ? m_entries.at(m_current).fileName : QString();
}

void DashboardWindow::load()
{
    const DashboardStore::Loaded loaded = m_store.load();
    m_entries = loaded.entries;
    m_problems = loaded.problems;
    // The texts name keys and values read from the files: escaped, they cannot forge a log line.
    for (const QString &problem : m_problems)
        MLOG_WARN("gauges", QStringLiteral("dashboards: ") + morva::escapeForLog(problem));
    if (m_entries.isEmpty()) {
        // The first start: the jobs running make the first dashboard.
        DashboardStore::Entry entry;
        entry.dashboard = DashboardDef::fromJobs(
            tr("Dashboard 1"), GlobalJobReceiver::instance()->getJobs(), UnitSystem::current());
        QString error;
        entry.fileName = m_store.save(entry.dashboard, QString(), &error);
        if (entry.fileName.isEmpty())
            m_problems << error;
        m_entries.append(entry);
    }
    if (!m_problems.isEmpty()) {
        m_problemsLabel->setText(
            tr("Not everything in the dashboard files could be read or shown as it was meant; "
               "the rest is shown.\n")
            + m_problems.join(QLatin1Char('\n')));
        m_problemsLabel->show();
    }
    int current = 0;
    const QString last = m_store.session().current;
    for (int i = 0; i < m_entries.size(); ++i)
        if (m_entries.at(i).fileName == last)
            current = i;
    refreshList();
    showDashboard(current);
    keepPlots();
}

void DashboardWindow::keepPlots()
{
    QList<DashboardWidgetDef> plots;
    for (int i = 0; i < m_entries.size(); ++i)
        for (const DashboardWidgetDef &widget : i == m_current ? m_feed.dashboard().widgets
                                                               : m_entries.at(i).dashboard.widgets)
            if (widget.kind == DashboardWidgetDef::Kind::TimePlot)
                plots.append(widget);
    m_feed.setKeptPlots(plots);
}

void DashboardWindow::say(const QString &text)
{
    m_problemsLabel->setText(text);
    m_problemsLabel->show();
}

void DashboardWindow::refreshList()
{
    m_list->clear();
    for (int i = 0; i < m_entries.size(); ++i)
        m_list->addItem(i < 9 ? QStringLiteral("%1  %2").arg(i + 1).arg(m_entries.at(i).dashboard.name)
                              : m_entries.at(i).dashboard.name);
    m_list->setCurrentIndex(m_current);
}

void DashboardWindow::showDashboard(int index)
{
    if (index < 0 || index >= m_entries.size())
        return;
    m_current = index;
    m_feed.setDashboard(m_entries.at(index).dashboard);
    m_list->setCurrentIndex(index);
    m_canvas->setSelected(-1);
    m_canvas->requestFrame();
    if (isVisible())
        saveSession(true);
}

void DashboardWindow::save()
{
    if (m_current < 0)
        return;
    DashboardStore::Entry &entry = m_entries[m_current];
    entry.dashboard = m_feed.dashboard();
    QString error;
    keepPlots();
    const QString written = m_store.save(entry.dashboard, entry.fileName, &error);
    if (written.isEmpty()) {
        say(tr("The dashboard could not be written: %1").arg(error));
        return;
    }
    entry.fileName = written;
}

void DashboardWindow::saveSession(bool open)
{
    m_store.saveSession({currentFileName(), open});
}

void DashboardWindow::addWidget(DashboardWidgetDef::Kind kind)
{
    if (m_current < 0)
        return;
    DashboardDef dashboard = m_feed.dashboard();
    DashboardWidgetDef widget;
    widget.kind = kind;
    const QSize size = kind == DashboardWidgetDef::Kind::Lamp ? QSize(2, 2)
        : kind == DashboardWidgetDef::Kind::Readout           ? QSize(3, 2)
        : kind == DashboardWidgetDef::Kind::TimePlot          ? QSize(6, 3)
        : kind == DashboardWidgetDef::Kind::BarGauge          ? QSize(4, 2)
                                                              : QSize(3, 3);
    widget.cell = dashboard.freePlace(size);
    if (widget.cell.isEmpty()) {
        // Widgets never cover one another: a full dashboard takes no more.
        say(tr("No free cell on \"%1\" for another widget: make room by making a widget "
               "smaller or removing one.")
                .arg(dashboard.name));
        return;
    }
    dashboard.widgets.append(widget);
    m_feed.setDashboard(dashboard);
    save();
    setEditing(true);
    m_canvas->setSelected(int(dashboard.widgets.size()) - 1);
    editWidget(int(dashboard.widgets.size()) - 1);
}

void DashboardWindow::setWidget(int index, const DashboardWidgetDef &widget)
{
    DashboardDef dashboard = m_feed.dashboard();
    if (index < 0 || index >= dashboard.widgets.size())
        return;
    DashboardWidgetDef placed = widget;
    placed.cell = dashboard.clampedCell(widget.cell);
    dashboard.widgets[index] = placed;
    m_feed.setDashboard(dashboard);
    save();
    m_canvas->requestFrame();
}

void DashboardWindow::removeWidget(int index)
{
    DashboardDef dashboard = m_feed.dashboard();
    if (index < 0 || index >= dashboard.widgets.size())
        return;
    dashboard.widgets.removeAt(index);
    m_feed.setDashboard(dashboard);
    save();
    m_canvas->setSelected(-1);
}

void DashboardWindow::newDashboard(const QString &name)
{
    DashboardStore::Entry entry;
    entry.dashboard.name = name;
    entry.fileName = m_store.save(entry.dashboard, QString());
    m_entries.append(entry);
    refreshList();
    showDashboard(int(m_entries.size()) - 1);
}

void DashboardWindow::renameDashboard()
{
    if (m_current < 0)
        return;
    bool ok = false;
    const QString name = QInputDialog::getText(this, tr("Rename dashboard"), tr("Name"),
        QLineEdit::Normal, m_feed.dashboard().name, &ok);
    if (!ok || name.trimmed().isEmpty())
        return;
    DashboardDef dashboard = m_feed.dashboard();
    dashboard.name = name.trimmed();
    m_feed.setDashboard(dashboard);
    save();
    refreshList();
}

void DashboardWindow::deleteDashboard()
{
    if (m_current < 0)
        return;
    const auto answer = QMessageBox::question(this, tr("Delete dashboard"),
        tr("Delete the dashboard \"%1\" and its file?").arg(m_feed.dashboard().name));
    if (answer != QMessageBox::Yes)
        return;
    m_store.remove(m_entries.at(m_current).fileName);
    m_entries.removeAt(m_current);
    if (m_entries.isEmpty()) {
        DashboardStore::Entry entry;
        entry.dashboard.name = tr("Dashboard 1");
        entry.fileName = m_store.save(entry.dashboard, QString());
        m_entries.append(entry);
    }
    refreshList();
    showDashboard(qMin(m_current, int(m_entries.size()) - 1));
    keepPlots();
}

void DashboardWindow::editWidget(int index)
{
    if (index < 0 || index >= m_feed.dashboard().widgets.size())
        return;
    auto *dialog = new DashboardWidgetDialog(m_feed.dashboard().widgets.at(index),
        GlobalJobReceiver::instance()->getJobs(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QString file = currentFileName();
    connect(dialog, &QDialog::accepted, this, [this, dialog, index, file] {
        // The dashboard may have been switched while the editor was open.
        if (currentFileName() == file)
            setWidget(index, dialog->widget());
    });
    dialog->open();
}

void DashboardWindow::showWidgetMenu(int index, const QPoint &globalPos)
{
    QMenu menu;
    if (index >= 0) {
        connect(menu.addAction(tr("Edit widget...")), &QAction::triggered, this,
            [this, index] { editWidget(index); });
        connect(menu.addAction(tr("Remove widget")), &QAction::triggered, this,
            [this, index] { removeWidget(index); });
        menu.addSeparator();
    }
    QMenu *add = menu.addMenu(tr("Add"));
    add->addActions(m_addMenu->actions());
    QAction *arrange = menu.addAction(tr("Arrange"));
    arrange->setCheckable(true);
    arrange->setChecked(m_canvas->isEditing());
    connect(arrange, &QAction::toggled, this, &DashboardWindow::setEditing);
    const bool full = isFullScreenShown();
    connect(menu.addAction(full ? tr("Leave full screen") : tr("Full screen")),
        &QAction::triggered, this, [this, full] { setFullScreen(!full); });
    menu.exec(globalPos);
}

void DashboardWindow::setEditing(bool editing)
{
    m_canvas->setEditing(editing);
    if (m_edit->isChecked() != editing)
        m_edit->setChecked(editing);
}

void DashboardWindow::setFullScreen(bool fullScreen)
{
    if (fullScreen == isFullScreenShown())
        return;
    // The canvas moves into a screen of its own and back; the window stays where it is.
    if (fullScreen) {
        m_fullView = new QWidget(nullptr, Qt::Window);
        m_fullView->setWindowTitle(m_feed.dashboard().name);
        m_fullView->setAttribute(Qt::WA_DeleteOnClose, false);
        auto *layout = new QVBoxLayout(m_fullView);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_container);
        m_fullView->installEventFilter(this);
        m_fullView->showFullScreen();
    } else {
        QWidget *view = m_fullView;
        m_fullView = nullptr;
        static_cast<QVBoxLayout *>(layout())->addWidget(m_container, 1);
        m_container->show();
        view->removeEventFilter(this);
        view->hide();
        view->deleteLater();
    }
    m_container->setFocus();
    m_canvas->requestFrame();
}

bool DashboardWindow::handleKey(int key, Qt::KeyboardModifiers modifiers)
{
    const int count = int(m_entries.size());
    if (count > 0 && (key == Qt::Key_PageDown || (key == Qt::Key_Tab && modifiers & Qt::ControlModifier))) {
        showDashboard((m_current + 1) % count);
        return true;
    }
    if (count > 0 && (key == Qt::Key_PageUp || key == Qt::Key_Backtab)) {
        showDashboard((m_current + count - 1) % count);
        return true;
    }
    if (key >= Qt::Key_1 && key <= Qt::Key_9) {
        showDashboard(key - Qt::Key_1);
        return true;
    }
    switch (key) {
    case Qt::Key_F11:
        setFullScreen(!isFullScreenShown());
        return true;
    case Qt::Key_Escape:
        if (isFullScreenShown())
            setFullScreen(false);
        else
            setEditing(false);
        return true;
    case Qt::Key_E:
        setEditing(!m_canvas->isEditing());
        return true;
    case Qt::Key_A:
        m_addMenu->popup(QCursor::pos());
        return true;
    case Qt::Key_Delete:
        if (m_canvas->isEditing() && m_canvas->selected() >= 0) {
            removeWidget(m_canvas->selected());
            return true;
        }
        return false;
    default:
        return false;
    }
}

bool DashboardWindow::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
            && (key->modifiers() & Qt::ControlModifier)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void DashboardWindow::keyPressEvent(QKeyEvent *event)
{
    if (!handleKey(event->key(), event->modifiers()))
        QWidget::keyPressEvent(event);
}

void DashboardWindow::handleJobResult(JobPtr job)
{
    gpu::handOffJob(this, *job, &DashboardWindow::onJobMainThread);
}

void DashboardWindow::onNewJob(const CJob &job)
{
    // A job's shape needs nothing: widgets find their results by name in every job.
    Q_UNUSED(job)
}

void DashboardWindow::onTimeBaseChanged(const QString &timeBase)
{
    Q_UNUSED(timeBase)
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_feed.startOver();
            m_canvas->requestFrame();
        },
        Qt::QueuedConnection);
}

void DashboardWindow::onJobMainThread(CJob job)
{
    // A job that repeats what the dashboard shows costs no frame, unless a widget's value turns
    // played where it was live or the other way round (the feed says so).
    if (m_feed.takeJob(job, QDateTime::currentMSecsSinceEpoch()))
        m_canvas->requestFrame();
}

void DashboardWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (window() != this && window() != m_host) {
        if (m_host)
            m_host->removeEventFilter(this);
        m_host = window();
        m_host->installEventFilter(this);
    }
    saveSession(true);
}

bool DashboardWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The program's window closes first, then its sub-windows: the window stays open at the next
    // start.
    if (watched == m_host && event->type() == QEvent::Close)
        m_hostClosing = true;
    if (watched == m_fullView && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (handleKey(key->key(), key->modifiers()))
            return true;
    }
    if (watched == m_fullView && event->type() == QEvent::Close) {
        // Closing the full screen view returns to the window.
        event->ignore();
        QMetaObject::invokeMethod(this, [this] { setFullScreen(false); }, Qt::QueuedConnection);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void DashboardWindow::closeEvent(QCloseEvent *event)
{
    setFullScreen(false);
    saveSession(m_hostClosing);
    QWidget::closeEvent(event);
}

void DashboardWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        updateTheme();
}

void DashboardWindow::updateTheme()
{
    m_canvas->setTheme(DashboardPainter::Theme::fromPalette(palette()));
    m_problemsLabel->setStyleSheet(
        QStringLiteral("background-color:%1").arg(palette().color(QPalette::ToolTipBase).name()));
}
