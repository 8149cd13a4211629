#include "ediabas_setup/ui/ediabassettingspage.h"

#include "core/appsettings.h"
#include "ediabas_setup/bmwediabasinifile.h"
#include "ediabas_setup/ediabasapidetect.h"
#include "ediabas_setup/ediabaslibconfigfile.h"
#include "ediabas_setup/ui/bmwediabasconfigdialog.h"
#include "ediabas_setup/ui/ediabaslibconfigdialog.h"
#include "ediabas_setup/ui/settingsformparts.h"
#include "execution/ediabasapi.h"
#include "execution/ediabascallguard.h"
#include "platform/browserlauncher.h"
#include "platform/ediabasinstalllayout.h"
#include "platform/serialports.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

using namespace SettingsFormParts;

EdiabasSettingsPage::EdiabasSettingsPage(QWidget *parent)
    : QWidget(parent)
    , m_api(&EdiabasApi::library())
    , m_folderOpener(&platform::SystemBrowserLauncher::instance())
{
    buildPage();
    loadSettings();
    connect(m_btnBrowseEcuPath, &QPushButton::clicked, this,
        &EdiabasSettingsPage::onBrowseEcuPathClicked);
    connect(m_btnRevealEcuPath, &QPushButton::clicked, this,
        &EdiabasSettingsPage::onRevealEcuPathClicked);
    connect(m_cmbImpl, &QComboBox::currentIndexChanged, this,
        &EdiabasSettingsPage::onImplementationChanged);
    connect(m_btnConfigureInterface, &QPushButton::clicked, this,
        &EdiabasSettingsPage::onConfigureInterfaceClicked);
}

EdiabasSettingsPage::~EdiabasSettingsPage() = default;

void EdiabasSettingsPage::setMenu(QMenu *menu)
{
    m_menu = menu;
    connect(m_menu, &QMenu::aboutToShow, this, &EdiabasSettingsPage::buildMenu);
}

void EdiabasSettingsPage::setStatusText(const QString &text)
{
    m_statusLabel->setText(text);
}

void EdiabasSettingsPage::buildPage()
{
    QWidget *page = this;
    setObjectName(QStringLiteral("pageEdiabas"));
    auto *pageLayout = new QVBoxLayout(page);
    auto *box = new QGroupBox(tr("EDIABAS Implementation"), page);
    box->setObjectName(QStringLiteral("ediabasGroupBox"));
    auto *main = new QVBoxLayout(box);
    main->setObjectName(QStringLiteral("ediabasMainLayout"));

    QLabel *intro
        = newLabel(tr("Morva ships with EdiabasLib (%1 next to %2). Use the Menu > Detect EDIABAS "
                      "installations to scan %3 for other copies you can switch to manually.")
                       .arg(libraryFile(), programFile(),
                           platform::EdiabasInstallLayout::scanPlacesDescription()),
            "ediabasIntroLabel", box);
    intro->setWordWrap(true);
    main->addWidget(intro);

    QLabel *lblImpl = newLabel(tr("Which EDIABAS implementation are you using?"), "lblImpl", box);
    lblImpl->setStyleSheet(QStringLiteral("font-weight: bold;"));
    main->addWidget(lblImpl);
    auto *implRow = new QHBoxLayout;
    implRow->setObjectName(QStringLiteral("implRow"));
    m_cmbImpl = new QComboBox(box);
    m_cmbImpl->setObjectName(QStringLiteral("cmbImpl"));
    m_cmbImpl->setToolTip(
        tr("Pick the %1 variant you have next to %2. This drives where Morva reads ECU "
           "(.prg) files from: BMW reads %3 EcuPath, EdiabasLib reads EdiabasLib.config EcuPath.")
            .arg(libraryFile(), programFile(),
                QDir::toNativeSeparators(QDir(platform::EdiabasInstallLayout::vendorBinFolder())
                                             .filePath(QStringLiteral("ediabas.ini")))));
    implRow->addWidget(m_cmbImpl);
    implRow->addStretch(1);
    main->addLayout(implRow);

    m_statusLabel = newLabel(tr("No detection run yet"), "ediabasStatusLabel", box);
    main->addWidget(m_statusLabel);

    auto *ecuGrid = new QGridLayout;
    ecuGrid->setObjectName(QStringLiteral("ecuPathGrid"));
    ecuGrid->addWidget(newLabel(tr("ECU files path:"), "lblEcuPath", box), 0, 0);
    m_lineEcuPath = new QLineEdit(box);
    m_lineEcuPath->setObjectName(QStringLiteral("lineEcuPath"));
    m_lineEcuPath->setToolTip(
        tr("Folder containing .prg / .grp files. Edited value is written to the loaded %1's config "
           "file (EdiabasLib.config or ediabas.ini) when this window closes.")
            .arg(libraryKind()));
    ecuGrid->addWidget(m_lineEcuPath, 0, 1);
    m_btnBrowseEcuPath = newButton(tr("Browse..."), "btnBrowseEcuPath", box);
    ecuGrid->addWidget(m_btnBrowseEcuPath, 0, 2);
    m_btnRevealEcuPath = newButton(tr("Open"), "btnRevealEcuPath", box);
    m_btnRevealEcuPath->setToolTip(tr("Open the ECU folder in %1").arg(fileManager()));
    ecuGrid->addWidget(m_btnRevealEcuPath, 0, 3);
    m_ecuPathSourceLabel = newLabel(tr("(source: unknown)"), "ecuPathSourceLabel", box);
    m_ecuPathSourceLabel->setStyleSheet(
        QStringLiteral("color: palette(text); font-size: 9pt; font-style: italic;"));
    ecuGrid->addWidget(m_ecuPathSourceLabel, 1, 1, 1, 3);
    main->addLayout(ecuGrid);

    auto *interfaceGrid = new QGridLayout;
    interfaceGrid->setObjectName(QStringLiteral("interfaceGrid"));
    interfaceGrid->addWidget(newLabel(tr("Interface:"), "lblInterface", box), 0, 0);
    m_lblInterfaceValue = newLabel(tr("(unknown)"), "lblInterfaceValue", box);
    m_lblInterfaceValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    interfaceGrid->addWidget(m_lblInterfaceValue, 0, 1);
    m_btnConfigureInterface = newButton(tr("Configure..."), "btnConfigureInterface", box);
    m_btnConfigureInterface->setToolTip(
        tr("Opens the configurator for the currently-loaded EDIABAS implementation "
           "(EdiabasLib or BMW EDIABAS)."));
    interfaceGrid->addWidget(m_btnConfigureInterface, 0, 2);
    interfaceGrid->addWidget(
        newLabel(tr("%1:").arg(platform::SerialPorts::portLabel()), "lblComPort", box), 1, 0);
    m_lblComPortValue = newLabel(tr("(n/a)"), "lblComPortValue", box);
    m_lblComPortValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    interfaceGrid->addWidget(m_lblComPortValue, 1, 1, 1, 2);
    main->addLayout(interfaceGrid);

    m_loadedLabel = newLabel(tr("Currently loaded: (unknown)"), "ediabasLoadedLabel", box);
    m_loadedLabel->setWordWrap(true);
    m_loadedLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_loadedLabel->setStyleSheet(QStringLiteral(
        "QLabel { font-family: 'Consolas','Courier New',monospace; font-size: 9pt; color: "
        "palette(text); "
        "background: palette(base); border: 1px solid palette(mid); padding: 4px; }"));
    main->addWidget(m_loadedLabel);
    main->addStretch(1);

    pageLayout->addWidget(box);
}

void EdiabasSettingsPage::setEdiabasApi(EdiabasApi *api)
{
    m_api = api ? api : &EdiabasApi::library();
}

void EdiabasSettingsPage::setFolderOpener(platform::BrowserLauncher *opener)
{
    m_folderOpener = opener ? opener : &platform::SystemBrowserLauncher::instance();
}

void EdiabasSettingsPage::openFolder(const QString &folder)
{
    m_folderOpener->openPage(QDir::toNativeSeparators(folder));
}

QString EdiabasSettingsPage::implementationDisplayName(EdiabasLoader::Implementation implementation)
{
    switch (implementation) {
    case EdiabasLoader::Bmw:
        return QStringLiteral("BMW EDIABAS");
    case EdiabasLoader::EdiabasLib:
        return QStringLiteral("EdiabasLib");
    default:
        return QStringLiteral("Unknown");
    }
}

QString EdiabasSettingsPage::selectedImplementation() const
{
    return m_cmbImpl->currentData().toString();
}

void EdiabasSettingsPage::prepare()
{
    if (m_prepared)
        return;
    buildMenu();
    refreshLoadedDllInfo();
    refreshEcuPathDisplay();
    refreshInterfaceInfo();
    m_prepared = true;
}

void EdiabasSettingsPage::buildMenu()
{
    if (!m_menu->isEmpty())
        return;
    QAction *detect = m_menu->addAction(
        tr("Detect EDIABAS installations..."), this, &EdiabasSettingsPage::onDetectEdiabasClicked);
    detect->setObjectName(QStringLiteral("actionDetect"));
    QAction *configureLib = m_menu->addAction(
        tr("Configure EdiabasLib..."), this, &EdiabasSettingsPage::onMenuConfigureEdiabasLib);
    configureLib->setObjectName(QStringLiteral("actionConfigureEdiabasLib"));
    if (!EdiabasLibConfigFile().isAvailable()) {
        configureLib->setEnabled(false);
        configureLib->setToolTip(
            tr("Available only when the loaded %1 is EdiabasLib. Run a job first to load the "
               "%2, or switch to EdiabasLib.")
                .arg(libraryFile(), libraryKind()));
    }
    QAction *configureBmw = m_menu->addAction(
        tr("Configure BMW EDIABAS..."), this, &EdiabasSettingsPage::onMenuConfigureBmwEdiabas);
    configureBmw->setObjectName(QStringLiteral("actionConfigureBmw"));
    if (!BmwEdiabasIniFile().isAvailable()) {
        configureBmw->setEnabled(false);
        configureBmw->setToolTip(
            tr("Available only when the loaded %1 is BMW EDIABAS. Run a job first to load "
               "the %2, or switch to BMW EDIABAS.")
                .arg(libraryFile(), libraryKind()));
    }
    QAction *test = m_menu->addAction(
        tr("Test connection"), this, &EdiabasSettingsPage::onMenuTestConnection);
    test->setObjectName(QStringLiteral("actionTestConnection"));
    m_menu->addSeparator();
    m_menu
        ->addAction(tr("Reveal selected %1 in %2").arg(libraryFile(), fileManager()), this,
            &EdiabasSettingsPage::onMenuRevealApi64)
        ->setObjectName(QStringLiteral("actionRevealApi64"));
    m_menu
        ->addAction(
            tr("Open ediabas.ini location"), this, &EdiabasSettingsPage::onMenuOpenIniLocation)
        ->setObjectName(QStringLiteral("actionOpenIniLocation"));
    m_menu->addSeparator();
    m_menu
        ->addAction(
            tr("Forget remembered detected path"), this, &EdiabasSettingsPage::onMenuResetDefaults)
        ->setObjectName(QStringLiteral("actionForget"));
}

void EdiabasSettingsPage::loadSettings()
{
    const AppSettings &settings = AppSettings::instance();
    m_detectedPath = settings.get(SettingsKeys::EdiabasDetectedPath);
    const QSignalBlocker blocker(m_cmbImpl);
    m_cmbImpl->clear();
    m_cmbImpl->addItem(tr("EdiabasLib (%1 next to %2)").arg(libraryFile(), programFile()),
        QLatin1String(SettingsKeys::EdiabasImplementationEdiabasLib));
    m_cmbImpl->addItem(tr("BMW EDIABAS (%1)").arg(vendorFolder()),
        QLatin1String(SettingsKeys::EdiabasImplementationBmw));
    const QString stored = settings.get(SettingsKeys::EdiabasImplementation).toLower();
    const int index = m_cmbImpl->findData(stored);
    m_cmbImpl->setCurrentIndex(index >= 0 ? index : 0);
}

void EdiabasSettingsPage::onImplementationChanged()
{
    if (selectedImplementation() == QLatin1String(SettingsKeys::EdiabasImplementationBmw))
        m_statusLabel->setText(tr("Will use BMW EDIABAS (ediabas.ini) from the next start."));
    else
        m_statusLabel->setText(tr("Will use EdiabasLib (EdiabasLib.config) from the next start."));
}

void EdiabasSettingsPage::onDetectEdiabasClicked()
{
    const QList<EdiabasApiDetect::Candidate> candidates = EdiabasApiDetect::detectApi64Candidates();
    if (candidates.isEmpty()) {
        m_statusLabel->setText(tr("No EDIABAS installations found"));
        QMessageBox::information(window(), tr("Detect EDIABAS"),
            tr("No %1 was found in %2.")
                .arg(libraryFile(), platform::EdiabasInstallLayout::scanPlacesDescription()));
        return;
    }

    QDialog dialog(window());
    dialog.setObjectName(QStringLiteral("detectDialog"));
    dialog.setWindowTitle(tr("Detected EDIABAS installations"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *intro = new QLabel(
        tr("Found %1 %2 location(s). Select one to remember in settings, or Cancel to just "
           "dismiss.")
            .arg(candidates.size())
            .arg(libraryFile()),
        &dialog);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto *list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("candidateList"));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    for (const EdiabasApiDetect::Candidate &candidate : candidates) {
        auto *item = new QListWidgetItem(
            QStringLiteral("[%1] %2\n    %3 — %4")
                .arg(candidate.source.toUpper(), candidate.path,
                    candidate.bmw ? tr("BMW-like") : tr("EdiabasLib-like"), candidate.details),
            list);
        item->setData(Qt::UserRole, candidate.path);
    }
    list->setCurrentRow(0);
    layout->addWidget(list);
    auto *buttons = new QHBoxLayout;
    QPushButton *reveal = newButton(tr("Reveal in %1").arg(fileManager()), "btnReveal", &dialog);
    QPushButton *remember = newButton(tr("Remember selected"), "btnRemember", &dialog);
    QPushButton *cancel = newButton(tr("Cancel"), "btnCancel", &dialog);
    buttons->addWidget(reveal);
    buttons->addStretch(1);
    buttons->addWidget(remember);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(reveal, &QPushButton::clicked, &dialog, [this, list] {
        const QListWidgetItem *item = list->currentItem();
        const QString path = item ? item->data(Qt::UserRole).toString() : QString();
        if (!path.isEmpty())
            openFolder(folderOf(path));
    });
    connect(remember, &QPushButton::clicked, &dialog, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);

    if (dialog.exec() == QDialog::Accepted && list->currentItem()) {
        m_detectedPath = list->currentItem()->data(Qt::UserRole).toString();
        m_statusLabel->setText(tr("Remembered: %1").arg(m_detectedPath));
    }
}

void EdiabasSettingsPage::onMenuResetDefaults()
{
    if (QMessageBox::question(window(), tr("Forget detected path"),
            tr("Forget the remembered detected %1 path?").arg(libraryFile()),
            QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    m_detectedPath.clear();
    m_statusLabel->setText(tr("Detected path forgotten"));
}

void EdiabasSettingsPage::onMenuRevealApi64()
{
    const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
    const QString path = info.loaded ? info.path : m_detectedPath;
    if (!path.isEmpty() && QFileInfo::exists(QDir::fromNativeSeparators(path))) {
        openFolder(folderOf(path));
        return;
    }
    QMessageBox::information(window(), tr("Reveal %1").arg(libraryFile()),
        tr("No %1 currently known to Morva.").arg(libraryFile()));
}

void EdiabasSettingsPage::onMenuOpenIniLocation()
{
    const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
    QString folder;
    if (info.loaded && !info.path.isEmpty())
        folder = folderOf(info.path);
    else if (!m_detectedPath.isEmpty())
        folder = folderOf(m_detectedPath);
    else if (qEnvironmentVariableIsSet("EDIABAS_CONFIG_DIR"))
        folder = qEnvironmentVariable("EDIABAS_CONFIG_DIR");
    else
        folder = platform::EdiabasInstallLayout::vendorBinFolder();
    if (QFileInfo(folder).isDir()) {
        openFolder(folder);
        return;
    }
    QMessageBox::information(
        window(), tr("ediabas.ini"), tr("Directory does not exist:\n%1").arg(folder));
}

void EdiabasSettingsPage::refreshEcuPathDisplay()
{
    const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
    QString sourceFile;
    QString ecuPath;
    if (info.loaded) {
        const QDir folder(folderOf(info.path));
        const QString libConfig = folder.filePath(QStringLiteral("EdiabasLib.config"));
        if (info.implementation == EdiabasLoader::EdiabasLib && QFileInfo::exists(libConfig)) {
            sourceFile = libConfig;
            ecuPath = EdiabasApiDetect::readEcuPathFromEdiabasLibConfig(info.path);
        }
        const QString ini = folder.filePath(QStringLiteral("ediabas.ini"));
        if (ecuPath.isEmpty() && QFileInfo::exists(ini)) {
            sourceFile = ini;
            ecuPath = EdiabasApiDetect::readEcuPathFromIni(info.path);
        }
    }
    m_lineEcuPath->setText(ecuPath);
    m_displayedEcuPath = ecuPath;
    const bool haveSource = !sourceFile.isEmpty();
    m_ecuPathSourceLabel->setText(haveSource
            ? tr("(source: %1)").arg(QDir::toNativeSeparators(sourceFile))
            : tr("(source: no config file found next to loaded %1)").arg(libraryKind()));
    m_lineEcuPath->setEnabled(haveSource);
    m_btnBrowseEcuPath->setEnabled(haveSource);
    m_btnRevealEcuPath->setEnabled(haveSource);
}

void EdiabasSettingsPage::onBrowseEcuPathClicked()
{
    const QString start
        = m_lineEcuPath->text().isEmpty() ? QDir::homePath() : m_lineEcuPath->text();
    const QString chosen = QFileDialog::getExistingDirectory(
        window(), tr("Select ECU files directory"), start, QFileDialog::ShowDirsOnly);
    if (!chosen.isEmpty())
        m_lineEcuPath->setText(QDir::toNativeSeparators(chosen));
}

void EdiabasSettingsPage::onRevealEcuPathClicked()
{
    const QString path = m_lineEcuPath->text();
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        openFolder(path);
        return;
    }
    QMessageBox::information(
        window(), tr("Open ECU folder"), tr("Path is empty or does not exist:\n%1").arg(path));
}

void EdiabasSettingsPage::refreshInterfaceInfo()
{
    const BmwEdiabasIniFile bmw;
    const EdiabasLibConfigFile lib;
    m_btnConfigureInterface->setToolTip(
        tr("Opens the configurator for the currently-loaded EDIABAS implementation "
           "(EdiabasLib or BMW EDIABAS)."));
    if (bmw.isAvailable()) {
        const QString setting = bmw.interfaceSetting();
        m_lblInterfaceValue->setText(setting.isEmpty() ? tr("(not set)") : setting);
        const QString section = bmw.obdSection();
        if (section.isEmpty()) {
            m_lblComPortValue->setText(tr("(n/a for this interface)"));
        } else {
            const QString port = bmw.port(section);
            m_lblComPortValue->setText(port.isEmpty()
                    ? tr("(not set in obd.ini [%1])").arg(section)
                    : QStringLiteral("%1   [%2]").arg(port, section));
        }
        m_btnConfigureInterface->setText(tr("Configure BMW EDIABAS..."));
    } else if (lib.isAvailable()) {
        const int type = lib.interfaceType();
        m_lblInterfaceValue->setText(
            QString::fromLatin1(EdiabasLibConfigFile::interfaceTypeName(type)));
        if (type == EdiabasLibConfigFile::StdObd) {
            const QString port = lib.obdComPort();
            m_lblComPortValue->setText(port.isEmpty() ? tr("(not set)") : port);
        } else if (type == EdiabasLibConfigFile::Enet) {
            const QString host = lib.enetRemoteHost();
            m_lblComPortValue->setText(
                tr("(ENET host: %1)").arg(host.isEmpty() ? QStringLiteral("auto:all") : host));
        } else {
            m_lblComPortValue->setText(tr("(n/a for this interface)"));
        }
        m_btnConfigureInterface->setText(tr("Configure EdiabasLib..."));
    } else {
        m_lblInterfaceValue->setText(tr("(no EDIABAS loaded yet)"));
        m_lblComPortValue->setText(tr("(n/a)"));
        m_btnConfigureInterface->setText(tr("Configure..."));
        m_btnConfigureInterface->setToolTip(
            tr("Trigger an EDIABAS call first (File → Detect ECU, run a job) so Morva "
               "can identify which implementation is loaded."));
        m_btnConfigureInterface->setEnabled(false);
        return;
    }
    m_btnConfigureInterface->setEnabled(true);
}

void EdiabasSettingsPage::onConfigureInterfaceClicked()
{
    if (BmwEdiabasIniFile().isAvailable()) {
        BmwEdiabasConfigDialog dialog(window());
        runConfigurationDialog(dialog);
    } else {
        EdiabasLibConfigDialog dialog(window());
        runConfigurationDialog(dialog);
    }
}

void EdiabasSettingsPage::onMenuConfigureEdiabasLib()
{
    EdiabasLibConfigDialog dialog(window());
    runConfigurationDialog(dialog);
}

void EdiabasSettingsPage::onMenuConfigureBmwEdiabas()
{
    BmwEdiabasConfigDialog dialog(window());
    runConfigurationDialog(dialog);
}

void EdiabasSettingsPage::runConfigurationDialog(QDialog &dialog)
{
    dialog.exec();
    refreshLoadedDllInfo();
    refreshEcuPathDisplay();
    refreshInterfaceInfo();
}

void EdiabasSettingsPage::refreshLoadedDllInfo()
{
    const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
    if (!info.loaded) {
        m_loadedLabel->setText(
            tr("Currently loaded: (%1 not loaded into this process)").arg(libraryFile()));
        return;
    }
    QString text
        = QStringLiteral("Currently loaded: %1  v%2\n  %3")
              .arg(implementationDisplayName(info.implementation),
                  info.fileVersion.isEmpty() ? QStringLiteral("?") : info.fileVersion, info.path);
    if (!info.legalCopyright.isEmpty())
        text += QStringLiteral("\n  © ") + info.legalCopyright;
    if (!info.fileDescription.isEmpty())
        text += QStringLiteral("\n  ") + info.fileDescription;
    m_loadedLabel->setText(text);
    m_loadedLabel->setToolTip(
        QStringLiteral("CompanyName: %1\nFileDescription: %2\nLegalCopyright: %3\nProductName: "
                       "%4\nFileVersion: %5\nPath: %6")
            .arg(info.companyName, info.fileDescription, info.legalCopyright, info.productName,
                info.fileVersion, info.path));
}

void EdiabasSettingsPage::onMenuTestConnection()
{
    const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
    const QString selected = selectedImplementation();
    const bool selectedBmw = selected == QLatin1String(SettingsKeys::EdiabasImplementationBmw);
    const QString selectedName
        = selectedBmw ? QStringLiteral("BMW EDIABAS") : QStringLiteral("EdiabasLib");
    const QString title = tr("Test connection");

    if (!info.loaded) {
        QMessageBox::warning(window(), title,
            tr("No %1 is currently loaded into this process.\n\nSelected implementation: %2\n\n"
               "Run an ECU job first (e.g. File → Detect ECU) so the %3 is mapped, then try again.")
                .arg(libraryFile(), selectedName, libraryKind()));
        return;
    }
    const bool mismatch = (info.implementation == EdiabasLoader::Bmw && !selectedBmw)
        || (info.implementation == EdiabasLoader::EdiabasLib
            && selected != QLatin1String(SettingsKeys::EdiabasImplementationEdiabasLib));
    if (mismatch) {
        QMessageBox box(QMessageBox::Warning, title,
            tr("The currently loaded %1 (%2) does not match the selected implementation (%3).\n\n"
               "Test the loaded %1 anyway?")
                .arg(libraryKind(), implementationDisplayName(info.implementation), selectedName),
            QMessageBox::Yes | QMessageBox::No, window());
        box.setDefaultButton(QMessageBox::NoButton);
        if (box.exec() != QMessageBox::Yes)
            return;
    }

    // Only EdiabasLib is initialised for the test. BMW's EDIABAS (and a library of unknown kind,
    // which is reported as BMW's is) probes the adapter in apiInit, which can crash without one:
    // it is only asked for its state, as the report says.
    const bool initialise = info.implementation == EdiabasLoader::EdiabasLib;
    int rc = 0;
    int state = APIERROR;
    QByteArray errorText;
    bool reachable = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    {
        // One exclusive use of the process-wide handle: no runner job interleaves with it. The
        // runner initialises the API again before its next job (it sees that it was ended).
        EdiabasCallGuard guard(*m_api);
        if (guard.isRefused()) {
            QApplication::restoreOverrideCursor();
            QMessageBox::warning(
                window(), title, EdiabasCallGuard::refusalText(tr("The connection test")));
            return;
        }
        if (initialise) {
            m_api->end();
            rc = m_api->init();
            state = m_api->state();
            if (state != APIREADY) {
                if (const char *text = m_api->errorText())
                    errorText = text;
            }
            m_api->end();
        } else {
            // The library answers at all: its entry points bind and its state can be read.
            m_api->state();
            reachable = m_api->errorCode() != ApiBindingErrorCode;
            if (!reachable) {
                if (const char *text = m_api->errorText())
                    errorText = text;
            }
            state = reachable ? APIREADY : APIERROR;
        }
    }
    QApplication::restoreOverrideCursor();

    refreshLoadedDllInfo();
    refreshEcuPathDisplay();
    refreshInterfaceInfo();

    const QString name = implementationDisplayName(info.implementation);
    const QString version = info.fileVersion.isEmpty() ? QStringLiteral("?") : info.fileVersion;
    if (state != APIREADY) {
        QMessageBox::warning(window(), title,
            tr("EDIABAS initialization failed.\n\nImplementation: %1\nVersion: %2\nPath: %3\n"
               "apiInit returned: %4\napiState: %5\nError: %6")
                .arg(
                    name, version, info.path, initialise ? QString::number(rc) : tr("(not called)"))
                .arg(state)
                .arg(QString::fromLocal8Bit(errorText)));
    } else if (initialise) {
        QMessageBox::information(window(), title,
            tr("EDIABAS initialized successfully.\n\nImplementation: %1\nVersion: %2\nPath: %3\n"
               "apiInit returned: %4\napiState: APIREADY")
                .arg(name, version, info.path)
                .arg(rc));
    } else {
        QMessageBox::information(window(), title,
            tr("EDIABAS %1 is loaded and reachable.\n\nImplementation: %2\nVersion: %3\nPath: "
               "%4\n\n"
               "Hardware adapter test skipped — BMW EDIABAS probes the adapter during apiInit() "
               "which can crash if the adapter is not connected.")
                .arg(libraryKind(), name, version, info.path));
    }
}

bool EdiabasSettingsPage::saveEcuPath()
{
    const QString path = m_lineEcuPath->text().trimmed();
    if (path == m_displayedEcuPath)
        return true;
    if (path.isEmpty()
        && QMessageBox::question(window(), tr("Clear ECU path"),
               tr("ECU path is empty. Continue and clear it in the config file?"),
               QMessageBox::Yes | QMessageBox::No)
            != QMessageBox::Yes)
        return false;
    QString error;
    if (EdiabasApiDetect::writeEcuPathForLoadedDll(path, &error)) {
        m_displayedEcuPath = path;
        return true;
    }
    const QMessageBox::StandardButton answer = QMessageBox::warning(window(), tr("Save ECU path"),
        tr("Could not write ECU path to the config file:\n%1\n\nClose anyway and discard the "
           "change?")
            .arg(error),
        QMessageBox::Discard | QMessageBox::Cancel);
    if (answer == QMessageBox::Discard) {
        m_lineEcuPath->setText(m_displayedEcuPath);
        return true;
    }
    return false;
}
