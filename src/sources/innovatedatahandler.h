#pragma once
// The Innovate MTS source: asks the chain for the names (0xCE) and types (0xF3) of its devices,
// then maps every data packet, device by device and input by input, onto one job of real results
// under its job name (ECU "INNOVATE"), converted into the configured units, and publishes it into
// the result ring. Reads the chain through its stream handler from a COM port or the LM-2 USB
// connection. Lives on the GUI thread with its stream handler and the configuration instance; only
// the publication crosses threads.

#include "core/externalsourceregistry.h"
#include "sources/comsettings.h"
#include "sources/innovatemtspacket.h"
#include "sources/mtsword.h"
#include "sources/innovatestreamhandler.h"
#include "sources/unitconverter.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

class CJob;
class CJobResult;
class InnovateMTSExtConfig;
struct SensorDef;

class InnovateDataHandler : public QObject
{
    Q_OBJECT
public:
    // The pause from construction to the names query, and from one query to the next step.
    static constexpr int FirstQueryMs = 250;
    static constexpr int QueryStepMs = 500;
    // How long the handler waits after its queries before it asks again for a missing reply.
    static constexpr int QueryRetryMs = 3000;
    // Status of the job that reports a port that went away.
    static constexpr int PortFailedStatus = ExternalSourceRegistry::OutageStatus;

    explicit InnovateDataHandler(const QString &name, QObject *parent = nullptr);
    ~InnovateDataHandler() override;

    ComSettings comSettings() const;
    void setComSettings(const ComSettings &settings);

    QString name() const { return m_name; }
    // The chain as its replies described it (names made unique); empty until they arrived.
    QStringList deviceNames() const { return m_deviceNames; }
    QStringList deviceTypes() const { return m_deviceTypes; }
    InnovateStreamHandler &streamHandler() { return m_stream; }

signals:
    // A device's input configuration could not be made (the file does not parse or cannot be
    // written): its values are not published. Said once per device until the file changes.
    void configurationError(QString text);

public:
    // A lambda entry as an air-fuel ratio: (raw / 1000 + 0.5) * multiplier / 10 in single
    // precision, clamped to the input's range. Only an entry of function 0 carries lambda.
    static float lambdaValue(const MtsWord &entry, uint16_t afrMultiplier, float min, float max);
    // The AFR multiplier of the packet's entry e: its own sub-packet's.
    static uint16_t multiplierOf(const InnovateMTSPacket &packet, int e);
    // An auxiliary entry (0..1023) scaled onto the input's range and clamped to it.
    static float auxValue(const MtsWord &entry, float min, float max);

public slots:
    void start();
    void stop();
    void onMTSPacketRead(InnovateMTSPacket packet);
    void configChanged();
    void queryTimer();
    // Reads the USB device instead of the COM port; before start(). False is ignored: the COM
    // port is the default and a stream handler cannot go back from USB.
    void setUSB(bool USB);

private:
    // The stream is open (again): the queries still missing go on.
    void resumeQueries();
    void publishFailure(const char *errorText);
    // Writes the one-byte query and arms the next step.
    void sendQuery(uint8_t command);
    void readReply(const InnovateMTSPacket &packet);
    // The results of the configured device deviceName; advances packetInd past its entries.
    void fillJobResultsForDevice(CJob &job, const QString &deviceName,
        const InnovateMTSPacket &packet, int &packetInd, int entries);
    // The result of input number of deviceName read from entry e of the packet.
    CJobResult inputResult(const QString &deviceName, int number, const SensorDef &input,
        const InnovateMTSPacket &packet, int e) const;
    // For a lambda input: a word that carries no lambda (O2 level, warming up, calibration, an
    // error) adds the device's state as a text result deviceName_STATUS_number ("warming up",
    // "error 3"), and the O2 level as deviceName_O2_number in percent; returns whether the word
    // carries lambda. The state is said again once lambda is back.
    bool addLambdaStatus(CJob &job, const QString &deviceName, int number, const MtsWord &entry);
    void logLambdaVals(const InnovateMTSPacket &packet, double afr, int packetInd) const;
    // How many entries of a data packet the device of that type sends; 0 when its type is unknown.
    int definedEntries(const QString &type) const;
    bool repliesComplete() const { return !m_deviceNames.isEmpty() && !m_deviceTypes.isEmpty(); }

    InnovateStreamHandler m_stream;
    QString m_name;
    InnovateMTSExtConfig *m_config; // the process-wide instance, not owned
    QStringList m_deviceTypes;
    QStringList m_deviceNames;
    bool m_namesQuerySent = false;
    bool m_typesQuerySent = false;
    QList<QChar> m_suffixes;
    bool m_configStale = false;
    UnitConverter m_converter;
    QTimer m_queryTimer;
    // The stream was started and has not failed or been stopped: queries may be written.
    bool m_streamOpen = false;
    // Devices whose configuration has no usable input, said once each.
    QSet<QString> m_unusableReported;
    // Devices whose configuration could not be made; tried again once the file changed.
    QSet<QString> m_configNotMade;
    // Status results said last with a state other than lambda; at most one per lambda input.
    QSet<QString> m_statusShown;
};
