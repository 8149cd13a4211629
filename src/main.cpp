// Process entry: reads the command line (--help, --version and a wrong option end here, before any
// window), then prepares the process in a fixed order (crash handler, application identity, the
// folders of the program's own files, look, name translator, program log, EDIABAS binding), then
// either runs the batch translation conversion or builds the running services and the main window,
// runs the event loop, and takes them down again: the window first, then the services in their
// shutdown order. SIGTERM, SIGINT and SIGHUP end the event loop the same way as closing the window.
// Runs on the thread that becomes the GUI thread.

#include "catalog/translationmanagerservice.h"
#include "core/guistallwatch.h"
#include "core/ui/cursorblinkrest.h"
#include "core/morvalog.h"
#include "core/runtimelogcontroller.h"
#include "core/translationmgr.h"
#include "platform/browserlauncher.h"
#include "platform/crashhandler.h"
#include "platform/terminationsignals.h"
#include "shell/appcommandline.h"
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

// --help, --version and a wrong command line: answered without a window or a display.
int answerCommandLine(const AppCommandLine::Request &request, int argc, char *argv[])
{
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(AppStartup::ApplicationName));
    QCoreApplication::setApplicationVersion(AppCommandLine::version());
    const QString program = QCoreApplication::arguments().value(0, QStringLiteral("morva"));
    QByteArray text;
    if (request.action == AppCommandLine::Action::Version)
        text = AppCommandLine::versionText().toLocal8Bit() + '\n';
    else if (request.action == AppCommandLine::Action::Help)
        text = AppCommandLine::helpText(program).toLocal8Bit();
    else
        text = (request.error + QLatin1Char('\n') + QLatin1Char('\n')
            + AppCommandLine::helpText(program))
                   .toLocal8Bit();
    std::FILE *out = request.action == AppCommandLine::Action::Error ? stderr : stdout;
    std::fwrite(text.constData(), 1, size_t(text.size()), out);
    std::fflush(out);
    return AppCommandLine::exitCode(request.action);
}

// An installed program's folder cannot hold a portable copy's files: refused at once (said on
// the standard error) rather than a session that keeps nothing.
bool portableRefused(int argc, char *argv[])
{
    const QString refusal = AppBootstrap::portableRefusal(argc, argv);
    if (refusal.isEmpty())
        return false;
    const QByteArray text = QStringLiteral("morva: %1\n").arg(refusal).toLocal8Bit();
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    return true;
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

    QStringList rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments << QString::fromLocal8Bit(argv[i]);
    const AppCommandLine::Request request = AppCommandLine::parse(rawArguments);
    if (request.action != AppCommandLine::Action::Run)
        return answerCommandLine(request, argc, argv);

    if (request.portable && portableRefused(argc, argv))
        return AppCommandLine::exitCode(AppCommandLine::Action::Error);

    // The batch mode shows nothing and must run where there is no display: it never gets a
    // real platform, so no box of the start-up steps can appear either.
    const bool translateMode = request.translate;
    if (translateMode)
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    AppBootstrap::applyIdentity();
    // Before anything reads the settings: where they, the log and the databases are.
    const QStringList folderReport = AppBootstrap::chooseProgramDataFolders(request.portable);
    AppBootstrap::applyLook();

    TranslationMgr::instance(&app);

    // The batch mode's standard output carries its own lines only; its log goes to the file.
    RuntimeLogController *logController = RuntimeLogController::instance();
    logController->init(translateMode ? RuntimeLogController::Output::FileOnly
                                      : RuntimeLogController::Output::FileAndConsole);
    if (!request.logLevel.isEmpty())
        logController->setOverallLevel(AppCommandLine::logLevelValue(request.logLevel));
    logController->applyEnvironment(qgetenv("MORVA_ENABLE_LOGGING"), qgetenv("MORVA_DEV_LOGGING"));
    for (const QString &line : folderReport)
        MLOG_INFO("services", line);

    AppBootstrap::bindEdiabas();

    if (translateMode)
        return runBatchTranslation();

    AppBootstrap::moveSecretsOutOfSettings();
    // Launcher pages with the access token that a crash of an earlier run left behind.
    platform::SystemBrowserLauncher::removeLeftoverPages();
    QStringList serviceArguments = QCoreApplication::arguments();
    if (request.simulation && !serviceArguments.contains(QStringLiteral("simulation")))
        serviceArguments << QStringLiteral("simulation");
    auto services = std::make_unique<AppServices>(serviceArguments);
    auto window = std::make_unique<MainWindow>(*services);

    // A logout, Ctrl+C or a closed terminal closes the window as the user would, then ends the
    // loop; the services stop below in their order.
    platform::TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &platform::TerminationSignals::received, &app,
        [&window](int signalNumber) {
            MLOG_INFO("services",
                platform::TerminationSignals::name(signalNumber)
                    + QStringLiteral(" received, shutting down"));
            if (window)
                window->close();
            QCoreApplication::exit(0);
        });
    if (!terminationSignals.watch())
        MLOG_WARN(
            "services", "cannot watch SIGTERM, SIGINT and SIGHUP; they end the program at once");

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
    // A focused field left alone stops blinking: at rest the window wakes nobody.
    CursorBlinkRest blinkRest;
    const int exitCode = QApplication::exec();
    stallWatch.stop();
    // No window may still hold a service while the services stop.
    window.reset();
    services->shutDown();
    MLOG_INFO("services", QStringLiteral("Morva ended with status %1").arg(exitCode));
    return exitCode;
}
