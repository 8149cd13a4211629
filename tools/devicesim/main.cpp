// devicesim: plays a serial device on a pseudo-terminal for the application to open.
//   devicesim <protocol> [--rate N] [--count N]
// prints the port path on the first line of standard output, then sends the protocol at its real
// pace (or N transmissions a second) until interrupted or until --count transmissions are sent.

#include "deviceprotocol.h"
#include "ptypair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <csignal>
#include <cstdio>

namespace {

volatile std::sig_atomic_t s_stop = 0;

void onSignal(int)
{
    s_stop = 1;
}

int usage()
{
    std::fprintf(stderr, "usage: devicesim <protocol> [--rate N] [--count N]\nprotocols:\n");
    for (const DeviceProtocolEntry &entry : deviceProtocols())
        std::fprintf(stderr, "  %-10s %s\n", entry.name, entry.description);
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    std::unique_ptr<DeviceProtocol> protocol = makeDeviceProtocol(args.takeFirst());
    if (!protocol)
        return usage();
    double rate = 1000.0 / protocol->intervalMs();
    qint64 count = -1;
    while (args.size() >= 2) {
        const QString option = args.takeFirst();
        bool ok = false;
        if (option == QLatin1String("--rate"))
            rate = args.takeFirst().toDouble(&ok);
        else if (option == QLatin1String("--count"))
            count = args.takeFirst().toLongLong(&ok);
        if (!ok || rate <= 0)
            return usage();
    }
    if (!args.isEmpty())
        return usage();

    PtyPair pty;
    if (!pty.isOpen()) {
        std::fprintf(stderr, "devicesim: %s\n", qPrintable(pty.errorString()));
        return 1;
    }
    // The terminal's own name, which lasts as long as the simulator.
    std::printf("%s\n", qPrintable(pty.terminalName()));
    std::fflush(stdout);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    // Transmissions follow a fixed schedule, so a slow write does not slow the device down.
    QElapsedTimer clock;
    clock.start();
    const double intervalMs = 1000.0 / rate;
    qint64 sent = 0;
    qint64 dropped = 0;
    while (!s_stop && (count < 0 || sent < count)) {
        const qint64 due = qint64(sent * intervalMs);
        const qint64 wait = due - clock.elapsed();
        if (wait > 0) {
            const QByteArray received = pty.read(1, int(wait));
            if (!received.isEmpty())
                pty.write(protocol->answer(received), 0);
            continue;
        }
        // Nobody reads: a real device's bytes are lost then, and so are ours, rather than reaching
        // the application as a stale burst when it opens the port.
        if (!pty.write(protocol->next(), 0)) {
            pty.discardUnread();
            ++dropped;
        }
        ++sent;
    }
    if (dropped > 0)
        std::fprintf(stderr, "devicesim: %lld transmissions found nobody reading\n",
            static_cast<long long>(dropped));
    return 0;
}
