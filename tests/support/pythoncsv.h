#pragma once
// A CSV file as another tool reads it: Python's csv module (strict UTF-8, quotes as RFC 4180 has
// them), run as a real child process, its rows handed back as JSON.

#include "waitbound.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

namespace morvatest {

// Every row of the file as a list of its fields, split at separator and decoded as UTF-8 (strict)
// or Latin-1. Empty with error set when Python could not read it; error is "no python3" when there
// is no Python on the machine.
inline QJsonArray readCsvByPython(
    const QString &path, QString *error, char separator = ',', bool utf8 = true)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        *error = QStringLiteral("no python3");
        return {};
    }
    QProcess process;
    process.start(python,
        {QStringLiteral("-c"),
            QStringLiteral("import csv, json, sys\n"
                           "with open(sys.argv[1], encoding=sys.argv[3], errors='strict',"
                           " newline='') as f:\n"
                           "    print(json.dumps(list(csv.reader(f, delimiter=sys.argv[2]))))\n"),
            path, QString(QLatin1Char(separator)),
            utf8 ? QStringLiteral("utf-8") : QStringLiteral("latin-1")});
    // Bounded only against a hang; Python answers in well under a second.
    if (!process.waitForFinished(waitBound(120000)) || process.exitCode() != 0) {
        *error = QStringLiteral("python3: ") + QString::fromUtf8(process.readAllStandardError());
        return {};
    }
    return QJsonDocument::fromJson(process.readAllStandardOutput()).array();
}

} // namespace morvatest
