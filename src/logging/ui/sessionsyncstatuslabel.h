#pragma once
// The status bar's word on a session server the settings chose: where the sessions stand
// ("Sessions: sent", "Sessions: server unreachable, kept in the day file: <the server's words>").
// Follows the sender's state changes. GUI thread.

#include "logging/serversync.h"

#include <QLabel>

class SessionSyncStatusLabel : public QLabel
{
    Q_OBJECT

public:
    explicit SessionSyncStatusLabel(ServerSync *sync, QWidget *parent = nullptr);

    void showState(ServerSync::State state, const QString &words);
};
