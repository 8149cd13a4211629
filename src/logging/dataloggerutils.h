#pragma once
// Reads and writes the logger presets file "config/datalogger.json" (relative to the working
// folder) onto the properties of an object, in practice a DataLoggerSet. Stateless; GUI thread.

#include <QObject>
#include <QString>

class DataLoggerUtils : public QObject
{
    Q_OBJECT

public:
    explicit DataLoggerUtils(QObject *parent = nullptr);
    ~DataLoggerUtils() override;

    static QString filePath();

    // Sets each property of target from the top-level member of the same name. A missing or
    // unreadable file, or text that is not JSON, leaves target as it was; a member whose type does
    // not fit its property resets that property to empty.
    static void load(QObject *target);

    // Replaces the file with source's properties (objectName left out), indented, members sorted
    // by name; rows keep exactly "ecu", "job" and "result". The folder "config" is not created.
    // False, after an ERROR line on "logging", when the file cannot be written; the old file then
    // stays as it was.
    static bool save(const QObject *source);
};
