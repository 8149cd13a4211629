// The declared diagnostic upload and debug-log classes: their meta-objects, default
// construction through them, the upload reply handling of DebugUtils against a real HTTP server
// on 127.0.0.1, and the release of the "values" log appenders.

#include "core/debuglogjob.h"
#include "core/debuglogparser.h"
#include "core/debugutils.h"
#include "core/ecudatahexsolver.h"
#include "core/morvalog.h"
#include "waitbound.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <log4cplus/nullappender.h>

namespace {

// Names the signals or slots a class declares itself, in the order of its meta-object. Starting at
// methodOffset leaves out inherited ones, such as destroyed and deleteLater of QObject.
QStringList ownMethods(const QMetaObject &mo, QMetaMethod::MethodType type)
{
    QStringList out;
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
        if (mo.method(i).methodType() == type)
            out << QString::fromLatin1(mo.method(i).name());
    }
    return out;
}

// Answers every request with one fixed HTTP response.
class OneAnswerServer : public QTcpServer
{
public:
    explicit OneAnswerServer(QByteArray body)
        : m_body(std::move(body))
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting clients, so the loop runs
            // until nextPendingConnection gives null.
            while (QTcpSocket *socket = nextPendingConnection()) {
                // With the socket as context the handler goes away together with it.
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    // The length is counted from the body, so the client knows where the reply
                    // ends: "stored as #42" gives 13.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: "
                                  "close\r\nContent-Length: "
                        + QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body);
                    // The socket closes only after the pending bytes are written, so the answer is
                    // not cut off.
                    socket->disconnectFromHost();
                });
            }
        });
    }

private:
    QByteArray m_body;
};

} // namespace

class TstDebugUtils : public QObject
{
    Q_OBJECT

private slots:
    void declaredShape();
    void defaultConstructedThroughMetaObject_data();
    void defaultConstructedThroughMetaObject();
    void replyFinishedReportsUpload();
    void errorClearsBusyAndReleasesReply();
    void destructorReleasesValueLogAppenders();
};

// The lists are compared with their order, so adding, renaming or moving a signal or slot of
// DebugUtils fails here.
void TstDebugUtils::declaredShape()
{
    const QMetaObject &mo = DebugUtils::staticMetaObject;
    QCOMPARE(ownMethods(mo, QMetaMethod::Signal),
        (QStringList{
            "networkError", "runTraceStatusChanged", "upReady", "jobStarted", "textMessage"}));
    QCOMPARE(ownMethods(mo, QMetaMethod::Slot),
        (QStringList{"progress", "replyFinished", "onError", "slotReadyRead", "namFinished"}));
    for (const QMetaObject *other : {&DebugLogParser::staticMetaObject,
             &DebugLogJob::staticMetaObject, &EcuDataHexSolver::staticMetaObject}) {
        QCOMPARE(ownMethods(*other, QMetaMethod::Signal), QStringList());
        QCOMPARE(ownMethods(*other, QMetaMethod::Slot), QStringList());
        // Both numbers are equal only if the class adds no property to those it inherits.
        QCOMPARE(other->propertyCount(), other->propertyOffset());
    }
    DebugUtils utils;
    QVERIFY(!utils.isBusy());
    QVERIFY(utils.networkManager());
    // As a child of utils the network manager is destroyed with it.
    QCOMPARE(utils.networkManager()->parent(), &utils);
}

void TstDebugUtils::defaultConstructedThroughMetaObject_data()
{
    QTest::addColumn<const QMetaObject *>("metaObject");
    QTest::newRow("DebugUtils") << &DebugUtils::staticMetaObject;
    QTest::newRow("DebugLogParser") << &DebugLogParser::staticMetaObject;
    QTest::newRow("DebugLogJob") << &DebugLogJob::staticMetaObject;
    QTest::newRow("EcuDataHexSolver") << &EcuDataHexSolver::staticMetaObject;
}

void TstDebugUtils::defaultConstructedThroughMetaObject()
{
    QFETCH(const QMetaObject *, metaObject);
    // newInstance finds only constructors marked Q_INVOKABLE and gives null when none fits. The
    // caller owns the object, hence the unique_ptr.
    std::unique_ptr<QObject> object(metaObject->newInstance());
    QVERIFY(object);
    // Shows that the object is exactly the class asked for, not a base whose meta-object it would
    // otherwise report.
    QCOMPARE(object->metaObject(), metaObject);
    QVERIFY(!object->parent());
}

void TstDebugUtils::replyFinishedReportsUpload()
{
    OneAnswerServer server("stored as #42");
    QVERIFY(server.listen(QHostAddress::LocalHost));
    DebugUtils utils;
    utils.setUploadPath(QStringLiteral("/some/folder/trace-20261214.log"));
    // Set by hand because the test sends the request itself; the check for not busy at the end
    // then shows that the slot cleared it.
    utils.setBusy(true);
    QSignalSpy ready(&utils, &DebugUtils::upReady);
    QNetworkReply *reply = utils.networkManager()->get(QNetworkRequest(
        QUrl(QStringLiteral("http://127.0.0.1:%1/upload").arg(server.serverPort()))));
    connect(reply, &QNetworkReply::finished, &utils, &DebugUtils::replyFinished);
    // The wait runs the event loop of this thread, which serves the client and the server alike.
    QVERIFY(ready.wait(morvatest::waitBound(30000)));
    // Only the file name of the upload path is reported, without its folders; the second argument
    // is the body of the answer.
    QCOMPARE(ready.first().at(0).toString(), QStringLiteral("trace-20261214.log"));
    QCOMPARE(ready.first().at(1).toString(), QStringLiteral("stored as #42"));
    QVERIFY(!utils.isBusy());
    reply->deleteLater();
}

void TstDebugUtils::errorClearsBusyAndReleasesReply()
{
    // A port that nobody listens on any more.
    quint16 port = 0;
    {
        // Listening without a port number lets the system pick a free one. The probe closes at the
        // end of the block, so the later connection is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    DebugUtils utils;
    utils.setBusy(true);
    QSignalSpy errors(&utils, &DebugUtils::networkError);
    // The QPointer turns null once the reply is destroyed, which is how the test sees its release.
    QPointer<QNetworkReply> reply = utils.networkManager()->get(
        QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port))));
    connect(reply, &QNetworkReply::errorOccurred, &utils, &DebugUtils::onError);
    QVERIFY(errors.wait(morvatest::waitBound(30000)));
    QCOMPARE(errors.first().at(0).value<QNetworkReply::NetworkError>(),
        QNetworkReply::ConnectionRefusedError);
    QVERIFY(!utils.isBusy());
    // The reply may outlive the error signal for a while, so this keeps the event loop running
    // until it is gone.
    QTRY_VERIFY(reply.isNull());
}

void TstDebugUtils::destructorReleasesValueLogAppenders()
{
    // A Logger is a handle to a logger shared by name, so an appender removed elsewhere disappears
    // from this handle too.
    log4cplus::Logger values = morva::logger("values");
    values.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
    // Without an appender here at the start, the last check would pass even if the destructor did
    // nothing.
    QVERIFY(!values.getAllAppenders().empty());
    {
        // The inner block ends the life of utils, so its destructor has run before the appenders
        // are looked at.
        DebugUtils utils;
    }
    QVERIFY(values.getAllAppenders().empty());
}

QTEST_MAIN(TstDebugUtils)
#include "tst_debugutils.moc"
