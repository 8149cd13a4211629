#pragma once
// The gauge grid the job plot window opens: a black widget around a multi-gauge window, fed by a
// receiver of its own without a job filter, so that every integer, long or real result whose name
// ends with "WERT" of every finished job gets a gauge. The widget and its gauges live on the GUI
// thread; the receiver drains the result ring on the shared worker thread and hands copies over.

#include "core/datareceiverjobhandler.h"
#include "gpu/gpureceiverlink.h"

#include <QWidget>

class QNanoMultiGaugeWindow;

class QNanoGaugeGrid : public QWidget, public DataReceiverJobHandler
{
    Q_OBJECT

public:
    static constexpr int DrainIntervalMs = 10;

    explicit QNanoGaugeGrid(QWidget *parent = nullptr);
    ~QNanoGaugeGrid() override;

    // Starts receiving once; later calls do nothing.
    void start();
    QNanoMultiGaugeWindow *gaugesWindow() const { return m_gaugesWindow; }
    QWidget *container() const { return m_container; }

    // Called on the receiver's thread.
    void handleJobResult(JobPtr job) override;
    void onNewJob(const CJob &job) override;
    QObject *asQObject() override { return this; }
    // Last values only: each gauge says itself whether its value was played.
    bool canFollowLogs() const override { return true; }

public slots:
    void onNewJobMainThread(CJob argJob);
    void handleJobResultMainThread(CJob argJob);

private:
    QNanoMultiGaugeWindow *m_gaugesWindow;
    QWidget *m_container;
    GpuReceiverLink m_receiver;
};
