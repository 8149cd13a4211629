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
    // The server's own words say why it cannot be reached or is not written to, or how long it
    // has been silent; they stay beside the state, masked before they are cut.
    const bool said = !words.isEmpty();
    setText(
        said ? text + QStringLiteral(": ") + platform::SecretValues::maskedLeft(words, 120) : text);
    setToolTip(said ? platform::SecretValues::mask(words) : QString());
}
