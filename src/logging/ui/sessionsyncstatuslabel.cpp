#include "logging/ui/sessionsyncstatuslabel.h"

SessionSyncStatusLabel::SessionSyncStatusLabel(ServerSync *sync, QWidget *parent)
    : QLabel(parent)
{
    showState(sync->state(), QString());
    connect(sync, &ServerSync::stateChanged, this, &SessionSyncStatusLabel::showState);
}

void SessionSyncStatusLabel::showState(ServerSync::State state, const QString &words)
{
    const QString text = QStringLiteral("Sessions: ") + ServerSync::stateName(state);
    // The server's own words say why it cannot be reached or is not written to, or how long it
    // has been silent; they stay beside the state.
    const bool said = !words.isEmpty();
    setText(said ? text + QStringLiteral(": ") + words.left(120) : text);
    setToolTip(said ? words : QString());
}
