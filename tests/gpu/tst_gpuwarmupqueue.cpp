// The queue that opens new GL windows' drawing: one step a pass of the event loop whichever
// window it belongs to, a window's steps in a row, and nothing of a window that went.

#include "gpu/ui/gpuwarmupqueue.h"

#include <QCoreApplication>
#include <QStringList>
#include <QtTest>

#include <memory>

class TstGpuWarmUpQueue : public QObject
{
    Q_OBJECT

private:
    // Queues steps of owner, each noting name and its number in ran; the last returns false.
    static void queue(QObject *owner, const QString &name, int steps, QStringList &ran)
    {
        auto done = std::make_shared<int>(0);
        GpuWarmUpQueue::enqueue(owner, [name, steps, done, &ran] {
            ran.append(name + QString::number(++*done));
            return *done < steps;
        });
    }

private slots:
    void oneStepAPassAndAWindowsStepsInARow()
    {
        QObject first;
        QObject second;
        QStringList ran;
        queue(&first, QStringLiteral("a"), 3, ran);
        queue(&second, QStringLiteral("b"), 2, ran);
        QCOMPARE(GpuWarmUpQueue::pending(), 2);
        int passes = 0;
        while (GpuWarmUpQueue::pending() > 0 && passes < 100) {
            const qsizetype before = ran.size();
            QCoreApplication::processEvents();
            QVERIFY2(ran.size() - before <= 1,
                qPrintable(QStringLiteral("one pass ran %1").arg(ran.mid(before).join(u' '))));
            ++passes;
        }
        QCOMPARE(ran, QStringList({"a1", "a2", "a3", "b1", "b2"}));
    }

    void aWindowThatWentTakesItsStepsWithIt()
    {
        QObject stays;
        auto goes = std::make_unique<QObject>();
        QStringList ran;
        queue(goes.get(), QStringLiteral("gone"), 3, ran);
        queue(&stays, QStringLiteral("s"), 1, ran);
        QCoreApplication::processEvents();
        QCOMPARE(ran, QStringList({"gone1"}));
        goes.reset();
        for (int pass = 0; pass < 100 && GpuWarmUpQueue::pending() > 0; ++pass)
            QCoreApplication::processEvents();
        QCOMPARE(ran, QStringList({"gone1", "s1"}));
    }
};

QTEST_GUILESS_MAIN(TstGpuWarmUpQueue)

#include "tst_gpuwarmupqueue.moc"
