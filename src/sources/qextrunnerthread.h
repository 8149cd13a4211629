#pragma once
// The reader of one serial source: owns a thread and, on it, the serial port; feeds every read (a
// text line in line mode, a block of bytes otherwise) to its device handler and publishes each job
// the handler fills into the result ring. The object stays on the thread that made it; construct,
// stop and delete it from the thread that owns the source manager (the GUI thread).
//
// A port that cannot be opened publishes one job with status 349 and the reader idles until it is
// stopped. A port that goes away while reading (adapter unplugged, pseudo-terminal closed) publishes
// one 349 job too, and the reader tries to open it again every few seconds without spinning. A
// device that sends nothing for a few seconds while its port stays open is reported the same way
// once (the reason says it is silent), and once more, by portReopened, when it sends again.

#include "core/externalsourceregistry.h"
#include "sources/extsourcedatahandler.h"
#include "sources/serialportwatch.h"
#include "sources/silencewatch.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class QSerialPort;
class QThread;

class QExtRunnerThread : public QObject
{
    Q_OBJECT

public:
    // Status of the jobs that report a port that will not open or went away.
    static constexpr int PortFailedStatus = ExternalSourceRegistry::OutageStatus;
    // How long one wait for data lasts before it counts as a time-out.
    static constexpr int ReadTimeoutMs = 500;
    // The pause between attempts to open a port that went away.
    static constexpr int ReopenIntervalMs = SerialPortWatch::ReopenIntervalMs;
    // A line that grows beyond this without a carriage return is dropped.
    static constexpr int MaxLineBytes = 4096;

    // The handler (not owned; it must outlive the reader) and the line mode are in place before the
    // thread starts, so the loop never sees a null handler or reads in the wrong mode.
    QExtRunnerThread(const QString &jobName, ExtSourceDataHandler *handler, bool readLine = false,
        QObject *parent = nullptr);
    // Stops the reader first, so a running reader may be deleted directly.
    ~QExtRunnerThread() override;

    // Where the loop stands, for a report that must name the step a reader got stuck at.
    enum class Step { Starting, Opening, Waiting, Reading, Handing, Reopening, Finished };
    // What the loop has done so far, counted as it goes. A copy, taken from any thread; the loop
    // writes the same figures to the log (at debug level) as it ends.
    struct Counters
    {
        Step step = Step::Starting;
        int opens = 0; // the port opened, at the start or after a loss
        int openFailures = 0; // an attempt to open it failed
        int waits = 0; // waits for data begun
        int timeOuts = 0; // waits that ended without data
        int reads = 0; // reads that took bytes from the port
        qint64 bytes = 0; // bytes taken from the port
        int losses = 0; // the port went away
        int silences = 0; // the device fell silent behind an open port
        int jobs = 0; // jobs published, failures included

        // "step Waiting, opens 1, open failures 0, ..."
        QString toString() const;
    };
    Counters counters() const;

    // Takes effect at the start of the next read cycle. Any thread.
    void setReadLine(bool readLine);
    bool readLine() const { return m_readLine.load(); }
    // How long the device may send nothing before it is reported silent. Any thread.
    void setSilentAfterMs(int ms) { m_silentAfterMs.store(ms); }
    QString jobName() const { return m_name; }

public slots:
    // Ends the reader and returns when its thread has finished. Any thread but the reader's own.
    void stop();
    // The read loop; runs on the reader's thread.
    void runLoop();

signals:
    // Emitted on the reader's thread, so receivers on other threads get them queued. Once per loss:
    // the port that was being read went away (reason: what the system said), or the device fell
    // silent (a reason SilenceWatch::isSilenceReason tells).
    void portLost(const QString &reason);
    // The port that went away opened again and is read, or the silent device sends again.
    void portReopened();

private:
    enum class Wait { Data, TimedOut, Stopped, Lost };

    bool openPort();
    Wait waitForData(int timeoutMs);
    bool readOneLine(QByteArray &line);
    bool readOneBlock(QByteArray &block);
    void handlePortLoss();
    void idleUntilReopened();
    void publishFailure(const char *errorText);
    void checkSilence();
    void noteData();
    void noteRead(qsizetype bytes);
    void setStep(Step step) { m_step.store(int(step), std::memory_order_relaxed); }
    static void count(std::atomic<int> &counter)
    {
        counter.fetch_add(1, std::memory_order_relaxed);
    }

    std::atomic<bool> m_readLine;
    QString m_name;
    ExtSourceDataHandler *m_handler;
    std::atomic<bool> m_stop{false};
    // Set by the loop as it returns; read after the thread finished, so that what the loop wrote is
    // seen as done before this object goes (Qt's thread wait is invisible to ThreadSanitizer).
    std::atomic<bool> m_loopDone{false};
    std::unique_ptr<QThread> m_thread;
    QElapsedTimer m_cycleTimer;

    // Reader thread only.
    ComSettings m_settings;
    QSerialPort *m_port = nullptr;
    QByteArray m_lineBuffer;
    QByteArray m_readAhead; // read from the port, not yet handed over
    qsizetype m_readAt = 0;
    bool m_droppingLongLine = false;
    bool m_lost = false;
    // The adapter the port opened on; after a loss only it is taken back.
    SerialAdapterIdentity m_adapter;
    bool m_otherAdapterSaid = false;
    std::atomic<int> m_silentAfterMs{SilenceWatch::DefaultSilentAfterMs};
    SilenceWatch m_silence; // reader thread only

    // Written by the loop, read by counters() on any thread.
    std::atomic<int> m_step{int(Step::Starting)};
    std::atomic<int> m_opens{0};
    std::atomic<int> m_openFailures{0};
    std::atomic<int> m_waits{0};
    std::atomic<int> m_timeOuts{0};
    std::atomic<int> m_reads{0};
    std::atomic<qint64> m_bytes{0};
    std::atomic<int> m_losses{0};
    std::atomic<int> m_silences{0};
    std::atomic<int> m_jobs{0};
};
