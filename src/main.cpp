// Process entry: prepares the process in a fixed order (crash handler, application identity and
// look, name translator, program log, EDIABAS binding), then either runs the batch translation
// conversion or builds the running services and the main window, runs the event loop, and takes
// them down again: the window first, then the services in their shutdown order. Runs on the thread
// that becomes the GUI thread.

#include "catalog/translationmanagerservice.h"
#include "core/guistallwatch.h"
#include "core/runtimelogcontroller.h"
#include "core/translationmgr.h"
#include "platform/browserlauncher.h"
#include "platform/crashhandler.h"
#include "shell/appservices.h"
#include "shell/ui/appbootstrap.h"
#include "shell/ui/appstartup.h"
#include "shell/ui/mainwindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QGuiApplication>

#include <cstdio>
#include <memory>

namespace {

// The batch txt -> po conversion of the "translate" argument: every progress line goes to
// standard output as it is made; no window, no box, no event loop. 0 on success, 1 on failure.
int runBatchTranslation()
{
    TranslationManagerService service(nullptr);
    QObject::connect(
        &service, &TranslationManagerService::logLine, &service,
        [](const QString &line) {
            const QByteArray text = line.toLocal8Bit() + '\n';
            std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
            std::fflush(stdout);
        },
        Qt::DirectConnection);
    return service.convertTxtToPo() ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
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
    AppBootstrap::applyIdentity();
    AppBootstrap::applyLook();

    TranslationMgr::instance(&app);

    // The batch mode's standard output carries its own lines only; its log goes to the file.
    const bool translateMode = AppStartup::isTranslateMode(argc, QCoreApplication::arguments());
    RuntimeLogController *logController = RuntimeLogController::instance();
    logController->init(translateMode ? RuntimeLogController::Output::FileOnly
                                      : RuntimeLogController::Output::FileAndConsole);
    logController->applyEnvironment(qgetenv("MORVA_ENABLE_LOGGING"), qgetenv("MORVA_DEV_LOGGING"));

    AppBootstrap::bindEdiabas();

    if (translateMode)
        return runBatchTranslation();

    AppBootstrap::moveSecretsOutOfSettings();
    // Launcher pages with the access token that a crash of an earlier run left behind.
    platform::SystemBrowserLauncher::removeLeftoverPages();
    auto services = std::make_unique<AppServices>(QCoreApplication::arguments());
    auto window = std::make_unique<MainWindow>(*services);
    window->show();
    window->applyMdiAreaThemeBg();
    window->repolishSubWindows();
    window->restoreWindowState();
    if (const QString warning = services->otherInstanceWarning(); !warning.isEmpty()) {
        // Not modal: this instance works on, only without the servers the other one holds.
        auto *box = new QMessageBox(QMessageBox::Warning, QObject::tr("Morva is running already"),
            warning, QMessageBox::Ok, window.get());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    }
    GuiStallWatch stallWatch;
    stallWatch.start();
    const int exitCode = QApplication::exec();
    stallWatch.stop();
    // No window may still hold a service while the services stop.
    window.reset();
    services->shutDown();
    return exitCode;
}
