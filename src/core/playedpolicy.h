#pragma once
// What one reader of the result stream does with played rows (the rows a log player plays), said
// once where the reader subscribes (RingReader takes it as a constructor argument and nothing has a
// default): a store leaves them out (the run they came from is recorded already), an outside door
// passes them on marked as played, and a view follows one time base: the live runs, or the log it
// was opened for, and nothing else. A plain value; any thread.

#include <QString>

class PlayedPolicy
{
public:
    enum class Kind {
        LeaveOut, // live runs only: the day file, the CSV data logs
        PassMarked, // live runs and played rows, each played row said so: pushes, MQTT, watches
        Follow, // the rows of one time base: live, or one played log
    };

    // The time base of the live runs.
    static QString liveBase() { return QStringLiteral("live"); }

    static PlayedPolicy leaveOut() { return PlayedPolicy(Kind::LeaveOut, liveBase()); }
    static PlayedPolicy passMarked() { return PlayedPolicy(Kind::PassMarked, QString()); }
    // timeBase: liveBase() or a played log's (PlayedJob::timeBase); empty means live.
    static PlayedPolicy follow(const QString &timeBase)
    {
        return PlayedPolicy(Kind::Follow, timeBase.isEmpty() ? liveBase() : timeBase);
    }

    Kind kind() const { return m_kind; }
    // The base a Follow or LeaveOut policy keeps; empty for PassMarked.
    QString timeBase() const { return m_timeBase; }
    bool followsLive() const { return m_kind != Kind::PassMarked && m_timeBase == liveBase(); }

    // Whether a reader of this policy reads the live runs, and the played rows.
    bool takesLive() const { return m_kind == Kind::PassMarked || followsLive(); }
    bool takesPlayed() const { return m_kind == Kind::PassMarked || !followsLive(); }
    // Whether a played row of timeBase reaches the reader.
    bool takesPlayedOf(const QString &timeBase) const
    {
        return m_kind == Kind::PassMarked || (m_kind == Kind::Follow && timeBase == m_timeBase);
    }

    bool operator==(const PlayedPolicy &other) const
    {
        return m_kind == other.m_kind && m_timeBase == other.m_timeBase;
    }
    bool operator!=(const PlayedPolicy &other) const { return !(*this == other); }

    // "leave out", "pass marked", "follow live", "follow <base>": for log lines and tests.
    QString text() const
    {
        switch (m_kind) {
        case Kind::LeaveOut:
            return QStringLiteral("leave out");
        case Kind::PassMarked:
            return QStringLiteral("pass marked");
        case Kind::Follow:
            break;
        }
        return QStringLiteral("follow ") + m_timeBase;
    }

private:
    PlayedPolicy(Kind kind, const QString &timeBase)
        : m_kind(kind)
        , m_timeBase(timeBase)
    {
    }

    Kind m_kind;
    QString m_timeBase;
};
