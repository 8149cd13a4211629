// The TechEdge WBo2 reader over a real pseudo-terminal: what the controller sends is logged as hex
// and never published; a port that will not open is reported; an unplugged controller does not
// keep the GUI thread busy.

#include "logcapture.h"
#include "ptypair.h"
#include "ringprobe.h"
#include "sources/techedgewbo2datahandler.h"
#include "sources/techedgewbo2streamhandler.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTest>

namespace {

void plugInto(TechEdgeWBo2DataHandler &source, const QString &portName)
{
    ComSettings settings = source.comSettings();
    settings.portName = portName;
    source.setComSettings(settings);
}

} // namespace

class TstTechEdgeWBo2 : public QObject
{
    Q_OBJECT

private slots:
    void readsAreLoggedNotPublished();
    void portWithoutNameIsReported();
    void stopClosesAndStartOpensAgain();
    void unpluggedControllerIsLetGo();
};

void TstTechEdgeWBo2::readsAreLoggedNotPublished()
{
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    LogCapture log(QStringLiteral("wbo2"), log4cplus::DEBUG_LOG_LEVEL);
    RingProbe probe;
    TechEdgeWBo2DataHandler source(QStringLiteral("WBO2"));
    QCOMPARE(source.comSettings().baudRate, 19200);
    plugInto(source, pty.portPath());
    source.start();
    QVERIFY(log.lines().contains(QStringLiteral("TechEdgeWBo2StreamHandler: open port ok")));

    QVERIFY(pty.write(QByteArray("\x5a\xa5\x01\xff\x00", 5)));
    QTRY_VERIFY(log.lines().contains(QStringLiteral("TechEdgeWBo2StreamHandler: read:5aa501ff00")));
    QVERIFY(pty.write(QByteArray("\x10", 1)));
    QTRY_VERIFY(log.lines().contains(QStringLiteral("TechEdgeWBo2StreamHandler: read:10")));
    QVERIFY(probe.jobsAfter(QStringLiteral("WBO2"), 100).isEmpty());
    QCOMPARE(probe.jobs(QString()).size(), 0);
}

void TstTechEdgeWBo2::portWithoutNameIsReported()
{
    LogCapture log(QStringLiteral("wbo2"), log4cplus::DEBUG_LOG_LEVEL);
    TechEdgeWBo2DataHandler source(QStringLiteral("WBO2"));
    QSignalSpy errors(source.streamHandler(), &TechEdgeWBo2StreamHandler::error);
    source.start();
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors[0][0].toString(), QStringLiteral("open port failed"));
    QVERIFY(log.lines().contains(QStringLiteral("TechEdgeWBo2StreamHandler: open port failed")));
    QVERIFY(!source.streamHandler()->isOpen());
}

void TstTechEdgeWBo2::stopClosesAndStartOpensAgain()
{
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    LogCapture log(QStringLiteral("wbo2"), log4cplus::DEBUG_LOG_LEVEL);
    TechEdgeWBo2DataHandler source(QStringLiteral("WBO2"));
    plugInto(source, pty.portPath());
    QSignalSpy errors(source.streamHandler(), &TechEdgeWBo2StreamHandler::error);
    source.start();
    // A second start leaves the open port as it is, and says so.
    source.start();
    QCOMPARE(errors.size(), 1);
    QVERIFY(source.streamHandler()->isOpen());

    source.stop();
    {
        QSerialPort other;
        other.setPortName(pty.portPath());
        QVERIFY(other.open(QIODevice::ReadWrite));
    }
    source.start();
    QCOMPARE(errors.size(), 1);
    QVERIFY(pty.write("abc"));
    QTRY_VERIFY(log.lines().contains(QStringLiteral("TechEdgeWBo2StreamHandler: read:616263")));
}

void TstTechEdgeWBo2::unpluggedControllerIsLetGo()
{
    PtyPair pty;
    QVERIFY2(pty.isOpen(), qPrintable(pty.errorString()));
    LogCapture log(QStringLiteral("wbo2"), log4cplus::DEBUG_LOG_LEVEL);
    TechEdgeWBo2DataHandler source(QStringLiteral("WBO2"));
    plugInto(source, pty.portPath());
    source.start();
    QVERIFY(source.streamHandler()->isOpen());

    pty.closeMaster();
    QTRY_VERIFY(
        !log.linesStartingWith(QStringLiteral("TechEdgeWBo2StreamHandler: onError:")).isEmpty());
    QTRY_VERIFY(!source.streamHandler()->isOpen());
    // Left open, the port would report ready-read and an error on every pass of the event loop.
    log.clear();
    // literal wait: how long the closed port is watched; a slower machine sees fewer passes, never more
    const QDeadlineTimer quiet(300);
    while (!quiet.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QVERIFY2(log.lines().size() < 5, qPrintable(log.lines().join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TstTechEdgeWBo2)
#include "tst_techedgewbo2.moc"
