#pragma once
// The reply bytes of one serial exchange (after the echo), handed from the runner to the solver.
// Short-lived, on the stack of the thread that runs the job.

#include <QByteArray>
#include <QObject>

class EcuDataResponse : public QObject
{
    Q_OBJECT
public:
    EcuDataResponse() = default;

    void setData(QByteArray bytes) { m_data = std::move(bytes); }
    const QByteArray &getData() const { return m_data; }

private:
    QByteArray m_data;
};
