#include "filesizelimit.h"

#include <csignal>
#include <sys/resource.h>

FileSizeLimit::FileSizeLimit(quint64 maxBytes)
{
    struct rlimit previous = {};
    if (getrlimit(RLIMIT_FSIZE, &previous) != 0)
        return;
    m_previousSoft = previous.rlim_cur;
    m_previousHard = previous.rlim_max;
    // Without this the kernel ends the process at the first write over the limit.
    m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = previous;
    limited.rlim_cur = maxBytes;
    m_active = setrlimit(RLIMIT_FSIZE, &limited) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    if (m_active) {
        struct rlimit previous = {};
        previous.rlim_cur = m_previousSoft;
        previous.rlim_max = m_previousHard;
        setrlimit(RLIMIT_FSIZE, &previous);
    }
    std::signal(SIGXFSZ, m_previousHandler == SIG_ERR ? SIG_DFL : m_previousHandler);
}
