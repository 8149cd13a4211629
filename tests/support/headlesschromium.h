#pragma once
// Debian's Chromium, headless, driven through its DevTools protocol over a QWebSocket: tests of
// the browser pages load a page, run JavaScript in it, wait for what it shows and take a
// screenshot. The browser gets a profile folder of its own and ends with this object, or with the
// test's thread however the test ends (childendswithtest.h). Lives on the test's thread; its calls
// run the event loop while they wait.

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QProcess>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QWebSocket>

#include <memory>

class HeadlessChromium : public QObject
{
public:
    HeadlessChromium();
    ~HeadlessChromium() override;

    // The browser program on PATH, empty when there is none.
    static QString program();

    // Starts the browser with a window of size and attaches to its page; false (with error)
    // when it does not come up within timeoutMs.
    bool start(QString *error, const QSize &size = QSize(1200, 900), int timeoutMs = 30000);
    // Loads url and waits for the page's load event.
    bool navigate(const QUrl &url, int timeoutMs = 30000);
    // The value of a JavaScript expression (promises awaited); an exception gives an object
    // {"exception": text}.
    QJsonValue evaluate(const QString &expression, int timeoutMs = 30000);
    // Waits until expression is truthy in the page.
    bool waitFor(const QString &expression, int timeoutMs = 30000);
    // The page as PNG, empty on failure.
    QByteArray screenshot();
    // Uncaught exceptions and console errors of the page since it was loaded.
    QStringList pageErrors() const { return m_pageErrors; }

private:
    // Sends a DevTools command and waits for its answer (the "result" object; "error" on failure).
    QJsonObject call(const QString &method, const QJsonObject &params = {}, int timeoutMs = 30000);
    void onMessage(const QString &text);

    QProcess m_process;
    std::unique_ptr<QTemporaryDir> m_profile;
    QWebSocket m_socket;
    int m_nextId = 1;
    QHash<int, QJsonObject> m_answers;
    bool m_loaded = false;
    QStringList m_pageErrors;
};
