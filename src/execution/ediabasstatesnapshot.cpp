/*
 * Keeps one State behind a mutex. publish, jobStarted and jobEnded each change it and raise
 * version in a single locked step, so the copy current() returns holds values that belong
 * together.
 */
#include "execution/ediabasstatesnapshot.h"

#include "execution/ediabasapi.h"

EdiabasStateSnapshot::State EdiabasStateSnapshot::current() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

void EdiabasStateSnapshot::publish(int state, int errorCode, const QString &errorText)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state.state = state;
    m_state.errorCode = errorCode;
    m_state.errorText = errorText;
    m_state.known = true;
    ++m_state.version;
}

void EdiabasStateSnapshot::jobStarted()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state.inJob = true;
    ++m_state.version;
}

void EdiabasStateSnapshot::jobEnded(int result, const QString &errorText)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state.inJob = false;
    // Text that comes with result 0 is dropped, so no old message stands beside APIREADY.
    m_state.state = result == 0 ? APIREADY : APIERROR;
    m_state.errorCode = result;
    m_state.errorText = result == 0 ? QString() : errorText;
    m_state.known = true;
    ++m_state.version;
}

EdiabasStateSnapshot::State EdiabasStateSnapshot::readFrom(EdiabasApi &api)
{
    // inJob and version keep their defaults here, so hand these values to publish(), which leaves
    // the job mark alone.
    State read;
    read.state = api.state();
    read.errorCode = api.errorCode();
    const char *text = api.errorText();
    read.errorText = text ? QString::fromUtf8(text) : QString();
    read.known = true;
    return read;
}
