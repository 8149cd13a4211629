// ediabas.ini and obd.ini as the EDIABAS settings read and edit them: the files read and written
// back unchanged, every reader of the BMW configuration, the interface, a section's port and the
// EcuPath written and read back. Aborts when an unchanged file does not come back as it was read
// (line ends aside), when the two EcuPath readers disagree, or when a write that reports success
// is not read back.

#include "ediabas_setup/bmwediabasinifile.h"
#include "ediabas_setup/configtextfile.h"
#include "ediabas_setup/ediabasapidetect.h"
#include "fuzzsupport.h"
#include "platform/ediabasinstalllayout.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    // Both files are found through EDIABAS_CONFIG_DIR: no library is loaded, no install folder.
    platform::EdiabasInstallLayout::setFixedInstallFolders({});
    qputenv("EDIABAS_CONFIG_DIR", (fuzz::folder() + QStringLiteral("/bin")).toLocal8Bit());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz::bytes(data, size);
    const QString ediabasIni = fuzz::write(QStringLiteral("bin/ediabas.ini"), bytes);
    fuzz::write(QStringLiteral("bin/obd.ini"), bytes);
    const QString library = fuzz::folder() + QStringLiteral("/bin/libapi64.so");

    ConfigTextFile::Content content;
    fuzz::check(
        ConfigTextFile::read(ediabasIni, &content, nullptr) == ConfigTextFile::ReadResult::Ok);
    fuzz::check(ConfigTextFile::write(ediabasIni, content.text, content.encoding, nullptr));
    fuzz::check(fuzz::read(ediabasIni) == QByteArray(bytes).replace("\r\n", "\n"));

    const BmwEdiabasIniFile ini;
    fuzz::check(ini.ecuPath().isEmpty() == EdiabasApiDetect::readEcuPathFromIni(library).isEmpty());
    ini.interfaceSetting();
    ini.obdSection();
    const QStringList sections = ini.obdSections();
    for (const QString &section : sections) {
        ini.port(section);
        ini.hardware(section);
    }

    if (ini.setInterface(QStringLiteral("STD:FUZZ")))
        fuzz::check(ini.interfaceSetting() == QStringLiteral("STD:FUZZ")
            && ini.obdSection() == QStringLiteral("FUZZ"));
    const QString section = sections.value(0, QStringLiteral("FUZZ"));
    if (ini.setPort(section, QStringLiteral("Com9")))
        fuzz::check(ini.port(section) == QStringLiteral("Com9"));
    if (ini.setInterfaceAndPort(QStringLiteral("STD:") + section, section, QStringLiteral("Com4"))
        == BmwEdiabasIniFile::WriteFailure::None)
        fuzz::check(ini.port(section) == QStringLiteral("Com4"));

    const QString ecuPath = QStringLiteral("/fuzz/ecu");
    if (EdiabasApiDetect::writeEcuPathToIni(ediabasIni, ecuPath, nullptr))
        fuzz::check(
            EdiabasApiDetect::readEcuPathFromIni(library) == ecuPath && ini.ecuPath() == ecuPath);
    return 0;
}
