#pragma once
// Reads a USB-to-CAN adapter speaking SLCAN: sets it up (fixed line settings, acceptance filters for
// the four identifiers it decodes, 500 kbit/s), then turns every received frame line into a job with
// the latest wheel speeds, engine speed, pedal, road speed and coolant temperature, published under
// its ECU "CAN". A line
// longer than MaxLineBytes without a carriage return is dropped and counted; so is a value outside
// its channel's range, which is no reading (a frame of nothing else publishes no job). An adapter
// that passes no frame for a while, whether it sends nothing or only other bytes, is said silent
// as the serial sources say it. A port that goes away
// publishes one job with status 349 and error() once; the loop then tries every few seconds to open
// it again, quietly, and sets the adapter up anew (reconnected()). A set-up command the adapter
// refuses is reported through error(). startLoop blocks the adapter's own thread (see
// CANAdapterFE); stop may be called from any thread.

#include "core/cjob.h"
#include "core/externalsourceregistry.h"
#include "sources/canchannel.h"
#include "sources/comsettings.h"
#include "sources/rejectcounter.h"
#include "sources/serialadapteridentity.h"
#include "sources/silencewatch.h"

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
    static constexpr const char *EcuName = "CAN";
    static constexpr int PortFailedStatus = ExternalSourceRegistry::OutageStatus;
    // A line that grows beyond this without a carriage return is dropped.
    static constexpr int MaxLineBytes = 4096;

    using Value = canchannels::Value;
    static constexpr Value Wheel1 = canchannels::Wheel1;
    static constexpr Value Wheel2 = canchannels::Wheel2;
    static constexpr Value Wheel3 = canchannels::Wheel3;
    static constexpr Value Wheel4 = canchannels::Wheel4;
    static constexpr Value Rpm = canchannels::Rpm;
    static constexpr Value Pedal = canchannels::Pedal;
    static constexpr Value Speed = canchannels::Speed;
    static constexpr Value Coolant = canchannels::Coolant;
    static constexpr int ValueCount = canchannels::ValueCount;

    // One value the adapter decodes, as the car's frame defines it (canchannel.h).
    using Channel = CANChannel;
    // The channels, in the order of Value.
    static const std::array<Channel, ValueCount> &channels() { return canchannels::table(); }

    explicit CANAdapter(const QString &name, QObject *parent = nullptr);
    ~CANAdapter() override;

    void setComSettings(const ComSettings &settings) { m_settings = settings; }
    ComSettings comSettings() const { return m_settings; }
    // The window whose time origin follows the adapter's clock: its slot setStartTime(qlonglong)
    // receives the start time once, on the window's thread.
    void setPlotWindow(QObject *window);
    bool isRunning() const { return m_running.load(); }
    // Lines dropped for running past MaxLineBytes; any thread.
    quint64 droppedLines() const { return m_longLines.total(); }
    // Values left out for lying outside their channel's range; any thread.
    quint64 rejectedValues() const { return m_outOfRange.total(); }
    // How long the adapter may pass no frame before it is reported silent (error() with a lost
    // port's text and a 349 job, then reconnected() when a frame comes again). Any thread.
    void setSilentAfterMs(int ms) { m_silentAfterMs.store(ms); }

    // Parses one frame line ("t" id(3) length(1) data(2 x length) time(4), or "T" with an 8-digit
    // id); false for anything else.
    static bool parseFrame(const QByteArray &line, CANFrame &frame, bool &extended);
    // Fills the job's results, one per channel received so far, from the frame and the values of
    // earlier frames; a channel no frame has carried yet has no result (it is absent, never 0).
    // Channels keep the place they took when first received, so a result's index never changes
    // once it is published. A value outside its channel's range is counted and left out, the
    // channel keeping its earlier value. False when nothing has been received yet, or when the
    // frame carried values of the channels and none of them was in range: it holds no reading to
    // publish.
    bool decodeFrame(CJob &job, const CANFrame &frame, bool extended = false);
    static void makeResult(CJobResult &result, const Channel &channel, float value);

public slots:
    void startLoop();
    // Asks the loop to end; it closes the CAN channel and the port on its way out. Never waits.
    void stop();

signals:
    void connected();
    void error(QString text);
    // The port that went away is open again and set up.
    void reconnected();
    void usbTinStartTimeChanged(quint64 startMs);

private:
    bool initialise();
    bool openPort();
    void setUp();
    void readUntilStopped();
    void appendInput(const QByteArray &bytes);
    void portLost();
    // Says a silence once it has lasted long enough.
    void checkSilence();
    // Says an outage as a lost port does: error() with text, then a 349 job with errorText.
    void reportOutage(const QString &text, const char *errorText);
    // Waits out the pause between attempts (stop ends it), then tries; true when the port is back.
    bool reopen();
    void handleLine(const QByteArray &line);
    // Tells the plot window the adapter's start time (a queued call into the window's thread).
    void announceStartTime();
    void shutDownPort();

    ComSettings m_settings;
    std::array<double, ValueCount> m_last{};
    std::array<double, ValueCount> m_current{};
    // The channels received so far, in the order they were first received.
    std::array<bool, ValueCount> m_received{};
    std::array<int, ValueCount> m_order{};
    int m_receivedCount = 0;
    QByteArray m_lineBuffer;
    bool m_droppingLongLine = false;
    RejectCounter m_longLines{"can", "line(s) without a carriage return within 4096 bytes"};
    RejectCounter m_outOfRange{"can", "value(s) outside their channel's range"};
    bool m_lost = false;
    // The adapter the port opened on; after a loss only it is taken back.
    SerialAdapterIdentity m_adapter;
    bool m_otherAdapterSaid = false;
    std::atomic<int> m_silentAfterMs{SilenceWatch::DefaultSilentAfterMs};
    SilenceWatch m_silence; // the loop's thread
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{false};
    CJob m_job;
    QString m_name;
    QPointer<QObject> m_plotWindow;
    quint64 m_usbTinStart = 0;
    bool m_startAnnounced = false;
    qint64 m_t0 = 0;
    qint64 m_elapsedMs = 0; // since m_t0, at the latest read
    qint64 m_previousTimestamp = 0;
    quint64 m_wraps = 0;
    QSerialPort *m_port = nullptr; // the loop's thread only
};
