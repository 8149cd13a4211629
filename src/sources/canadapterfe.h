#pragma once
// The front end of the CAN adapter: creates it, runs its loop on a high-priority thread of its own
// and stops it. Lives on the GUI thread (its parent is the setup window); stop waits only for the
// adapter's own bounded shutdown, never sleeps.

#include "core/threadendmark.h"
#include "sources/comsettings.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class CANAdapter;
class QThread;

class CANAdapterFE : public QObject
{
    Q_OBJECT

public:
    CANAdapterFE(const QString &name, QObject *plotWindow, QObject *parent = nullptr);
    ~CANAdapterFE() override;

    ComSettings comSettings() const;
    void setComSettings(const ComSettings &settings);
    // Null once stopped.
    CANAdapter *adapter() const { return m_adapter; }

public slots:
    // Starts the adapter's thread; a front end that runs or has stopped is left as it is.
    void start();
    // Ends the loop (the adapter closes its channel and port), joins the thread and deletes the adapter.
    void stop();

private:
    CANAdapter *m_adapter;
    QThread *m_thread = nullptr;
    std::optional<morva::ThreadEndMark> m_threadEnd;
    QPointer<QObject> m_plotWindow;
};
