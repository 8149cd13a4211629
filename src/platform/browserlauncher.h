#pragma once
// Opens a local page in the system's default browser. The program asks through this interface so
// that tests can put a fake in its place. The system launcher hands the path to the desktop's
// opener as one argument of an argument list (xdg-open here, the shell's "start" on Windows),
// never through a command line a shell would split, so blanks and quotes in a path stay part of
// it. Any thread; nothing is shared.

#include <QString>
#include <QUrl>

namespace platform {

class BrowserLauncher
{
public:
    virtual ~BrowserLauncher() = default;
    // True when the opener process started; whether the browser then loads the page is not seen.
    virtual bool openPage(const QString &path) = 0;
    // Opens an address (a page with a fragment); the default hands its text to openPage.
    virtual bool openUrl(const QUrl &url) { return openPage(url.toString(QUrl::FullyEncoded)); }
};

class SystemBrowserLauncher : public BrowserLauncher
{
public:
    // opener: the program that opens the page, given the path as its one argument; empty for the
    // desktop's own (xdg-open; on Windows the shell's "start").
    explicit SystemBrowserLauncher(const QString &opener = QString());
    bool openPage(const QString &path) override;
    // An address with a query or fragment (an access token) goes to the opener as a page of our
    // own that sends the browser on (redirectPage), so that it never stands on a command line,
    // where any user of the machine can read it.
    bool openUrl(const QUrl &url) override;
    // Writes that page into a folder only this user can enter, readable only by this user, and
    // returns its path (empty when it could not be written). The page holds the token, so it goes
    // as soon as the browser is done with it: removeAfterOpening, and at the latest when the
    // program ends; leftovers are removed first (removeLeftoverPages).
    static QString redirectPage(const QUrl &url);
    // The folder of those pages: "morva-pages" in the user's runtime folder (empty when there is
    // none).
    static QString launcherPageFolder();
    // Removes the pages a program that is no longer running left (it crashed before it removed
    // them; each page is named after its process), and any page older than ten minutes. At
    // start-up, and before each new page.
    static void removeLeftoverPages();
    // Removes the page after the launcherPageLifetimeMs in which any browser has read it. Which
    // process reads it is not seen (the opener probes the file's type before the browser loads it),
    // so the time stands in for the browser's read. Needs the application's event loop; without
    // one the page goes at exit.
    static void removeAfterOpening(const QString &page);
    static void setLauncherPageLifetimeMs(int ms);
    static int launcherPageLifetimeMs();
    // Removes every page this program wrote that is still there (done when the application ends).
    static void removeLauncherPages();
    // The one instance the windows use when they are given none.
    static SystemBrowserLauncher &instance();
    // What the user calls the program that shows folders, for texts such as "Open the folder in
    // %1" ("Explorer" on Windows).
    static QString fileManagerName();

private:
    QString m_opener;
};

} // namespace platform
