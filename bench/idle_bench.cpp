// The program left alone: how much CPU the whole process and each of its threads use while nobody
// touches it, and how often each thread wakes, with every service on as it starts by default (the
// WebSocket server, the database worker, the job runner; with --mcp the MCP server too). The
// executable is copied into a temporary folder with the EDIABAS stand-in beside it, so the settings
// file and the log are its own; it runs on the offscreen platform, is given time to settle, and is
// then measured over the window from its threads' CPU times and context switches in /proc.
//
//   process            CPU time of all threads over the window, in percent of one core
//                      (target <= 0.5 %), and the wakes of all threads per second
//   per thread         by name (the count of threads sharing it in brackets), the busiest first:
//                      CPU %, wakes per second (voluntary context switches: each is a sleep the
//                      thread woke from) and preemptions per second (involuntary ones: they grow
//                      with the machine's load, not with the program's work)
//   load               the machine's load average before and after the window: CPU % of a busy
//                      machine reads high, the wakes do not
//
// With --ws-clients N, N WebSocket clients stay connected to the program's WebSocket server through
// the window, as idle browser pages do (each proves itself with the access token in its address and
// sends the page's keep-alive every 20 s); the frames they receive are counted.
//
// With --mqtt-postgres the program also publishes to an MQTT broker and sends its sessions to a
// PostgreSQL server, both real and started by the bench (the tests' fixtures: a Mosquitto on a free
// loopback port, a PostgreSQL 15 reached through its local socket with a password from the
// program's secret store); before the window the bench sees the program's "online" on the broker
// and its schema on the server, and it prints "idle with mqtt and postgres percent:" (target
// <= 0.5).
//
// usage: idle_bench [--mcp] [--ws-clients N] [--mqtt-postgres] [window seconds, default 30]
//        [settle seconds, default 10] [executable]
// The executable defaults to the build's bin/morva beside this bench's folder.

#include "logging/sessionstoresettings.h"
#include "mosquittobroker.h"
#include "mqtttestsubscriber.h"
#include "platform/filesecretstore.h"
#include "postgresserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QWebSocket>

#include <memory>
#include <vector>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <unistd.h>

namespace {

// Clock ticks of user and system time of the /proc stat file at path, and the thread's name;
// -1 when it cannot be read.
qint64 ticksOf(const QString &path, QString *name = nullptr)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = file.readAll();
    // "pid (name) state ..." — the name may hold blanks and parentheses: it ends at the last ")".
    const qsizetype open = line.indexOf('(');
    const qsizetype close = line.lastIndexOf(')');
    if (open < 0 || close < open)
        return -1;
    if (name)
        *name = QString::fromUtf8(line.mid(open + 1, close - open - 1));
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // After the name: state is field 0, utime field 11, stime field 12.
    if (fields.size() < 13)
        return -1;
    return fields.at(11).toLongLong() + fields.at(12).toLongLong();
}

// One thread's counters at one moment.
struct ThreadSample
{
    QString name;
    qint64 ticks = 0;
    qint64 voluntary = 0;
    qint64 involuntary = 0;
};

// The value of a "key:\tvalue" line of a /proc status file; -1 when missing.
qint64 statusValue(const QByteArray &status, const QByteArray &key)
{
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().toLongLong();
    }
    return -1;
}

// Every thread of pid by thread id.
QMap<QString, ThreadSample> sampleThreads(qint64 pid)
{
    QMap<QString, ThreadSample> samples;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        ThreadSample sample;
        sample.ticks = ticksOf(tasks.filePath(tid + QStringLiteral("/stat")), &sample.name);
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (sample.ticks < 0 || !status.open(QIODevice::ReadOnly))
            continue; // ended meanwhile
        const QByteArray text = status.readAll();
        sample.voluntary = statusValue(text, "voluntary_ctxt_switches");
        sample.involuntary = statusValue(text, "nonvoluntary_ctxt_switches");
        if (sample.voluntary >= 0 && sample.involuntary >= 0)
            samples.insert(tid, sample);
    }
    return samples;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() >= 3
        ? QString::fromLatin1(fields.at(0) + ' ' + fields.at(1) + ' ' + fields.at(2))
        : QStringLiteral("unknown");
}

// Runs the bench's event loop (its WebSocket clients) for ms, or until done says so.
void runFor(int ms, const std::function<bool()> &done = {})
{
    QEventLoop loop;
    QTimer end;
    end.setSingleShot(true);
    QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
    end.start(ms);
    QTimer look;
    if (done) {
        QObject::connect(&look, &QTimer::timeout, &loop, [&] {
            if (done())
                loop.quit();
        });
        look.start(50);
    }
    loop.exec();
}

// A client that stays connected as an idle browser page does.
struct PageClient
{
    QWebSocket socket;
    QTimer keepAlive;
    int frames = 0;
    bool closed = false;
};

bool copyFile(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool mcp = args.removeAll(QStringLiteral("--mcp")) > 0;
    const bool fleet = args.removeAll(QStringLiteral("--mqtt-postgres")) > 0;
    int wsClients = 0;
    if (const qsizetype at = args.indexOf(QStringLiteral("--ws-clients")); at >= 0) {
        wsClients = at + 1 < args.size() ? args.at(at + 1).toInt() : -1;
        args.remove(at, at + 1 < args.size() ? 2 : 1);
    }
    const int window = args.size() > 0 ? args.at(0).toInt() : 30;
    const int settle = args.size() > 1 ? args.at(1).toInt() : 10;
    const QString executable = args.size() > 2
        ? args.at(2)
        : QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin/morva"));
    if (window <= 0 || settle < 0 || wsClients < 0 || !QFile::exists(executable)) {
        std::fprintf(stderr,
            "usage: %s [--mcp] [--ws-clients N] [--mqtt-postgres] [window seconds > 0] "
            "[settle seconds >= 0] "
            "[executable, found: %s]\n",
            argv[0], qPrintable(executable));
        return 2;
    }

    QTemporaryDir folder;
    const QDir dir(folder.path());
    const QDir bin = QFileInfo(executable).dir();
    bool ok = copyFile(executable, dir.filePath(QStringLiteral("morva")))
        && dir.mkpath(QStringLiteral("ediabaslib")) && dir.mkpath(QStringLiteral("data"))
        && dir.mkpath(QStringLiteral("work"));
    for (const char *file : {"ediabaslib/libapi64.so", "ediabaslib/EdiabasLib.config"})
        ok = ok && copyFile(bin.filePath(QLatin1String(file)), dir.filePath(QLatin1String(file)));
    if (!ok) {
        std::fprintf(stderr, "could not copy the program and its EDIABAS stand-in from %s\n",
            qPrintable(bin.path()));
        return 1;
    }
    if (mcp) {
        QSettings settings(dir.filePath(QStringLiteral("morva.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("mcp/enabled"), true);
    }
    // The program's secrets go to a file of the bench's folder (no session bus, so no keyring):
    // the WebSocket token the clients bring and the session server's password are put there first.
    const bool ownSecrets = wsClients > 0 || fleet;
    platform::FileSecretStore secrets(
        dir.filePath(QStringLiteral("config/%1/secrets.json").arg(QLatin1String("Morva"))));
    if (ownSecrets) {
        if (!dir.mkpath(QStringLiteral("config/Morva")) || !dir.mkpath(QStringLiteral("run"))) {
            std::fprintf(stderr, "cannot make the program's secret store\n");
            return 1;
        }
        QFile::setPermissions(dir.filePath(QStringLiteral("run")),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The WebSocket server gets a free port.
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    quint16 wsPort = 0;
    if (wsClients > 0) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            std::fprintf(stderr, "no free port for the WebSocket server\n");
            return 1;
        }
        wsPort = probe.serverPort();
        probe.close();
        QSettings settings(dir.filePath(QStringLiteral("morva.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("services/websocket/port"), wsPort);
        QString error;
        if (!secrets.set(QStringLiteral("websocket/token"), token, &error)) {
            std::fprintf(stderr, "cannot store the WebSocket token: %s\n", qPrintable(error));
            return 1;
        }
    }
    // The broker and the session server, each ended with the bench.
    std::unique_ptr<MosquittoBroker> broker;
    std::unique_ptr<PostgresServer> postgres;
    if (fleet) {
        broker = std::make_unique<MosquittoBroker>();
        postgres = std::make_unique<PostgresServer>();
        if (!broker->start() || !postgres->start()) {
            std::fprintf(stderr, "the broker or the server did not start: %s%s\n",
                qPrintable(broker->error()), qPrintable(postgres->error()));
            return 1;
        }
        QSettings settings(dir.filePath(QStringLiteral("morva.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("mqtt/enabled"), true);
        settings.setValue(QStringLiteral("mqtt/host"), QStringLiteral("127.0.0.1"));
        settings.setValue(QStringLiteral("mqtt/port"), broker->port());
        settings.sync();
        SessionStoreSettings store;
        store.kind = SessionStoreSettings::Kind::Server;
        store.host = postgres->folder(); // its local socket
        store.port = postgres->port();
        store.database = postgres->database();
        store.user = postgres->user();
        store.save(dir.filePath(QStringLiteral("morva.ini")));
        QString error;
        if (!secrets.set(
                SessionStoreSettings::passwordSecretName(), PostgresServer::password(), &error)) {
            std::fprintf(stderr, "cannot store the server's password: %s\n", qPrintable(error));
            return 1;
        }
    }

    QProcess morva;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    if (ownSecrets) {
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    }
    morva.setProcessEnvironment(env);
    morva.setWorkingDirectory(dir.filePath(QStringLiteral("work")));
    morva.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    morva.setStandardOutputFile(QProcess::nullDevice());
    morva.start(dir.filePath(QStringLiteral("morva")), {});
    if (!morva.waitForStarted(10000)) {
        std::fprintf(stderr, "the program did not start: %s\n", qPrintable(morva.errorString()));
        return 1;
    }
    const qint64 pid = morva.processId();
    runFor(settle * 1000);
    if (morva.state() != QProcess::Running) {
        std::fprintf(stderr, "the program ended while settling\n");
        return 1;
    }
    if (fleet) {
        // Both services are up: the program said "online" on the broker (retained) and made its
        // schema on the server.
        MqttTestSubscriber status(broker->port(), "morva/+/status");
        bool online = false;
        runFor(15000, [&] {
            online = status.last("morva/car/status").payload == "online";
            return online;
        });
        QString tables;
        postgres->psql(
            {QStringLiteral("SELECT COUNT(*) FROM schema_version")}, &tables, postgres->database());
        if (!online || tables.trimmed().toInt() < 1) {
            std::fprintf(stderr, "the program did not reach the broker (%s) or the server (%s)\n",
                online ? "online" : "no online", qPrintable(tables.trimmed()));
            morva.kill();
            morva.waitForFinished(5000);
            return 1;
        }
    }
    std::vector<std::unique_ptr<PageClient>> clients;
    for (int i = 0; i < wsClients; ++i) {
        auto client = std::make_unique<PageClient>();
        PageClient *page = client.get();
        QObject::connect(&page->socket, &QWebSocket::textMessageReceived, &page->socket,
            [page](const QString &) { ++page->frames; });
        QObject::connect(&page->socket, &QWebSocket::disconnected, &page->socket,
            [page] { page->closed = true; });
        // The shipped page's keep-alive.
        QObject::connect(&page->keepAlive, &QTimer::timeout, &page->socket,
            [page] { page->socket.sendTextMessage(QStringLiteral("{\"cmd\":\"ping\"}")); });
        page->keepAlive.start(20000);
        page->socket.open(
            QUrl(QStringLiteral("ws://127.0.0.1:%1/?token=%2").arg(wsPort).arg(token)));
        clients.push_back(std::move(client));
    }
    // Each is greeted before the window starts.
    auto allGreeted = [&clients] {
        return std::all_of(clients.cbegin(), clients.cend(),
            [](const auto &client) { return client->frames > 0 || client->closed; });
    };
    runFor(15000, allGreeted);
    for (const auto &client : clients) {
        if (client->frames == 0 || client->closed) {
            std::fprintf(stderr, "a WebSocket client was not greeted on port %u: %s\n",
                unsigned(wsPort), qPrintable(client->socket.errorString()));
            return 1;
        }
        client->frames = 0;
    }

    const QString processStat = QStringLiteral("/proc/%1/stat").arg(pid);
    const QString loadBefore = loadAverage();
    const qint64 before = ticksOf(processStat);
    const QMap<QString, ThreadSample> threadsBefore = sampleThreads(pid);
    runFor(window * 1000);
    const qint64 after = ticksOf(processStat);
    const QMap<QString, ThreadSample> threadsAfter = sampleThreads(pid);
    const QString loadAfter = loadAverage();
    const bool running = morva.state() == QProcess::Running;
    morva.terminate();
    if (!morva.waitForFinished(15000)) {
        morva.kill();
        morva.waitForFinished(5000);
    }
    if (!running || before < 0 || after < 0 || threadsAfter.isEmpty()) {
        std::fprintf(stderr, "the program ended during the window\n");
        return 1;
    }
    int frames = 0;
    for (const auto &client : clients) {
        if (client->closed) {
            std::fprintf(stderr, "a WebSocket client was closed during the window\n");
            return 1;
        }
        frames += client->frames;
    }

    const double ticksPerSecond = double(::sysconf(_SC_CLK_TCK));
    auto percent = [&](qint64 ticks) { return 100.0 * double(ticks) / ticksPerSecond / window; };
    auto perSecond = [&](qint64 count) { return double(count) / window; };
    // Per thread name (several threads may share one); a thread born in the window counts from 0.
    struct Named
    {
        int threads = 0;
        qint64 ticks = 0;
        qint64 wakes = 0;
        qint64 preempted = 0;
    };
    QMap<QString, Named> byName;
    Named total;
    for (auto it = threadsAfter.cbegin(); it != threadsAfter.cend(); ++it) {
        const ThreadSample start = threadsBefore.value(it.key());
        Named &named = byName[it->name];
        ++named.threads;
        named.ticks += it->ticks - start.ticks;
        named.wakes += it->voluntary - start.voluntary;
        named.preempted += it->involuntary - start.involuntary;
        total.wakes += it->voluntary - start.voluntary;
        total.preempted += it->involuntary - start.involuntary;
    }
    std::printf("idle program, every default service on%s%s, settled %d s, measured over %d s\n",
        mcp ? " and MCP" : "", fleet ? ", MQTT and the PostgreSQL store" : "", settle, window);
    std::printf(
        "load average:     %s before, %s after\n", qPrintable(loadBefore), qPrintable(loadAfter));
    if (wsClients > 0)
        std::printf("WebSocket:        %d idle clients, %d frames received in the window\n",
            wsClients, frames);
    std::printf("process:          %.2f %% of one core (target <= 0.5 %%), %.1f wakes/s, "
                "%.1f preemptions/s, %d threads\n",
        percent(after - before), perSecond(total.wakes), perSecond(total.preempted),
        int(threadsAfter.size()));
    QList<QPair<Named, QString>> ranked;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        ranked.append({it.value(), it.key()});
    std::sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) {
        return a.first.ticks != b.first.ticks ? a.first.ticks > b.first.ticks
                                              : a.first.wakes > b.first.wakes;
    });
    std::printf("  %-20s %7s %9s %13s\n", "thread", "CPU %", "wakes/s", "preemptions/s");
    for (const auto &[named, name] : ranked) {
        const QString label
            = named.threads > 1 ? QStringLiteral("%1 (%2)").arg(name).arg(named.threads) : name;
        std::printf("  %-20s %7.2f %9.1f %13.1f\n", qPrintable(label), percent(named.ticks),
            perSecond(named.wakes), perSecond(named.preempted));
    }
    if (fleet)
        std::printf(
            "idle with mqtt and postgres percent: %.2f (target <= 0.5)\n", percent(after - before));
    return 0;
}
