/*
 * Finds the web view page and has the launcher open it, all while the window is being constructed.
 * The window itself only reports the outcome: success, a missing page, a failed launch and an
 * exception each end in their own label text, and the failures are logged as well.
 */
#include "gpu/ui/webviewwindow.h"

#include <QtGlobal>

#include <exception>

WebViewWindow::WebViewWindow(
    QWidget *parent, platform::BrowserLauncher *launcher, const platform::WwwFolders &folders)
    : BrowserPageWindow(parent, launcher, folders)
{
    // An exception leaving the constructor would mean that no window exists to show the error, so
    // both the search and the launch run inside this block.
    try {
        const QString path = findWebViewPage();
        if (path.isEmpty()) {
            qWarning() << "WebViewWindow: Could not find webview.html";
            setLabelText(
                QStringLiteral("<h2>Error</h2><p>Could not find <code>www/webview.html</code></p>"
                               "<p><b>Expected locations:</b></p><ul style='text-align: left;'>"
                               "<li>Next to executable: www/webview.html</li>"
                               "<li>Source directory: src/www/webview.html</li></ul>"));
        } else if (this->launcher().openPage(path)) {
            // The label text is HTML, so the path is escaped; a folder called "a<b" would
            // otherwise be read as markup.
            setLabelText(QStringLiteral(
                "<h2>Browser Opened</h2><p>Opened <b>webview.html</b> in your default browser.</p>"
                "<p><small>Path: %1</small></p>")
                             .arg(path.toHtmlEscaped()));
        } else {
            qWarning() << "WebViewWindow: Could not launch browser";
            setLabelText(QStringLiteral("<h2>Error</h2><p>Could not launch system browser.</p>"));
        }
    } catch (const std::exception &e) {
        qWarning() << "WebViewWindow: Exception opening browser:" << e.what();
        setLabelText(QStringLiteral("<h2>Error</h2><p>Exception: %1</p>")
                         .arg(QString::fromLocal8Bit(e.what()).toHtmlEscaped()));
    } catch (...) {
        // Reached for thrown objects not derived from std::exception, which carry no what() text
        // to show.
        qWarning() << "WebViewWindow: Failed to open browser";
        setLabelText(
            QStringLiteral("<h2>Error</h2><p>Failed to open browser (unknown error).</p>"));
    }
}

WebViewWindow::~WebViewWindow() = default;

// An empty result means that the page was not found; the constructor then never calls the
// launcher.
QString WebViewWindow::findWebViewPage() const
{
    return platform::findWwwPage(folders(), {QStringLiteral("webview.html")});
}
