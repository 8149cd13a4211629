#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// A text cursor blinks while someone is at the keyboard or the mouse. After a rest without any
// input its blinking stops, the cursor left shown (as GTK's cursor-blink-timeout does): a window
// left open with a focused field would else wake the program twice a second for as long as it
// runs. The next key, click, wheel or move brings the blinking back. Watches the whole
// application; made on the GUI thread, one at a time.
class CursorBlinkRest : public QObject
{
public:
    static constexpr int DefaultRestMs = 10000;

    explicit CursorBlinkRest(int restMs = DefaultRestMs, QObject *parent = nullptr);
    // Gives the application its flash time back.
    ~CursorBlinkRest() override;

    bool resting() const { return m_resting; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void lookAtRest();
    void wake();

    const int m_restMs;
    int m_flashTime = 0;
    bool m_resting = false;
    // Since the last input; the timer only looks when the rest may be over, so input itself
    // never touches a timer.
    QElapsedTimer m_sinceInput;
    QTimer m_look;
};
