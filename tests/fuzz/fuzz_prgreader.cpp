// The ECU description file reader: every parser of a whole-file image, and PRGUtils's single
// operations on the same bytes as a file in the ECU directory.

#include "catalog/prgimage.h"
#include "catalog/prgutils.h"
#include "fuzzsupport.h"

#include <QSet>

#include <memory>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    PRGUtils::instance()->setEcuPath(fuzz::ecuFolder());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz::bytes(data, size);
    const QString fileName = QStringLiteral("FUZZ.prg");

    const PrgImage image(bytes);
    image.jobDirectory();
    const QStringList tables = image.tableNames();
    QSet<QString> read;
    for (const QString &table : tables) {
        if (read.size() >= 8)
            break;
        if (!read.contains(table)) {
            read.insert(table);
            image.table(table, fileName);
        }
    }
    image.infoText();
    image.infoFirstLine();
    image.infoProblem();
    image.jobDescriptions();

    fuzz::write(QStringLiteral("ecu/") + fileName, bytes);
    PRGUtils *prg = PRGUtils::instance();
    prg->readJobDirectory(fileName);
    prg->readJobNames(fileName);
    for (const QString &table : std::as_const(read))
        std::unique_ptr<PRGTable>(prg->readTable(fileName, table));
    prg->readInfoText(fileName);
    prg->readInfoFirstLine(fileName);
    prg->parseJobDescriptions(fileName);
    return 0;
}
