// The stand-in's scripted mode (a JSON script of runs and result sets), and the formatting of
// the results it gives.

#include "fuzzsupport.h"
#include "platform/ediabas_sim/simscript.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace ediabassim;
    const QString path = fuzz::write(QStringLiteral("script.json"), fuzz::bytes(data, size));
    SimScript script;
    QString error;
    if (!script.load(path, &error))
        return 0;
    for (int i = 0; i < 3; ++i) {
        const SimScript::Run *run = script.nextRun("ANY", "ANY_JOB");
        if (!run)
            break;
        for (const std::vector<SimResultValue> &set : run->sets) {
            for (const SimResultValue &value : set) {
                QByteArray text;
                for (const char *format : {"", "%d", "%5.2f", "%s", "%x", "%E"})
                    value.toText(format, &text);
                double number = 0;
                for (int format = 0; format <= 8; ++format)
                    value.toNumber(format, &number);
            }
        }
    }
    return 0;
}
