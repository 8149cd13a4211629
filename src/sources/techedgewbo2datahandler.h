#pragma once
// The external source object of a TechEdge WBo2 controller: owns the stream handler that reads and
// logs the controller's port. Lives on the GUI thread; the source manager is its parent.

#include "sources/comsettings.h"

#include <QObject>
#include <QString>

class TechEdgeWBo2StreamHandler;

class TechEdgeWBo2DataHandler : public QObject
{
    Q_OBJECT

public:
    explicit TechEdgeWBo2DataHandler(const QString &name, QObject *parent = nullptr);
    ~TechEdgeWBo2DataHandler() override;

    ComSettings comSettings() const;
    void setComSettings(const ComSettings &settings);
    TechEdgeWBo2StreamHandler *streamHandler() const { return m_stream; }

public slots:
    void start();
    void stop();
    void onPacketRead(QByteArray data);

private:
    TechEdgeWBo2StreamHandler *m_stream; // child
    QString m_name;
};
