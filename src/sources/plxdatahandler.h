#pragma once
// The device handler of a chain of PLX sensor modules ("PLX Real-Time"): it cuts the blocks its
// reader thread reads into frames, turns each frame into one job with a result per sensor record,
// and writes a first "config/PLXSensorsConfig.xml" from the sensors it sees when that file is
// missing. Created on the GUI thread (the file watcher and fileChanged live there); onDataReceived
// and the sensor files' manager run on the source's reader thread.
//
// A block that completes several frames gives one job per frame, in order: the reader publishes the
// last one, the handler publishes the ones before it into the same ring. What is not a frame of a
// chain (PLXFrameDecoder::check) is counted and logged at most once a second, never published.

#include "core/cjob.h"
#include "sources/comsettings.h"
#include "sources/extsourcedatahandler.h"
#include "sources/plxframeassembler.h"
#include "sources/plxframedecoder.h"
#include "sources/plxsensorconf.h"
#include "sources/plxsensorconfigmanager.h"
#include "sources/rejectcounter.h"

#include <QFileSystemWatcher>
#include <QList>
#include <QObject>

#include <atomic>

class CJobResult;
class JobResultRing;

class PLXDataHandler : public QObject, public ExtSourceDataHandler
{
    Q_OBJECT

public:
    static const char *const EcuName; // "PLX"
    static const char *const JobName; // "PLX_SERIAL_REALTIME"
    static const char *const DisplayName; // "PLX real-time"

    explicit PLXDataHandler(QObject *parent = nullptr);
    ~PLXDataHandler() override;

    // The job the setup window registers for this source.
    void initJob(CJob &job) const;
    void setComSettings(const ComSettings &settings);

    ComSettings &comSettings() override { return m_comSettings; }
    // Assembles frames across reads; on return data holds the last frame decoded into job, or the
    // unfinished frame (then valid stays false).
    void onDataReceived(QByteArray &data, CJob &job, bool &valid) override;

    // Tests and benchmarks publish into rings of their own; the handler uses the process-wide ring.
    void setRing(JobResultRing *ring) { m_ring = ring; }
    bool configChanged() const { return m_configChanged.load(); }
    // Frames that were not a chain's since construction; any thread.
    quint64 rejectedFrames() const { return m_rejects.total(); }
    // The decoder's prepared results and their bound; the reader's thread.
    const PLXFrameDecoder &decoder() const { return m_decoder; }
    bool configMissing() const { return m_configMissing.load(); }

public slots:
    void fileChanged(const QString &path);

private:
    Q_INVOKABLE void watchConfigFile();
    void startJob(CJob &job) const;
    // frame has passed the decoder's check; returns the results it added to job.
    int decodeFrame(const QByteArray &frame, CJob &job);
    void writeMissingConfig();

    ComSettings m_comSettings;
    PLXFrameAssembler m_assembler;
    PLXSensorConfigManager m_manager;
    PLXFrameDecoder m_decoder;
    QFileSystemWatcher m_watcher;
    std::atomic<bool> m_configChanged{false};
    std::atomic<bool> m_configMissing{false};
    // Sensors seen while the configurations file is missing; written into it, then forgotten.
    QList<PLXSensorConf> m_pendingConfigs;
    QList<QByteArray> m_frames; // reused for every block
    RejectCounter m_rejects{"plx", "frame(s) that are not a PLX chain's"};
    JobResultRing *m_ring;
};
