// A text cursor stops blinking after a rest without input and blinks again at the next input.

#include "core/ui/cursorblinkrest.h"
#include "trytimeout.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyleHints>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Counts the timer events a field's own objects get: its blinking cursor is one of them.
class TimerCount : public QObject
{
public:
    explicit TimerCount(QWidget *field)
    {
        field->installEventFilter(this);
        for (QObject *child : field->findChildren<QObject *>())
            child->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Timer)
            ++count;
        return false;
    }
};

// A field of the kind asked, shown with the focus.
std::unique_ptr<QWidget> focusedField(const QString &kind)
{
    std::unique_ptr<QWidget> field;
    if (kind == QLatin1String("line edit"))
        field = std::make_unique<QLineEdit>(QStringLiteral("text"));
    else
        field = std::make_unique<QPlainTextEdit>(QStringLiteral("text"));
    field->show();
    field->activateWindow();
    field->setFocus();
    return field;
}

} // namespace

class TstCursorBlinkRest : public QObject
{
    Q_OBJECT

private slots:
    void init() { QGuiApplication::styleHints()->setCursorFlashTime(FlashMs); }

    // After the rest the field's cursor no longer blinks; input of each kind brings the
    // application's flash time back.
    void restStopsTheBlinkAndInputWakesIt_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("input");
        for (const char *field : {"line edit", "text edit"})
            for (const char *input : {"key", "click", "move", "wheel"})
                QTest::addRow("%s, %s", field, input) << field << input;
    }
    void restStopsTheBlinkAndInputWakesIt()
    {
        QFETCH(QString, field);
        QFETCH(QString, input);
        const std::unique_ptr<QWidget> widget = focusedField(field);
        QVERIFY(QTest::qWaitForWindowActive(widget.get()));
        TimerCount timers(widget.get());
        // Blinking: its timer comes again and again.
        QVERIFY(morvatest::waitUntil([&timers] { return timers.count >= 3; }, 10000));

        // A rest of a millisecond: it comes again right after the input that ends it.
        auto rest = std::make_unique<CursorBlinkRest>(1);
        QVERIFY(morvatest::waitUntil([&rest] { return rest->resting(); }, 10000));
        QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), 0);
        // Resting: while a timer of ours comes three times (each time a hundred blinks long),
        // the field's cursor gets none. A slow machine only ever delivers fewer.
        timers.count = 0;
        int ticks = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
        tick.start(100 * FlashMs);
        QVERIFY(morvatest::waitUntil([&ticks] { return ticks >= 3; }, 10000));
        tick.stop();
        QCOMPARE(timers.count, 0);

        if (input == QLatin1String("key"))
            QTest::keyClick(widget.get(), Qt::Key_Right);
        else if (input == QLatin1String("click"))
            QTest::mouseClick(widget.get(), Qt::LeftButton);
        else if (input == QLatin1String("move")) {
            QMouseEvent move(QEvent::MouseMove, QPointF(3, 3), widget->mapToGlobal(QPointF(3, 3)),
                Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(widget.get(), &move);
        } else {
            QWheelEvent wheel(QPointF(3, 3), widget->mapToGlobal(QPointF(3, 3)), QPoint(),
                QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(widget.get(), &wheel);
        }
        QVERIFY(!rest->resting());
        QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), FlashMs);
        // With the flash time back the field's cursor blinks again.
        rest.reset();
        timers.count = 0;
        QVERIFY(morvatest::waitUntil([&timers] { return timers.count >= 3; }, 10000));
    }

    // A woken cursor rests again after the next rest; the watch's end gives the flash time back.
    void restsAgainAndEndsAwake()
    {
        const std::unique_ptr<QWidget> widget = focusedField(QStringLiteral("line edit"));
        {
            CursorBlinkRest rest(1);
            QVERIFY(morvatest::waitUntil([&rest] { return rest.resting(); }, 10000));
            QTest::keyClick(widget.get(), Qt::Key_Left);
            QVERIFY(!rest.resting());
            QVERIFY(morvatest::waitUntil([&rest] { return rest.resting(); }, 10000));
            QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), 0);
        }
        QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), FlashMs);
    }

private:
    static constexpr int FlashMs = 2;
};

QTEST_MAIN(TstCursorBlinkRest)
#include "tst_cursorblinkrest.moc"
