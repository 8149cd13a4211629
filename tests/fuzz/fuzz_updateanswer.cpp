// The update endpoint's answer, as the update check reads it.

#include "fuzzsupport.h"
#include "shell/versionchecker.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const VersionChecker::Answer answer = VersionChecker::parseAnswer(fuzz::bytes(data, size));
    if (answer.error.isEmpty())
        VersionChecker::isNewer(QStringLiteral("2.0.0"), answer.version);
    return 0;
}
