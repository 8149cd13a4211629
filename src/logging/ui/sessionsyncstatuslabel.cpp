#include "logging/ui/sessionsyncstatuslabel.h"

#include "platform/secretvalues.h"

SessionSyncStatusLabel::SessionSyncStatusLabel(ServerSync *sync, QWidget *parent)
    : QLabel(parent)
{
    showState(sync->state(), QString());
    connect(sync, &ServerSync::stateChanged, this, &SessionSyncStatusLabel::showState);
}

void SessionSyncStatusLabel::showState(ServerSync::State state, const QString &words)
{
    const QString text = QStringLiteral("Sessions: ") + ServerSync::stateName(state);
    // The server's own words say why it cannot be reached; they stay beside the state.
    const bool said = state == ServerSync::State::Unreachable && !words.isEmpty();
    setText(
        said ? text + QStringLiteral(": ") + platform::SecretValues::maskedLeft(words, 120) : text);
    setToolTip(said ? platform::SecretValues::mask(words) : QString());
}
