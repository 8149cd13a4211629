#include "headlesschromium.h"

#include "childendswithtest.h"
#include "waitbound.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTest>

HeadlessChromium::HeadlessChromium()
{
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &HeadlessChromium::onMessage);
}

HeadlessChromium::~HeadlessChromium()
{
    m_socket.abort();
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(morvatest::waitBound(5000))) {
            m_process.kill();
            m_process.waitForFinished(morvatest::waitBound(5000));
        }
    }
}

QString HeadlessChromium::program()
{
    for (const char *name : {"chromium", "chromium-browser"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    return QString();
}

bool HeadlessChromium::start(QString *error, const QSize &size, int timeoutMs)
{
    const QDeadlineTimer deadline(morvatest::waitBound(timeoutMs));
    m_profile = std::make_unique<QTemporaryDir>();
    const QString activePort = m_profile->filePath(QStringLiteral("DevToolsActivePort"));
    // The browser talks a lot about buses and GPUs it does not find; the test has its own words.
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(QProcess::nullDevice());
    // Ended by the kernel with the test, however the test ends; its helpers end with it.
    morvatest::startEndingWithTest(m_process, program(),
        {QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"),
            QStringLiteral("--disable-gpu"), QStringLiteral("--disable-dev-shm-usage"),
            QStringLiteral("--no-first-run"), QStringLiteral("--no-default-browser-check"),
            QStringLiteral("--disable-extensions"), QStringLiteral("--hide-scrollbars"),
            QStringLiteral("--remote-debugging-port=0"),
            QStringLiteral("--user-data-dir=%1").arg(m_profile->path()),
            QStringLiteral("--window-size=%1,%2").arg(size.width()).arg(size.height()),
            QStringLiteral("about:blank")});
    if (!m_process.waitForStarted(morvatest::waitBound(10000))) {
        *error = QStringLiteral("the browser did not start: %1").arg(m_process.errorString());
        return false;
    }
    const auto left = [&deadline] { return int(std::max<qint64>(1, deadline.remainingTime())); };
    // The browser writes its DevTools port into the profile once it listens.
    quint16 port = 0;
    (void)QTest::qWaitFor(
        [&] {
            QFile file(activePort);
            if (file.open(QIODevice::ReadOnly))
                port = quint16(file.readLine().trimmed().toUInt());
            return port != 0 || m_process.state() != QProcess::Running;
        },
        left());
    if (port == 0) {
        *error = QStringLiteral("the browser did not open its DevTools port");
        return false;
    }
    // The page target's WebSocket address.
    QNetworkAccessManager network;
    QString pageSocket;
    (void)QTest::qWaitFor(
        [&] {
            QNetworkReply *reply = network.get(
                QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/json/list").arg(port))));
            if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, left()))
                reply->abort();
            for (const QJsonValue &target : QJsonDocument::fromJson(reply->readAll()).array()) {
                if (target[QStringLiteral("type")].toString() == QLatin1String("page")) {
                    pageSocket = target[QStringLiteral("webSocketDebuggerUrl")].toString();
                    break;
                }
            }
            reply->deleteLater();
            return !pageSocket.isEmpty();
        },
        left());
    if (pageSocket.isEmpty()) {
        *error = QStringLiteral("the browser shows no page");
        return false;
    }
    m_socket.open(QUrl(pageSocket));
    if (!QTest::qWaitFor(
            [this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, left())) {
        *error = QStringLiteral("no DevTools connection: %1").arg(m_socket.errorString());
        return false;
    }
    call(QStringLiteral("Page.enable"));
    call(QStringLiteral("Runtime.enable"));
    // The page's own size, whatever the headless window keeps for its frame.
    call(QStringLiteral("Emulation.setDeviceMetricsOverride"),
        {{QStringLiteral("width"), size.width()}, {QStringLiteral("height"), size.height()},
            {QStringLiteral("deviceScaleFactor"), 1}, {QStringLiteral("mobile"), false}});
    return true;
}

QJsonObject HeadlessChromium::call(const QString &method, const QJsonObject &params, int timeoutMs)
{
    const int id = m_nextId++;
    const QJsonObject command{{QStringLiteral("id"), id}, {QStringLiteral("method"), method},
        {QStringLiteral("params"), params}};
    m_socket.sendTextMessage(
        QString::fromUtf8(QJsonDocument(command).toJson(QJsonDocument::Compact)));
    if (!QTest::qWaitFor(
            [this, id] { return m_answers.contains(id); }, morvatest::waitBound(timeoutMs)))
        return QJsonObject{{QStringLiteral("error"),
            QStringLiteral("%1: no answer in %2 ms").arg(method).arg(timeoutMs)}};
    return m_answers.take(id);
}

void HeadlessChromium::onMessage(const QString &text)
{
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    if (message.contains(QStringLiteral("id"))) {
        const QJsonObject answer = message.contains(QStringLiteral("error"))
            ? QJsonObject{{QStringLiteral("error"), message[QStringLiteral("error")]}}
            : message[QStringLiteral("result")].toObject();
        m_answers.insert(message[QStringLiteral("id")].toInt(), answer);
        return;
    }
    const QString method = message[QStringLiteral("method")].toString();
    const QJsonObject params = message[QStringLiteral("params")].toObject();
    if (method == QLatin1String("Page.loadEventFired")) {
        m_loaded = true;
    } else if (method == QLatin1String("Runtime.exceptionThrown")) {
        const QJsonObject details = params[QStringLiteral("exceptionDetails")].toObject();
        m_pageErrors << details[QStringLiteral("exception")]
                            .toObject()[QStringLiteral("description")]
                            .toString(details[QStringLiteral("text")].toString());
    } else if (method == QLatin1String("Runtime.consoleAPICalled")
        && params[QStringLiteral("type")].toString() == QLatin1String("error")) {
        QStringList parts;
        for (const QJsonValue &arg : params[QStringLiteral("args")].toArray())
            parts << arg.toObject()[QStringLiteral("value")].toVariant().toString();
        m_pageErrors << parts.join(QLatin1Char(' '));
    }
}

bool HeadlessChromium::navigate(const QUrl &url, int timeoutMs)
{
    m_loaded = false;
    m_pageErrors.clear();
    const QJsonObject answer = call(QStringLiteral("Page.navigate"),
        {{QStringLiteral("url"), url.toString(QUrl::FullyEncoded)}}, timeoutMs);
    if (answer.contains(QStringLiteral("error")) || answer.contains(QStringLiteral("errorText")))
        return false;
    return QTest::qWaitFor([this] { return m_loaded; }, morvatest::waitBound(timeoutMs));
}

QJsonValue HeadlessChromium::evaluate(const QString &expression, int timeoutMs)
{
    const QJsonObject answer = call(QStringLiteral("Runtime.evaluate"),
        {{QStringLiteral("expression"), expression}, {QStringLiteral("returnByValue"), true},
            {QStringLiteral("awaitPromise"), true}},
        timeoutMs);
    if (answer.contains(QStringLiteral("error")))
        return QJsonObject{
            {QStringLiteral("exception"), answer[QStringLiteral("error")].toVariant().toString()}};
    if (answer.contains(QStringLiteral("exceptionDetails"))) {
        const QJsonObject details = answer[QStringLiteral("exceptionDetails")].toObject();
        return QJsonObject{{QStringLiteral("exception"),
            details[QStringLiteral("exception")].toObject()[QStringLiteral("description")].toString(
                details[QStringLiteral("text")].toString())}};
    }
    return answer[QStringLiteral("result")].toObject()[QStringLiteral("value")];
}

bool HeadlessChromium::waitFor(const QString &expression, int timeoutMs)
{
    const QString truthy = QStringLiteral("!!(%1)").arg(expression);
    return QTest::qWaitFor(
        [&] { return evaluate(truthy).toBool(); }, morvatest::waitBound(timeoutMs));
}

QByteArray HeadlessChromium::screenshot()
{
    const QJsonObject answer = call(QStringLiteral("Page.captureScreenshot"),
        {{QStringLiteral("format"), QStringLiteral("png")}}, 20000);
    return QByteArray::fromBase64(answer[QStringLiteral("data")].toString().toLatin1());
}
