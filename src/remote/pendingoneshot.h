#pragma once
// One accepted runjobonce request whose result has not been sent yet, kept by the WebSocket server
// under the key "<socket id>:<request id>" until the result comes, the client goes, or its time is
// up. Plain value; the server's thread.

#include <QString>
#include <QtGlobal>

struct PendingOneShot
{
    quint64 socketId = 0;
    QString requestId;
    // When the request times out, in the server's monotonic milliseconds.
    qint64 deadlineMs = 0;

    static QString key(quint64 socketId, const QString &requestId)
    {
        return QStringLiteral("%1:%2").arg(socketId).arg(requestId);
    }
};
