#pragma once
// The simulated EDIABAS behind the library's entry points: one session with one handle, one job
// at a time that runs for the configured latency, result sets made from the ECU description
// files, fault memories, scripted runs for tests and the call trace. One instance per process;
// every entry point may be called from any thread (an internal mutex serialises them).

#include "platform/ediabas_sim/simconfig.h"
#include "platform/ediabas_sim/simfaultmemory.h"
#include "platform/ediabas_sim/simhints.h"
#include "platform/ediabas_sim/simprgfile.h"
#include "platform/ediabas_sim/simresultvalue.h"
#include "platform/ediabas_sim/simscript.h"
#include "platform/ediabas_sim/simtrace.h"
#include "platform/ediabas_sim/simvaluegenerator.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace ediabassim {

class EdiabasSimulator
{
public:
    // Error codes and texts of the stand-in, in EDIABAS style.
    enum ErrorCode {
        NoError = 0,
        NoResponse = 19, // IFH-0009
        Break = 128, // API-0008
        ConfigurationError = 130, // API-0010
        NotInitialised = 133, // API-0013
        EcuFileNotFound = 152, // SYS-0002
        OutOfMemory = 155, // SYS-0005
        JobNotFound = 158, // SYS-0008
        WrongArgument = 160, // SYS-0010
    };

    // Longest name or text the result getters write, terminator included, and longest binary.
    static constexpr int MaxText = 1024;
    static constexpr int MaxBinary = 0xFFFF; // the longest value EDIABAS delivers (16-bit length)

    static EdiabasSimulator &instance();

    int init(unsigned int *handle);
    void end(unsigned int handle);
    void job(unsigned int handle, const char *ecu, const char *job, const char *argument,
        const char *filter);
    int state(unsigned int handle);
    void breakJob(unsigned int handle);
    int errorCode(unsigned int handle);
    void errorText(unsigned int handle, char *buffer, int size);
    int setConfig(unsigned int handle, const char *name, const char *value);
    int resultSets(unsigned int handle, unsigned short *count);
    int resultNumber(unsigned int handle, unsigned short *count, unsigned short set);
    int resultName(unsigned int handle, char *buffer, unsigned short index, unsigned short set);
    int resultFormat(unsigned int handle, int *format, const char *name, unsigned short set);
    int resultText(unsigned int handle, char *buffer, const char *name, unsigned short set,
        const char *format);
    // The typed getters; format is the format code whose range the value must fit.
    int resultValue(unsigned int handle, const char *call, int format, double *value,
        const char *name, unsigned short set);
    int resultBinary(unsigned int handle, unsigned char *buffer, unsigned short *length,
        const char *name, unsigned short set);

private:
    using Clock = std::chrono::steady_clock;
    using Lock = std::unique_lock<std::mutex>;
    using ResultSet = std::vector<SimResultValue>;

    struct Job
    {
        bool exists = false;
        QByteArray ecu;
        QByteArray name;
        Clock::time_point due;
        bool broken = false;
        int finalState = 1;
        int errorCode = NoError;
        QByteArray errorText;
        std::vector<ResultSet> sets; // index 0 is the system set; empty when the job failed
        bool scripted = false;
        std::vector<int> states;
        size_t nextState = 0;
        bool ignoreBreak = false; // scripted: apiBreak does not stop it
    };

    struct CachedFile
    {
        qint64 size = -1;
        qint64 modified = 0;
        std::shared_ptr<const SimPrgFile> file;
        qint64 hintsModified = -1;
        std::shared_ptr<const SimHints> hints;
        Clock::time_point checked;
    };

    EdiabasSimulator();

    bool isOpen(unsigned int handle) const { return m_open && handle == m_handle; }
    int currentState(); // without consuming a scripted state
    void waitForJob(Lock &lock);
    void fail(Job &job, int code, const QByteArray &detail);
    void setCallError(int code, const QByteArray &text);
    const ResultSet *resultSet(unsigned int handle, unsigned short set, Lock &lock);
    const SimResultValue *findResult(
        unsigned int handle, const char *name, unsigned short set, Lock &lock);
    QString findEcuFile(const QByteArray &ecu);
    void listEcuFiles();
    // The parsed description file and its hints, read again when the files change.
    const CachedFile &prgFile(const QString &path);
    void simulate(Job &job, const QByteArray &argument, Clock::time_point at);
    // The results of a measurement-block job: one per table row its argument selects.
    bool blockResults(const QByteArray &ecu, const QByteArray &job, const QByteArray &argument,
        const SimPrgFile &file, const SimHints &hints, Clock::time_point at, ResultSet *set,
        QByteArray *problem);
    ResultSet systemSet(const QByteArray &variant, const QByteArray &job, int sets) const;
    void trace(const char *call, const QByteArray &arguments, const QByteArray &outcome);
    QString libraryDir() const;

    std::mutex m_mutex;
    bool m_open = false;
    unsigned int m_handle = 0;
    unsigned int m_lastHandle = 0;
    SimConfig m_config;
    SimScript m_script;
    SimTrace m_trace;
    SimFaultMemory m_faults;
    SimValueGenerator m_values;
    Job m_job;
    int m_callError = NoError;
    QByteArray m_callErrorText;

    QHash<QString, CachedFile> m_files;
    QString m_listedDir;
    QHash<QByteArray, QString> m_ecuFiles; // upper-case ECU name -> file path in m_listedDir
};

} // namespace ediabassim
