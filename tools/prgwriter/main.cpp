// prgwriter: turns the JSON source of ECUs into .prg files.
//   prgwriter <ecu.json> <output.prg>
//   prgwriter --dir <json folder> <output folder>   every *.json, each written as <name>.prg
//   prgwriter --hostile <output folder>             the damaged and hostile test files (ADV_*.prg)

#include "ecujsonloader.h"
#include "hostileprgfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

int usage()
{
    std::fprintf(stderr,
        "usage: prgwriter <ecu.json> <output.prg>\n"
        "       prgwriter --dir <json folder> <output folder>\n"
        "       prgwriter --hostile <output folder>\n");
    return 2;
}

bool convert(const QString &jsonPath, const QString &outputPath, const QString &outputDir)
{
    PrgWriter writer;
    QString baseName;
    QString error;
    if (!EcuJsonLoader::loadFile(jsonPath, &writer, &baseName, &error)) {
        std::fprintf(stderr, "prgwriter: %s\n", qPrintable(error));
        return false;
    }
    const QString target = outputPath.isEmpty()
        ? QDir(outputDir).filePath(baseName + QStringLiteral(".prg"))
        : outputPath;
    if (!writer.writeFile(target, &error)) {
        std::fprintf(stderr, "prgwriter: %s\n", qPrintable(error));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));

    if (args.size() == 3 && args.at(0) == QLatin1String("--dir")) {
        const QDir source(args.at(1));
        if (!source.exists()) {
            std::fprintf(stderr, "prgwriter: no such folder: %s\n", qPrintable(args.at(1)));
            return 1;
        }
        if (!QDir().mkpath(args.at(2))) {
            std::fprintf(stderr, "prgwriter: cannot create %s\n", qPrintable(args.at(2)));
            return 1;
        }
        const QStringList files
            = source.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
        if (files.isEmpty()) {
            std::fprintf(stderr, "prgwriter: no *.json in %s\n", qPrintable(args.at(1)));
            return 1;
        }
        bool ok = true;
        for (const QString &file : files)
            ok = convert(source.filePath(file), QString(), args.at(2)) && ok;
        return ok ? 0 : 1;
    }
    if (args.size() == 2 && args.at(0) == QLatin1String("--hostile")) {
        const QDir target(args.at(1));
        bool ok = QDir().mkpath(target.path());
        for (const HostilePrgFile &file : HostilePrgFiles::all()) {
            QFile out(target.filePath(file.name + QStringLiteral(".prg")));
            ok = out.open(QIODevice::WriteOnly | QIODevice::Truncate)
                && out.write(file.bytes) == file.bytes.size() && ok;
        }
        return ok ? 0 : 1;
    }
    if (args.size() == 2 && !args.at(0).startsWith(QLatin1String("--")))
        return convert(args.at(0), args.at(1), QString()) ? 0 : 1;
    return usage();
}
