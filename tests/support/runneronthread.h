#pragma once
// The real runner (QRunnerThread) over a test's EDIABAS API on a thread of its own, as the main
// window runs it: its loop keeps the thread, and once the loop returns the thread ends by itself,
// so nothing has to wake an event loop the thread is tearing down. stop() (or the destructor)
// ends it and waits for the thread, its end made visible to ThreadSanitizer. Header only; made and
// stopped on the test's thread.

#include "core/threadendmark.h"
#include "execution/qrunnerthread.h"
#include "execution/serialportfactory.h"
#include "waitbound.h"

#include <QThread>

#include <memory>

class RunnerOnThread
{
public:
    RunnerOnThread(EdiabasApi &api, bool paused)
        : m_thread(std::make_unique<QThread>())
        , m_runner(std::make_unique<QRunnerThread>(false, api, SerialPortFactory::system()))
        , m_end(m_thread.get())
    {
        QRunnerThread *runner = m_runner.get();
        QObject::connect(
            m_thread.get(), &QThread::started, runner,
            [runner] {
                runner->runLoop();
                QThread::currentThread()->quit();
            },
            Qt::DirectConnection);
        m_runner->moveToThread(m_thread.get());
        m_thread->start();
        if (!paused)
            m_runner->unpause();
    }
    ~RunnerOnThread() { stop(); }

    QRunnerThread *runner() const { return m_runner.get(); }

    // Ends the loop and waits for the thread; true when it ended (also when it had before).
    bool stop()
    {
        if (!m_runner)
            return true;
        m_runner->stop();
        if (!m_end.wait(QDeadlineTimer(morvatest::waitBound(20000))))
            return false;
        m_runner.reset();
        m_thread.reset();
        return true;
    }

private:
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<QRunnerThread> m_runner;
    morva::ThreadEndMark m_end;
};
