#pragma once
// The face of a log player: start, step back, play or pause, step on, end, the speed, the loop,
// the played time and a "Played" mark that says the views show a recording (and, when the player
// waits for a reader, that it is slowed and for whom), above the timeline of the whole log. Its
// "Views" menu lists the fed windows open (FollowingViews): a window checked there follows this
// log instead of the live runs; when the bar goes, they follow the live runs again. The keys of log viewers work wherever the window that installs them has the
// focus: Space plays or pauses, Left and Right step a row (with Shift ten), Home and End go to the
// ends, Up and Down or + and - change the speed, [ and ] set the loop's ends at the played time and
// L ends the loop. A drag on the timeline scrubs; with Shift it marks the loop.
//
// GUI thread. The player may live on another thread: every command reaches it as a queued call
// and the bar follows what the player's signals say, never asking it.

#include <QPointer>
#include <QString>
#include <QWidget>

class LogPlayer;
class LogTimeline;
class QComboBox;
class QLabel;
class QMenu;
class QToolButton;

class LogPlayerBar : public QWidget
{
    Q_OBJECT

public:
    explicit LogPlayerBar(QWidget *parent = nullptr);
    ~LogPlayerBar() override;

    // Follows and drives player; null detaches.
    void setPlayer(LogPlayer *player);
    // The keys work while scope or any of its children has the focus.
    void installKeys(QWidget *scope);

    LogTimeline *timeline() const { return m_timeline; }
    QLabel *stateLabel() const { return m_state; }
    QLabel *timeLabel() const { return m_time; }
    QComboBox *speedBox() const { return m_speed; }
    QToolButton *playButton() const { return m_play; }
    QMenu *viewsMenu() const { return m_viewsMenu; }
    bool isPlaying() const { return m_playing; }
    bool isSlowed() const { return m_slowed; }
    // The log's time base, as its rows carry it; empty without a player.
    QString timeBase() const { return m_timeBase; }
    int row() const { return m_row; }
    qint64 time() const { return m_timeMs; }

    // Commands, as the buttons and keys give them.
    void togglePlay();
    void step(int rows);
    void seekTime(qint64 ms);
    void changeSpeed(int direction);
    void setSpeed(double speed);
    void markLoopStart();
    void markLoopEnd();
    void clearLoop();
    void toStart();
    void toEnd();

private:
    void onOpened(int rows, qint64 firstMs, qint64 lastMs);
    void onPosition(int row, qint64 timeMs);
    void onPlaying(bool playing);
    void onSpeed(double speed);
    void onLoop(bool on, qint64 fromMs, qint64 toMs);
    void onSlowed(bool slowed, const QString &waitingFor);
    void fillViewsMenu();
    void showState();
    template <typename Call> void send(Call call);

    QPointer<LogPlayer> m_player;
    LogTimeline *m_timeline = nullptr;
    QToolButton *m_play = nullptr;
    QComboBox *m_speed = nullptr;
    QLabel *m_state = nullptr;
    QLabel *m_time = nullptr;
    QLabel *m_loopLabel = nullptr;
    QMenu *m_viewsMenu = nullptr;
    QString m_timeBase;
    bool m_playing = false;
    bool m_slowed = false;
    QString m_waitingFor;
    bool m_started = false; // played at least once: the views may show the log
    double m_speedValue = 1.0;
    int m_row = -1;
    int m_rows = 0;
    qint64 m_timeMs = 0;
    qint64 m_firstMs = 0;
    qint64 m_lastMs = 0;
    bool m_loop = false;
    qint64 m_loopFrom = 0;
    qint64 m_loopTo = 0;
    qint64 m_pendingLoopStart = -1;
};
