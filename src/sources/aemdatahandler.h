#pragma once
// Turns one text line of an AEM gauge (air/fuel ratio or boost) into a job with the reading and the
// line's raw bytes in hexadecimal. Driven by a QExtRunnerThread in line mode: onDataReceived runs on
// the reader's thread; the names and settings are set on the GUI thread before the reader starts.
// A line that is not a number publishes nothing: a garbled line must never look like a real 0.

#include "sources/extsourcedatahandler.h"

#include <QObject>
#include <QString>

class AEMDataHandler : public QObject, public ExtSourceDataHandler
{
    Q_OBJECT

public:
    explicit AEMDataHandler(QObject *parent = nullptr);
    ~AEMDataHandler() override;

    // Names of the two devices the setup window offers.
    void setAirFuelRatio();
    void setBoost();

    void setComSettings(const ComSettings &settings) { m_settings = settings; }
    ComSettings &comSettings() override { return m_settings; }
    void onDataReceived(QByteArray &data, CJob &job, bool &valid) override;

    // Lines that were not a number since the reader started; reader thread.
    quint64 rejectedLines() const { return m_rejected; }

    QString jobName;
    QString resultName;
    QString resultDisplayName;
    QString ecuName = QStringLiteral("AEM");

private:
    void noteRejected(const QByteArray &line);

    ComSettings m_settings;
    quint64 m_rejected = 0;
    quint64 m_rejectedSinceLog = 0;
    qint64 m_lastRejectLogMs = 0;
};
