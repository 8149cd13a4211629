#pragma once
// The EDIABAS installations of the machine and the ECU folder of the loaded one: scans the
// registry, EDIABAS_CONFIG_DIR, PATH and the fixed install folders for the API library (and lists
// the loaded one, found there or not), reads the
// EcuPath that EdiabasLib.config or ediabas.ini beside the loaded library configures, and writes a
// new one into the file of the loaded implementation. No state; the scan's inputs can be handed in
// whole (ScanInputs). Called on the GUI thread and once at start-up.

#include "ediabas_setup/configtextfile.h"

#include <QCoreApplication>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace platform {
class RegistryReader;
}

class EdiabasApiDetect
{
    Q_DECLARE_TR_FUNCTIONS(EdiabasApiDetect)

public:
    struct Candidate
    {
        QString path; // canonical full path, native separators
        QString source; // "registry", "environment", "path", "filesystem" or "loaded"
        QString details; // the probe that found it
        bool bmw = false; // BMW's API server program lies beside it

        bool operator==(const Candidate &other) const
        {
            return path == other.path && source == other.source && details == other.details
                && bmw == other.bmw;
        }
    };

    // Everything the scan reads from the machine.
    struct ScanInputs
    {
        const platform::RegistryReader *registry = nullptr; // null reads nothing
        bool configDirSet = false; // EDIABAS_CONFIG_DIR
        QString configDir;
        QString path; // PATH as it stands
        QStringList fixedFolders; // platform::EdiabasInstallLayout::fixedInstallFolders()
        // The library this program has loaded (empty when none): an installation too, wherever
        // it lies, and listed as "loaded" when no other source found it.
        QString loadedLibrary;
    };

    static ScanInputs currentScanInputs();
    static QList<Candidate> detectApi64Candidates();
    static QList<Candidate> detectApi64Candidates(const ScanInputs &inputs);

    // The index of the ediabas.ini line that sets the EcuPath, -1 when there is none: the first
    // line that, trimmed, is not empty, no comment (";", "#") and no section header ("["), and
    // whose text before its first "=" is, trimmed, "EcuPath" in any letter case. Keys under any
    // section count. Every reader and the writer of the EcuPath in ediabas.ini take this line, so
    // they agree on one value.
    static int findEcuPathLine(const QStringList &lines);

    static QString readEcuPathForLoadedDll();
    static QString readEcuPathFromEdiabasLibConfig(const QString &dllPath);
    static QString readEcuPathFromIni(const QString &dllPath);

    // Each stores the reason in error (when not null) and returns false when the file was not
    // written; the file is then unchanged.
    static bool writeEcuPathForLoadedDll(const QString &value, QString *error = nullptr);
    static bool writeEcuPathToEdiabasLibConfig(
        const QString &configPath, const QString &value, QString *error = nullptr);
    static bool writeEcuPathToIni(
        const QString &iniPath, const QString &value, QString *error = nullptr);

    static void addCandidate(QList<Candidate> &list, QSet<QString> &seenKeys,
        const QString &filePath, const QString &source, const QString &details);
    static QString readHklmString(
        const platform::RegistryReader *registry, const QString &key, const QString &valueName);
    static int sourcePriority(const QString &source);
    // Whether position lies inside an XML comment. A "<!--" that is never closed comments out
    // everything after it, as an XML reader treats it.
    static bool isInsideXmlComment(const QString &text, qsizetype position);

private:
    // The file a writer edits, read whole; on failure error gets notFoundMessage (with the path
    // for %1) or "Cannot read %1: %2".
    static bool readForEdit(const QString &path, const QString &notFoundMessage,
        ConfigTextFile::Content *content, QString *error);
    // Writes the edited content back in its encoding; on failure error gets "Cannot write %1: %2".
    static bool writeEdited(
        const QString &path, const ConfigTextFile::Content &content, QString *error);
};
