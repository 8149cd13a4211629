/*
 * Finds a library among the modules mapped into the process and extracts the version section from
 * a library file by parsing its ELF headers directly. findMapped walks the loader's list through
 * visitModule, while readVersionBlock checks the file's identification bytes and picks the 32-bit
 * or 64-bit form of readElfSection. Offsets and sizes from the file are checked against its length
 * by readAt, and table sizes are capped before memory is allocated for them. Callers reach the
 * inspector through instance, which prefers an installed one over the built-in default.
 */
#include "platform/moduleinspector.h"

#include "platform/versionresource.h"

#include <QAtomicPointer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <elf.h>
#include <link.h>

#include <cstring>
#include <vector>

namespace platform {

namespace {

// Null means that none is installed and instance falls back to its own.
QAtomicPointer<const ModuleInspector> installedInspector;

struct SearchState
{
    QString fileName;
    QString foundPath;
    bool found = false;
};

// Called by dl_iterate_phdr for one module at a time; returning 0 goes on to the next and any
// other value ends the walk.
int visitModule(struct dl_phdr_info *info, size_t, void *data)
{
    auto *state = static_cast<SearchState *>(data);
    if (!info->dlpi_name || !info->dlpi_name[0])
        return 0; // the executable itself
    const QString path = QFile::decodeName(info->dlpi_name);
    if (QFileInfo(path).fileName().compare(state->fileName, Qt::CaseInsensitive) != 0)
        return 0;
    state->found = true;
    state->foundPath = path;
    return 1; // stop at the first match, as the loader's own order lists them
}

bool readAt(QFile &file, quint64 offset, void *buffer, quint64 size)
{
    // Written as a subtraction because offset + size could wrap around. In a 100-byte file, offset
    // 90 with size 20 fails, as 20 exceeds the 10 bytes left.
    if (offset > quint64(file.size()) || size > quint64(file.size()) - offset)
        return false;
    if (!file.seek(qint64(offset)))
        return false;
    return file.read(static_cast<char *>(buffer), qint64(size)) == qint64(size);
}

// Finds the section named name in an ELF file of one class (Ehdr/Shdr of 32 or 64 bits).
template <typename Ehdr, typename Shdr>
bool readElfSection(QFile &file, const char *name, QByteArray *contents)
{
    Ehdr header;
    // The section table is read below as one array of Shdr, so an entry size other than
    // sizeof(Shdr) would misalign every entry after the first.
    if (!readAt(file, 0, &header, sizeof header) || header.e_shoff == 0
        || header.e_shentsize != sizeof(Shdr))
        return false;

    Shdr first;
    if (!readAt(file, header.e_shoff, &first, sizeof first))
        return false;
    // Extended numbering: counts too large for the header live in the first section header.
    const quint64 count = header.e_shnum != 0 ? header.e_shnum : quint64(first.sh_size);
    const quint64 namesIndex
        = header.e_shstrndx != SHN_XINDEX ? header.e_shstrndx : quint64(first.sh_link);
    // Bounds the allocation that follows and keeps namesIndex a valid index into sections.
    if (count == 0 || count > 65536 || namesIndex >= count)
        return false;

    std::vector<Shdr> sections(count);
    if (!readAt(file, header.e_shoff, sections.data(), count * sizeof(Shdr)))
        return false;
    const Shdr &names = sections[namesIndex];
    // A SHT_NOBITS section occupies no bytes in the file, so there is nothing to read. The size
    // limit is 16 MiB.
    if (names.sh_type == SHT_NOBITS || names.sh_size > (1u << 24))
        return false;
    QByteArray nameTable(qsizetype(names.sh_size), '\0');
    if (!readAt(file, names.sh_offset, nameTable.data(), names.sh_size))
        return false;

    const size_t nameLength = std::strlen(name);
    for (const Shdr &section : sections) {
        // The name and its terminator must fit in the table. With a 20-byte table and a
        // 14-character name, offset 5 passes (19 < 20) and offset 6 is skipped.
        if (section.sh_name + nameLength >= quint64(nameTable.size()))
            continue;
        if (std::strcmp(nameTable.constData() + section.sh_name, name) != 0)
            continue;
        // The first section with the name decides: if it is unusable or larger than 1 MiB, the
        // search ends without trying later ones.
        if (section.sh_type == SHT_NOBITS || section.sh_size > (1u << 20))
            return false;
        QByteArray data(qsizetype(section.sh_size), '\0');
        if (!readAt(file, section.sh_offset, data.data(), section.sh_size))
            return false;
        // The block is stored as a C string; its terminator is not part of the text.
        while (data.endsWith('\0'))
            data.chop(1);
        *contents = data;
        return true;
    }
    return false;
}

} // namespace

ModuleInspector::MappedModule ModuleInspector::findMapped(const QString &fileName) const
{
    SearchState state;
    state.fileName = fileName;
    // The walk finishes before this call returns, so the state can live on the stack.
    dl_iterate_phdr(visitModule, &state);

    MappedModule module;
    module.mapped = state.found;
    if (state.found)
        module.filePath = QDir::cleanPath(QFileInfo(state.foundPath).absoluteFilePath());
    return module;
}

bool ModuleInspector::readVersionBlock(const QString &path, QByteArray *block) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    unsigned char ident[EI_NIDENT];
    if (!readAt(file, 0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return false;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    const unsigned char hostData = ELFDATA2LSB;
#else
    const unsigned char hostData = ELFDATA2MSB;
#endif
    // Header fields are copied straight into structs without byte swapping, so only files in the
    // host's byte order can be read.
    if (ident[EI_DATA] != hostData)
        return false;
    if (ident[EI_CLASS] == ELFCLASS64)
        return readElfSection<Elf64_Ehdr, Elf64_Shdr>(file, VersionResource::SectionName, block);
    if (ident[EI_CLASS] == ELFCLASS32)
        return readElfSection<Elf32_Ehdr, Elf32_Shdr>(file, VersionResource::SectionName, block);
    return false;
}

QString ModuleInspector::lookupCallName()
{
    return QStringLiteral("dl_iterate_phdr");
}

QString ModuleInspector::fileNameCallName()
{
    return QStringLiteral("dl_iterate_phdr path");
}

QString ModuleInspector::errorSourceName()
{
    return QStringLiteral("errno");
}

const ModuleInspector &ModuleInspector::instance()
{
    static const ModuleInspector own;
    // Pairs with the release store in install, so a thread that sees the pointer also sees the
    // object fully built.
    const ModuleInspector *installed = installedInspector.loadAcquire();
    return installed ? *installed : own;
}

void ModuleInspector::install(const ModuleInspector *inspector)
{
    installedInspector.storeRelease(inspector);
}

} // namespace platform
