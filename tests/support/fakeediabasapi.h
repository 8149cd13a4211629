#pragma once
// A scripted EDIABAS API for tests of the code that runs jobs: per ECU and job a list of runs
// (the states apiState reports in turn, the result sets, the error code and text), used one after
// another (the last one repeats). Every call is recorded with its arguments and thread. No time
// passes and nothing is loaded. Any thread (one mutex inside; callLock() is the API lock).

#include "execution/ediabasapi.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <mutex>

class FakeEdiabasApi : public EdiabasApi
{
public:
    struct Result
    {
        QByteArray name;
        int format = 6; // as CJobResult: 0 char ... 6 text, 7 binary, 8 real
        QVariant value; // a number, a text, or the bytes of a binary result
    };
    struct Run
    {
        QList<int> states{APIREADY}; // the last one stays
        QList<QList<Result>> sets; // sets 1, 2, ...
        QList<Result> setZero; // the system results
        int errorCode = 0; // reported once the state is APIERROR
        QByteArray errorText;
        bool ignoreBreak = false; // apiBreak does not end the job
    };
    struct Call
    {
        QByteArray name; // "apiJob", "apiState", ...
        QByteArray arguments;
        QByteArray outcome;
        Qt::HANDLE thread = nullptr;
    };

    // The runs of a job; "*" as ECU or job matches any.
    void script(const QByteArray &ecu, const QByteArray &job, const QList<Run> &runs);
    // apiInit fails (and the API stays closed) while set.
    void setInitFails(bool fails);

    QList<Call> calls() const;
    // The names of the calls made, in order.
    QStringList callNames() const;
    int count(const QByteArray &name) const;
    // The jobs run, in order, as "ECU,JOB,argument".
    QStringList jobsRun() const;
    void clearCalls();
    bool isOpen() const;

    // Codes of the API closed (API-0013), and of a job without a script (SYS-0002).
    static constexpr int NotInitialisedCode = 133;
    static constexpr int NoScriptCode = 152;

    std::recursive_mutex &callLock() override { return m_lock; }
    int init() override;
    void end() override;
    uint64_t endCount() const override;
    void job(
        const char *ecu, const char *job, const char *argument, const char *resultFilter) override;
    int state() override;
    void breakJob() override;
    int errorCode() override;
    const char *errorText() override;
    int setConfig(const char *name, const char *value) override;
    int resultSets(uint16_t *count) override;
    int resultNumber(uint16_t *count, uint16_t set) override;
    int resultName(char *buffer, uint16_t index, uint16_t set) override;
    int resultFormat(int32_t *format, const char *result, uint16_t set) override;
    int resultText(char *buffer, const char *result, uint16_t set, const char *format) override;
    int resultChar(int8_t *value, const char *result, uint16_t set) override;
    int resultByte(uint8_t *value, const char *result, uint16_t set) override;
    int resultInt(int16_t *value, const char *result, uint16_t set) override;
    int resultWord(uint16_t *value, const char *result, uint16_t set) override;
    int resultLong(int32_t *value, const char *result, uint16_t set) override;
    int resultDWord(uint32_t *value, const char *result, uint16_t set) override;
    int resultReal(double *value, const char *result, uint16_t set) override;
    int resultBinary(uint8_t *buffer, uint16_t *length, const char *result, uint16_t set) override;

private:
    struct Script
    {
        QByteArray ecu;
        QByteArray job;
        QList<Run> runs;
        int used = 0;
    };

    void record(
        const QByteArray &name, const QByteArray &arguments, const QByteArray &outcome = {});
    const Result *find(const char *name, uint16_t set) const;
    const QList<Result> *set(uint16_t set) const;
    template <typename T> int number(T *value, const char *result, uint16_t set, const char *call);

    std::recursive_mutex m_lock;
    // A standard mutex: ThreadSanitizer sees the order it gives, which it cannot for a contended QMutex.
    mutable std::mutex m_mutex;
    QList<Script> m_scripts;
    QList<Call> m_calls;
    bool m_initFails = false;
    bool m_open = false;
    uint64_t m_endCount = 0;
    // The current job.
    Run m_run;
    bool m_hasRun = false;
    int m_stateIndex = 0;
    bool m_broken = false;
    int m_lastState = APIREADY;
    int m_errorCode = 0;
    QByteArray m_errorText;
    QByteArray m_errorTextCopy; // what errorText() hands out
};
