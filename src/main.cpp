// Process entry: prepares the process in a fixed order (crash handler, application identity and
// look, name translator, program log, EDIABAS binding), then either runs the batch translation
// conversion or the main window's event loop. Runs on the thread that becomes the GUI thread.

#include "appstartup.h"
#include "appsettings.h"
#include "ediabasinstallsource.h"
#include "ediabaslibraryloader.h"
#include "jobmetatypes.h"
#include "morvalog.h"
#include "qt_themes.h"
#include "runtimelogcontroller.h"
#include "translationmgr.h"
#include "platform/crashhandler.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QMainWindow>
#include <QMessageBox>

#include <cstdio>
#include <memory>

namespace {

// The window the event loop serves. The application shell's MainWindow takes this place: it is
// constructed with the argument list and no parent, and after show() start-up calls its
// applyMdiAreaThemeBg(), repolishSubWindows() and restoreWindowState(), in this order.
std::unique_ptr<QMainWindow> createMainWindow(const QStringList &arguments)
{
    Q_UNUSED(arguments)
    auto window = std::make_unique<QMainWindow>();
    window->resize(1280, 800);
    return window;
}

// The batch txt -> po conversion of the "translate" argument. Its service arrives with the
// translation tools; until then the mode says so and fails.
int runBatchTranslation()
{
    std::fputs("translate: not available in this build\n", stderr);
    return 1;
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
    const std::unique_ptr<QMainWindow> window = createMainWindow(QCoreApplication::arguments());
    window->show();
    return QApplication::exec();
}
