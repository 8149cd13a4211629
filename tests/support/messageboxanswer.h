#pragma once
// Answers the next message box that a widget under test opens modally, as a user would click one
// of its buttons, and keeps the text it asked. Header only (the fixture library has no widgets);
// GUI thread.

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <memory>
#include <optional>

class MessageBoxAnswer
{
public:
    explicit MessageBoxAnswer(QMessageBox::StandardButton button)
        : m_state(std::make_shared<State>())
    {
        auto state = m_state;
        auto *timer = new QTimer;
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, state, button]() {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            timer->stop();
            timer->deleteLater();
            state->asked = box->text();
            if (QAbstractButton *answer = box->button(button))
                answer->click();
            else
                box->reject();
        });
        timer->start();
        m_timer = timer;
    }
    ~MessageBoxAnswer()
    {
        // A box never shown leaves the timer running; it must not answer a later test's box.
        if (!m_state->asked.has_value() && m_timer)
            m_timer->deleteLater();
    }
    MessageBoxAnswer(const MessageBoxAnswer &) = delete;
    MessageBoxAnswer &operator=(const MessageBoxAnswer &) = delete;

    bool wasAsked() const { return m_state->asked.has_value(); }
    QString asked() const { return m_state->asked.value_or(QString()); }

private:
    struct State
    {
        std::optional<QString> asked;
    };
    std::shared_ptr<State> m_state;
    QPointer<QTimer> m_timer;
};
