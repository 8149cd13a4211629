// Process entry: prepares the process in a fixed order (crash handler, application identity and
// look, name translator, program log, EDIABAS binding), then either runs the batch translation
// conversion or the main window's event loop. Runs on the thread that becomes the GUI thread.

#include "shell/ui/appstartup.h"
#include "core/appsettings.h"
#include "catalog/ediabasinstallsource.h"
#include "execution/ediabaslibraryloader.h"
#include "core/jobmetatypes.h"
#include "shell/ui/mainwindow.h"
#include "core/morvalog.h"
#include "shell/ui/qt_themes.h"
#include "core/runtimelogcontroller.h"
#include "catalog/translationmanagerservice.h"
#include "core/translationmgr.h"
#include "platform/crashhandler.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>

#include <cstdio>
#include <memory>

namespace {

// The window the event loop serves, constructed with the argument list and no parent.
std::unique_ptr<MainWindow> createMainWindow(const QStringList &arguments)
{
    return std::make_unique<MainWindow>(arguments);
}

// The batch txt -> po conversion of the "translate" argument: every progress line goes to
// standard output as it is made; no window, no box, no event loop. 0 on success, 1 on failure.
int runBatchTranslation()
{
    TranslationManagerService service(nullptr);
    QObject::connect(&service, &TranslationManagerService::logLine, &service, [](const QString &line) {
        const QByteArray text = line.toLocal8Bit() + '\n';
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        std::fflush(stdout);
    }, Qt::DirectConnection);
    return service.convertTxtToPo() ? 0 : 1;
}

void applyLook()
{
    const AppSettings &settings = AppSettings::instance();
    const QString fontFamily = settings.value(SettingsKeys::UiFontFamily, QString::fromLatin1(SettingsKeys::UiFontFamilyDefault)).toString();
    const int fontSize = settings.value(SettingsKeys::UiFontSize, SettingsKeys::UiFontSizeDefault).toInt();
    QApplication::setFont(QFont(fontFamily, fontSize));

    const QString baseStyle = settings.value(SettingsKeys::UiBaseStyle, QString::fromLatin1(SettingsKeys::UiBaseStyleDefault)).toString();
    const QString colorTheme = settings.value(SettingsKeys::UiColorTheme, QString()).toString();
    if (colorTheme.isEmpty())
        QApplication::setPalette(AppStartup::darkPalette());
    else
        qt_themes::applyTheme(colorTheme, baseStyle);

    qApp->setStyleSheet(AppStartup::styleSheet(fontFamily, fontSize));
}

void bindEdiabas()
{
    const QString implementation = AppSettings::instance()
                                       .value(SettingsKeys::EdiabasImplementation,
                                              QString::fromLatin1(SettingsKeys::EdiabasImplementationDefault))
                                       .toString()
                                       .toLower();
    MLOG_INFO("ediabas", QStringLiteral("implementation setting: ") + implementation);
    if (!AppStartup::selectsEdiabasLib(implementation)) {
        MLOG_INFO("ediabas", "BMW mode: api64.dll will resolve from PATH (typically C:\\\\EDIABAS\\Bin)");
        return;
    }

    const EdiabasLibraryLoader::Result result = EdiabasLibraryLoader::loadAtStartup(QCoreApplication::applicationDirPath());
    if (!result.found) {
        // A box nobody can see would stall a headless start for ever; the log line above stays.
        if (AppStartup::isInteractivePlatform(QGuiApplication::platformName())) {
            QMessageBox::warning(nullptr, QObject::tr("EdiabasLib not found"),
                                 AppStartup::ediabasLibNotFoundText(result.subPath, result.topPath),
                                 QMessageBox::Ok);
        }
        return;
    }

    const EdiabasInstallSource &source = EdiabasInstallSource::instance();
    const EdiabasInstallSource::ModuleInfo info = source.currentlyLoaded();
    const QStringList report = AppStartup::loadedLibraryReport(info, info.loaded ? source.readEcuPathForLoadedDll() : QString());
    if (!info.loaded) {
        MLOG_WARN("ediabas", report.value(0));
        return;
    }
    for (const QString &line : report)
        MLOG_INFO("ediabas", line);
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    // 13 is AA_UseHighDpiPixmaps (always on in Qt 6), 15 AA_UseDesktopOpenGL.
    QCoreApplication::setAttribute(static_cast<Qt::ApplicationAttribute>(13), true);
    QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL, true);

    platform::CrashHandler::install();

    // The batch mode shows nothing and must run where there is no display: it never gets a
    // real platform, so no box of the start-up steps can appear either.
    QStringList rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments << QString::fromLocal8Bit(argv[i]);
    if (AppStartup::isTranslateMode(argc, rawArguments))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QApplication::setStyle(QString::fromLatin1(AppStartup::StyleName));
    QApplication::setApplicationName(QString::fromLatin1(AppStartup::ApplicationName));
    QApplication::setApplicationDisplayName(QString::fromLatin1(AppStartup::DisplayName));
    QApplication::setApplicationVersion(QString::fromLatin1(AppStartup::Version));
    // Asked for only when the resource bundle carries it, so a build without icons stays quiet.
    if (QFile::exists(QString::fromLatin1(AppStartup::WindowIcon)))
        QApplication::setWindowIcon(QIcon(QString::fromLatin1(AppStartup::WindowIcon)));

    applyLook();

    TranslationMgr::instance(&app);

    RuntimeLogController *logController = RuntimeLogController::instance();
    logController->init();
    logController->applyEnvironment(qgetenv("MORVA_ENABLE_LOGGING"), qgetenv("MORVA_DEV_LOGGING"));

    bindEdiabas();

    if (AppStartup::isTranslateMode(argc, QCoreApplication::arguments()))
        return runBatchTranslation();

    registerJobMetaTypes();
    const std::unique_ptr<MainWindow> window = createMainWindow(QCoreApplication::arguments());
    window->show();
    window->applyMdiAreaThemeBg();
    window->repolishSubWindows();
    window->restoreWindowState();
    return QApplication::exec();
}
