#pragma once
// Turns one text line of an AEM gauge (air/fuel ratio or boost) into a job with the reading and the
// line's raw bytes in hexadecimal. Driven by a QExtRunnerThread in line mode: onDataReceived runs on
// the reader's thread; the names and settings are set on the GUI thread before the reader starts.
// A line that is not a number, or holds characters no AEM number line has (noise on the line),
// publishes nothing: a garbled line must never look like a real reading. Nor does a wideband
// reading that its unit cannot hold (0.85 as an air/fuel ratio, 14.7 as lambda): it would stand
// under a unit it is not in. Both are counted and said at most once a second.

#include "sources/extsourcedatahandler.h"
#include "sources/rejectcounter.h"

#include <QObject>
#include <QString>

class AEMDataHandler : public QObject, public ExtSourceDataHandler
{
    Q_OBJECT

public:
    // What a wideband gauge's reading is in. A gauge sends what its display is set to, and its
    // bare number does not say which; the inline UEGO's line (reading, state, errors) is lambda.
    enum class Mixture { AirFuelRatio, Lambda };

    explicit AEMDataHandler(QObject *parent = nullptr);
    ~AEMDataHandler() override;

    // Names of the two devices the setup window offers; bareReading is the unit a wideband gauge's
    // bare number is read in.
    void setAirFuelRatio(Mixture bareReading = Mixture::AirFuelRatio);
    void setBoost();
    // The unit of line's reading: the inline UEGO's lambda for its three-field line, else
    // resultUnit.
    QString unitOf(const QByteArray &line) const;
    static QString mixtureUnit(Mixture mixture);

    void setComSettings(const ComSettings &settings) { m_settings = settings; }
    ComSettings &comSettings() override { return m_settings; }
    void onDataReceived(QByteArray &data, CJob &job, bool &valid) override;
    void describeJob(CJob &job) override;

    // Whether line has the form of an AEM gauge's line: a first tab-separated field that is a
    // number (digits, sign, point, exponent) with a decimal point between two digits, as the gauge
    // prints every reading, optionally followed by further fields of printable text (the inline
    // UEGO's status words). Noise cut into lines by a stray carriage return gives short runs of
    // digits or bytes no gauge prints; those are no readings.
    static bool isNumberLine(const QByteArray &line);

    // Whether a wideband gauge can read value in unit: lambda between 0.3 and 3, an air/fuel
    // ratio between 3 and 40 (a methanol engine at its richest to an engine in overrun). A
    // reading outside is the other unit's: the gauge is set to what the setting does not say.
    // Any other unit: true.
    static bool isPossible(double value, const QString &unit);

    // Lines that were not a reading since the reader started; any thread.
    quint64 rejectedLines() const { return m_rejects.total(); }
    // Readings impossible in the unit the setting gives them since the reader started; any thread.
    quint64 impossibleReadings() const { return m_impossible.total(); }

    QString jobName;
    QString resultName;
    QString resultDisplayName;
    QString resultUnit; // of a bare reading; empty where the device's output does not say it
    QString ecuName = QStringLiteral("AEM");

private:
    ComSettings m_settings;
    bool m_wideband = false;
    RejectCounter m_rejects{"qextrunnerthread", "line(s) without a reading"};
    RejectCounter m_impossible{"qextrunnerthread",
        "reading(s) impossible in the unit the gauge is set to in the program (is the gauge's "
        "display set to the other one?)"};
};
