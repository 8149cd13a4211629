#pragma once
// The version resource of a library file and the look-ups in it: this platform's counterpart of the
// Windows VS_VERSIONINFO block and VerQueryValueW. Our libraries carry the block as UTF-8 text in
// the ELF section ".morva_version" (ModuleInspector reads it from the file), one entry a line,
// the sub-block path and its value separated by the first "=":
//
//   \=7.3.0.12                                  fixed file version, four numbers 0-65535
//   \VarFileInfo\Translation=0409 04b0          language and code page words, four hex digits each
//   \StringFileInfo\040904b0\CompanyName=Morva  one version text; runs to the end of its line
//
// Pure functions on a block already read; any thread.

#include <QByteArray>
#include <QString>

namespace platform {

class VersionResource
{
public:
    static constexpr const char *SectionName = ".morva_version";

    // The root block "\": the file version's most and least significant 32 bits (major << 16 |
    // minor, build << 16 | revision). False when the block has no valid fixed version.
    static bool fixedFileVersion(
        const QByteArray &block, quint32 *mostSignificant, quint32 *leastSignificant);

    // "\VarFileInfo\Translation": the translation table as Windows hands it out, four bytes an
    // entry (the language word, then the code-page word, host byte order). Empty when absent; a
    // table with an odd number of words is two bytes short of its last entry.
    static QByteArray translationTable(const QByteArray &block);

    // Any other sub-block, such as "\StringFileInfo\040904b0\ProductName", matched without regard
    // to case. False when the block has no such entry; the value is returned as written.
    static bool stringValue(const QByteArray &block, const QString &subBlock, QString *value);
};

} // namespace platform
