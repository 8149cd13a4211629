/*
 * Finds EDIABAS's two INI files, reads single values from them and changes single lines. A getter
 * locates the file, splits it with readLines and searches the lines, giving an empty result when
 * the file, section or key is missing. A setter locates the file, lets prepareEdit change its
 * lines in memory and hands the joined text to writeText. Interface is looked up above the first
 * section header of ediabas.ini, Port and Hardware inside a named section of obd.ini; the part of
 * Interface after "STD:" is the link between the two. Paths are not remembered, so loading another
 * DLL can change which files the next call uses.
 */
#include "ediabas_setup/bmwediabasinifile.h"

#include "ediabas_setup/ediabasapidetect.h"
#include "ediabas_setup/ediabasloader.h"
#include "ediabas_setup/ediabaslibconfigfile.h"
#include "platform/ediabasinstalllayout.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

const QString EdiabasIniName = QStringLiteral("ediabas.ini");
const QString ObdIniName = QStringLiteral("obd.ini");

// Looser than sectionHeaderName: "[OBD" or "[OBD] ; note" still ends the section above it, though
// obdSections does not list such a line and findSectionHeader does not find it.
const QRegularExpression &sectionHeaderStart()
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*\\["));
    return pattern;
}

const QRegularExpression &sectionHeaderName()
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*\\[(.+)\\]\\s*$"));
    return pattern;
}

bool isSectionHeader(const QString &line)
{
    return sectionHeaderStart().match(line).hasMatch();
}

// Whether line is a key line ("=" after at least one character) for key, in any letter case.
bool isKeyLine(const QString &line, const QString &key)
{
    // The whole name left of the first "=" is compared, so "Port = Com3" matches Port while
    // "PortSpeed=9600" does not.
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    return equals >= 1 && line.left(equals).trimmed().compare(key, Qt::CaseInsensitive) == 0;
}

QString valueOf(const QString &line)
{
    // Cuts at the first "=", so "Port = a=b" gives "a=b". A line without "=" would come back
    // whole, because indexOf's -1 plus 1 is 0; findGlobalKey and findSectionKey return just lines
    // that have one.
    return line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
}

QString existingFile(const QString &folder, const QString &fileName)
{
    // Without this test an empty folder would turn into "/ediabas.ini", a file in the root.
    if (folder.isEmpty())
        return QString();
    const QString path = QDir::fromNativeSeparators(folder) + QLatin1Char('/') + fileName;
    return QFileInfo(path).isFile() ? path : QString();
}

QStringList readLines(const QString &path)
{
    // A missing file and an unreadable one both give no lines, so the getters built on this return
    // an empty value without a reason.
    if (path.isEmpty())
        return {};
    QString text;
    if (!readConfigText(path, &text))
        return {};
    return text.split(QLatin1Char('\n'));
}

// A file's text as read, and as it is to be written after an edit of its lines.
struct FileEdit
{
    QString path;
    QString original;
    QString edited;
    ConfigTextFile::Encoding encoding = ConfigTextFile::Encoding::Utf8;
};

// Writes nothing, so setInterfaceAndPort can have both edits ready before its first write.
// Splitting and joining at the same character keeps untouched lines and the final newline:
// "a\nb\n" becomes "a", "b" and an empty string, and joins to the same text again.
template <typename Edit>
bool prepareEdit(const QString &path, FileEdit *file, QString *error, Edit edit)
{
    file->path = path;
    if (!readConfigText(path, &file->original, error, &file->encoding))
        return false;
    QStringList lines = file->original.split(QLatin1Char('\n'));
    edit(lines);
    file->edited = lines.join(QLatin1Char('\n'));
    return true;
}

// Reads the file at path, applies edit to its lines and writes it back in its own encoding.
template <typename Edit> bool editFile(const QString &path, QString *error, Edit edit)
{
    FileEdit file;
    if (!prepareEdit(path, &file, error, edit))
        return false;
    return BmwEdiabasIniFile::writeText(path, file.edited, error, file.encoding);
}

// Appended to a reason, hence the leading line break. It may be used just where neither file was
// written or obd.ini has been put back.
const QString NothingChanged = QStringLiteral("\nNeither ediabas.ini nor obd.ini was changed.");

} // namespace

QString BmwEdiabasIniFile::findBesideLoadedDll(const QString &fileName)
{
    const EdiabasLoader::ModuleInfo loaded = EdiabasLoader::currentlyLoaded();
    if (!loaded.loaded)
        return QString();
    return existingFile(QFileInfo(loaded.path).absolutePath(), fileName);
}

QString BmwEdiabasIniFile::findInConfigDirs(const QString &fileName)
{
    // The value is used as one folder, not split as a list; a variable set to nothing is turned
    // away by existingFile.
    if (!qEnvironmentVariableIsSet("EDIABAS_CONFIG_DIR"))
        return QString();
    return existingFile(qEnvironmentVariable("EDIABAS_CONFIG_DIR"), fileName);
}

QString BmwEdiabasIniFile::ediabasIniPath() const
{
    // The first folder that holds the file wins: the loaded DLL's, then EDIABAS_CONFIG_DIR, then
    // the vendor's bin folder. The setters use the same lookup, so changing the order also changes
    // which file gets written.
    QString path = findBesideLoadedDll(EdiabasIniName);
    if (path.isEmpty())
        path = findInConfigDirs(EdiabasIniName);
    if (path.isEmpty())
        path = existingFile(platform::EdiabasInstallLayout::vendorBinFolder(), EdiabasIniName);
    return path;
}

QString BmwEdiabasIniFile::obdIniPath() const
{
    const QString ediabasIni = ediabasIniPath();
    // The folder of the ediabas.ini in use comes first, so that both files are taken from one
    // place when it has both. Otherwise the usual order is followed, and the two may come from
    // different folders.
    QString path = ediabasIni.isEmpty()
        ? QString()
        : existingFile(QFileInfo(ediabasIni).absolutePath(), ObdIniName);
    if (path.isEmpty())
        path = findBesideLoadedDll(ObdIniName);
    if (path.isEmpty())
        path = findInConfigDirs(ObdIniName);
    if (path.isEmpty())
        path = existingFile(platform::EdiabasInstallLayout::vendorBinFolder(), ObdIniName);
    return path;
}

bool BmwEdiabasIniFile::isAvailable() const
{
    // An ediabas.ini on disk is not enough: the DLL loaded now must be the BMW implementation.
    const EdiabasLoader::ModuleInfo loaded = EdiabasLoader::currentlyLoaded();
    return loaded.loaded && loaded.implementation == EdiabasLoader::Bmw
        && !ediabasIniPath().isEmpty();
}

QString BmwEdiabasIniFile::ecuPath() const
{
    const QStringList lines = readLines(ediabasIniPath());
    const int index = EdiabasApiDetect::findEcuPathLine(lines);
    return index < 0 ? QString() : valueOf(lines.at(index));
}

QString BmwEdiabasIniFile::interfaceSetting() const
{
    return globalValue(readLines(ediabasIniPath()), QStringLiteral("Interface"));
}

QString BmwEdiabasIniFile::obdSection() const
{
    const QString setting = interfaceSetting();
    // An empty result means no Interface line or one of another kind. The 4 below is the length of
    // "STD:", so "std:OBD" gives "OBD".
    if (!setting.startsWith(QLatin1String("STD:"), Qt::CaseInsensitive))
        return QString();
    return setting.mid(4);
}

QStringList BmwEdiabasIniFile::obdSections() const
{
    QStringList sections;
    // Names keep the file's order and spelling, and a repeated header is listed twice.
    const QStringList lines = readLines(obdIniPath());
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = sectionHeaderName().match(line);
        if (match.hasMatch())
            sections << match.captured(1);
    }
    return sections;
}

QString BmwEdiabasIniFile::port(const QString &section) const
{
    return sectionValue(readLines(obdIniPath()), section, QStringLiteral("Port"));
}

QString BmwEdiabasIniFile::hardware(const QString &section) const
{
    return sectionValue(readLines(obdIniPath()), section, QStringLiteral("Hardware"));
}

bool BmwEdiabasIniFile::setInterface(const QString &value, QString *error) const
{
    const QString path = ediabasIniPath();
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("ediabas.ini not found");
        return false;
    }
    return editFile(path, error,
        [&](QStringList &lines) { setGlobalKey(lines, QStringLiteral("Interface"), value); });
}

bool BmwEdiabasIniFile::setPort(
    const QString &section, const QString &portText, QString *error) const
{
    const QString path = obdIniPath();
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("obd.ini not found");
        return false;
    }
    // portText is written as given; a caller that wants "Com3" for "COM3" has to pass it through
    // obdIniPortValue first.
    return editFile(path, error, [&](QStringList &lines) {
        setSectionKey(lines, section, QStringLiteral("Port"), portText);
    });
}

BmwEdiabasIniFile::WriteFailure BmwEdiabasIniFile::setInterfaceAndPort(
    const QString &interfaceValue, const QString &section, const QString &portText,
    QString *error) const
{
    auto fail = [error](WriteFailure failure, const QString &text) {
        if (error)
            *error = text;
        return failure;
    };
    // With an empty port, obd.ini is not located, read or written, and section is not used.
    const bool withPort = !portText.isEmpty();
    const QString ediabasPath = ediabasIniPath();
    if (ediabasPath.isEmpty())
        return fail(
            WriteFailure::EdiabasIni, QStringLiteral("ediabas.ini not found") + NothingChanged);
    const QString obdPath = withPort ? obdIniPath() : QString();
    if (withPort && obdPath.isEmpty())
        return fail(WriteFailure::ObdIni, QStringLiteral("obd.ini not found") + NothingChanged);

    QString reason;
    FileEdit ediabas;
    // Prepared before obd.ini is written, so an unreadable ediabas.ini is noticed while both files
    // are still untouched.
    if (!prepareEdit(ediabasPath, &ediabas, &reason, [&](QStringList &lines) {
            setGlobalKey(lines, QStringLiteral("Interface"), interfaceValue);
        }))
        return fail(WriteFailure::EdiabasIni, reason + NothingChanged);
    FileEdit obd;
    if (withPort) {
        if (!prepareEdit(obdPath, &obd, &reason, [&](QStringList &lines) {
                setSectionKey(lines, section, QStringLiteral("Port"), portText);
            }))
            return fail(WriteFailure::ObdIni, reason + NothingChanged);
        if (!writeText(obdPath, obd.edited, &reason, obd.encoding))
            return fail(WriteFailure::ObdIni, reason + NothingChanged);
    }
    // Written last, so that a failure leaves one file to put back, whose old text is still in
    // obd.original.
    if (!writeText(ediabasPath, ediabas.edited, &reason, ediabas.encoding)) {
        QString restoreReason;
        // The write in this condition is the put-back itself. When it succeeds the condition is
        // false and the return below can say that nothing was changed; the same return serves a
        // call without a port, which did not touch obd.ini.
        if (withPort && !writeText(obdPath, obd.original, &restoreReason, obd.encoding))
            return fail(WriteFailure::EdiabasIni,
                reason + QStringLiteral("\nobd.ini was already written and could not be put back: ")
                    + restoreReason);
        return fail(WriteFailure::EdiabasIni, reason + NothingChanged);
    }
    return WriteFailure::None;
}

QString BmwEdiabasIniFile::obdIniPortValue(const QString &port)
{
    if (port.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return QStringLiteral("Com") + port.mid(3);
    return port;
}

int BmwEdiabasIniFile::findGlobalKey(const QStringList &lines, const QString &key)
{
    // Stops at the first section header, since keys below it belong to a section. Of a key given
    // twice the first counts, for globalValue and setGlobalKey alike.
    for (int i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (isBlankOrComment(line))
            continue;
        if (isSectionHeader(line))
            return -1;
        if (isKeyLine(line, key))
            return i;
    }
    return -1;
}

QString BmwEdiabasIniFile::globalValue(const QStringList &lines, const QString &key)
{
    const int index = findGlobalKey(lines, key);
    return index < 0 ? QString() : valueOf(lines.at(index));
}

void BmwEdiabasIniFile::setGlobalKey(QStringList &lines, const QString &key, const QString &value)
{
    // Replaces the whole line, so spaces around "=" and a note after the old value are lost. The
    // two-argument arg fills both places in one pass, so a "%1" inside value stays as it is.
    const QString newLine = QStringLiteral("%1=%2").arg(key, value);
    const int index = findGlobalKey(lines, key);
    if (index >= 0) {
        lines[index] = newLine;
        return;
    }
    // A new key must go above the first header, or findGlobalKey would not see it: "; note",
    // "[OBD]" becomes "; note", "Interface=STD:OBD", "[OBD]". Without a header it goes to the end.
    for (int i = 0; i < lines.size(); ++i) {
        if (isSectionHeader(lines.at(i))) {
            lines.insert(i, newLine);
            return;
        }
    }
    lines.append(newLine);
}

int BmwEdiabasIniFile::findSectionHeader(const QStringList &lines, const QString &section)
{
    // Compared with the whole trimmed line: "[obd]" is found for "OBD", but "[ OBD ]" is not. Of
    // two equal headers the first is taken.
    const QString header = QLatin1Char('[') + section.toLower() + QLatin1Char(']');
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i).trimmed().toLower() == header)
            return i;
    }
    return -1;
}

int BmwEdiabasIniFile::findSectionKey(
    const QStringList &lines, const QString &section, const QString &key)
{
    // A missing section and a missing key both end in -1; setSectionKey looks for the header again
    // to tell them apart.
    const int header = findSectionHeader(lines, section);
    if (header < 0)
        return -1;
    for (int i = header + 1; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        // Without this stop, a section lacking the key would yield the next section's value, and
        // setSectionKey would overwrite it.
        if (isSectionHeader(line))
            return -1;
        if (isBlankOrComment(line))
            continue;
        if (isKeyLine(line, key))
            return i;
    }
    return -1;
}

QString BmwEdiabasIniFile::sectionValue(
    const QStringList &lines, const QString &section, const QString &key)
{
    const int index = findSectionKey(lines, section, key);
    return index < 0 ? QString() : valueOf(lines.at(index));
}

void BmwEdiabasIniFile::setSectionKey(
    QStringList &lines, const QString &section, const QString &key, const QString &value)
{
    const QString newLine = QStringLiteral("%1=%2").arg(key, value);
    const int index = findSectionKey(lines, section, key);
    if (index >= 0) {
        lines[index] = newLine;
        return;
    }
    const int header = findSectionHeader(lines, section);
    if (header >= 0) {
        // Directly below the header the line is inside the section, whatever follows.
        lines.insert(header + 1, newLine);
        return;
    }
    // Sets the new section apart by a blank line. A text that ends in a newline already has an
    // empty last string, so none is added: "[OBD]", "Port=Com1", "" is followed by "[X]" and
    // "Port=Com3".
    if (!lines.isEmpty() && !lines.constLast().trimmed().isEmpty())
        lines.append(QString());
    lines.append(QLatin1Char('[') + section + QLatin1Char(']'));
    lines.append(newLine);
}

bool BmwEdiabasIniFile::isBlankOrComment(const QString &line)
{
    // Trimmed first, so indented comments count. A note after a value is not a comment here:
    // "Port=Com1 ; left" reads as "Com1 ; left".
    const QString trimmed = line.trimmed();
    return trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';'))
        || trimmed.startsWith(QLatin1Char('#'));
}

bool BmwEdiabasIniFile::writeText(
    const QString &path, const QString &text, QString *error, ConfigTextFile::Encoding encoding)
{
    // Collected locally because error may be null. Edits pass on the encoding that prepareEdit
    // read; with the default, a file in another encoding would be rewritten as UTF-8.
    QString reason;
    if (!ConfigTextFile::write(path, text, encoding, &reason)) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(path, reason);
        return false;
    }
    return true;
}
