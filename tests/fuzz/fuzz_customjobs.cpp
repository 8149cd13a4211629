// The custom-jobs file ("config/customjobs.xml"), as the job browser and the custom job builder
// read it.

#include "catalog/customjobseditor.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::write(QStringLiteral("config/customjobs.xml"), fuzz::bytes(data, size));
    CustomJobsEditor editor;
    const QList<CJob> all = editor.getCustomJobs();
    if (!all.isEmpty())
        editor.getCustomJobs(QString::fromStdString(all.first().ecuName));
    return 0;
}
