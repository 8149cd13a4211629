#include "testcertificates.h"

#include "spawnedprocess.h"

#include <QFile>
#include <QStringList>

namespace morvatest {

namespace {

// Runs openssl with args in folder; false with its output in error.
bool openssl(const QString &folder, const QStringList &args, QString *error)
{
    QStringList inFolder = args;
    // Every file name the calls pass is relative to folder.
    for (QString &arg : inFolder) {
        if (arg.endsWith(QStringLiteral(".key")) || arg.endsWith(QStringLiteral(".crt"))
            || arg.endsWith(QStringLiteral(".csr")) || arg.endsWith(QStringLiteral(".ext")))
            arg = folder + u'/' + arg;
    }
    if (args.contains(QStringLiteral("-CAcreateserial")))
        inFolder << QStringLiteral("-CAserial") << folder + QStringLiteral("/ca.srl");
    return SpawnedProcess::run(
        QStringLiteral("openssl"), inFolder, folder + QStringLiteral("/openssl.log"), error);
}

} // namespace

bool makeCertificates(const QString &folder, QString *error)
{
    const auto key = [&](const char *name, const char *subject, const char *out) {
        return openssl(folder,
            {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                QString::fromLatin1(name) + QStringLiteral(".key"), QStringLiteral("-out"),
                QString::fromLatin1(out), QStringLiteral("-subj"), QString::fromLatin1(subject)},
            error);
    };
    const auto ca = [&](const char *name, const char *subject) {
        return openssl(folder,
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                QStringLiteral("2"), QStringLiteral("-keyout"),
                QString::fromLatin1(name) + QStringLiteral(".key"), QStringLiteral("-out"),
                QString::fromLatin1(name) + QStringLiteral(".crt"), QStringLiteral("-subj"),
                QString::fromLatin1(subject)},
            error);
    };
    const auto sign = [&](const char *name) {
        return openssl(folder,
            {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                QString::fromLatin1(name) + QStringLiteral(".csr"), QStringLiteral("-CA"),
                QStringLiteral("ca.crt"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                QStringLiteral("-extfile"), QStringLiteral("san.ext"), QStringLiteral("-out"),
                QString::fromLatin1(name) + QStringLiteral(".crt")},
            error);
    };
    QFile san(folder + QStringLiteral("/san.ext"));
    if (!san.open(QIODevice::WriteOnly) || san.write("subjectAltName=IP:127.0.0.1\n") <= 0)
        return false;
    san.close();
    return ca("ca", "/CN=Morva test CA") && ca("other", "/CN=Another CA")
        && key("server", "/CN=127.0.0.1", "server.csr") && sign("server")
        && key("client", "/CN=car-7", "client.csr") && sign("client");
}

} // namespace morvatest
