#pragma once
// Which EDIABAS API library is mapped into the process, where its file lies, what its version
// resource says and which implementation it is: BMW's EDIABAS, EdiabasLib, or neither. It only
// inspects a library that is already mapped (through platform::ModuleInspector) and never loads,
// binds or unloads one. No state; every call looks again. Any thread, also several at once.

#include <QByteArray>
#include <QString>

class EdiabasLoader
{
public:
    enum Implementation : qint32 { Unknown = 0, Bmw = 1, EdiabasLib = 2 };

    struct ModuleInfo
    {
        bool loaded = false; // the library is mapped and its file name was obtained
        QString path; // full path, native separators; empty when not loaded
        QString fileVersion; // "major.minor.build.revision"; empty without a version resource
        QString companyName;
        QString fileDescription;
        QString legalCopyright;
        QString productName;
        Implementation implementation = Unknown;
    };

    static ModuleInfo currentlyLoaded();

    // Fills the version fields of info from the version resource of the file at path; a field
    // that is not found is left as it was.
    static void readVersionInfo(const QString &path, ModuleInfo &info);

    // The text name of the StringFileInfo table of language and codePage, trimmed; empty when
    // the block has no such text.
    static QString queryStringFileInfo(
        const QByteArray &block, quint16 language, quint16 codePage, const QString &name);

    static Implementation classifyImplementation(
        const QString &legalCopyright, const QString &fileDescription, const QString &companyName);

    // "unknown", "bmw" or "ediabaslib": the name log lines and reports write. Any value other than
    // Bmw and EdiabasLib is "unknown".
    static QString implementationName(int implementation);
};
