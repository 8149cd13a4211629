#pragma once
// The "Detect Ecu" child window: starts an ECU variant detection on a thread of its own, shows
// its progress lines and the variant found, and passes the variant on. A name that does not
// answer is shown as such; what EDIABAS said about each is shown when no name answers. GUI thread.

#include "core/threadendmark.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

#include <optional>

class QThread;
class EcuDetectWorker;

namespace Ui {
class EcuDetectWindow;
}

class EcuDetectWindow : public QWidget
{
    Q_OBJECT

public:
    // How long stopping waits for the detection thread before leaving it to finish on its own.
    static constexpr int StopWaitMs = 5000;

    explicit EcuDetectWindow(QWidget *parent = nullptr);
    ~EcuDetectWindow() override;

    // Starts a detection; one still present is stopped first.
    void startDetection();
    // Stops the detection thread and deletes it and the worker. A thread that does not stop in
    // time is never terminated (it may hold the EDIABAS API lock): it is left to finish and
    // deletes itself and its worker then.
    void cleanupDetectionThread();

    // The running detection's thread, null while idle (for observers such as tests).
    QThread *detectionThread() const { return m_thread; }

signals:
    void ecuDetected(QString variant);

private slots:
    void on_detectButton_clicked();
    void onDetectStarted();
    void onDetectProgress(QString message);
    void onDetectFinished(QString variant);
    void onDetectFailed();
    void onDetectThreadFinished();

private:
    Ui::EcuDetectWindow *m_ui;
    // The name being queried, and each name that gave no variant with what EDIABAS said.
    QString m_querying;
    QList<QPair<QString, QString>> m_unanswered;
    QThread *m_thread = nullptr;
    EcuDetectWorker *m_worker = nullptr;
    // Waits for m_thread so that the worker it ran is seen as finished before it is deleted.
    std::optional<morva::ThreadEndMark> m_threadEnd;
};
