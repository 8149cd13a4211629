#pragma once
// The script console's prompt line: a line edit that keeps the commands given, oldest first, at
// most 200, and lets the user go through them with Up (older) and Down (newer); the text typed
// before browsing comes back below the newest entry. GUI thread.

#include <QLineEdit>
#include <QStringList>

class HistoryLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    static constexpr int MaxEntries = 200;

    explicit HistoryLineEdit(QWidget *parent = nullptr);
    ~HistoryLineEdit() override;

    // The list becomes the history (its newest MaxEntries); browsing starts afresh.
    void setHistory(const QStringList &history);
    // Appends command unless it is empty or equals the newest entry; browsing starts afresh.
    void addToHistory(const QString &command);
    QStringList history() const { return m_history; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    // direction -1 older, +1 newer.
    void navigateHistory(int direction);
    void trimHistory();

    QStringList m_history;
    int m_index = -1; // from the newest entry (0); -1 while not browsing
    QString m_draft;
    int m_maxEntries = MaxEntries;
};
