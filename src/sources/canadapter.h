#pragma once
// Reads a USB-to-CAN adapter speaking SLCAN: sets it up (fixed line settings, acceptance filters for
// the three identifiers it decodes, 500 kbit/s), then turns every received frame line into a job with
// the latest wheel speeds, pedal, engine speed and road speed. startLoop blocks the adapter's own
// thread (see CANAdapterFE); stop may be called from any thread.

#include "core/cjob.h"
#include "sources/comsettings.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <atomic>

class CANFrame;
class QSerialPort;

class CANAdapter : public QObject
{
    Q_OBJECT

public:
    explicit CANAdapter(const QString &name, QObject *parent = nullptr);
    ~CANAdapter() override;

    void setComSettings(const ComSettings &settings) { m_settings = settings; }
    ComSettings comSettings() const { return m_settings; }
    // The window whose time origin follows the adapter's clock: its slot setStartTime(qlonglong)
    // receives the start time once, on the window's thread.
    void setPlotWindow(QObject *window);
    bool isRunning() const { return m_running.load(); }

    // Parses one frame line ("t" id(3) length(1) data(2 x length) time(4), or "T" with an 8-digit
    // id); false for anything else.
    static bool parseFrame(const QByteArray &line, CANFrame &frame, bool &extended);
    // Fills the job's seven results from the frame and the values of earlier frames.
    void decodeFrame(CJob &job, const CANFrame &frame, bool extended = false);
    static void makeResult(CJobResult &result, const char *name, const char *displayName, float value);

public slots:
    void startLoop();
    // Asks the loop to end; it closes the CAN channel and the port on its way out. Never waits.
    void stop();

signals:
    void connected();
    void error(QString text);
    void usbTinStartTimeChanged(quint64 startMs);

private:
    bool initialise();
    void handleLine(const QByteArray &line);
    // Tells the plot window the adapter's start time (a queued call into the window's thread).
    void announceStartTime();
    void shutDownPort();

    enum Value { Wheel1, Wheel2, Wheel3, Wheel4, Rpm, Pedal, Speed, ValueCount };

    ComSettings m_settings;
    std::array<double, ValueCount> m_last{};
    std::array<double, ValueCount> m_current{};
    QByteArray m_lineBuffer;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{false};
    CJob m_job;
    QString m_name;
    QPointer<QObject> m_plotWindow;
    quint64 m_usbTinStart = 0;
    qint64 m_t0 = 0;
    qint64 m_elapsedMs = 0; // since m_t0, at the latest read
    qint64 m_previousTimestamp = 0;
    quint64 m_wraps = 0;
    QSerialPort *m_port = nullptr; // the loop's thread only
};
