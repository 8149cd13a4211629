#pragma once
// Test fixture for code that drives EDIABAS: binds the API client to our stand-in library, gives
// it a test script and a call trace through the environment (so they survive the apiEnd/apiInit
// of the code under test) and reads the trace back. Header-only; used on the test's GUI thread.

#include "execution/ediabasapi.h"
#include "execution/ediabaslibraryloader.h"
#include "testfolder.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMutexLocker>
#include <QStringList>

namespace simsession {

struct TraceLine
{
    QByteArray thread;
    QByteArray call;
    QByteArray arguments;
    QByteArray outcome;
};

inline bool bindLibrary(QString *error)
{
    const EdiabasLibraryLoader::Result loaded
        = EdiabasLibraryLoader::loadAtStartup(morvatest::binDir());
    if (!loaded.loaded)
        *error = loaded.errorText;
    return loaded.loaded;
}

// One result of a script set.
inline QJsonObject result(const QString &name, int format, const QJsonValue &value)
{
    return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("format"), format},
        {QStringLiteral("value"), value}};
}

// A run: the states apiState reports in turn (the last one stays), then result sets 1, 2, ...
inline QJsonObject run(const QJsonArray &states, const QJsonArray &sets = {}, int errorCode = 0,
    const QString &errorText = {})
{
    QJsonObject o{{QStringLiteral("states"), states}, {QStringLiteral("sets"), sets}};
    if (errorCode != 0) {
        o.insert(QStringLiteral("errorCode"), errorCode);
        o.insert(QStringLiteral("errorText"), errorText);
    }
    return o;
}

inline QJsonObject entry(const QString &ecu, const QString &job, const QJsonArray &runs)
{
    return QJsonObject{
        {QStringLiteral("ecu"), ecu}, {QStringLiteral("job"), job}, {QStringLiteral("runs"), runs}};
}

// n busy states followed by final.
inline QJsonArray states(int busy, int final)
{
    QJsonArray a;
    for (int i = 0; i < busy; ++i)
        a.append(0);
    a.append(final);
    return a;
}

class Session
{
public:
    explicit Session(const TestFolder &folder)
        : m_folder(folder)
    {
    }

    ~Session()
    {
        QMutexLocker lock(&apiCallLock());
        apiEnd();
    }

    // Starts a fresh session on the script's jobs with a new, empty trace file.
    bool start(const QJsonArray &jobs)
    {
        static int sessions = 0; // every session of the process gets files of its own
        const int n = ++sessions;
        m_scriptPath = m_folder.filePath(QStringLiteral("script-%1.json").arg(n));
        m_tracePath = m_folder.filePath(QStringLiteral("trace-%1.txt").arg(n));
        if (!m_folder.write(QStringLiteral("script-%1.json").arg(n),
                QJsonDocument(QJsonObject{{QStringLiteral("jobs"), jobs}}).toJson()))
            return false;
        qputenv("EDIABAS_SIM_SCRIPT", m_scriptPath.toLocal8Bit());
        qputenv("EDIABAS_SIM_TRACE", m_tracePath.toLocal8Bit());
        qputenv("EDIABAS_SIM_LATENCY", "0");
        QMutexLocker lock(&apiCallLock());
        apiEnd();
        return apiInit() != 0;
    }

    QList<TraceLine> trace() const
    {
        QFile file(m_tracePath);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QList<TraceLine> lines;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> f = line.split('\t');
            if (f.size() >= 5)
                lines.append({f[1], f[2], f[3], f[4]});
        }
        return lines;
    }

    // The lines the trace gained since *offset, which moves past them (a line still being written
    // waits for the next call): a test that looks often at a trace that a busy job's polls make
    // long reads only what is new.
    QList<TraceLine> traceSince(qint64 *offset) const
    {
        QFile file(m_tracePath);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(*offset))
            return {};
        const QByteArray added = file.readAll();
        const qsizetype whole = added.lastIndexOf('\n') + 1;
        *offset += whole;
        QList<TraceLine> lines;
        for (const QByteArray &line : added.left(whole).split('\n')) {
            const QList<QByteArray> f = line.split('\t');
            if (f.size() >= 5)
                lines.append({f[1], f[2], f[3], f[4]});
        }
        return lines;
    }

    // Calls of one entry point from the first apiJob on (session set-up calls are not counted).
    int count(const QByteArray &call) const
    {
        int n = 0;
        bool jobSeen = false;
        for (const TraceLine &t : trace()) {
            jobSeen = jobSeen || t.call == "apiJob";
            n += jobSeen && t.call == call ? 1 : 0;
        }
        return n;
    }

    // The ECU of every apiJob call, in order.
    QStringList jobEcus() const
    {
        QStringList out;
        for (const TraceLine &t : trace()) {
            if (t.call == "apiJob")
                out << QString::fromUtf8(t.arguments.split(',').value(0));
        }
        return out;
    }

    QStringList calls() const
    {
        QStringList out;
        for (const TraceLine &t : trace())
            out << QString::fromLatin1(t.call);
        return out;
    }

private:
    const TestFolder &m_folder;
    QString m_scriptPath;
    QString m_tracePath;
};

} // namespace simsession
