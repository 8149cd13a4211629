#pragma once
// The small engine description file the tests of the MCP and AI tools read through the scripting
// service: two described jobs (one with an argument and a result), a measurement table, a table of
// 80 rows for the bounded table read, and keywordJobs actuator jobs that all mention "Actuator",
// for the bounded job search.

#include "prgwriter.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace morvatest {

inline PrgWriter toolEngine(int keywordJobs)
{
    PrgWriter engine;
    engine.setEcuDescription(QStringLiteral("Engine control"));
    engine.addJob({QStringLiteral("IDENT"), {}, {QStringLiteral("Identification data")}, {},
        {{QStringLiteral("JOB_STATUS"), QStringLiteral("string"),
            QStringLiteral("OKAY when done")}}});
    engine.addJob({QStringLiteral("STATUS_LESEN"), {}, {QStringLiteral("Reads the engine status")},
        {{QStringLiteral("MODE"), QStringLiteral("int"), QStringLiteral("0 = raw")}},
        {{QStringLiteral("STAT_DREHZAHL_WERT"), QStringLiteral("real"),
            QStringLiteral("Engine speed")}}});
    engine.addTable(QStringLiteral("MESSWERTETAB"), {"RESULTNAME", "DATENTYP", "EINHEIT", "INFO"},
        {{"STAT_DREHZAHL_WERT", "int", "1/min", "Engine speed"}});
    QList<QStringList> rows;
    for (int i = 0; i < 80; ++i)
        rows.append({QString::number(i), QStringLiteral("Wert %1").arg(i)});
    engine.addTable(QStringLiteral("WERTE"), {"NR", "TEXT"}, rows);
    for (int i = 0; i < keywordJobs; ++i) {
        engine.addJob({QStringLiteral("STEUERN_%1").arg(i, 2, 10, QLatin1Char('0')), {},
            {QStringLiteral("Actuator test")}, {}, {}});
    }
    return engine;
}

} // namespace morvatest
