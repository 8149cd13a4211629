/*
 * Builds the controls of the player, sends what the user asks for to a LogPlayer, and shows what
 * the player reports back. Buttons, keys, the speed box and the timeline all end in send(), which
 * queues a call on the player. The answers arrive as signals in the on...() methods, which store
 * the values and, in most cases, redraw the texts through showState(). Until setPlayer() has given
 * it a player, the commands are dropped. The times stay in the log's own milliseconds and are only
 * counted from its first row when written out.
 */
#include "logging/ui/logplayerbar.h"

#include "core/datareceiverlink.h"
#include "core/followingviews.h"
#include "core/playedpolicy.h"
#include "logging/logplayer.h"
#include "logging/ui/logtimeline.h"

#include <QComboBox>
#include <QMenu>
#include <QWindow>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The two fractions compare exactly, as 0.25 and 0.5 have exact binary forms. Other speeds get up
// to three significant digits without trailing zeros: 1.0 gives "1×", 1.5 gives "1.5×".
QString speedText(double speed)
{
    if (speed == 0.25)
        return QStringLiteral("¼×");
    if (speed == 0.5)
        return QStringLiteral("½×");
    return QStringLiteral("%1×").arg(speed, 0, 'g', 3);
}

// The played time from the log's first row, as a log viewer counts it.
QString spanText(qint64 ms)
{
    // A time before the first row counts as zero, such as the initial played time of 0 when the
    // log's first row carries a later time.
    const qint64 total = std::max<qint64>(ms, 0);
    const qint64 minutes = total / 60000;
    const double seconds = double(total % 60000) / 1000.0;
    // 83456 ms gives "1:23.456"; 5000 ms gives "0:05.000", the seconds padded to six characters.
    // Hours are not split off: 3600000 ms gives "60:00.000".
    return QStringLiteral("%1:%2").arg(minutes).arg(seconds, 6, 'f', 3, QLatin1Char('0'));
}

// Drawn as text: the style's media icons vanish on the dark theme.
QToolButton *button(QWidget *parent, const QString &glyph, const QString &tip, const QString &name)
{
    auto *b = new QToolButton(parent);
    b->setText(glyph);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setToolTip(tip);
    b->setObjectName(name);
    b->setAutoRaise(true);
    // A click leaves the keyboard focus where it was, so the keys go on reaching the window that
    // had it.
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

} // namespace

LogPlayerBar::LogPlayerBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("logPlayerBar"));
    // The log viewer paints no background of its own.
    setAutoFillBackground(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 2, 4, 2);
    outer->setSpacing(2);
    auto *row = new QHBoxLayout;
    outer->addLayout(row);

    QToolButton *start = button(
        this, QStringLiteral("|◀◀"), tr("To the start (Home)"), QStringLiteral("playerStart"));
    QToolButton *back = button(this, QStringLiteral("◀|"), tr("One row back (Left; Shift: ten)"),
        QStringLiteral("playerStepBack"));
    m_play = button(
        this, QStringLiteral("▶"), tr("Play or pause (Space)"), QStringLiteral("playerPlay"));
    QToolButton *on = button(this, QStringLiteral("|▶"), tr("One row on (Right; Shift: ten)"),
        QStringLiteral("playerStepOn"));
    QToolButton *end
        = button(this, QStringLiteral("▶▶|"), tr("To the end (End)"), QStringLiteral("playerEnd"));
    for (QToolButton *b : {start, back, m_play, on, end})
        row->addWidget(b);
    connect(start, &QToolButton::clicked, this, &LogPlayerBar::toStart);
    connect(back, &QToolButton::clicked, this, [this] { step(-1); });
    connect(m_play, &QToolButton::clicked, this, &LogPlayerBar::togglePlay);
    connect(on, &QToolButton::clicked, this, [this] { step(1); });
    connect(end, &QToolButton::clicked, this, &LogPlayerBar::toEnd);

    m_speed = new QComboBox(this);
    m_speed->setObjectName(QStringLiteral("playerSpeed"));
    m_speed->setToolTip(tr("Speed (Up and Down)"));
    m_speed->setFocusPolicy(Qt::NoFocus);
    // Each item carries its speed as a number next to the text, so that a choice is read back, and
    // a reported speed found, without parsing the label.
    for (const double s : LogPlayer::Speeds)
        m_speed->addItem(speedText(s), s);
    m_speed->setCurrentIndex(m_speed->findData(1.0));
    // QComboBox emits activated only when the user chooses. The setCurrentIndex() in onSpeed()
    // thus never comes back here as a new command to the player.
    connect(m_speed, &QComboBox::activated, this,
        [this](int index) { setSpeed(m_speed->itemData(index).toDouble()); });
    row->addWidget(m_speed);

    QToolButton *loop = button(this, QStringLiteral("⟲"),
        tr("End the loop (L); [ and ] set its ends, Shift+drag on the timeline marks it"),
        QStringLiteral("playerLoop"));
    connect(loop, &QToolButton::clicked, this, &LogPlayerBar::clearLoop);
    row->addWidget(loop);

    // The windows that follow this log instead of the live runs.
    auto *views = button(this, tr("Views"),
        tr("Windows that show this log instead of the live runs"), QStringLiteral("playerViews"));
    m_viewsMenu = new QMenu(views);
    m_viewsMenu->setObjectName(QStringLiteral("playerViewsMenu"));
    views->setMenu(m_viewsMenu);
    views->setPopupMode(QToolButton::InstantPopup);
    // The menu is filled afresh each time it opens, so it needs no word of windows opened or
    // closed in between.
    connect(m_viewsMenu, &QMenu::aboutToShow, this, &LogPlayerBar::fillViewsMenu);
    row->addWidget(views);

    row->addStretch(1);
    m_state = new QLabel(this);
    m_state->setObjectName(QStringLiteral("playerState"));
    m_state->setStyleSheet(QStringLiteral(
        "QLabel { background: #8a4b00; color: #fff; font-weight: bold; padding: 1px 6px; }"));
    row->addWidget(m_state);

    // The texts on a line of their own, under the buttons: the played time on the left, the loop
    // on the right. Each as long as a log of hours and a million rows makes it, they fit a
    // window 640 pixels wide side by side; beside the buttons they would cover each other.
    auto *texts = new QHBoxLayout;
    outer->addLayout(texts);
    m_time = new QLabel(this);
    m_time->setObjectName(QStringLiteral("playerTime"));
    texts->addWidget(m_time);
    texts->addStretch(1);
    m_loopLabel = new QLabel(this);
    m_loopLabel->setObjectName(QStringLiteral("playerLoopText"));
    texts->addWidget(m_loopLabel);

    m_timeline = new LogTimeline(this);
    outer->addWidget(m_timeline);
    connect(m_timeline, &LogTimeline::scrubbed, this, &LogPlayerBar::seekTime);
    // The bar keeps no loop of its own here: m_loop and its ends change only when the player
    // reports the loop to onLoop().
    connect(m_timeline, &LogTimeline::loopMarked, this, [this](qint64 from, qint64 to) {
        send([from, to](LogPlayer *p) { p->setLoop(from, to); });
    });
    showState();
}

LogPlayerBar::~LogPlayerBar()
{
    // Detaches while the members and child widgets still exist, and gives the views back to the
    // live runs.
    setPlayer(nullptr);
}

// Runs call on the player's thread, after the commands sent before it. Whatever call captures must
// be held by value, as it runs after the sender has returned. Without a player the command is
// dropped.
template <typename Call> void LogPlayerBar::send(Call call)
{
    if (!m_player)
        return;
    // The plain pointer will do inside the queued call: the player is also the receiver, and Qt
    // discards calls still queued for an object that is destroyed.
    LogPlayer *player = m_player;
    QMetaObject::invokeMethod(
        player, [player, call] { call(player); }, Qt::QueuedConnection);
}

void LogPlayerBar::setPlayer(LogPlayer *player)
{
    // Takes off all connections from the old player to this bar, the lambda for failed included,
    // since that one has the bar as its context.
    if (m_player)
        disconnect(m_player, nullptr, this, nullptr);
    // The windows that followed the log it played show the live runs again.
    if (!m_timeBase.isEmpty())
        FollowingViews::instance().endBase(m_timeBase);
    m_player = player;
    m_timeBase.clear();
    m_slowed = false;
    if (!player)
        return;
    // Set before the player moved to its thread, and never changed.
    m_timeBase = player->timeBase();
    // These are automatic connections: a signal emitted on the player's thread is queued to the
    // bar's thread, so the methods below touch widgets and members on the GUI thread only.
    connect(player, &LogPlayer::opened, this, &LogPlayerBar::onOpened);
    connect(player, &LogPlayer::positionChanged, this, &LogPlayerBar::onPosition);
    connect(player, &LogPlayer::playingChanged, this, &LogPlayerBar::onPlaying);
    connect(player, &LogPlayer::speedChanged, this, &LogPlayerBar::onSpeed);
    connect(player, &LogPlayer::loopChanged, this, &LogPlayerBar::onLoop);
    connect(player, &LogPlayer::slowed, this, &LogPlayerBar::onSlowed);
    connect(player, &LogPlayer::failed, this,
        [this](const QString &message) { m_state->setText(tr("Cannot play: %1").arg(message)); });
}

void LogPlayerBar::installKeys(QWidget *scope)
{
    // The shortcut belongs to scope and goes with it, while the connection has the bar as its
    // context and ends with the bar. Install the keys once per scope: with two equal shortcuts in
    // one context, Qt reports an ambiguous key and does not emit activated.
    const auto key = [this, scope](const QKeySequence &sequence, auto action) {
        auto *shortcut = new QShortcut(sequence, scope);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    key(QKeySequence(Qt::Key_Space), [this] { togglePlay(); });
    key(QKeySequence(Qt::Key_Left), [this] { step(-1); });
    key(QKeySequence(Qt::Key_Right), [this] { step(1); });
    key(QKeySequence(Qt::SHIFT | Qt::Key_Left), [this] { step(-10); });
    key(QKeySequence(Qt::SHIFT | Qt::Key_Right), [this] { step(10); });
    key(QKeySequence(Qt::Key_Home), [this] { toStart(); });
    key(QKeySequence(Qt::Key_End), [this] { toEnd(); });
    key(QKeySequence(Qt::Key_Up), [this] { changeSpeed(1); });
    key(QKeySequence(Qt::Key_Down), [this] { changeSpeed(-1); });
    key(QKeySequence(Qt::Key_Plus), [this] { changeSpeed(1); });
    key(QKeySequence(Qt::Key_Minus), [this] { changeSpeed(-1); });
    key(QKeySequence(Qt::Key_BracketLeft), [this] { markLoopStart(); });
    key(QKeySequence(Qt::Key_BracketRight), [this] { markLoopEnd(); });
    key(QKeySequence(Qt::Key_L), [this] { clearLoop(); });
}

void LogPlayerBar::togglePlay()
{
    // The player toggles its own state. Deciding here from m_playing could go wrong, as that value
    // lags behind while a signal is on its way.
    send([](LogPlayer *p) { p->togglePlay(); });
}

void LogPlayerBar::step(int rows)
{
    send([rows](LogPlayer *p) { p->step(rows); });
}

void LogPlayerBar::seekTime(qint64 ms)
{
    // Moves the cursor at once so that it keeps up with a drag. m_timeMs stays at the last
    // reported time until onPosition() brings the one the player reached.
    m_timeline->setCursorTime(ms);
    send([ms](LogPlayer *p) { p->seekTime(ms); });
}

void LogPlayerBar::changeSpeed(int direction)
{
    setSpeed(LogPlayer::nextSpeed(m_speedValue, direction));
}

void LogPlayerBar::setSpeed(double speed)
{
    // Keys pressed faster than the player answers step on from the speed asked for last.
    m_speedValue = std::clamp(speed, LogPlayer::MinSpeed, LogPlayer::MaxSpeed);
    send([speed](LogPlayer *p) { p->setSpeed(speed); });
}

void LogPlayerBar::markLoopStart()
{
    // Kept for markLoopEnd(), which may be called before the player has reported the new loop.
    m_pendingLoopStart = m_timeMs;
    // Keeps the present end if it lies after the played time, else loops to the end of the log. In
    // a log from 0 to 10000 with a loop of 2000 to 6000, a mark at 3000 gives 3000 to 6000, and
    // one at 7000 gives 7000 to 10000.
    const qint64 to = m_loop && m_loopTo > m_timeMs ? m_loopTo : m_lastMs;
    send([from = m_timeMs, to](LogPlayer *p) { p->setLoop(from, to); });
}

void LogPlayerBar::markLoopEnd()
{
    // The start is, in this order, that of the reported loop, the last [ mark if it lies before
    // the played time, or the first row. With [ at 3000 and ] at 5000 the loop is 3000 to 5000,
    // even if the player has not yet answered the first key.
    const qint64 from = m_loop                                     ? m_loopFrom
        : m_pendingLoopStart >= 0 && m_pendingLoopStart < m_timeMs ? m_pendingLoopStart
                                                                   : m_firstMs;
    send([from, to = m_timeMs](LogPlayer *p) { p->setLoop(from, to); });
}

void LogPlayerBar::clearLoop()
{
    // Without this, a later ] would reach back to the old [ mark instead of the log's first row.
    m_pendingLoopStart = -1;
    send([](LogPlayer *p) { p->clearLoop(); });
}

void LogPlayerBar::toStart()
{
    send([](LogPlayer *p) { p->seekRow(0); });
}

void LogPlayerBar::toEnd()
{
    // Pause and seek travel in one call, so no other queued command comes between them. The row
    // count is read on the player's thread, where it is current, and not taken from m_rows.
    send([](LogPlayer *p) {
        p->pause();
        p->seekRow(p->rowCount() - 1);
    });
}

void LogPlayerBar::onOpened(int rows, qint64 firstMs, qint64 lastMs)
{
    m_rows = rows;
    m_firstMs = firstMs;
    m_lastMs = lastMs;
    m_timeline->setSpan(firstMs, lastMs);
    showState();
}

void LogPlayerBar::onPosition(int row, qint64 timeMs)
{
    m_row = row;
    m_timeMs = timeMs;
    m_timeline->setCursorTime(timeMs);
    showState();
}

void LogPlayerBar::onPlaying(bool playing)
{
    m_playing = playing;
    // Stays set once playing has begun, so a pause reads "PLAYED, paused" and never "Player ready"
    // again.
    m_started = m_started || playing;
    m_play->setText(playing ? QStringLiteral("❚❚") : QStringLiteral("▶"));
    showState();
}

void LogPlayerBar::onSpeed(double speed)
{
    m_speedValue = speed;
    // A speed the box does not list leaves its choice as it was; the state text still shows the
    // real value.
    const int index = m_speed->findData(speed);
    if (index >= 0)
        m_speed->setCurrentIndex(index);
    showState();
}

void LogPlayerBar::onLoop(bool on, qint64 fromMs, qint64 toMs)
{
    m_loop = on;
    m_loopFrom = fromMs;
    m_loopTo = toMs;
    m_timeline->setLoop(on, fromMs, toMs);
    // The label counts from the first row: with a first row at 1000, a start of 3500 reads
    // 0:02.500.
    m_loopLabel->setText(on
            ? tr("Loop %1 – %2").arg(spanText(fromMs - m_firstMs), spanText(toMs - m_firstMs))
            : QString());
}

void LogPlayerBar::onSlowed(bool slowed, const QString &waitingFor)
{
    m_slowed = slowed;
    m_waitingFor = waitingFor;
    showState();
}

namespace {

// The title a window shows, for the views menu.
QString titleOf(QObject *window)
{
    // A widget without a title of its own goes by the title of the top-level window it sits in. A
    // null window passes both casts and yields an empty string, which fillViewsMenu() replaces.
    if (auto *widget = qobject_cast<QWidget *>(window)) {
        const QString own = widget->windowTitle();
        return own.isEmpty() ? widget->window()->windowTitle() : own;
    }
    if (auto *gl = qobject_cast<QWindow *>(window))
        return gl->title();
    return window ? window->objectName() : QString();
}

} // namespace

void LogPlayerBar::fillViewsMenu()
{
    // Clearing also deletes the actions the menu owns, and with them their connections.
    m_viewsMenu->clear();
    const QList<FollowingViews::View> views = FollowingViews::instance().views();
    const bool any = std::any_of(views.cbegin(), views.cend(),
        [](const FollowingViews::View &view) { return view.canFollowLogs; });
    if (!any || m_timeBase.isEmpty()) {
        m_viewsMenu->addAction(tr("No window that can show the log is open"))->setEnabled(false);
        return;
    }
    for (const FollowingViews::View &view : views) {
        if (!view.canFollowLogs)
            continue;
        QString title = titleOf(view.window);
        if (title.isEmpty())
            title = view.window ? QString::fromLatin1(view.window->metaObject()->className())
                                : tr("(closed)");
        QAction *action = m_viewsMenu->addAction(title);
        action->setCheckable(true);
        // Set before the connection below is made; the other way round, merely opening the menu
        // would call follow() for each checked window.
        action->setChecked(view.timeBase == m_timeBase);
        // The action outlives this loop, so its lambda takes copies of the link and the base, not
        // the reference to view.
        DataReceiverLink *link = view.link;
        const QString base = m_timeBase;
        connect(action, &QAction::toggled, this, [link, base](bool on) {
            FollowingViews::instance().follow(link, on ? base : PlayedPolicy::liveBase());
        });
    }
}

void LogPlayerBar::showState()
{
    // Rows count from 0 inside and from 1 on screen: row 4 of 200 at 2500, in a log from 1000 to
    // 61000, reads "0:01.500 / 1:00.000, row 5 of 200".
    m_time->setText(m_rows > 0
            ? tr("%1 / %2, row %3 of %4")
                  .arg(spanText(m_timeMs - m_firstMs), spanText(m_lastMs - m_firstMs))
                  .arg(m_row + 1)
                  .arg(m_rows)
            : QString());
    // Every view follows this time as if it were live; the mark says it is not.
    if (m_playing && m_slowed)
        m_state->setText(m_waitingFor.isEmpty()
                ? tr("PLAYED %1, slowed: the log is read no faster").arg(speedText(m_speedValue))
                : tr("PLAYED %1, slowed for %2").arg(speedText(m_speedValue), m_waitingFor));
    else if (m_playing)
        m_state->setText(tr("PLAYED %1").arg(speedText(m_speedValue)));
    else
        m_state->setText(m_row < 0 && !m_started ? tr("Player ready") : tr("PLAYED, paused"));
}
