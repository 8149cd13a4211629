#pragma once
// Turns the readable source of one ECU (a JSON file under resources/ecu/, format described in
// resources/ecu/README.md) into a PrgWriter ready to write its .prg file. Qt Core only; one call
// per file, any thread.

#include "prgwriter.h"

#include <QJsonObject>
#include <QString>

class EcuJsonLoader
{
public:
    // Fills writer from the JSON object; false with a message naming the faulty member otherwise.
    static bool load(const QJsonObject &ecu, PrgWriter *writer, QString *error);
    // Reads and loads a file; the ECU's file name (without ".prg") goes to fileBaseName.
    static bool loadFile(
        const QString &path, PrgWriter *writer, QString *fileBaseName, QString *error);
};
