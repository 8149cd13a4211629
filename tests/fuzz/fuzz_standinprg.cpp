// The EDIABAS stand-in's own reader of ECU description files, and the look-ups the simulation
// makes on what it read.

#include "fuzzsupport.h"
#include "platform/ediabas_sim/simprgfile.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using ediabassim::SimPrgFile;
    const std::shared_ptr<const SimPrgFile> file = SimPrgFile::parse(fuzz::bytes(data, size));
    if (!file)
        return 0;
    for (const QByteArray &job : file->jobNames()) {
        const QByteArray found = file->findJob(job);
        file->description(found);
    }
    for (const char *table : {"FORTTEXTE", "MESSWERTETAB", "SG_FUNKTIONEN"}) {
        if (const SimPrgFile::Table *t = file->table(table))
            t->column("RESULTNAME");
        file->faultText(table, 0x1234);
    }
    file->ecuDescription();
    return 0;
}
