// EdiabasLib.config as the EDIABAS settings read and edit it: the file read and written back
// unchanged, the element search for every key the system uses, a set and a removal of each, and
// the EcuPath writer and reader on the file. Aborts when an unchanged file does not come back as it
// was read (line ends aside), or when a set that reports success is not read back by the search.

#include "ediabas_setup/configtextfile.h"
#include "ediabas_setup/ediabasapidetect.h"
#include "ediabas_setup/ediabaslibconfigfile.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz::bytes(data, size);
    const QString path = fuzz::write(QStringLiteral("lib/EdiabasLib.config"), bytes);

    ConfigTextFile::Content content;
    fuzz::check(ConfigTextFile::read(path, &content, nullptr) == ConfigTextFile::ReadResult::Ok);
    fuzz::check(ConfigTextFile::write(path, content.text, content.encoding, nullptr));
    fuzz::check(fuzz::read(path) == QByteArray(bytes).replace("\r\n", "\n"));

    static const QString keys[] = {QStringLiteral("Interface"), QStringLiteral("ObdComPort"),
        QStringLiteral("EnetRemoteHost"), QStringLiteral("EcuPath")};
    static const QString values[] = {QStringLiteral("COM3"), QStringLiteral(""),
        QStringLiteral("gw&1 \"<x>\"'"), QStringLiteral("a\nb")};
    for (const QString &key : keys) {
        EdiabasLibConfigFile::findSetting(content.text, key);
        for (const QString &value : values) {
            QString edited = content.text;
            QString error;
            if (EdiabasLibConfigFile::applySetting(edited, key, value, &error))
                fuzz::check(EdiabasLibConfigFile::findSetting(edited, key) == value);
            else
                fuzz::check(edited == content.text && !error.isEmpty());
        }
        QString removed = content.text;
        fuzz::check(EdiabasLibConfigFile::applySetting(removed, key, QString(), nullptr));
    }

    const QString ecuPath = QStringLiteral("/fuzz/ecu");
    const QString library = fuzz::folder() + QStringLiteral("/lib/libapi64.so");
    if (EdiabasApiDetect::writeEcuPathToEdiabasLibConfig(path, ecuPath, nullptr))
        fuzz::check(EdiabasApiDetect::readEcuPathFromEdiabasLibConfig(library) == ecuPath);
    return 0;
}
