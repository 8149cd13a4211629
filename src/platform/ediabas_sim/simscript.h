#pragma once
// A test script for the stand-in: for chosen ECU/job pairs it fixes the sequence of states that
// apiState reports, the result sets and the error code and text, instead of simulating them.
// Loaded from a JSON file; used under the simulator's lock.
//
//   {"jobs": [{"ecu": "D_MOTOR", "job": "STATUS_LESEN",
//              "runs": [{"states": [0, 0, 1],
//                        "sets": [[{"name": "STAT_X", "format": 8, "value": 1.5}]],
//                        "errorCode": 0, "errorText": ""}]}]}
//
// A run may also give "variant": the VARIANTE of result set 0 (default: the ECU name), and
// "ignoreBreak": true for a job that apiBreak cannot stop (it goes on through its states), and
// "busyMs": how long the job stays busy after apiJob before it goes through its states.

#include "platform/ediabas_sim/simresultvalue.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace ediabassim {

class SimScript
{
public:
    struct Run
    {
        std::vector<int> states; // apiState answers; the last one stays
        std::vector<std::vector<SimResultValue>> sets; // result sets 1, 2, ...
        int errorCode = 0;
        QByteArray errorText;
        bool hasVariant = false; // "variant" given: VARIANTE of set 0 instead of the ECU name
        QByteArray variant;
        bool ignoreBreak = false;
        int busyMs = 0;
    };

    // Loads path; false with a reason when it cannot be read or is not a valid script.
    bool load(const QString &path, QString *errorText);
    bool isLoaded() const { return !m_path.isEmpty(); }
    const QString &path() const { return m_path; }
    void clear();

    // The next run for ecu/job, or null when no entry matches. Each entry hands out its runs in
    // order and then repeats the last one.
    const Run *nextRun(const QByteArray &ecu, const QByteArray &job);

private:
    struct Entry
    {
        QByteArray ecu; // upper case; empty or "*" matches every ECU
        QByteArray job; // likewise
        std::vector<Run> runs;
        size_t used = 0;
    };
    std::vector<Entry> m_entries;
    QString m_path;
};

} // namespace ediabassim
