// Job-list files: one job block, a serial ECU's .biv file with its custom jobs, the ".biv" and
// comma-separated lists of a folder, and the ECU list file (whose ECUs are read from their .prg
// files). The input is each of these files in turn.

#include "catalog/cprgfile.h"
#include "catalog/joblistfilereader.h"
#include "catalog/prgutils.h"
#include "fuzzsupport.h"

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
    JobListFileReader reader;
    QString block = QString::fromUtf8(bytes);
    std::unique_ptr<CJob>(reader.parseJob(block));

    fuzz::write(QStringLiteral("lists/FUZZ_SERIAL.biv"), bytes);
    fuzz::write(QStringLiteral("jobs/customjobs/FUZZ_SERIAL_CUSTOMJOBS.BIV"), bytes);
    std::unique_ptr<CPRGFile>(reader.createPrgFromCustomJobBIV(
        QStringLiteral("FUZZ_SERIAL.biv"), true, QStringLiteral("lists")));
    fuzz::write(QStringLiteral("lists/fuzz.txt"), bytes);
    reader.readBIVsFromdir(QStringLiteral("lists"), true);
    reader.readBIVsFromdir(QStringLiteral("lists"), false);

    fuzz::write(QStringLiteral("ecu/FUZZ.prg"), bytes);
    fuzz::write(QStringLiteral("eculist.txt"), bytes + "\nFUZZ\n");
    reader.readFromPrg(QStringLiteral("eculist.txt"));
    reader.getEcuNames();
    std::unique_ptr<CPRGFile>(reader.createPrgFromPrg(QStringLiteral("FUZZ"), true));
    return 0;
}
