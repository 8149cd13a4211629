// Dashboard files (versioned JSON of widgets), as the dashboard window reads them from its folder:
// the tolerant reader, then the writer over what it kept.

#include "fuzzsupport.h"
#include "gpu/dashboard/dashboardcodec.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const DashboardCodec::ReadResult result = DashboardCodec::read(fuzz::bytes(data, size));
    if (result.readable)
        DashboardCodec::write(result.dashboard);
    return 0;
}
