/*
 * Carries jobs from the receiver's thread to the gauges. Each handler hands its job to a slot of
 * this widget, which changes the window's model on the GUI thread and asks for a frame only if
 * something changed. New jobs add gauges, finished jobs bring values.
 */
#include "gpu/ui/qnanogaugegrid.h"

#include "gpu/ui/gpuwindowframe.h"
#include "gpu/gpuhandoff.h"
#include "gpu/ui/qnanomultigaugewindow.h"

#include <QVBoxLayout>

QNanoGaugeGrid::QNanoGaugeGrid(QWidget *parent)
    : QWidget(parent)
    , m_gaugesWindow(new QNanoMultiGaugeWindow())
    , m_receiver(*this)
{
    setStyleSheet(QStringLiteral("background-color:black"));
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    m_container = GpuWindowFrame::container(m_gaugesWindow, tr("The gauges"));
    m_container->setStyleSheet(QStringLiteral("background-color:black"));
    layout->addWidget(m_container);
}

QNanoGaugeGrid::~QNanoGaugeGrid()
{
    disconnect(this, nullptr, nullptr, nullptr);
    // Shut down in the destructor's body, while the handlers that the receiver calls still belong
    // to a whole object.
    m_receiver.shutdown();
}

void QNanoGaugeGrid::start()
{
    m_receiver.start(DrainIntervalMs);
}

void QNanoGaugeGrid::handleJobResult(JobPtr job)
{
    gpu::handOffJob(this, *job, &QNanoGaugeGrid::handleJobResultMainThread);
}

void QNanoGaugeGrid::onNewJob(const CJob &job)
{
    gpu::handOffJob(this, job, &QNanoGaugeGrid::onNewJobMainThread);
}

void QNanoGaugeGrid::onNewJobMainThread(CJob argJob)
{
    if (m_gaugesWindow->model().addGaugesFor(argJob))
        m_gaugesWindow->requestFrame();
}

void QNanoGaugeGrid::handleJobResultMainThread(CJob argJob)
{
    // A job that repeats what the gauges show costs no frame, unless it is played where the last
    // was live or the other way round.
    const bool markChanged = m_gaugesWindow->takePlayed(argJob);
    // The mark is taken before this line, because || would skip it whenever takeValues() returns
    // true.
    if (m_gaugesWindow->model().takeValues(argJob) || markChanged)
        m_gaugesWindow->requestFrame();
}
