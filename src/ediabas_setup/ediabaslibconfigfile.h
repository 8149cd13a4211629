#pragma once
// The interface settings of EdiabasLib in the EdiabasLib.config beside the loaded API library:
// which interface it uses, the COM port of an OBD cable and the remote host of an ENET link. The
// file is edited as text, one <add key=".." value=".."/> element at a time, so comments, layout
// and every other setting stay as they were. Stateless: each call finds and reads the file
// again, beside the library mapped at that moment. GUI thread (dialogs, first-run detection,
// remote-control reports).

#include "ediabas_setup/configtextfile.h"

#include <QList>
#include <QPair>
#include <QString>

class EdiabasLibConfigFile
{
public:
    enum InterfaceType : qint32 { Unknown = 0, StdObd = 1, Enet = 2 };

    EdiabasLibConfigFile() = default;

    QString configFilePath() const;
    bool isAvailable() const;
    // The value of the first element with key that is not commented out, with its character
    // references decoded; empty when there is none.
    QString value(const QString &key) const;
    QString obdComPort() const;
    QString enetRemoteHost() const;
    InterfaceType interfaceType() const;
    static const char *interfaceTypeName(int type);

    // A null value removes the element; any other value, the empty one included, sets it.
    bool setValue(const QString &key, const QString &value, QString *error = nullptr) const;
    // Sets every key to its value (as setValue) in one write of the file: either all of them are
    // written or, on failure, the file is left as it was.
    bool setValues(const QList<QPair<QString, QString>> &settings, QString *error = nullptr) const;
    bool setObdComPort(const QString &value, QString *error = nullptr) const;
    bool setEnetRemoteHost(const QString &value, QString *error = nullptr) const;
    bool setInterfaceType(int type, QString *error = nullptr) const;

    // The decoded value of the first active element with key (a null string when there is none),
    // and where that element stands in text.
    static QString findSetting(const QString &text, const QString &key, qsizetype *start = nullptr,
        qsizetype *length = nullptr);
    // Replaces the first active element with key, removes it (a null value), or inserts one after
    // the first <appSettings> start tag that is not commented out, so that findSetting reads the
    // value back; without such a tag it fails with "EdiabasLib.config has no <appSettings> element".
    static bool applySetting(
        QString &text, const QString &key, const QString &value, QString *error = nullptr);
};

// Reads the whole configuration file at path. Fails with "File not found: %1" or
// "Cannot read %1: %2". encoding, when given, receives the encoding to write the file back in.
bool readConfigText(const QString &path, QString *text, QString *error = nullptr,
    ConfigTextFile::Encoding *encoding = nullptr);
