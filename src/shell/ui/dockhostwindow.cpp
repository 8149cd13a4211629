#include "shell/ui/dockhostwindow.h"

#include "shell/ui/dockmanager.h"
#include "shell/ui/dockwidget.h"

#include <QListView>
#include <QStringListModel>
#include <QTextEdit>
#include <QVBoxLayout>

DockHostWindow::DockHostWindow(QWidget *parent)
    : QWidget(parent)
    , m_dockManager(new dock::DockManager(this))
    , m_jobModel(new QStringListModel(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_dockManager);
    setMinimumSize(400, 300);

    for (const QString &job : {QStringLiteral("foo"), QStringLiteral("foo2")}) {
        const int row = m_jobModel->rowCount();
        m_jobModel->insertRows(row, 1);
        m_jobModel->setData(m_jobModel->index(row), job);
    }
    auto *jobList = new QListView;
    jobList->setModel(m_jobModel);
    auto *jobListDock = new dock::DockWidget(tr("Job List"));
    jobListDock->setWidget(jobList);
    m_dockManager->addDockWidget(dock::LeftDockWidgetArea, jobListDock, nullptr, -1);

    auto *details = new QTextEdit;
    details->setPlaceholderText(tr("Job details will appear here..."));
    auto *detailsDock = new dock::DockWidget(tr("Job Details"));
    detailsDock->setWidget(details);
    m_dockManager->addDockWidget(dock::RightDockWidgetArea, detailsDock, nullptr, -1);

    auto *logs = new QTextEdit;
    logs->setPlaceholderText(tr("Job logs..."));
    auto *logsDock = new dock::DockWidget(tr("Logs"));
    logsDock->setWidget(logs);
    m_dockManager->addDockWidget(dock::BottomDockWidgetArea, logsDock, nullptr, -1);
}
