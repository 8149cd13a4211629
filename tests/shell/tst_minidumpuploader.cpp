// The crash-dump upload: consent and https are required before anything leaves the machine, and
// the multipart posts a real HTTP server on 127.0.0.1 receives, with the dumps moved afterwards.

#include "core/appsettings.h"
#include "localhttpserver.h"
#include "shell/minidumpuploader.h"
#include "testfolder.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSysInfo>
#include <QtTest>

namespace {

// One field cut out of a posted form. Header names are stored in lower case, so lookups must use
// lower case too; a header the field did not send reads as an empty value.
struct Part
{
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

// Splits a multipart/form-data body at the boundary named in contentType.
QList<Part> parseMultipart(const QByteArray &contentType, const QByteArray &body)
{
    QList<Part> parts;
    const int at = contentType.indexOf("boundary=");
    if (at < 0)
        return parts;
    // 9 is the length of "boundary=". Everything up to the end of the header is taken, so the
    // boundary has to be its last parameter. A quoted boundary loses its quotes in the next step:
    // "abc" in quotes has 5 characters, and the 3 from index 1 are kept.
    QByteArray boundary = contentType.mid(at + 9).trimmed();
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    // With the boundary abc, each part starts after --abc and the body ends with --abc--, which is
    // what the check for two more hyphens in the loop recognises.
    const QByteArray delimiter = "--" + boundary;

    qsizetype pos = body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--")
            break;
        pos += 2; // CRLF after the delimiter
        // The line break before a delimiter belongs to the delimiter, not to the content, so it is
        // part of the search text. Line breaks inside a binary dump therefore stay in the body
        // unless the whole delimiter follows them.
        const qsizetype next = body.indexOf("\r\n" + delimiter, pos);
        // A part that no delimiter closes is dropped, so a body cut short gives fewer parts
        // instead of a damaged one.
        if (next < 0)
            break;
        const QByteArray raw = body.mid(pos, next - pos);
        // The first blank line ends the headers; later blank lines belong to the content and are
        // kept.
        const qsizetype headerEnd = raw.indexOf("\r\n\r\n");
        Part part;
        // Splitting at the line feed leaves a carriage return at the end of each line, which
        // trimmed() removes from the value.
        for (const QByteArray &line : raw.left(headerEnd).split('\n')) {
            // Only the first colon separates name and value, so a value may contain colons. Lines
            // without a name before the colon are skipped.
            const int colon = line.indexOf(':');
            if (colon > 0)
                part.headers.insert(
                    line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        part.body = raw.mid(headerEnd + 4);
        parts.append(part);
        // next points at the line break before the delimiter; 2 further on is the delimiter
        // itself, where each round of the loop expects to start.
        pos = next + 2;
    }
    return parts;
}

// Takes the first match, so name must stand before filename in the header: the text filename="
// contains the same pattern. A part without a name gives an empty string, which shows up in the
// compared name lists.
QString partName(const Part &part)
{
    const QRegularExpression name(QStringLiteral("name=\"([^\"]*)\""));
    return name.match(QString::fromUtf8(part.headers.value("content-disposition"))).captured(1);
}

} // namespace

// Tests drive the uploader through its queue and uploadNext(), then check its signals, what a
// local server received and where the dump files ended up. init() and cleanup() give every test
// function and data row its own folder and settings, so consent or an endpoint set in one does not
// carry over to the next.
class tst_MinidumpUploader : public QObject
{
    Q_OBJECT

private slots:
    // Set once, before any uploader exists; the multipart test expects this text both in the
    // User-Agent header and in the app_version field.
    void initTestCase() { QCoreApplication::setApplicationVersion(QStringLiteral("2026.06.02")); }

    void init()
    {
        m_folder.reset(new TestFolder);
        // Kept before it is overwritten, so that cleanup() can put it back.
        m_oldDataHome = qgetenv("XDG_DATA_HOME");
        // Redirects the user data folder into the test folder, so the tests work on their own
        // crash folder and not on the one of the user running them.
        qputenv("XDG_DATA_HOME", m_folder->filePath(QStringLiteral("data")).toLocal8Bit());
        AppSettings::setFilePathForTesting(m_folder->filePath(QStringLiteral("morva.ini")));
        m_crashFolder = m_folder->filePath(QStringLiteral("data/morva/crashes"));
        // writeDump() does not create folders, so the crash folder has to exist before a test body
        // runs.
        QVERIFY(QDir().mkpath(m_crashFolder));
    }

    // Settings and environment are turned away from the test folder before the folder object is
    // released. If the variable was not set at first it is now empty, which the XDG rules treat as
    // not set.
    void cleanup()
    {
        AppSettings::setFilePathForTesting(QString());
        qputenv("XDG_DATA_HOME", m_oldDataHome);
        m_folder.reset();
    }

    // The newer dump is written first, yet the queue must start with the one from 2025: the order
    // follows the names, whose leading date makes it oldest first. The text file is neither
    // counted nor queued.
    void crashFolderIsTheCrashHandlersFolder()
    {
        MinidumpUploader uploader;
        QCOMPARE(uploader.crashFolder(), m_crashFolder);
        writeDump(QStringLiteral("crash-20260101-000000.dmp"), "a");
        writeDump(QStringLiteral("crash-20250101-000000.dmp"), "b");
        writeDump(QStringLiteral("notes.txt"), "c");
        QCOMPARE(uploader.enqueueCrashFolder(), 2);
        QCOMPARE(uploader.queue(),
            (QStringList{m_crashFolder + QStringLiteral("/crash-20250101-000000.dmp"),
                m_crashFolder + QStringLiteral("/crash-20260101-000000.dmp")}));
    }

    // Endpoint, loopback permission and queue are all in order here, so the absent consent is the
    // only thing left that can cause the refusal.
    void nothingIsSentWithoutConsent()
    {
        LocalHttpServer server;
        QVERIFY(server.listen());
        const QString dump = writeDump(QStringLiteral("crash-1.dmp"), "MDMP");

        MinidumpUploader uploader; // consent is off by default
        uploader.setEndpoint(server.url(QStringLiteral("/upload")).toString());
        uploader.allowInsecureLoopbackForTesting(true);
        uploader.enqueue({dump});
        QSignalSpy refused(&uploader, &MinidumpUploader::uploadRefused);
        QSignalSpy started(&uploader, &MinidumpUploader::uploadStarted);
        // Has to be registered before the call that logs. It also acts as a check, since Qt Test
        // fails the function if the expected warning never comes.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^\\[MinidumpUploader\\] upload refused:.*consent")));
        uploader.uploadNext();

        // Checked without waiting: the refusal is signalled before uploadNext() returns.
        QCOMPARE(refused.count(), 1);
        QVERIFY(refused.first().first().toString().contains(QLatin1String("consent")));
        QCOMPARE(started.count(), 0);
        // A refused dump stays queued as well as on disk, so it can still be sent once consent is
        // given.
        QCOMPARE(uploader.queue(), QStringList{dump});
        // No request was made, so none can reach the server later.
        QVERIFY(uploader.findChildren<QNetworkReply *>().isEmpty());
        QVERIFY(server.requests().isEmpty());
        QVERIFY(QFile::exists(dump));
    }

    // Each row is an endpoint that must be refused although consent is given; reasonPart is a word
    // the reported reason has to contain.
    void endpointMustBeHttps_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("testingSeam");
        QTest::addColumn<QString>("reasonPart");

        QTest::newRow("http") << "http://crash.example.test/upload" << false << "https";
        QTest::newRow("http loopback without seam")
            << "http://127.0.0.1:9/upload" << false << "https";
        // The testing permission covers loopback addresses only; plain http to another host is
        // refused even with it.
        QTest::newRow("http remote with seam")
            << "http://crash.example.test/upload" << true << "https";
        QTest::newRow("bare host name becomes http")
            << "crash.example.test/upload" << false << "https";
        QTest::newRow("ftp") << "ftp://crash.example.test/upload" << true << "https";
        QTest::newRow("empty") << "" << false << "endpoint";
    }

    void endpointMustBeHttps()
    {
        QFETCH(QString, endpoint);
        QFETCH(bool, testingSeam);
        QFETCH(QString, reasonPart);
        // With consent given, a refusal can only be about the endpoint.
        AppSettings::instance().setValue(SettingsKeys::CrashUploadConsent, true);

        MinidumpUploader uploader;
        uploader.setEndpoint(endpoint);
        uploader.allowInsecureLoopbackForTesting(testingSeam);
        uploader.enqueue({writeDump(QStringLiteral("crash-1.dmp"), "MDMP")});
        QSignalSpy refused(&uploader, &MinidumpUploader::uploadRefused);
        QSignalSpy started(&uploader, &MinidumpUploader::uploadStarted);
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^\\[MinidumpUploader\\] upload refused:")));
        uploader.uploadNext();
        QCOMPARE(refused.count(), 1);
        QVERIFY2(refused.first().first().toString().contains(reasonPart),
            qPrintable(refused.first().first().toString()));
        QCOMPARE(started.count(), 0);
        QCOMPARE(uploader.queue().size(), 1);
    }

    // An empty reason means an upload would be allowed. Only the decision is asked for, with
    // nothing queued, so the test needs no network.
    void httpsEndpointIsAccepted()
    {
        AppSettings::instance().setValue(SettingsKeys::CrashUploadConsent, true);
        MinidumpUploader uploader;
        uploader.setEndpoint(QStringLiteral("https://crash.example.test/upload"));
        QCOMPARE(uploader.refusalReason(), QString());
    }

    void settingsAreRead()
    {
        AppSettings &settings = AppSettings::instance();
        settings.setValue(
            SettingsKeys::CrashUploadEndpoint, QStringLiteral("https://crash.example.test/upload"));
        // Built after the setting is written and without a call to setEndpoint(), so the value can
        // only come from the settings.
        MinidumpUploader uploader;
        QCOMPARE(uploader.endpoint(), QStringLiteral("https://crash.example.test/upload"));
    }

    // With nothing queued, allDone comes before uploadNext() returns, and without a refusal
    // although consent was not given. Its two arguments are the numbers of succeeded and failed
    // uploads.
    void emptyQueueReportsAllDoneAtOnce()
    {
        MinidumpUploader uploader;
        QSignalSpy done(&uploader, &MinidumpUploader::allDone);
        uploader.uploadNext();
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.first(), (QVariantList{0, 0}));
    }

    void multipartPostsAndOrderOfSignals_data()
    {
        QTest::addColumn<bool>("sendHostname");
        QTest::newRow("without host name") << false;
        QTest::newRow("with host name") << true;
    }

    void multipartPostsAndOrderOfSignals()
    {
        QFETCH(bool, sendHostname);
        LocalHttpServer server;
        QVERIFY(server.listen());
        server.setResponse(200, "stored", "text/plain");

        AppSettings &settings = AppSettings::instance();
        settings.setValue(SettingsKeys::CrashUploadConsent, true);
        settings.setValue(SettingsKeys::CrashUploadEndpoint,
            server.url(QStringLiteral("/crash/upload")).toString());
        // The key has a character outside ASCII on purpose: the header is later compared with its
        // UTF-8 bytes.
        settings.setValue(SettingsKeys::CrashUploadKey, QStringLiteral("k3y-ä"));
        settings.setValue(SettingsKeys::CrashUploadSendHostname, sendHostname);

        // The length is given because the text contains a zero byte, at which a plain C string
        // would end: 4 letters, 4 binary bytes, 2 for the line break, 16 for the boundary
        // lookalike and 2 for the last line break make 28.
        QByteArray firstBytes("MDMP\x00\x01\x02\xff\r\n--not-a-boundary\r\n", 28);
        const QString first = writeDump(QStringLiteral("crash-20260101-101010.dmp"), firstBytes);
        // Never written to disk and queued between two good dumps, to show that a file that cannot
        // be opened does not stop the ones after it.
        const QString missing = m_crashFolder + QStringLiteral("/crash-gone.dmp");
        const QString third
            = writeDump(QStringLiteral("crash-20260102-101010.dmp"), QByteArray(70000, 'z'));
        // A dump of the same name already uploaded is replaced.
        QVERIFY(QDir().mkpath(m_crashFolder + QStringLiteral("/uploaded")));
        writeDump(QStringLiteral("uploaded/crash-20260101-101010.dmp"), "old");

        MinidumpUploader uploader;
        uploader.allowInsecureLoopbackForTesting(true);
        uploader.enqueue({first, missing, third});

        // Both signals write to one list, because separate spies would not show how they
        // interleave.
        QStringList events;
        connect(&uploader, &MinidumpUploader::uploadStarted, this, [&events](const QString &path) {
            events << QStringLiteral("started ") + QFileInfo(path).fileName();
        });
        connect(&uploader, &MinidumpUploader::uploadCompleted, this,
            [&events](const QString &path, bool ok, const QString &message) {
                events << QStringLiteral("completed %1 %2 %3")
                              .arg(QFileInfo(path).fileName(), ok ? "ok" : "failed", message);
            });
        QSignalSpy done(&uploader, &MinidumpUploader::allDone);
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(
                QStringLiteral("^\\[MinidumpUploader\\] .*crash-gone\\.dmp.*cannot open: ")));

        // One call works through the whole queue; the uploader goes on to the next dump by itself
        // while the test runs the event loop.
        uploader.uploadNext();
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(done.first(), (QVariantList{2, 1}));
        // Two events for each dump that was sent, but only a completion for the absent one, which
        // fails before an upload starts. The 6 bytes in the messages are the length of the
        // server's answer "stored".
        QCOMPARE(events.size(), 5);
        QCOMPARE(events.at(0), QStringLiteral("started crash-20260101-101010.dmp"));
        QCOMPARE(events.at(1),
            QStringLiteral("completed crash-20260101-101010.dmp ok HTTP 200, 6 bytes response"));
        QVERIFY2(
            events.at(2).startsWith(QLatin1String("completed crash-gone.dmp failed cannot open: ")),
            qPrintable(events.at(2)));
        QCOMPARE(events.at(3), QStringLiteral("started crash-20260102-101010.dmp"));
        QCOMPARE(events.at(4),
            QStringLiteral("completed crash-20260102-101010.dmp ok HTTP 200, 6 bytes response"));

        // Both accepted dumps moved, the old copy replaced.
        QVERIFY(!QFile::exists(first));
        QVERIFY(!QFile::exists(third));
        QCOMPARE(readFile(m_crashFolder + QStringLiteral("/uploaded/crash-20260101-101010.dmp")),
            firstBytes);
        QCOMPARE(
            readFile(m_crashFolder + QStringLiteral("/uploaded/crash-20260102-101010.dmp")).size(),
            70000);

        // Two requests for three queued dumps: the absent file never reached the server.
        QCOMPARE(server.requests().size(), 2);
        const LocalHttpServer::Request request = server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/crash/upload"));
        QCOMPARE(request.headers.value("x-upload-key"), QStringLiteral("k3y-ä").toUtf8());
        QCOMPARE(request.headers.value("user-agent"), QByteArray("Morva-CrashUploader/2026.06.02"));
        QVERIFY(request.headers.value("content-type").startsWith("multipart/form-data"));

        const QList<Part> parts
            = parseMultipart(request.headers.value("content-type"), request.body);
        QStringList names;
        for (const Part &part : parts)
            names << partName(part);
        QStringList expectedNames{
            QStringLiteral("dump"), QStringLiteral("app_version"), QStringLiteral("os_version")};
        // A machine without a host name sends no such field, so the expected list depends on where
        // the test runs.
        if (sendHostname && !QHostInfo::localHostName().isEmpty())
            expectedNames << QStringLiteral("hostname");
        QCOMPARE(names, expectedNames);

        QCOMPARE(parts.at(0).headers.value("content-disposition"),
            QByteArray("form-data; name=\"dump\"; filename=\"crash-20260101-101010.dmp\""));
        QCOMPARE(parts.at(0).headers.value("content-type"), QByteArray("application/octet-stream"));
        // Compared byte for byte, so the zero byte, the line breaks and the boundary lookalike
        // must all have survived the transfer.
        QCOMPARE(parts.at(0).body, firstBytes);
        QCOMPARE(parts.at(1).body, QByteArray("2026.06.02"));
        QVERIFY(!parts.at(1).headers.contains("content-type"));
        QCOMPARE(parts.at(2).body,
            QStringLiteral("%1 / %2")
                .arg(QSysInfo::prettyProductName(), QSysInfo::kernelVersion())
                .toUtf8());
        // The fourth part exists only when a host name was expected; without this condition at(3)
        // would be out of range.
        if (expectedNames.size() == 4)
            QCOMPARE(parts.at(3).body, QHostInfo::localHostName().toUtf8());

        const QList<Part> thirdParts = parseMultipart(
            server.requests().at(1).headers.value("content-type"), server.requests().at(1).body);
        // value(0) gives an empty part if nothing could be parsed, so the comparison fails cleanly
        // where at(0) would abort the run.
        QCOMPARE(thirdParts.value(0).body, QByteArray(70000, 'z'));

        // The counters start again from 0.
        done.clear();
        // The queue is empty now, so a result of 0 and 0 instead of the earlier 2 and 1 shows that
        // the counts were reset.
        uploader.uploadNext();
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.first(), (QVariantList{0, 0}));
    }

    void emptyVersionLeavesOutItsField()
    {
        LocalHttpServer server;
        QVERIFY(server.listen());
        server.setResponse(200, "");
        AppSettings::instance().setValue(SettingsKeys::CrashUploadConsent, true);

        MinidumpUploader uploader;
        uploader.setEndpoint(server.url(QStringLiteral("/upload")).toString());
        uploader.allowInsecureLoopbackForTesting(true);
        // Overrides the version set in initTestCase(). The field is then left out altogether,
        // while the User-Agent keeps its slash with nothing after it.
        uploader.setAppVersion(QString());
        uploader.enqueue({writeDump(QStringLiteral("crash-1.dmp"), "MDMP")});
        QSignalSpy done(&uploader, &MinidumpUploader::allDone);
        uploader.uploadNext();
        QTRY_COMPARE(done.count(), 1);
        const LocalHttpServer::Request request = server.requests().value(0);
        QCOMPARE(request.headers.value("user-agent"), QByteArray("Morva-CrashUploader/"));
        QStringList names;
        for (const Part &part : parseMultipart(request.headers.value("content-type"), request.body))
            names << partName(part);
        QCOMPARE(names, (QStringList{QStringLiteral("dump"), QStringLiteral("os_version")}));
    }

    // For the error codes only the start of the message is fixed; the text after the colon is left
    // open.
    void statusDecidesSuccess_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("messageStart");
        QTest::newRow("204 no content") << 204 << true << "HTTP 204, 0 bytes response";
        QTest::newRow("404 not found") << 404 << false << "HTTP 404: ";
        QTest::newRow("500 server error") << 500 << false << "HTTP 500: ";
    }

    void statusDecidesSuccess()
    {
        QFETCH(int, status);
        QFETCH(bool, success);
        QFETCH(QString, messageStart);
        LocalHttpServer server;
        QVERIFY(server.listen());
        // HTTP allows no body in a 204 answer, and the expected message accordingly counts 0
        // bytes.
        server.setResponse(status, status == 204 ? QByteArray() : QByteArray("nope"));
        AppSettings::instance().setValue(SettingsKeys::CrashUploadConsent, true);

        const QString dump = writeDump(QStringLiteral("crash-1.dmp"), "MDMP");
        MinidumpUploader uploader;
        uploader.setEndpoint(server.url(QStringLiteral("/upload")).toString());
        uploader.allowInsecureLoopbackForTesting(true);
        uploader.enqueue({dump});
        QSignalSpy completed(&uploader, &MinidumpUploader::uploadCompleted);
        QSignalSpy done(&uploader, &MinidumpUploader::allDone);
        uploader.uploadNext();
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(completed.count(), 1);
        QCOMPARE(completed.first().at(1).toBool(), success);
        QVERIFY2(completed.first().at(2).toString().startsWith(messageStart),
            qPrintable(completed.first().at(2).toString()));
        QCOMPARE(done.first(), (QVariantList{success ? 1 : 0, success ? 0 : 1}));
        // The dump is moved only on success. For 404, allDone reports 0 and 1, the file stays
        // where it was and no copy appears in the uploaded folder.
        QCOMPARE(QFile::exists(dump), !success);
        QCOMPARE(QFile::exists(m_crashFolder + QStringLiteral("/uploaded/crash-1.dmp")), success);
    }

    // Nobody listens on the chosen port, so there is no HTTP answer at all: the message must not
    // begin like one that carries a status, and the dump stays for another try.
    void serverDownIsAFailureWithoutStatus()
    {
        AppSettings::instance().setValue(SettingsKeys::CrashUploadConsent, true);
        const QString dump = writeDump(QStringLiteral("crash-1.dmp"), "MDMP");
        MinidumpUploader uploader;
        uploader.setEndpoint(
            QStringLiteral("http://127.0.0.1:%1/upload").arg(LocalHttpServer::unusedPort()));
        uploader.allowInsecureLoopbackForTesting(true);
        uploader.enqueue({dump});
        QSignalSpy completed(&uploader, &MinidumpUploader::uploadCompleted);
        QSignalSpy done(&uploader, &MinidumpUploader::allDone);
        uploader.uploadNext();
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(completed.first().at(1).toBool(), false);
        QVERIFY(!completed.first().at(2).toString().startsWith(QLatin1String("HTTP ")));
        QVERIFY(QFile::exists(dump));
    }

private:
    // The name may include a subfolder, which must already exist. The path is returned even if the
    // file could not be opened, so such a failure only shows in the later checks. The file is
    // closed on return, so its content is complete before an upload reads it.
    QString writeDump(const QString &name, const QByteArray &content)
    {
        const QString path = m_crashFolder + QLatin1Char('/') + name;
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(content);
        return path;
    }

    // A file that cannot be opened reads as empty, so a dump that was not moved fails the
    // comparison of its content.
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Lives from init() to cleanup(); the settings file and the crash folder of the running test
    // both lie inside it.
    std::unique_ptr<TestFolder> m_folder;
    QByteArray m_oldDataHome;
    QString m_crashFolder;
};

// Needs no display, but does set up a core application, whose event loop the network replies and
// the QTRY checks depend on.
QTEST_GUILESS_MAIN(tst_MinidumpUploader)
#include "tst_minidumpuploader.moc"
