// The session server's sender against a server that takes the connection and never answers, as a
// frozen host does: the pass is said not answering once the answer time-out has passed without an
// answer, and unreachable with libpq's own words when its connect time-out ends. No PostgreSQL
// needed; the sender's thread and the watch on the test's thread meet as they do in the program.

#include "logging/postgresstore.h"
#include "logging/serversync.h"
#include "logging/sessiondatabase.h"
#include "logging/sessionstoresettings.h"
#include "memorysecretstore.h"
#include "waitbound.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

class TstServerSync : public QObject
{
    Q_OBJECT

private slots:
    void silentServerIsSaidThenUnreachable();
};

void TstServerSync::silentServerIsSaidThenUnreachable()
{
    MemorySecretStore::Installed secrets;
    secrets.store().set(SessionStoreSettings::passwordSecretName(), QStringLiteral("a-password"));
    QTemporaryDir dayFiles;
    SessionDatabase::setFolder(dayFiles.path());
    // Takes every connection and keeps it open, reading nothing and saying nothing.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket *> held;
    connect(&silent, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = silent.nextPendingConnection())
            held.append(socket);
    });

    SessionStoreSettings settings;
    settings.kind = SessionStoreSettings::Kind::Server;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = silent.serverPort();
    {
        ServerSync sync{PostgresStore(settings)};
        // Shorter than libpq's connect time-out, which ends the pass: a wait the test sets.
        sync.setAnswerTimeout(morvatest::waitBound(1000));
        QSignalSpy states(&sync, &ServerSync::stateChanged);
        sync.start();
        const auto said = [&states](ServerSync::State state) {
            for (const QList<QVariant> &change : states) {
                if (change.at(0).value<ServerSync::State>() == state)
                    return change.at(1).toString();
            }
            return QString();
        };
        QTRY_VERIFY(!said(ServerSync::State::NotAnswering).isEmpty());
        QVERIFY2(said(ServerSync::State::NotAnswering)
                     .startsWith(QStringLiteral("no answer from the server for ")),
            qPrintable(said(ServerSync::State::NotAnswering)));
        QVERIFY(!held.isEmpty());
        QTRY_VERIFY(!said(ServerSync::State::Unreachable).isEmpty());
        QVERIFY2(said(ServerSync::State::Unreachable).contains(QStringLiteral("timeout")),
            qPrintable(said(ServerSync::State::Unreachable)));
        sync.stop();
    }
    qDeleteAll(held);
    SessionDatabase::setFolder(QString());
}

QTEST_GUILESS_MAIN(TstServerSync)
#include "tst_serversync.moc"
