// The chat panel's configuration files: "ai_providers.json" and "ai_cloud_models.txt". Every
// provider kept has an id and an endpoint, no id twice and none of the built-in ones; cloud model
// names are trimmed and never empty or comments.

#include "ai/aiconfigfiles.h"
#include "fuzzsupport.h"

#include <QSet>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray content = fuzz::bytes(data, size);
    const QStringList builtIn{QStringLiteral("ollama"), QStringLiteral("claude")};
    const AiConfigFiles::Providers parsed = AiConfigFiles::parseProviders(content, builtIn);
    QSet<QString> ids;
    for (const ProviderConfig &provider : parsed.providers) {
        fuzz::check(!provider.id.isEmpty() && !provider.endpoint.isEmpty());
        fuzz::check(!builtIn.contains(provider.id) && !ids.contains(provider.id));
        ids.insert(provider.id);
    }
    for (const QString &name : AiConfigFiles::parseCloudModels(content)) {
        fuzz::check(
            !name.isEmpty() && name == name.trimmed() && !name.startsWith(QLatin1Char('#')));
        fuzz::check(!name.contains(QLatin1Char('\n')));
    }
    return 0;
}
