#pragma once
// The program as main() puts it together: the running services, then the main window over them;
// taken down in main()'s order, the window first and then the services. Reads like a pointer to
// the window. For the tests and the project's own drivers (tools/).

#include "shell/appservices.h"
#include "shell/ui/mainwindow.h"

#include <QStringList>

#include <memory>

class RunningWindow
{
public:
    explicit RunningWindow(const QStringList &arguments)
        : m_services(std::make_unique<AppServices>(arguments))
        , m_window(std::make_unique<MainWindow>(*m_services))
    {
    }
    RunningWindow(RunningWindow &&) = default;
    RunningWindow &operator=(RunningWindow &&) = default;
    ~RunningWindow() { reset(); }

    // Closes down as main() does once its event loop has returned.
    void reset()
    {
        m_window.reset();
        m_services.reset();
    }
    MainWindow *get() const { return m_window.get(); }
    MainWindow *operator->() const { return m_window.get(); }
    MainWindow &operator*() const { return *m_window; }
    explicit operator bool() const { return bool(m_window); }

private:
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<MainWindow> m_window;
};
