#pragma once
// The "Job Tool" child window: runs one EDIABAS job many times with one argument walking in
// hexadecimal steps (reading a memory block chunk by chunk), lists every iteration and appends
// the data result of each to a text log. The form, counts and log belong to the GUI thread; the
// tool's own CRunner works on a thread of its own and gets each iteration as a queued copy.

#include "core/cjob.h"

#include <QFile>
#include <QString>
#include <QWidget>

#include <atomic>
#include <memory>

namespace Ui {
class JobTool;
}

class CRunner;
class QThread;

class JobTool : public QWidget
{
    Q_OBJECT

public:
    explicit JobTool(QWidget *parent = nullptr);
    ~JobTool() override;

    QString logName() const { return m_logName; }
    bool isLogOpen() const { return m_logFile.isOpen(); }
    int sentCount() const { return m_sentCount; }
    int finishedCount() const { return m_finishedCount; }

    // How long closing waits for the iteration in progress before leaving the runner's thread to
    // end on its own.
    static constexpr int CloseWaitMs = 5000;

signals:
    void emitRunJob(CJob &job, bool waitBusy);

public slots:
    void on_pushButton_clicked();
    void onJobFinished(CJob &job, int ret);

private:
    void report(const QString &line);

    Ui::JobTool *ui;
    QThread *m_thread = nullptr;
    CRunner *m_runner = nullptr;
    QString m_logName;
    QFile m_logFile;
    int m_step = 0;
    qint64 m_lastIndex = 0;
    int m_finishedCount = 0;
    int m_sentCount = 0;
    // Set when the tool closes: iterations still queued for the runner are then dropped.
    std::shared_ptr<std::atomic<bool>> m_closing = std::make_shared<std::atomic<bool>>(false);
};
