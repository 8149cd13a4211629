#pragma once
// What EDIABAS last said about its state (state, error code, error text), kept where any thread
// can read it without the API lock. The runner marks the span of each EDIABAS job (the API is then
// busy) and the values after it; whoever holds the lock for a call sequence may publish what it
// read then. Readers never wait for the lock, only for the snapshot's own short mutex. Any thread.

#include <QString>

#include <cstdint>
#include <mutex>

class EdiabasApi;

class EdiabasStateSnapshot
{
public:
    struct State
    {
        int state = 3; // APIERROR until anything was read
        int errorCode = 0;
        QString errorText;
        // Nothing was published yet: the values are the defaults above.
        bool known = false;
        // An EDIABAS job of the runner is in progress: the API answers busy until it ends.
        bool inJob = false;
        // Counts the publications, so a reader can tell a fresh value from the one it had.
        std::uint64_t version = 0;
    };

    State current() const;
    // The values a call sequence read; the job mark stays as it is.
    void publish(int state, int errorCode, const QString &errorText);
    // The runner starts an EDIABAS job: the API reads busy from now until jobEnded.
    void jobStarted();
    // The job's outcome as the runner has it (0 ready, else the code it failed with and its text).
    void jobEnded(int result, const QString &errorText);

    // State, code and text read from api; the caller holds api's lock.
    static State readFrom(EdiabasApi &api);

private:
    mutable std::mutex m_mutex;
    State m_state;
};
