#pragma once
// Answers every message box that opens while the object lives: with the next of the given
// answers, else with OK (or the box's escape), and records "title|text" of each. Header-only; the
// test links Qt Widgets. GUI thread.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

class BoxAnswerer : public QObject
{
public:
    using Button = QMessageBox::StandardButton;

    explicit BoxAnswerer(QList<Button> answers = {})
        : m_answers(std::move(answers))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            boxes << box->windowTitle() + QLatin1Char('|') + box->text();
            const Button answer = m_answers.isEmpty() ? Button::Ok : m_answers.takeFirst();
            if (QAbstractButton *button = box->button(answer))
                button->click();
            else
                box->reject();
        });
        m_timer.start(10);
    }
    QStringList boxes;

private:
    QList<Button> m_answers;
    QTimer m_timer;
};
