#pragma once
// Decides whether an EDIABAS job only reads from the vehicle or may change it. The servers and
// tools that take requests from outside the window (WebSocket commands, the MCP run-job tool, the
// AI tool executor) run a job without the user's explicit permission only when it only reads.
// This is a safety check: whatever it does not know may change the vehicle. (The job-kind guess of
// the job history, logging/joblistloader.h, is a display hint and no substitute.)
//
// Read-only are, with the name compared without regard to case as EDIABAS does:
// - the EDIABAS description jobs (_JOBS, _TABLES, ...) and IDENT, INFO, INITIALISIERUNG;
// - names that begin with a read prefix (STATUS, IDENT, FS_LESEN, IS_LESEN, HS_LESEN,
//   SPEICHER_LESEN, MW_SELECT_LESEN, MESSWERTBLOCK_LESEN, ...), the prefix followed by the end of
//   the name or "_": STATUS and STATUS_UBATT read, STATUSX does not;
//   unless the name also holds a word that changes something (LOESCHEN, SCHREIBEN, STEUERN, RESET,
//   SETZEN, VORGEBEN, ...), which no read job carries;
// - the names the user added (setting services/readOnlyJobs), exactly, whatever they hold.
// Names with characters outside printable ASCII are never read-only.
//
// A plain value; any thread.

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

class JobSafety
{
public:
    // The built-in rules plus the extra read-only names given.
    explicit JobSafety(const QStringList &extraReadOnlyJobs = {});

    // The built-in rules plus the names of the setting services/readOnlyJobs as it reads now.
    static JobSafety fromSettings();

    // True when the job (its EDIABAS name, not a custom job's own name) only reads.
    bool isReadOnly(const QString &jobName) const;
    // The built-in rules alone.
    static bool isReadOnlyByRule(const QString &jobName);

    // The extra names, in upper case, sorted.
    QStringList extraReadOnlyJobs() const;

    // The names of a setting value: a text or a list of texts, split at commas, semicolons and
    // blanks; empty parts dropped.
    static QStringList parseJobList(const QVariant &setting);

private:
    QSet<QString> m_extra; // upper case
};
