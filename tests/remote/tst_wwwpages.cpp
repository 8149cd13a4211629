// The browser pages the program ships, each loaded in headless Chromium from where it is installed
// beside the executable, through the address the page launcher gives it (token and port in the
// fragment), against the running WebSocket server with the real runner: the values of a running
// job appear, a job that only reads, started from the page, runs and its values appear, a job that
// may change the vehicle is refused; a page without the token, with a wrong one, or served by
// another site (with the right token) gets nothing. A screenshot of each page is kept in
// "screenshots" beside the test program.

#include "core/appsettings.h"
#include "core/jobmetatypes.h"
#include "core/jobqueue.h"
#include "core/playedjob.h"
#include "core/resultlanes.h"
#include "platform/browserlauncher.h"
#include "platform/wwwpages.h"
#include "remote/websocketaccess.h"
#include "remote/websocketserver.h"
#include "remote/wwwpagelauncher.h"
#include "fakebrowserlauncher.h"
#include "fakeediabasapi.h"
#include "headlesschromium.h"
#include "localhttpserver.h"
#include "logcapture.h"
#include "memorysecretstore.h"
#include "runneronthread.h"
#include "settingsfolder.h"
#include "testfolder.h"
#include "wstestclient.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTest>

#include <cmath>

namespace {

// A JavaScript expression: the text of the live value of job's result on the page, or null.
QString liveValue(const QString &job, const QString &result)
{
    return QStringLiteral(
        "(() => { const e = document.querySelector('#live [data-job=\"%1\"][data-result=\"%2\"]');"
        " return e ? e.textContent : null; })()")
        .arg(job, result);
}

bool queued(const char *job)
{
    return !JobQueue::instance()->getJob(JobQueue::getKey(CJob("MSD80", job))).jobName.empty();
}

QString setField(const char *id, const QString &value)
{
    return QStringLiteral("document.getElementById('%1').value = '%2'")
        .arg(QLatin1String(id), value);
}

} // namespace

class TstWwwPages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void pageShowsLiveValuesAndStartsReadOnlyJobs_data();
    void pageShowsLiveValuesAndStartsReadOnlyJobs();
    void pageWithoutTokenGetsNothing_data();
    void pageWithoutTokenGetsNothing();
    void pageOfAnotherSiteIsRefusedWithTheToken();
    void tokenReachesThePageThroughAPrivateRedirect();
    void barsAndNumbersFollowTheUnit();
    void playedValuesAreShownApartAndMarked_data();
    void playedValuesAreShownApartAndMarked();

private:
    // The address the program opens for page.
    QUrl launchedUrl(const QString &page);
    void startJobFromPage(const QString &job);
    QString pageState();

    std::unique_ptr<SettingsFolder> m_settings;
    std::unique_ptr<MemorySecretStore::Installed> m_store;
    FakeEdiabasApi m_api;
    std::unique_ptr<RunnerOnThread> m_runner;
    WebSocketServer *m_server = nullptr;
    std::unique_ptr<HeadlessChromium> m_browser;
};

void TstWwwPages::initTestCase()
{
    if (HeadlessChromium::program().isEmpty())
        QSKIP("chromium is not installed (scripts/install-deps.sh installs it)");
    registerJobMetaTypes();
    // A boost reading as a PLX or ECU source gives it: many digits, a unit of the range table;
    // beside it text results that read as numbers to a careless page (a hex code, hex bytes).
    FakeEdiabasApi::Run boost;
    boost.sets = {{{"BOOST_WERT", 8, 52.59716}, {"BOOST_EINH", 6, QStringLiteral("psi")},
        {"ID_CODE", 6, QStringLiteral("0x1A")}, {"ID_BYTES", 7, QByteArray::fromHex("1234")}}};
    m_api.script("MSD80", "STATUS_BOOST", {boost});
    FakeEdiabasApi::Run run;
    run.sets = {{{"STAT_MOTORDREHZAHL_WERT", 8, 812.0},
        {"STAT_MOTORDREHZAHL_EINH", 6, QStringLiteral("1/min")}}};
    m_api.script("*", "*", {run});
    m_browser = std::make_unique<HeadlessChromium>();
    QString error;
    QVERIFY2(m_browser->start(&error), qPrintable(error));
}

void TstWwwPages::cleanupTestCase()
{
    m_browser.reset();
}

void TstWwwPages::init()
{
    m_settings = std::make_unique<SettingsFolder>();
    m_store = std::make_unique<MemorySecretStore::Installed>();
    WebSocketAccess::forgetKeptToken();
    m_runner = std::make_unique<RunnerOnThread>(m_api, false);
    m_server = new WebSocketServer();
    m_server->moveToWorkerThread();
    m_server->setRunnerThread(m_runner->runner());
    m_server->requestStart(0);
    QTRY_COMPARE(m_server->state(), BackgroundService::State::Listening);
    // A job the user runs from the job browser: its values stream to the page.
    CJob live("MSD80", "STATUS_LIVE");
    QVERIFY(JobQueue::instance()->addJob(live));
}

void TstWwwPages::cleanup()
{
    if (m_server)
        QVERIFY(m_server->shutDown(5000));
    m_server = nullptr;
    if (m_runner)
        QVERIFY(m_runner->stop());
    m_runner.reset();
    for (const CJob &job : JobQueue::instance()->getJobs())
        JobQueue::instance()->removeJob(job);
    WebSocketAccess::forgetKeptToken();
    m_store.reset();
    m_settings.reset();
}

// 52.59716 psi reads "52.6 psi" (the decimals of its unit, no exponent) and its bar is as long as
// its place in the unit's range (-15 to 60 psi), not the full width; the job's text results get
// no bar.
void TstWwwPages::barsAndNumbersFollowTheUnit()
{
    const QUrl url = launchedUrl(QStringLiteral("bargraph-new.html"));
    QVERIFY(url.isValid());
    QVERIFY(m_browser->navigate(url));
    QVERIFY2(m_browser->waitFor(QStringLiteral("document.querySelector('#status.connected')")),
        qPrintable(m_browser->pageErrors().join('\n')));
    CJob boost("MSD80", "STATUS_BOOST");
    QVERIFY(JobQueue::instance()->addJob(boost));
    const QString cell = QStringLiteral(
        "(() => { const e = document.querySelector("
        "'#live tr[data-job=\"STATUS_BOOST\"][data-result=\"BOOST_WERT\"] td.value');"
        " return e ? e.textContent : ''; })()");
    QVERIFY2(m_browser->waitFor(cell + QStringLiteral(" === '52.6 psi'")),
        qPrintable(m_browser->evaluate(cell).toString()));
    const QString bar = QStringLiteral("bars.get('STATUS_BOOST/BOOST_WERT')");
    QVERIFY(m_browser->waitFor(bar + QStringLiteral(".shownWidth > 0")));
    const double shown = m_browser->evaluate(bar + QStringLiteral(".shownWidth")).toDouble();
    const double full = m_browser->evaluate(bar + QStringLiteral(".fullWidth")).toDouble();
    QVERIFY(full > 100);
    const double expected = (52.59716 + 15.0) / 75.0;
    QVERIFY2(std::abs(shown / full - expected) < 0.01,
        qPrintable(QStringLiteral("%1 of %2").arg(shown).arg(full)));
    // The label the canvas carries reads the same, never an exponent.
    const QString label = m_browser
                              ->evaluate(QStringLiteral(
                                  "document.getElementById('graph').getAttribute('aria-label')"))
                              .toString();
    QVERIFY2(
        label.contains(QStringLiteral("STATUS_BOOST / BOOST_WERT: 52.6 psi")), qPrintable(label));
    QVERIFY2(!label.contains(QStringLiteral("E+")), qPrintable(label));
    // Text gets no bar, however its text reads.
    for (const char *text : {"ID_CODE", "ID_BYTES"}) {
        const QString has = QStringLiteral("bars.has('STATUS_BOOST/%1')").arg(QLatin1String(text));
        QVERIFY2(!m_browser->evaluate(has).toBool(), text);
    }
    QVERIFY2(m_browser->pageErrors().isEmpty(), qPrintable(m_browser->pageErrors().join('\n')));
}

void TstWwwPages::playedValuesAreShownApartAndMarked_data()
{
    QTest::addColumn<QString>("page");
    QTest::newRow("web view") << "webview.html";
    QTest::newRow("job control") << "jobcontrol.html";
    QTest::newRow("bar graph") << "bargraph-new.html";
    QTest::newRow("bar chart") << "barchart/index.html";
}

// A log played beside the running job, with the same job and result: the page shows the played
// value apart from the live one (never in its place), marked PLAYED; the live value stays live.
void TstWwwPages::playedValuesAreShownApartAndMarked()
{
    QFETCH(QString, page);
    const QUrl url = launchedUrl(page);
    QVERIFY(url.isValid());
    QVERIFY(m_browser->navigate(url));
    QVERIFY2(m_browser->waitFor(QStringLiteral("document.querySelector('#status.connected')")),
        qPrintable(m_browser->pageErrors().join('\n')));
    const QString liveCell = QStringLiteral(
        "(() => { const e = document.querySelector('#live [data-job=\"STATUS_LIVE\"]"
        "[data-result=\"STAT_MOTORDREHZAHL_WERT\"]:not([data-played])');"
        " return e ? e.textContent : ''; })()");
    QVERIFY(m_browser->waitFor(liveCell + QStringLiteral(".includes('812')")));

    auto played = JobPtr::create("MSD80", "STATUS_LIVE");
    CJobResult rpm;
    rpm.name = "STAT_MOTORDREHZAHL_WERT";
    rpm.format = CJobResult::FormatReal;
    rpm.realValue = 3456.0;
    rpm.text = QStringLiteral("3456");
    played->addResult(rpm);
    played->lastExecTime = QDateTime::currentMSecsSinceEpoch() - 24 * 3600 * 1000;
    PlayedJob::mark(*played, QStringLiteral("/logs/drive.csv"));
    ResultLanes::process().played()->publish(played, 0);

    const QString playedCell = QStringLiteral(
        "(() => { const e = document.querySelector('#live [data-job=\"STATUS_LIVE\"]"
        "[data-result=\"STAT_MOTORDREHZAHL_WERT\"][data-played=\"true\"]');"
        " return e ? e.textContent : ''; })()");
    QVERIFY2(m_browser->waitFor(playedCell + QStringLiteral(".includes('3456')")),
        qPrintable(m_browser->evaluate(playedCell).toString()));
    QVERIFY(m_browser->evaluate(playedCell).toString().contains(QStringLiteral("PLAYED")));
    // The live value is still the live one, unmarked, and keeps coming.
    const QString live = m_browser->evaluate(liveCell).toString();
    QVERIFY2(live.contains(QStringLiteral("812")) && !live.contains(QStringLiteral("PLAYED"))
            && !live.contains(QStringLiteral("3456")),
        qPrintable(live));
    QVERIFY2(m_browser->pageErrors().isEmpty(), qPrintable(m_browser->pageErrors().join('\n')));
}

QUrl TstWwwPages::launchedUrl(const QString &page)
{
    const QString path = platform::findWwwPage({morvatest::binDir(), QDir::currentPath()}, {page});
    if (path.isEmpty() || !path.startsWith(morvatest::binDir() + QStringLiteral("/www/")))
        return QUrl();
    FakeBrowserLauncher inner;
    const quint16 port = m_server->serverPort();
    WwwPageLauncher launcher(inner, [port] { return port; });
    if (!launcher.openPage(path) || inner.opened.size() != 1)
        return QUrl();
    return QUrl(inner.opened.first());
}

// What the page shows of its connection and its last answer, for a failure's message.
QString TstWwwPages::pageState()
{
    return m_browser
        ->evaluate(QStringLiteral(
            "'status: ' + document.getElementById('status').textContent + ' | message: '"
            " + (document.getElementById('message') || {}).textContent"))
        .toString();
}

void TstWwwPages::startJobFromPage(const QString &job)
{
    m_browser->evaluate(setField("prg", QStringLiteral("MSD80")));
    m_browser->evaluate(setField("job", job));
    m_browser->evaluate(QStringLiteral("document.getElementById('start').click()"));
}

void TstWwwPages::pageShowsLiveValuesAndStartsReadOnlyJobs_data()
{
    QTest::addColumn<QString>("page");
    for (const char *page :
        {"jobcontrol.html", "webview.html", "bargraph-new.html", "barchart/index.html"})
        QTest::newRow(page) << QString::fromLatin1(page);
}

void TstWwwPages::pageShowsLiveValuesAndStartsReadOnlyJobs()
{
    QFETCH(QString, page);
    // Why the server closed the page, should it close it: said with a failure below.
    LogCapture serverLog(QStringLiteral("websocket"), log4cplus::WARN_LOG_LEVEL);
    const auto closes = [&serverLog] {
        return serverLog.linesStartingWith(QStringLiteral("WebSocket client")).join(QLatin1String(" / "));
    };
    const QUrl url = launchedUrl(page);
    QVERIFY2(url.isValid() && url.isLocalFile(),
        qPrintable(QStringLiteral("%1 is not installed beside the executable").arg(page)));
    QVERIFY(url.fragment().contains(QStringLiteral("token=") + WebSocketAccess::token()));
    QVERIFY(url.fragment().contains(QStringLiteral("port=%1").arg(m_server->serverPort())));
    QVERIFY(m_browser->navigate(url));
    QVERIFY2(m_browser->waitFor(QStringLiteral("document.querySelector('#status.connected')")),
        qPrintable(m_browser->pageErrors().join('\n')));

    // The running job's values appear.
    QVERIFY(m_browser->waitFor(
        liveValue(QStringLiteral("STATUS_LIVE"), QStringLiteral("STAT_MOTORDREHZAHL_WERT"))));
    const QString shown = m_browser
                              ->evaluate(liveValue(QStringLiteral("STATUS_LIVE"),
                                  QStringLiteral("STAT_MOTORDREHZAHL_WERT")))
                              .toString();
    QVERIFY2(shown.contains(QStringLiteral("812")), qPrintable(shown));

    // A job that only reads, started from the page, runs: the queue holds it and its values arrive.
    startJobFromPage(QStringLiteral("STATUS_PAGE"));
    QVERIFY(m_browser->waitFor(QStringLiteral(
        "document.getElementById('message').textContent === 'Started MSD80 / STATUS_PAGE'")));
    QVERIFY(queued("STATUS_PAGE"));
    QVERIFY(m_browser->waitFor(
        liveValue(QStringLiteral("STATUS_PAGE"), QStringLiteral("STAT_MOTORDREHZAHL_WERT"))));
    QVERIFY(m_browser->waitFor(
        QStringLiteral("document.querySelector('#jobs li[data-job=\"STATUS_PAGE\"]')")));
    if (page == QLatin1String("bargraph-new.html")) {
        // The two jobs' bars of the same result are told apart by their job.
        const QString bars
            = QStringLiteral("document.getElementById('graph').getAttribute('aria-label')");
        QVERIFY2(m_browser->waitFor(bars + QStringLiteral(".includes('STATUS_PAGE / ')")),
            qPrintable(m_browser->evaluate(bars).toString()));
        QVERIFY(m_browser->evaluate(bars).toString().contains(QStringLiteral("STATUS_LIVE / ")));
    }

    // One that may change the vehicle is refused, and nothing is queued.
    startJobFromPage(QStringLiteral("FS_LOESCHEN"));
    QVERIFY2(m_browser->waitFor(QStringLiteral(
                 "document.getElementById('message').textContent.startsWith('JOB_NOT_ALLOWED')")),
        qPrintable(pageState() + QStringLiteral(" | server: ") + closes()));
    QVERIFY(!queued("FS_LOESCHEN"));
    QVERIFY2(m_browser->pageErrors().isEmpty(), qPrintable(m_browser->pageErrors().join('\n')));

    const QByteArray png = m_browser->screenshot();
    const QImage shot = QImage::fromData(png, "PNG");
    QCOMPARE(shot.size(), QSize(1200, 900));
    QDir screenshots(QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots"));
    QVERIFY(screenshots.mkpath(QStringLiteral(".")));
    QString name = page;
    name.replace(QLatin1Char('/'), QLatin1Char('-'))
        .replace(QStringLiteral(".html"), QStringLiteral(".png"));
    QVERIFY(shot.save(screenshots.filePath(name)));
}

void TstWwwPages::pageWithoutTokenGetsNothing_data()
{
    QTest::addColumn<QString>("token"); // in the fragment; "" none
    QTest::addColumn<QString>("status");
    QTest::newRow("no token") << ""
                              << "Not connected: open this page from Morva";
    QTest::newRow("wrong token") << "wrong"
                                 << "Refused by Morva";
}

void TstWwwPages::pageWithoutTokenGetsNothing()
{
    QFETCH(QString, token);
    QFETCH(QString, status);
    QUrl url = launchedUrl(QStringLiteral("jobcontrol.html"));
    QVERIFY(url.isValid());
    url.setFragment((token.isEmpty() ? QString() : QStringLiteral("token=%1&").arg(token))
        + QStringLiteral("port=%1").arg(m_server->serverPort()));
    // A page loaded anew, not a change of the fragment of the one shown.
    QVERIFY(m_browser->navigate(QUrl(QStringLiteral("about:blank"))));
    QVERIFY(m_browser->navigate(url));
    QVERIFY2(m_browser->waitFor(
                 QStringLiteral("document.getElementById('status').textContent.startsWith('%1')")
                     .arg(status)),
        qPrintable(
            m_browser->evaluate(QStringLiteral("document.getElementById('status').textContent"))
                .toString()));
    // Nothing of the running job reaches it, while a client with the token gets its values: the
    // server has none but that client.
    {
        WsTestClient client;
        QVERIFY(
            client.open(WsTestClient::url(m_server->serverPort(), WebSocketAccess::ensureToken())));
        QVERIFY(client.waitForPushes(1));
        QCOMPARE(m_server->clientCount(), 1);
        QVERIFY(m_browser
                    ->evaluate(liveValue(
                        QStringLiteral("STATUS_LIVE"), QStringLiteral("STAT_MOTORDREHZAHL_WERT")))
                    .isNull());
    }
    QTRY_COMPARE(m_server->clientCount(), 0);
    // And it starts nothing.
    startJobFromPage(QStringLiteral("STATUS_PAGE"));
    QVERIFY(m_browser->waitFor(QStringLiteral(
        "document.getElementById('message').textContent.startsWith('NOT_CONNECTED')")));
    QVERIFY(!queued("STATUS_PAGE"));
    QCOMPARE(m_server->clientCount(), 0);
}

void TstWwwPages::pageOfAnotherSiteIsRefusedWithTheToken()
{
    // A page of another site (here: a local web server) that knows the token: the browser sends
    // its Origin, and the handshake is refused before anything reaches it.
    const QString token = WebSocketAccess::ensureToken();
    LocalHttpServer site;
    QVERIFY(site.listen());
    const QByteArray page
        = QStringLiteral("<!doctype html><html><body><script>"
                         "window.seen = []; window.closedWith = null; window.opened = false;"
                         "const s = new WebSocket('ws://127.0.0.1:%1/?token=%2');"
                         "s.onopen = () => { window.opened = true; };"
                         "s.onmessage = (e) => window.seen.push(e.data);"
                         "s.onclose = (e) => { window.closedWith = e.code; };"
                         "</script></body></html>")
              .arg(m_server->serverPort())
              .arg(token)
              .toUtf8();
    site.setResponse(200, page, "text/html");
    LogCapture log(QStringLiteral("websocket"));
    QVERIFY(m_browser->navigate(site.url(QStringLiteral("/dashboard.html"))));
    QVERIFY(m_browser->waitFor(QStringLiteral("window.closedWith !== null")));
    QCOMPARE(m_browser->evaluate(QStringLiteral("window.opened")).toBool(), false);
    QCOMPARE(m_browser->evaluate(QStringLiteral("window.seen.length")).toInt(), 0);
    QCOMPARE(m_server->clientCount(), 0);
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(site.port());
    QTRY_VERIFY(log.lines().contains(
        QStringLiteral("WebSocket connection refused: Origin \"%1\" is not allowed").arg(origin)));

    // Listed by the user, the same page connects (with the token, as every client) and gets pushes.
    AppSettings::instance().setValue(SettingsKeys::ServicesWebsocketAllowedOrigins, origin);
    const quint16 port = m_server->serverPort();
    m_server->requestStop();
    QTRY_COMPARE(m_server->state(), BackgroundService::State::Stopped);
    m_server->requestStart(port);
    QTRY_COMPARE(m_server->state(), BackgroundService::State::Listening);
    QCOMPARE(m_server->serverPort(), port);
    QVERIFY(m_browser->navigate(site.url(QStringLiteral("/dashboard.html"))));
    QVERIFY(m_browser->waitFor(QStringLiteral("window.seen.length >= 2")));
    QCOMPARE(m_browser->evaluate(QStringLiteral("window.opened")).toBool(), true);
    QVERIFY(m_browser->evaluate(QStringLiteral("window.seen[0]"))
                .toString()
                .startsWith(QStringLiteral("{\"connected\":true")));
}

void TstWwwPages::tokenReachesThePageThroughAPrivateRedirect()
{
    // What the system launcher hands the desktop's opener: a page of its own, readable only by
    // this user, that sends the browser on to the address with the token.
    const QUrl url = launchedUrl(QStringLiteral("jobcontrol.html"));
    QVERIFY(url.isValid());
    const QString token = WebSocketAccess::token();
    QVERIFY(!token.isEmpty());
    const QString page = platform::SystemBrowserLauncher::redirectPage(url);
    QVERIFY(!page.isEmpty());
    QVERIFY2(!page.contains(token), qPrintable(page));
    QCOMPARE(QFileInfo(page).permissions()
            & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
        QFileDevice::Permissions());
    QCOMPARE(QFileInfo(QFileInfo(page).path()).permissions()
            & (QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther),
        QFileDevice::Permissions());

    QVERIFY(m_browser->navigate(QUrl::fromLocalFile(page)));
    QVERIFY(
        m_browser->waitFor(QStringLiteral("location.pathname.endsWith('/www/jobcontrol.html')")));
    QCOMPARE(m_browser->evaluate(QStringLiteral("location.hash")).toString(),
        QLatin1Char('#') + url.fragment());
    QVERIFY(url.fragment().contains(QStringLiteral("token=") + token));
    QFile::remove(page);
}

QTEST_GUILESS_MAIN(TstWwwPages)
#include "tst_wwwpages.moc"
