#pragma once
// BMW EDIABAS's two INI files: ediabas.ini (the interface, such as "STD:OBD", and the ECU folder)
// and obd.ini (one section per OBD interface with its serial port and adapter type). Locates both,
// reads those values and writes the interface and a section's port, one line at a time, so every
// other line is written back as it was. Stateless: each call locates and reads its file again.
// GUI thread.

#include "ediabas_setup/configtextfile.h"

#include <QString>
#include <QStringList>

class BmwEdiabasIniFile
{
public:
    BmwEdiabasIniFile() = default;

    // Located files ("/" separators), empty when none was found.
    QString ediabasIniPath() const;
    QString obdIniPath() const;
    bool isAvailable() const;

    // The EcuPath that the ECU-path reader of EdiabasApiDetect resolves, unresolved, as the file
    // holds it: the same line, wherever it stands (EdiabasApiDetect::findEcuPathLine).
    QString ecuPath() const;
    QString interfaceSetting() const;
    QString obdSection() const;
    QStringList obdSections() const;
    QString port(const QString &section) const;
    QString hardware(const QString &section) const;

    bool setInterface(const QString &value, QString *error = nullptr) const;
    bool setPort(const QString &section, const QString &port, QString *error = nullptr) const;

    // Which file a combined write could not update.
    enum class WriteFailure { None, EdiabasIni, ObdIni };
    // Writes the Interface to ediabas.ini and, when port is not empty, the Port of section to
    // obd.ini, so that the two files never disagree: both are read and edited first, obd.ini is
    // written before ediabas.ini, and obd.ini is put back when ediabas.ini cannot be written. The
    // error text says which file failed and whether the files were left as they were.
    WriteFailure setInterfaceAndPort(const QString &interfaceValue, const QString &section,
        const QString &port, QString *error = nullptr) const;

    // A port as obd.ini's Port expects it: a leading "COM" in any case becomes "Com" (COM3 is
    // written Com3); any other name stays as it is.
    static QString obdIniPortValue(const QString &port);

    static QString findBesideLoadedDll(const QString &fileName);
    static QString findInConfigDirs(const QString &fileName);

    static int findGlobalKey(const QStringList &lines, const QString &key);
    static QString globalValue(const QStringList &lines, const QString &key);
    static void setGlobalKey(QStringList &lines, const QString &key, const QString &value);
    static int findSectionHeader(const QStringList &lines, const QString &section);
    static int findSectionKey(const QStringList &lines, const QString &section, const QString &key);
    static QString sectionValue(
        const QStringList &lines, const QString &section, const QString &key);
    static void setSectionKey(
        QStringList &lines, const QString &section, const QString &key, const QString &value);
    static bool isBlankOrComment(const QString &line);

    // Replaces the file at path with text in the given encoding. Fails with "Cannot write %1: %2".
    static bool writeText(const QString &path, const QString &text, QString *error = nullptr,
        ConfigTextFile::Encoding encoding = ConfigTextFile::Encoding::Utf8);
};
