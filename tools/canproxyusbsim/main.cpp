// canproxyusbsim: plays a USB-to-CAN adapter (SLCAN) on a serial port for a client that asks a
// control unit for its identification.
//   canproxyusbsim <port>
// prints "serving <port>" on standard output each time the port opens, and "waiting for <port>:
// <reason>" on standard error while it is missing, and "read <hex>" on standard output for each
// input it has handled (answered when it was the request); runs until interrupted.

#include "sources/canproxyusbsim.h"

#include <QCoreApplication>
#include <QStringList>

#include <log4cplus/logger.h>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 1 || args.first().isEmpty() || args.first().startsWith(QLatin1Char('-'))) {
        std::fprintf(stderr,
            "usage: canproxyusbsim <port>\n"
            "answers \"%s\" on <port> (921600 baud, 8N1) with the eleven reply frames\n",
            CANProxyUsbSim::request().constData());
        return 2;
    }
    // The program speaks through its two lines above; the library's log has nowhere to go here.
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
    CANProxyUsbSim sim;
    sim.setPortName(args.first());
    QObject::connect(&sim, &CANProxyUsbSim::portOpened, [](const QString &port) {
        std::printf("serving %s\n", qPrintable(port));
        std::fflush(stdout);
    });
    QObject::connect(&sim, &CANProxyUsbSim::inputHandled, [](const QByteArray &input) {
        std::printf("read %s\n", input.toHex().constData());
        std::fflush(stdout);
    });
    QObject::connect(
        &sim, &CANProxyUsbSim::portUnavailable, [](const QString &port, const QString &reason) {
            std::fprintf(stderr, "waiting for %s: %s\n", qPrintable(port), qPrintable(reason));
            std::fflush(stderr);
        });
    sim.runLoop();
    return 0;
}
