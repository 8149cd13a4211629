#pragma once
// One script host process (morva-scripthost) as the program sees it: started with a socket pair as
// its file descriptor 3 and nothing else of the program's, bounded by the kernel (its processor
// time here; its address space, its calls and files it bounds itself), sent framed messages,
// killed, and reaped with the reason it ended. Nothing here waits for the host except reap after
// the channel closed or the host was killed (the process is gone or going by then). The thread
// that started it uses it; kill is safe from any thread.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <atomic>
#include <sys/types.h>

class ScriptHost
{
public:
    ScriptHost() = default;
    // Kills a host still running; it is reaped on a thread of its own.
    ~ScriptHost();
    ScriptHost(const ScriptHost &) = delete;
    ScriptHost &operator=(const ScriptHost &) = delete;

    // The host program: beside the running program, else where the build put it.
    static QString executablePath();

    // Starts the host with its channel and the standard descriptors only; false with *error when
    // it could not be started. path: the executable (executablePath, encoded for the file
    // system), found by the caller.
    bool start(const QByteArray &path, QString *error);
    bool isRunning() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // The program's end of the channel (non-blocking reads), -1 when none.
    int channel() const { return m_channel; }
    // Bounds the host's processor time to what it used so far plus milliseconds (rounded up to
    // seconds, and one more: the kernel counts whole seconds), the backstop of a script's
    // time-out; 0: no bound. Past it the host dies, saying so. The soft limit only: the host's
    // filter refuses it any change of its limits, and the next script may need more.
    bool limitProcessorTime(qint64 milliseconds);

    // The Landlock ABI this kernel offers script hosts, 0 when none; asked once. The first call
    // that finds none says so in the log.
    static int landlockAbi();
    // One line on the confinement every script host runs in, for the console's help.
    static QString confinementText();

    // For tests only: the arguments every host started from now on gets (morva-scripthost's
    // trial switches). Nothing a script or an outside caller reaches calls this.
    static void setTrialArguments(const QList<QByteArray> &arguments);
    static QList<QByteArray> trialArguments();
    // Writes one message whole; false when the host is gone.
    bool send(const QJsonObject &message);
    // Writes one frame (ScriptHostFrames) whole; false when the host is gone or frame is empty.
    bool sendFrame(const QByteArray &frame);
    // Asks the host to stop the script it runs (a signal: the host reads no message meanwhile).
    void interrupt();
    // SIGKILL; any thread.
    void kill();
    // After the channel closed or kill: waits for the process and says how it ended ("exited with
    // code 0", "aborted (signal 6)", "killed (signal 9)", ...), and closes the channel.
    QString reap();

private:
    std::atomic<pid_t> m_pid{0};
    int m_channel = -1;
};
