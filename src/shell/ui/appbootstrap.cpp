#include "shell/ui/appbootstrap.h"

#include "catalog/ediabasinstallsource.h"
#include "core/appsettings.h"
#include "core/installfolders.h"
#include "core/morvalog.h"
#include "core/programdatafolder.h"
#include "core/secretmigration.h"
#include "core/userfoldertakeover.h"
#include "ediabas_setup/ediabasapidetect.h"
#include "ediabas_setup/ediabasloader.h"
#include "ediabas_setup/ediabassetupinstallsource.h"
#include "execution/ediabaslibraryloader.h"
#include "platform/knownfolders.h"
#include "shell/ui/appstartup.h"
#include "shell/ui/qt_themes.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QMessageBox>
#include <QStandardPaths>
#include <QStyle>

void AppBootstrap::applyIdentity()
{
    if (QStyle *style = qt_themes::createStyle(QString::fromLatin1(AppStartup::StyleName)))
        QApplication::setStyle(style);
    QApplication::setApplicationName(QString::fromLatin1(AppStartup::ApplicationName));
    QApplication::setApplicationDisplayName(QString::fromLatin1(AppStartup::DisplayName));
    QApplication::setApplicationVersion(QString::fromLatin1(AppStartup::Version));
    QApplication::setWindowIcon(AppStartup::windowIcon());
    QGuiApplication::setDesktopFileName(QString::fromLatin1(AppStartup::DesktopFileName));
}

QString AppBootstrap::portableRefusal(int &argc, char *argv[])
{
    // Before the application object, which needs a display: a short-lived core application only
    // answers where the executable lies.
    QCoreApplication core(argc, argv);
    return UserFolderTakeover::portableRefusal(QCoreApplication::applicationDirPath());
}

QStringList AppBootstrap::chooseProgramDataFolders(bool portableAsked)
{
    using Kind = ProgramDataFolder::Kind;
    const QString executableFolder = QCoreApplication::applicationDirPath();
    QStringList report;
    // Earlier versions kept the settings (and the secrets file) in "Morva" and the crash dumps in
    // "Morva/crashes" of the data home; the secrets and the dumps stay in the user's folders in
    // the portable mode too, so this runs in both.
    const QDir configHome(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    const QDir dataHome(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    report << UserFolderTakeover::moveOldCasing(configHome.filePath(QStringLiteral("Morva")),
        ProgramDataFolder::userFolder(Kind::Settings));
    report << UserFolderTakeover::moveOldCasing(dataHome.filePath(QStringLiteral("Morva/crashes")),
        QDir::fromNativeSeparators(platform::KnownFolders::crashDumpFolder()));
    QDir().rmdir(dataHome.filePath(QStringLiteral("Morva")));
    if (UserFolderTakeover::choosePortable(portableAsked, executableFolder)) {
        ProgramDataFolder::setMode(ProgramDataFolder::Mode::BesideExecutable);
        report << QStringLiteral("portable: settings, program log and day databases in %1")
                      .arg(executableFolder);
        return report;
    }
    ProgramDataFolder::setMode(ProgramDataFolder::Mode::UserFolders);
    report << UserFolderTakeover::takeOver(executableFolder,
        ProgramDataFolder::path(Kind::Settings), ProgramDataFolder::path(Kind::Data));
    for (const Kind kind : {Kind::Settings, Kind::State, Kind::Data}) {
        if (!QDir().mkpath(ProgramDataFolder::path(kind)))
            report << QStringLiteral("cannot create %1").arg(ProgramDataFolder::path(kind));
    }
    report << QStringLiteral("settings in %1, program log in %2, day databases in %3")
                  .arg(ProgramDataFolder::path(Kind::Settings),
                      ProgramDataFolder::path(Kind::State), ProgramDataFolder::path(Kind::Data));
    return report;
}

void AppBootstrap::applyLook()
{
    const AppSettings &settings = AppSettings::instance();
    const QString fontFamily
        = AppStartup::resolvedFontFamily(settings.get(SettingsKeys::UiFontFamily));
    const int fontSize = settings.get(SettingsKeys::UiFontSize);
    QApplication::setFont(QFont(fontFamily, fontSize));

    const QString baseStyle = settings.get(SettingsKeys::UiBaseStyle);
    const QString colorTheme = settings.get(SettingsKeys::UiColorTheme);
    if (colorTheme.isEmpty())
        QApplication::setPalette(AppStartup::darkPalette());
    else
        qt_themes::applyTheme(colorTheme, baseStyle);

    qApp->setStyleSheet(AppStartup::styleSheet(fontFamily, fontSize));
}

void AppBootstrap::bindEdiabas()
{
    // The job catalog's ECU folder resolution learns about the EDIABAS installation from the
    // setup subsystem, which sits above it; in BMW mode too, where nothing is bound here.
    static EdiabasSetupInstallSource setupInstallSource;
    EdiabasInstallSource::install(&setupInstallSource);

    const QString implementation
        = AppSettings::instance().get(SettingsKeys::EdiabasImplementation).toLower();
    MLOG_INFO("ediabas", QStringLiteral("implementation setting: ") + implementation);
    if (!AppStartup::selectsEdiabasLib(implementation)) {
        MLOG_INFO("ediabas", AppStartup::bmwModeText());
        return;
    }

    const EdiabasLibraryLoader::Result result
        = EdiabasLibraryLoader::loadAtStartup(InstallFolders::libraryFolder());
    if (!result.found) {
        // A box nobody can see would stall a headless start for ever; the log line above stays.
        if (AppStartup::isInteractivePlatform(QGuiApplication::platformName())) {
            QMessageBox::warning(nullptr, QObject::tr("EdiabasLib not found"),
                AppStartup::ediabasLibNotFoundText(result.subPath, result.topPath),
                QMessageBox::Ok);
        }
        return;
    }

    const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
    const QStringList report = AppStartup::loadedLibraryReport(
        info, info.loaded ? EdiabasApiDetect::readEcuPathForLoadedDll() : QString());
    if (!info.loaded) {
        MLOG_WARN("ediabas", report.value(0));
        return;
    }
    for (const QString &line : report)
        MLOG_INFO("ediabas", line);
}

void AppBootstrap::moveSecretsOutOfSettings()
{
    SecretMigration::moveAll();
}
