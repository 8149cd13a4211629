#pragma once
// Turns SIGTERM, SIGINT and SIGHUP (a desktop logout, Ctrl+C, a closed terminal) into a signal on
// the GUI thread, so that the program ends through its orderly shutdown instead of dying where it
// stands. The handler only writes the signal's number into a pipe; a socket notifier on the thread
// that called watch() reads it there. Created once, on the GUI thread, after the application object.

#include <QObject>

class QSocketNotifier;

namespace platform {

class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // Installs the handlers; false (and nothing installed) when the pipe cannot be made or a
    // watcher already exists.
    bool watch();

    // "SIGTERM", "SIGINT", "SIGHUP" or "signal <n>".
    static QString name(int signalNumber);

signals:
    // One of the signals arrived (a second one while the first is handled arrives again).
    void received(int signalNumber);

private:
    void onReadable();

    QSocketNotifier *m_notifier = nullptr;
    bool m_installed = false;
};

} // namespace platform
