#include "shell/ui/browserpagesmenu.h"

#include "platform/wwwpages.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QStatusBar>

BrowserPagesMenu::BrowserPagesMenu(QAction *jobControl,
    std::function<bool(const QString &path)> openPage, QStatusBar *status, QWidget *parent)
    : QMenu(tr("Browser Pages"), parent)
{
    setObjectName(QStringLiteral("menuBrowser_Pages"));
    setToolTipsVisible(true);
    const platform::WwwFolders folders{QCoreApplication::applicationDirPath(), QDir::currentPath()};
    // Without its page the entry could only say that it is missing.
    const bool jobControlShipped
        = !platform::findWwwPage(folders, {QStringLiteral("jobcontrol.html")}).isEmpty();
    jobControl->setEnabled(jobControlShipped);
    jobControl->setToolTip(
        jobControlShipped ? tr(
            "Opens jobcontrol.html in the browser, connected to this program's WebSocket server")
                          : tr("www/jobcontrol.html was not found beside the program"));
    addAction(jobControl);
    struct Page
    {
        const char *name;
        QString text;
        QStringList files;
    };
    const Page pages[] = {
        {"actionPage_Web_View", tr("Live Values (Web View)"), {QStringLiteral("webview.html")}},
        {"actionPage_Bar_Graph", tr("Bar Graph"),
            {QStringLiteral("bargraph-new.html"), QStringLiteral("bargraph.html")}},
        {"actionPage_Bar_Chart", tr("Bar Chart"), {QStringLiteral("barchart/index.html")}},
    };
    for (const Page &page : pages) {
        QAction *action = addAction(page.text);
        action->setObjectName(QLatin1String(page.name));
        const QString path = platform::findWwwPage(folders, page.files);
        if (path.isEmpty()) {
            action->setEnabled(false);
            action->setToolTip(
                tr("www/%1 was not found beside the program").arg(page.files.constFirst()));
            continue;
        }
        action->setToolTip(
            tr("Opens %1 in the browser, connected to this program's WebSocket server")
                .arg(page.files.constFirst()));
        connect(
            action, &QAction::triggered, this, [this, openPage, status, path, text = page.text] {
                if (openPage(path)) {
                    if (status)
                        status->showMessage(tr("%1 opened in the browser").arg(text), 5000);
                } else {
                    QMessageBox::warning(parentWidget(), text,
                        tr("Could not open the page in the browser.\nPath: %1")
                            .arg(QDir::toNativeSeparators(path)));
                }
            });
    }
}
