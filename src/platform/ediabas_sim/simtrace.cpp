/*
 * Appends one line for each traced call to a log file and flushes it at once. open() picks or ends
 * the target, write() does nothing while no file is open, and close() also forgets the path.
 */
#include "platform/ediabas_sim/simtrace.h"

#include "platform/checkedformat.h"

#include <QFile>
#include <sys/syscall.h>
#include <unistd.h>

namespace ediabassim {

SimTrace::~SimTrace()
{
    close();
}

bool SimTrace::open(const QString &path)
{
    // Opening the current path again keeps the file as it is. A failed open leaves m_path empty,
    // so the same path is tried afresh next time.
    if (path == m_path && (m_file || path.isEmpty()))
        return true;
    close();
    if (path.isEmpty())
        return true;
    m_file = std::fopen(QFile::encodeName(path).constData(), "ae");
    if (!m_file)
        return false;
    m_path = path;
    return true;
}

void SimTrace::write(const char *call, const QByteArray &arguments, const QByteArray &outcome)
{
    if (!m_file)
        return;
    const long thread = long(::syscall(SYS_gettid));
    // Tabs and line breaks inside caller strings would break the line format.
    QByteArray args = arguments;
    QByteArray result = outcome;
    for (QByteArray *text : {&args, &result}) {
        text->replace('\t', ' ');
        text->replace('\n', ' ');
        text->replace('\r', ' ');
    }
    platform::writeFormatted(m_file, "%llu\t%ld\t%s\t%s\t%s\n", static_cast<unsigned long long>(++m_sequence),
        thread, call, args.constData(), result.constData());
    std::fflush(m_file);
}

void SimTrace::close()
{
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    m_path.clear();
}

} // namespace ediabassim
