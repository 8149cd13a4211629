#pragma once
// The jobs of one ECU as read from its .prg description or a job-list file, ready to be queued.
// Owns its jobs. Not shared between threads.

#include "core/cjob.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <string>

class CPRGFile : public QObject
{
    Q_OBJECT

public:
    CPRGFile();
    // Copies both names and every job into jobs of its own.
    CPRGFile(const CPRGFile &other);
    CPRGFile &operator=(const CPRGFile &other) = delete;
    ~CPRGFile() override;

    // Appends the job; the file takes ownership.
    void addJob(CJob *job);
    // Inserts the job before position index (0 puts it first); the file takes ownership.
    void insertJob(int index, CJob *job);
    // index must lie below getJobCount().
    CJob *getJob(int index) const;
    int getJobCount() const;

    std::string prgName; // the ECU name (UTF-8)
    std::string description; // the ECU's description (UTF-8)
    QList<CJob *> jobs; // owned
};

Q_DECLARE_METATYPE(CPRGFile)
Q_DECLARE_METATYPE(CPRGFile *)
