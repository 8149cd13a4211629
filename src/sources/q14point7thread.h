#pragma once
// The external source of a 14Point7 wideband controller: configures a Q14Point7Reader from the
// settings group "14point7", turns each 21-byte reply into a job with RAWDATA_AS_HEX, BOOST and AFR
// and publishes it into the result ring under its ECU "14P7". A reply whose pump current is no
// number a controller reports (noise, a reply read off its frame boundary) is counted and dropped.
// A port that will not open or goes away publishes one job with status 349 saying so. It has no
// thread of its own despite its name: it and its reader live on the thread that creates them (the
// GUI thread) and work from the reader's signals.

#include "core/cjob.h"
#include "core/cjobresult.h"
#include "core/externalsourceregistry.h"
#include "sources/comsettings.h"
#include "sources/rejectcounter.h"
#include "sources/q14point7timingsettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class JobResultRing;
class Q14Point7Reader;

class Q14Point7Thread : public QObject
{
    Q_OBJECT

public:
    static constexpr int PortOpenFailedStatus = ExternalSourceRegistry::OutageStatus;
    static constexpr const char *EcuName = "14P7";
    // Far beyond any pump current the controller reports: the conversion saturates at -57 and
    // about +78.
    static constexpr float MaxPumpCurrent = 1000.0f;
    // The frame's bytes that the controller always sends as zero.
    static constexpr int FixedZeroFrom = 4;
    static constexpr int FixedZeroTo = 16;
    // Working ranges of the settings that have none in the timing: a pause between the start-up
    // bytes, and the stoichiometric air-fuel ratio of the fuel (methanol 6.4 to hydrogen 34.3).
    static constexpr int MaxPauseInitMs = 5000;
    static constexpr double MinLambda2Afr = 1.0;
    static constexpr double MaxLambda2Afr = 50.0;

    explicit Q14Point7Thread(const QString &name, QObject *parent = nullptr);
    ~Q14Point7Thread() override;

    ComSettings comSettings() const;
    void setComSettings(ComSettings settings);

    // Ip, the controller's pump current: bytes 0-3 of the reply as a big-endian float.
    static float pumpCurrent(const QByteArray &frame);
    // Lambda for a pump current; NaN stays NaN.
    static double lambdaForPumpCurrent(float ip);
    // Byte 17 as boost, rounded to single precision as the controller's own display does.
    static float boostForRaw(quint8 raw);
    // Whether frame has the layout of a controller's reply: 21 bytes whose pump current is a number
    // within MaxPumpCurrent and whose bytes FixedZeroFrom to FixedZeroTo are zero.
    static bool isFrame(const QByteArray &frame);

    CJobResult getAFR(const QByteArray &frame) const;
    CJobResult getBoost(const QByteArray &frame) const;

    QString name() const { return m_name; }
    int pauseInit() const { return m_pauseInit; }
    double lambda2afr() const { return m_lambda2afr; }
    Q14point7TimingSettings timing() const { return m_timing; }
    Q14Point7Reader *reader() const { return m_reader; }

    // Tests and benchmarks publish into rings of their own; the source uses the process-wide ring.
    void setRing(JobResultRing *ring) { m_ring = ring; }
    // Replies dropped for not having a reply's layout.
    quint64 rejectedFrames() const { return m_rejects.total(); }

public slots:
    void start();
    void stop();
    void onDataRead(QByteArray data);
    void onTimingSettingsChanged(Q14point7TimingSettings timing);

private:
    void onReaderError(const QString &text);
    void publish(const CJob &job, int status);
    void publishFailure(const char *errorText);
    static CJobResult realResult(const char *name, double value, const char *unit);

    QString m_name;
    Q14Point7Reader *m_reader;
    int m_pauseInit = 100;
    double m_lambda2afr = 14.7;
    Q14point7TimingSettings m_timing;
    JobResultRing *m_ring;
    RejectCounter m_rejects{"qextrunnerthread", "reply(s) without a pump current"};
};
