#pragma once
// The stand-in's call trace for tests: one line per entry-point call, appended to a file and
// flushed at once, so a test can check the order of calls and which thread made them. Lines are
// "<sequence>\t<thread id>\t<entry point>\t<arguments>\t<outcome>". Used under the simulator's lock.

#include <QByteArray>
#include <QString>
#include <cstdio>

namespace ediabassim {

class SimTrace
{
public:
    SimTrace() = default;
    ~SimTrace();
    SimTrace(const SimTrace &) = delete;
    SimTrace &operator=(const SimTrace &) = delete;

    // Starts appending to path (an empty path stops tracing); false when it cannot be opened.
    bool open(const QString &path);
    const QString &path() const { return m_path; }
    bool isOpen() const { return m_file != nullptr; }
    void write(const char *call, const QByteArray &arguments, const QByteArray &outcome);

private:
    void close();

    std::FILE *m_file = nullptr;
    QString m_path;
    quint64 m_sequence = 0;
};

} // namespace ediabassim
