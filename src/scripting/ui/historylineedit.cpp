/*
 * Lets Up and Down step through earlier commands, stored oldest first. m_index counts back from
 * the newest, and -1 stands for the user's own text, held in m_draft while an entry is shown.
 */
#include "scripting/ui/historylineedit.h"

#include <QKeyEvent>

HistoryLineEdit::HistoryLineEdit(QWidget *parent)
    : QLineEdit(parent)
{
}

HistoryLineEdit::~HistoryLineEdit() = default;

void HistoryLineEdit::setHistory(const QStringList &history)
{
    m_history = history;
    trimHistory();
    m_index = -1;
    m_draft.clear();
}

void HistoryLineEdit::addToHistory(const QString &command)
{
    if (command.isEmpty())
        return;
    // Only a repeat of the newest command is skipped; an older duplicate stays.
    if (m_history.isEmpty() || m_history.last() != command) {
        m_history.append(command);
        trimHistory();
    }
    m_index = -1;
    m_draft.clear();
}

void HistoryLineEdit::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        navigateHistory(event->key() == Qt::Key_Up ? -1 : 1);
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void HistoryLineEdit::navigateHistory(int direction)
{
    const int n = int(m_history.size());
    if (n == 0)
        return;
    if (m_index == -1 && direction < 0)
        m_draft = text();
    // With 3 entries the first Up gives m_index 0 and shows at(2), the newest; further Ups stop at
    // 2, which shows at(0).
    m_index = qBound(-1, m_index + (direction < 0 ? 1 : -1), n - 1);
    setText(m_index >= 0 ? m_history.at(n - 1 - m_index) : m_draft);
    end(false);
}

void HistoryLineEdit::trimHistory()
{
    while (m_history.size() > m_maxEntries)
        m_history.removeFirst();
}
