#include "execution/ui/ecudetectwindow.h"

#include "execution/ecudetectworker.h"
#include "core/morvalog.h"
#include "ui_ecudetectwindow.h"

#include <QThread>
#include <atomic>
#include <memory>

namespace {
const char *const EcuDetectWindowLog = "ecudetectwindow";
const QString QueryingPrefix = QStringLiteral("Querying: ");
} // namespace

EcuDetectWindow::EcuDetectWindow(QWidget *parent)
    : QWidget(parent)
    , m_ui(new Ui::EcuDetectWindow)
{
    m_ui->setupUi(this);
}

EcuDetectWindow::~EcuDetectWindow()
{
    cleanupDetectionThread();
    delete m_ui;
}

void EcuDetectWindow::on_detectButton_clicked()
{
    startDetection();
}

void EcuDetectWindow::startDetection()
{
    MLOG_DEBUG(EcuDetectWindowLog, "startDetection");
    cleanupDetectionThread();

    m_ui->textEdit->clear();
    m_ui->lblECU->setText(QString());
    m_querying.clear();
    m_unanswered.clear();
    m_ui->detectButton->setEnabled(false);

    m_thread = new QThread;
    m_threadEnd.emplace(m_thread);
    m_worker = new EcuDetectWorker;
    m_worker->moveToThread(m_thread);

    connect(m_thread, &QThread::started, m_worker, &EcuDetectWorker::detect);
    connect(m_worker, &EcuDetectWorker::started, this, &EcuDetectWindow::onDetectStarted);
    connect(m_worker, &EcuDetectWorker::progress, this, &EcuDetectWindow::onDetectProgress);
    connect(m_worker, &EcuDetectWorker::ecuDetected, this, &EcuDetectWindow::onDetectFinished);
    connect(m_worker, &EcuDetectWorker::detectionFailed, this, &EcuDetectWindow::onDetectFailed);
    connect(m_worker, &EcuDetectWorker::finished, this, &EcuDetectWindow::onDetectThreadFinished);

    m_thread->start(QThread::InheritPriority);
}

void EcuDetectWindow::cleanupDetectionThread()
{
    MLOG_DEBUG(EcuDetectWindowLog, "cleanupDetectionThread");
    if (m_thread) {
        m_thread->requestInterruption();
        m_thread->quit();
        if (!m_threadEnd->wait(QDeadlineTimer(StopWaitMs))) {
            // Terminating would kill the worker wherever it is, possibly holding the process-wide
            // EDIABAS API lock, which would then block every EDIABAS user for good.
            MLOG_WARN(
                EcuDetectWindowLog, "detection thread did not stop in time, leaving it to finish");
            QThread *thread = m_thread;
            EcuDetectWorker *worker = m_worker;
            m_thread = nullptr;
            m_worker = nullptr;
            if (worker)
                disconnect(worker, nullptr, this, nullptr);
            // The thread may finish at any moment, also before the connection below exists;
            // whichever of the two paths comes first cleans up.
            auto done = std::make_shared<std::atomic_bool>(false);
            auto release = [thread, worker, done, threadEnd = *m_threadEnd] {
                if (done->exchange(true))
                    return;
                threadEnd.wait();
                delete worker;
                thread->deleteLater();
            };
            connect(thread, &QThread::finished, thread, release, Qt::QueuedConnection);
            if (thread->isFinished())
                release();
            m_threadEnd.reset();
            return;
        }
        delete m_thread;
        m_thread = nullptr;
        m_threadEnd.reset();
    }
    if (m_worker) {
        delete m_worker;
        m_worker = nullptr;
    }
}

void EcuDetectWindow::onDetectStarted()
{
    MLOG_DEBUG(EcuDetectWindowLog, "onDetectStarted");
    m_ui->textEdit->append(QStringLiteral("Detection started..."));
}

void EcuDetectWindow::onDetectProgress(QString message)
{
    MLOG_DEBUG(EcuDetectWindowLog, QStringLiteral("progress: ") + message);
    if (message.startsWith(QueryingPrefix)) {
        m_querying = message.mid(QueryingPrefix.size());
        m_ui->textEdit->append(message);
        return;
    }
    if (m_querying.isEmpty()) {
        m_ui->textEdit->append(message);
        return;
    }
    // Most names are not the car's ECU: that one does not answer is how detection goes on, not
    // an error. What EDIABAS said is shown only when no name answers.
    MLOG_INFO(
        EcuDetectWindowLog, QStringLiteral("%1 gave no variant: %2").arg(m_querying, message));
    m_unanswered.append({m_querying, message});
    m_querying.clear();
    m_ui->textEdit->append(tr("  no answer under this name"));
}

void EcuDetectWindow::onDetectFinished(QString variant)
{
    MLOG_DEBUG(EcuDetectWindowLog, QStringLiteral("detected: ") + variant);
    m_ui->lblECU->setText(variant);
    m_ui->textEdit->append(QStringLiteral("Detected: ") + variant);
    emit ecuDetected(variant);
}

void EcuDetectWindow::onDetectFailed()
{
    MLOG_DEBUG(EcuDetectWindowLog, "detection failed");
    m_ui->textEdit->append(QStringLiteral("Detection failed \u2014 no ECU found."));
    for (const auto &[ecu, text] : std::as_const(m_unanswered))
        m_ui->textEdit->append(
            QStringLiteral("  %1: %2")
                .arg(ecu, text.isEmpty() ? tr("(EDIABAS gave no error text)") : text));
}

void EcuDetectWindow::onDetectThreadFinished()
{
    MLOG_DEBUG(EcuDetectWindowLog, "thread finished");
    m_ui->detectButton->setEnabled(true);
    cleanupDetectionThread();
}
