/*
 * Pairs the API lock with a per-thread count of held sequences. The lock is recursive and would
 * let the same thread in again, so it is the count that makes a nested guard refuse. took() and
 * unlock() change the count and m_owns together, and unlock() does nothing on a guard that owns
 * nothing.
 */
#include "execution/ediabascallguard.h"

#include "core/morvalog.h"
#include "execution/ediabasapi.h"
#include "execution/ediabasjobcall.h"

namespace {
thread_local int t_depth = 0;
}

EdiabasCallGuard::EdiabasCallGuard(EdiabasApi &api, Locking locking)
    : m_api(api)
    , m_refused(t_depth > 0)
{
    if (m_refused) {
        MLOG_ERROR(
            "ediabas", "EDIABAS call sequence refused: another one is in progress on this thread");
        return;
    }
    if (locking != Locking::Wait)
        return;
    if (!EdiabasJobCall::lockUnlessStopped(m_api.callLock())) {
        // Being stopped during the wait counts as a refusal, so a later tryLock() returns false
        // too.
        m_refused = true;
        return;
    }
    took();
}

EdiabasCallGuard::~EdiabasCallGuard()
{
    unlock();
}

void EdiabasCallGuard::took()
{
    m_owns = true;
    ++t_depth;
}

bool EdiabasCallGuard::tryLock()
{
    if (m_refused || m_owns)
        return m_owns;
    if (!m_api.callLock().try_lock())
        return false;
    took();
    return true;
}

void EdiabasCallGuard::unlock()
{
    if (!m_owns)
        return;
    m_owns = false;
    --t_depth;
    m_api.callLock().unlock();
}

bool EdiabasCallGuard::isActiveOnCurrentThread()
{
    return t_depth > 0;
}

QString EdiabasCallGuard::refusalText(const QString &what)
{
    return QStringLiteral(
        "%1 refused: another EDIABAS call sequence is still in progress on this thread")
        .arg(what);
}
