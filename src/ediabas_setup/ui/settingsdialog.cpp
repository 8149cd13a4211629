/*
 * Builds and runs the settings dialog: one page shows and controls the background services, the
 * other picks and configures the EDIABAS library in use. The constructor builds the widgets, fills
 * them from AppSettings and starts a timer that redraws the service rows from the live objects
 * handed in through the setters. The start, stop and token buttons only emit signals, so whoever
 * owns the services does the work and the rows report its outcome. Edits stay in the widgets and
 * in m_detectedPath until apply() checks both ports, writes the settings, saves the ECU path and
 * hides the dialog. The EDIABAS page is filled on its first showing, because that reads the loaded
 * module and its configuration files.
 */
#include "ediabas_setup/ui/settingsdialog.h"

#include "catalog/prgutils.h"
#include "core/jobqueue.h"
#include "ediabas_setup/bmwediabasinifile.h"
#include "ediabas_setup/ediabasapidetect.h"
#include "ediabas_setup/ediabaslibconfigfile.h"
#include "ediabas_setup/ui/bmwediabasconfigdialog.h"
#include "ediabas_setup/ui/ediabaslibconfigdialog.h"
#include "execution/ediabasapi.h"
#include "execution/ediabascallguard.h"
#include "execution/qrunnerthread.h"
#include "logging/databaseworker.h"
#include "platform/browserlauncher.h"
#include "platform/dynamiclibrary.h"
#include "platform/ediabasinstalllayout.h"
#include "platform/serialports.h"
#include "plots/plotcolours.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The service rows can lag behind the real state by up to this long when no signal or setter
// redraws them sooner.
constexpr int PollIntervalMs = 1000;
// A database queue longer than this is shown in orange.
constexpr int QueueWarnAbove = 100;

// These names serve twice in statusColourSheet: QColor::fromString has to parse them and a style
// sheet has to accept them after "color:". A replacement must be valid for both.
const char *const Green = "green";
const char *const Orange = "orange";
const char *const Gray = "gray";

// The colour by its name where it reads on the page, else the same hue lightened or deepened until
// it does: a dark theme's window swallows green and gray, a light one orange. A little above the
// 4.5 : 1 texts need, for the panels a style shades a touch darker than the window (a group box).
QString statusColourSheet(const QWidget *widget, const char *colourName)
{
    // The name goes through QColor so that it can be compared with the readable variant. When
    // readableOn hands back the same colour the sheet says "color: green;", otherwise it carries
    // the adjusted colour as "#rrggbb".
    const QColor named = QColor::fromString(QLatin1String(colourName));
    // The background is taken from the widget's own palette at the time of the call. A colour
    // therefore fits the theme in force then, and labels coloured through setStatus are worked out
    // again at each redraw.
    const QColor shown = PlotColours::readableOn(named, widget->palette().color(QPalette::Window), 4.8);
    return QStringLiteral("color: %1;").arg(shown == named ? QLatin1String(colourName) : shown.name());
}

// Builds a label with an object name, by which findChild and style sheet selectors can reach it.
// The parent owns the label, so callers may drop the returned pointer, as the header cells of the
// grid do.
QLabel *newLabel(const QString &text, const char *name, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

// A maxWidth of 0, the default, leaves the width to the layout; a positive value caps it and keeps
// the buttons of the service rows narrow.
QPushButton *newButton(const QString &text, const char *name, QWidget *parent, int maxWidth = 0)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    if (maxWidth > 0)
        button->setMaximumWidth(maxWidth);
    return button;
}

QCheckBox *newCheck(const QString &text, const char *name, QWidget *parent)
{
    auto *check = new QCheckBox(text, parent);
    check->setObjectName(QLatin1String(name));
    return check;
}

// Text and colour are changed together, so a row cannot show a new state in the colour of the old
// one.
void setStatus(QLabel *label, const QString &text, const char *colour)
{
    label->setText(text);
    label->setStyleSheet(statusColourSheet(label, colour));
}

// The platform's words in the page's texts: the API library's file name, what a library is
// called, the program's file name, the file manager and the vendor's EDIABAS folder.
QString libraryFile()
{
    return platform::EdiabasInstallLayout::apiLibraryFileName();
}

QString libraryKind()
{
    return platform::DynamicLibrary::kindName();
}

QString programFile()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

QString fileManager()
{
    return platform::SystemBrowserLauncher::fileManagerName();
}

// For display only: the separators are the platform's. Code that opens or tests the folder takes
// vendorBinFolder() directly.
QString vendorFolder()
{
    return QDir::toNativeSeparators(platform::EdiabasInstallLayout::vendorBinFolder());
}

// The folder of a file path, "/" separators.
QString folderOf(const QString &filePath)
{
    // Separators are converted first because QFileInfo splits at "/". On Windows
    // "C:\Tools\Bin\x.dll" becomes "C:/Tools/Bin/x.dll" and the result is "C:/Tools/Bin". A
    // relative path is resolved against the current directory by absolutePath().
    return QFileInfo(QDir::fromNativeSeparators(filePath)).absolutePath();
}

} // namespace

// The API and the folder opener start as the process-wide instances; setEdiabasApi and
// setFolderOpener can replace them later. Controls are filled before the combo box is connected,
// so loading the stored choice does not look like a choice made by the user.
SettingsDialog::SettingsDialog(QWidget *parent)
    : QDialog(parent)
    , m_api(&EdiabasApi::library())
    , m_folderOpener(&platform::SystemBrowserLauncher::instance())
{
    // This has to come first: the connections and loaders below use the widget pointers it sets.
    // It also selects row 0 before currentRowChanged is connected, so onCategoryChanged does not
    // run during construction.
    buildForm();
    connect(m_categoryList, &QListWidget::currentRowChanged, this, &SettingsDialog::onCategoryChanged);
    connect(m_applyButton, &QPushButton::clicked, this, &SettingsDialog::apply);
    connect(m_wsBtn, &QPushButton::clicked, this, &SettingsDialog::onWsStartStop);
    connect(m_dbBtn, &QPushButton::clicked, this, &SettingsDialog::onDbStartStop);
    connect(m_runnerBtn, &QPushButton::clicked, this, &SettingsDialog::onRunnerStartStop);
    connect(m_wsApplyBtn, &QPushButton::clicked, this, &SettingsDialog::onWsApply);
    connect(m_mcpBtn, &QPushButton::clicked, this, &SettingsDialog::onMcpStartStop);
    connect(m_mcpApplyBtn, &QPushButton::clicked, this, &SettingsDialog::onMcpApply);
    // The token buttons are wired straight to signals of the dialog, which itself neither reads
    // nor holds the token.
    connect(m_mcpCopyTokenBtn, &QPushButton::clicked, this, &SettingsDialog::mcpCopyTokenRequested);
    connect(m_mcpNewTokenBtn, &QPushButton::clicked, this, &SettingsDialog::mcpNewTokenRequested);

    // The stored enabled flags must be loaded before the two setServiceBuilt calls, which tick the
    // boxes from them.
    loadServiceSettings();
    // Passing the flags back in looks circular, but it is what sets the tick, the enabled state
    // and the status row for the build flags the dialog starts with.
    setServiceBuilt(RemoteService::WebSocket, m_webSocketBuilt);
    setServiceBuilt(RemoteService::Mcp, m_mcpBuilt);
    m_pollTimer.setInterval(PollIntervalMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &SettingsDialog::onPollTimer);
    m_pollTimer.start();

    loadEdiabasSettings();
    connect(m_btnBrowseEcuPath, &QPushButton::clicked, this, &SettingsDialog::onBrowseEcuPathClicked);
    connect(m_btnRevealEcuPath, &QPushButton::clicked, this, &SettingsDialog::onRevealEcuPathClicked);
    connect(m_cmbImpl, &QComboBox::currentIndexChanged, this, &SettingsDialog::onImplementationChanged);
    connect(m_btnConfigureInterface, &QPushButton::clicked, this, &SettingsDialog::onConfigureInterfaceClicked);
}

SettingsDialog::~SettingsDialog()
{
    // Cuts the runner's signal while the dialog is still whole. QObject would also disconnect it,
    // but only in its own destructor, after the members used by the slot are gone.
    rewireRunnerThread(nullptr);
}

// ---- form -----------------------------------------------------------------------------------

void SettingsDialog::buildForm()
{
    setObjectName(QStringLiteral("SettingsDialog"));
    setWindowTitle(tr("Settings"));
    resize(760, 500);
    auto *root = new QGridLayout(this);
    root->setObjectName(QStringLiteral("gridLayout_root"));

    // List rows and stack pages are paired by position: row 0 is the service page and row 1 the
    // EDIABAS page. onCategoryChanged uses the row as the stack index and tests for row 1, so both
    // must be kept in step when a page is added or moved.
    m_categoryList = new QListWidget(this);
    m_categoryList->setObjectName(QStringLiteral("categoryList"));
    m_categoryList->setMaximumWidth(160);
    m_categoryList->addItem(tr("Service"));
    m_categoryList->addItem(tr("EDIABAS"));
    root->addWidget(m_categoryList, 0, 0);

    m_pageStack = new QStackedWidget(this);
    m_pageStack->setObjectName(QStringLiteral("pageStack"));
    m_pageStack->addWidget(buildServicePage());
    m_pageStack->addWidget(buildEdiabasPage());
    root->addWidget(m_pageStack, 0, 1);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->setObjectName(QStringLiteral("buttonRow"));
    m_menuButton = new QToolButton(this);
    m_menuButton->setObjectName(QStringLiteral("menuButton"));
    m_menuButton->setText(tr("Menu"));
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The button has its menu from the start, whichever page shows; its entries, which probe the
    // configuration files, are made when it first opens or the EDIABAS page is first shown.
    m_menu = new QMenu(this);
    // Since QMenu hides the tool tips of its actions by default, this is needed for the disabled
    // configure entries to explain why they are disabled.
    m_menu->setObjectName(QStringLiteral("ediabasMenu"));
    m_menu->setToolTipsVisible(true);
    // aboutToShow is emitted before the menu is laid out, so entries added in the slot appear in
    // that same opening.
    connect(m_menu, &QMenu::aboutToShow, this, &SettingsDialog::buildEdiabasMenu);
    m_menuButton->setMenu(m_menu);
    buttonRow->addWidget(m_menuButton);
    buttonRow->addStretch(1);
    m_applyButton = newButton(tr("Apply"), "applyButton", this);
    buttonRow->addWidget(m_applyButton);
    root->addLayout(buttonRow, 1, 0, 1, 2);

    // Selects the first row and its page explicitly, because the list is not yet connected to the
    // stack at this point.
    m_categoryList->setCurrentRow(0);
    m_pageStack->setCurrentIndex(0);
}

QWidget *SettingsDialog::buildServicePage()
{
    // Made without a parent: adding the page to m_pageStack hands it over, and its child widgets
    // go with it.
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("pageService"));
    auto *layout = new QVBoxLayout(page);
    layout->setObjectName(QStringLiteral("serviceLayout"));
    auto *box = new QGroupBox(tr("Background Services"), page);
    box->setObjectName(QStringLiteral("servicesBox"));
    auto *grid = new QGridLayout(box);
    grid->setObjectName(QStringLiteral("servicesGrid"));

    grid->addWidget(newLabel(tr("<b>Service</b>"), "hdrService", box), 0, 0);
    grid->addWidget(newLabel(tr("<b>Status</b>"), "hdrStatus", box), 0, 1);
    grid->addWidget(newLabel(tr("<b>Action</b>"), "hdrAction", box), 0, 2);

    // Placeholder for the status labels until the first refresh. The constructor replaces it at
    // once for the WebSocket and MCP rows through setServiceBuilt; the other rows wait for their
    // setter or the first timer tick.
    const QString unknown = tr("○ Unknown");
    // Builds the indented port line used by both servers. The edit and the button come back
    // through pointers to the members, since the function result is the layout, which the MCP row
    // needs in order to insert its token buttons.
    auto portRow = [box](const char *rowName, const char *labelName, const char *editName, QLineEdit **edit,
                         const char *applyName, QPushButton **apply) {
        auto *row = new QHBoxLayout;
        row->setObjectName(QLatin1String(rowName));
        row->setContentsMargins(20, 0, 0, 0);
        row->addWidget(newLabel(tr("Port:"), labelName, box));
        *edit = new QLineEdit(box);
        (*edit)->setObjectName(QLatin1String(editName));
        (*edit)->setMaximumWidth(70);
        row->addWidget(*edit);
        *apply = newButton(tr("Apply"), applyName, box, 56);
        row->addWidget(*apply);
        // The stretch stays the last item and pushes the controls to the left; code that adds to
        // the row later has to insert before it.
        row->addStretch(1);
        return row;
    };

    m_wsCheck = newCheck(tr("WebSocket Server"), "wsCheck", box);
    m_wsStatus = newLabel(unknown, "wsStatus", box);
    m_wsStatus->setMinimumWidth(150);
    m_wsBtn = newButton(tr("Stop"), "wsBtn", box, 72);
    grid->addWidget(m_wsCheck, 1, 0);
    grid->addWidget(m_wsStatus, 1, 1);
    grid->addWidget(m_wsBtn, 1, 2);
    // Spans all three columns, so the port line does not widen the column of check boxes. Grid
    // rows 1 and 2 together belong to this server, as rows 6 and 7 do to the MCP server.
    grid->addLayout(portRow("wsPortRow", "wsPortLabel", "wsPortEdit", &m_wsPortEdit, "wsApplyBtn", &m_wsApplyBtn), 2, 0, 1, 3);

    m_dbCheck = newCheck(tr("Database Worker"), "dbCheck", box);
    m_dbStatus = newLabel(unknown, "dbStatus", box);
    m_dbBtn = newButton(tr("Stop"), "dbBtn", box, 72);
    grid->addWidget(m_dbCheck, 3, 0);
    grid->addWidget(m_dbStatus, 3, 1);
    grid->addWidget(m_dbBtn, 3, 2);

    m_runnerCheck = newCheck(tr("Job Runner"), "runnerCheck", box);
    m_runnerStatus = newLabel(unknown, "runnerStatus", box);
    m_runnerBtn = newButton(tr("Pause"), "runnerBtn", box, 72);
    grid->addWidget(m_runnerCheck, 4, 0);
    grid->addWidget(m_runnerStatus, 4, 1);
    grid->addWidget(m_runnerBtn, 4, 2);

    // Logging has a status but neither a check box nor a button, as there is nothing here to start
    // or stop. Its caption is coloured once, when the page is built.
    QLabel *loggingLabel = newLabel(tr("Logging"), "loggingLabel", box);
    loggingLabel->setStyleSheet(statusColourSheet(loggingLabel, Gray));
    m_loggingStatus = newLabel(unknown, "loggingStatus", box);
    grid->addWidget(loggingLabel, 5, 0);
    grid->addWidget(m_loggingStatus, 5, 1);

    m_mcpCheck = newCheck(tr("MCP Server"), "mcpCheck", box);
    m_mcpCheck->setToolTip(tr("Model Context Protocol server. Lets external AI clients (Claude Desktop, Cursor, etc.) "
                              "call Morva's diagnostic tools using your own AI subscription."));
    m_mcpStatus = newLabel(unknown, "mcpStatus", box);
    m_mcpBtn = newButton(tr("Start"), "mcpBtn", box, 72);
    grid->addWidget(m_mcpCheck, 6, 0);
    grid->addWidget(m_mcpStatus, 6, 1);
    grid->addWidget(m_mcpBtn, 6, 2);
    QHBoxLayout *mcpRow = portRow("mcpPortRow", "mcpPortLabel", "mcpPortEdit", &m_mcpPortEdit, "mcpApplyBtn", &m_mcpApplyBtn);
    grid->addLayout(mcpRow, 7, 0, 1, 3);
    m_mcpApplyBtn->setToolTip(tr("Save port; takes effect on next MCP server start."));
    // MCP clients send the bearer token of the secret store with every request.
    m_mcpCopyTokenBtn = newButton(tr("Copy token"), "mcpCopyTokenBtn", box, 96);
    m_mcpCopyTokenBtn->setToolTip(tr("Copies the token MCP clients send as \"Authorization: Bearer <token>\"."));
    m_mcpNewTokenBtn = newButton(tr("New token"), "mcpNewTokenBtn", box, 96);
    m_mcpNewTokenBtn->setToolTip(tr("Makes a new token and copies it; clients set up with the old one are refused "
                                    "from now on."));
    // count() - 1 is the place just before the trailing stretch. The row starts with label, edit,
    // button and stretch, so the first insertion goes to index 3 and the second, with five items
    // by then, to index 4. Appending instead would push the buttons to the right edge.
    mcpRow->insertWidget(mcpRow->count() - 1, m_mcpCopyTokenBtn);
    mcpRow->insertWidget(mcpRow->count() - 1, m_mcpNewTokenBtn);

    layout->addWidget(box);
    // Shown while services/websocket/bindHost opens the WebSocket server beyond this computer.
    m_wsLanWarning = newLabel(QString(), "wsLanWarning", page);
    m_wsLanWarning->setWordWrap(true);
    m_wsLanWarning->setStyleSheet(statusColourSheet(m_wsLanWarning, Orange));
    // Hidden and empty until loadServiceSettings has looked at the bind address.
    m_wsLanWarning->hide();
    layout->addWidget(m_wsLanWarning);
    layout->addStretch(1);
    return page;
}

// The texts set here are placeholders for a page that has not been shown yet. The refresh methods
// called from onCategoryChanged replace the path, interface and module details when the user first
// opens the page.
QWidget *SettingsDialog::buildEdiabasPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("pageEdiabas"));
    auto *pageLayout = new QVBoxLayout(page);
    auto *box = new QGroupBox(tr("EDIABAS Implementation"), page);
    box->setObjectName(QStringLiteral("ediabasGroupBox"));
    auto *main = new QVBoxLayout(box);
    main->setObjectName(QStringLiteral("ediabasMainLayout"));

    QLabel *intro = newLabel(tr("Morva ships with EdiabasLib (%1 next to %2). Use the Menu > Detect EDIABAS "
                                "installations to scan %3 for other copies you can switch to manually.")
                                 .arg(libraryFile(), programFile(), platform::EdiabasInstallLayout::scanPlacesDescription()),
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
    m_cmbImpl->setToolTip(tr("Pick the %1 variant you have next to %2. This drives where Morva reads ECU "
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
    // The field is tied to the module loaded in this process, not to the selection in the combo
    // box: saveEcuPath writes to the loaded library's configuration even when another
    // implementation is picked.
    m_lineEcuPath->setToolTip(tr("Folder containing .prg / .grp files. Edited value is written to the loaded %1's config "
                                 "file (EdiabasLib.config or ediabas.ini) when you click Apply.")
                                  .arg(libraryKind()));
    ecuGrid->addWidget(m_lineEcuPath, 0, 1);
    m_btnBrowseEcuPath = newButton(tr("Browse..."), "btnBrowseEcuPath", box);
    ecuGrid->addWidget(m_btnBrowseEcuPath, 0, 2);
    m_btnRevealEcuPath = newButton(tr("Open"), "btnRevealEcuPath", box);
    m_btnRevealEcuPath->setToolTip(tr("Open the ECU folder in %1").arg(fileManager()));
    ecuGrid->addWidget(m_btnRevealEcuPath, 0, 3);
    m_ecuPathSourceLabel = newLabel(tr("(source: unknown)"), "ecuPathSourceLabel", box);
    // palette(text) makes the style follow the theme, where a fixed colour could vanish against a
    // dark window.
    m_ecuPathSourceLabel->setStyleSheet(
        QStringLiteral("color: palette(text); font-size: 9pt; font-style: italic;"));
    ecuGrid->addWidget(m_ecuPathSourceLabel, 1, 1, 1, 3);
    main->addLayout(ecuGrid);

    auto *interfaceGrid = new QGridLayout;
    interfaceGrid->setObjectName(QStringLiteral("interfaceGrid"));
    interfaceGrid->addWidget(newLabel(tr("Interface:"), "lblInterface", box), 0, 0);
    m_lblInterfaceValue = newLabel(tr("(unknown)"), "lblInterfaceValue", box);
    // Selectable so that the value can be copied; the same holds for the port and the module
    // details below.
    m_lblInterfaceValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    interfaceGrid->addWidget(m_lblInterfaceValue, 0, 1);
    m_btnConfigureInterface = newButton(tr("Configure..."), "btnConfigureInterface", box);
    m_btnConfigureInterface->setToolTip(tr("Opens the configurator for the currently-loaded EDIABAS implementation "
                                           "(EdiabasLib or BMW EDIABAS)."));
    interfaceGrid->addWidget(m_btnConfigureInterface, 0, 2);
    interfaceGrid->addWidget(newLabel(tr("%1:").arg(platform::SerialPorts::portLabel()), "lblComPort", box), 1, 0);
    m_lblComPortValue = newLabel(tr("(n/a)"), "lblComPortValue", box);
    m_lblComPortValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    interfaceGrid->addWidget(m_lblComPortValue, 1, 1, 1, 2);
    main->addLayout(interfaceGrid);

    m_loadedLabel = newLabel(tr("Currently loaded: (unknown)"), "ediabasLoadedLabel", box);
    m_loadedLabel->setWordWrap(true);
    m_loadedLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_loadedLabel->setStyleSheet(QStringLiteral(
        "QLabel { font-family: 'Consolas','Courier New',monospace; font-size: 9pt; color: palette(text); "
        "background: palette(base); border: 1px solid palette(mid); padding: 4px; }"));
    main->addWidget(m_loadedLabel);
    main->addStretch(1);

    pageLayout->addWidget(box);
    return page;
}

// ---- seams ----------------------------------------------------------------------------------

void SettingsDialog::setEdiabasApi(EdiabasApi *api)
{
    // Passing null goes back to the process-wide library, so m_api is not left null by this
    // setter. The dialog keeps a plain pointer and does not own the object, which must outlive its
    // use here.
    m_api = api ? api : &EdiabasApi::library();
}

void SettingsDialog::setFolderOpener(platform::BrowserLauncher *opener)
{
    // Null restores the system opener, as with setEdiabasApi; the opener is not owned either.
    m_folderOpener = opener ? opener : &platform::SystemBrowserLauncher::instance();
}

// Single point through which the dialog stores settings, both from apply() and from the two port
// buttons. A false result means that the value was not stored, and the callers report it.
bool SettingsDialog::writeSetting(const SettingsKeys::Key &key, const QVariant &value)
{
    return AppSettings::instance().setValue(key, value);
}

// Callers pass either separator style; the path is converted to the platform's form just before it
// is handed to the opener. Whether the folder exists is for the caller to check.
void SettingsDialog::openFolder(const QString &folder)
{
    m_folderOpener->openPage(QDir::toNativeSeparators(folder));
}

// ---- EDIABAS page ---------------------------------------------------------------------------

QString SettingsDialog::implementationDisplayName(EdiabasLoader::Implementation implementation)
{
    // Names are fixed and untranslated because they are product terms. A kind the loader cannot
    // identify falls into the default branch and is shown as "Unknown".
    switch (implementation) {
    case EdiabasLoader::Bmw:
        return QStringLiteral("BMW EDIABAS");
    case EdiabasLoader::EdiabasLib:
        return QStringLiteral("EdiabasLib");
    default:
        return QStringLiteral("Unknown");
    }
}

QString SettingsDialog::selectedImplementation() const
{
    // Reads the item's data, which is the value stored in the settings, and not its translated
    // text. Comparisons with the EdiabasImplementation constants rely on this.
    return m_cmbImpl->currentData().toString();
}

void SettingsDialog::onCategoryChanged(int row)
{
    m_pageStack->setCurrentIndex(row);
    // The EDIABAS page is filled once, on the first visit. Later changes reach it through
    // runConfigurationDialog and onMenuTestConnection, which call the same refresh methods, so
    // switching pages does not overwrite an ECU path that is being edited.
    if (row == 1 && !m_ediabasPrepared) {
        buildEdiabasMenu();
        refreshLoadedDllInfo();
        refreshEcuPathDisplay();
        refreshInterfaceInfo();
        m_ediabasPrepared = true;
    }
}

void SettingsDialog::buildEdiabasMenu()
{
    // The method runs on each opening of the menu and also from onCategoryChanged. Entries already
    // present end it here, otherwise they would be added again every time.
    if (!m_menu->isEmpty())
        return;
    QAction *detect = m_menu->addAction(tr("Detect EDIABAS installations..."), this, &SettingsDialog::onDetectEdiabasClicked);
    detect->setObjectName(QStringLiteral("actionDetect"));
    QAction *configureLib = m_menu->addAction(tr("Configure EdiabasLib..."), this, &SettingsDialog::onMenuConfigureEdiabasLib);
    configureLib->setObjectName(QStringLiteral("actionConfigureEdiabasLib"));
    // Probes through a temporary object while the menu is being built. The entry is kept but
    // disabled when the loaded library is of the other kind or none is loaded, so the tool tip can
    // tell the user how to get it enabled.
    if (!EdiabasLibConfigFile().isAvailable()) {
        configureLib->setEnabled(false);
        configureLib->setToolTip(tr("Available only when the loaded %1 is EdiabasLib. Run a job first to load the "
                                    "%2, or switch to EdiabasLib.")
                                     .arg(libraryFile(), libraryKind()));
    }
    QAction *configureBmw = m_menu->addAction(tr("Configure BMW EDIABAS..."), this, &SettingsDialog::onMenuConfigureBmwEdiabas);
    configureBmw->setObjectName(QStringLiteral("actionConfigureBmw"));
    if (!BmwEdiabasIniFile().isAvailable()) {
        configureBmw->setEnabled(false);
        configureBmw->setToolTip(tr("Available only when the loaded %1 is BMW EDIABAS. Run a job first to load "
                                    "the %2, or switch to BMW EDIABAS.")
                                     .arg(libraryFile(), libraryKind()));
    }
    QAction *test = m_menu->addAction(tr("Test connection"), this, &SettingsDialog::onMenuTestConnection);
    test->setObjectName(QStringLiteral("actionTestConnection"));
    m_menu->addSeparator();
    m_menu->addAction(tr("Reveal selected %1 in %2").arg(libraryFile(), fileManager()), this,
                      &SettingsDialog::onMenuRevealApi64)
        ->setObjectName(QStringLiteral("actionRevealApi64"));
    m_menu->addAction(tr("Open ediabas.ini location"), this, &SettingsDialog::onMenuOpenIniLocation)
        ->setObjectName(QStringLiteral("actionOpenIniLocation"));
    m_menu->addSeparator();
    m_menu->addAction(tr("Forget remembered detected path"), this, &SettingsDialog::onMenuResetDefaults)
        ->setObjectName(QStringLiteral("actionForget"));
}

// Sets the remembered path and the combo box from the stored settings. Nothing is written back, so
// a fallback chosen here reaches the settings only when the user applies.
void SettingsDialog::loadEdiabasSettings()
{
    const AppSettings &settings = AppSettings::instance();
    m_detectedPath = settings.value(SettingsKeys::EdiabasDetectedPath, QString()).toString();
    // Clearing and refilling the combo box changes its index. Without the blocker a call made
    // after the slot is connected would run onImplementationChanged and announce a change that
    // still has to be applied.
    const QSignalBlocker blocker(m_cmbImpl);
    m_cmbImpl->clear();
    m_cmbImpl->addItem(tr("EdiabasLib (%1 next to %2)").arg(libraryFile(), programFile()),
                       QLatin1String(SettingsKeys::EdiabasImplementationEdiabasLib));
    m_cmbImpl->addItem(tr("BMW EDIABAS (%1)").arg(vendorFolder()), QLatin1String(SettingsKeys::EdiabasImplementationBmw));
    const QString stored = settings.value(SettingsKeys::EdiabasImplementation,
                                          QLatin1String(SettingsKeys::EdiabasImplementationDefault))
                               .toString()
                               .toLower();
    // findData gives -1 for a stored value that matches neither item. The selection then falls
    // back to index 0, EdiabasLib, instead of leaving the box empty and selectedImplementation()
    // blank.
    const int index = m_cmbImpl->findData(stored);
    m_cmbImpl->setCurrentIndex(index >= 0 ? index : 0);
}

// Reports the pending choice without acting on it: the loaded library, the ECU path and the
// interface details keep describing the module that is in the process now.
void SettingsDialog::onImplementationChanged()
{
    if (selectedImplementation() == QLatin1String(SettingsKeys::EdiabasImplementationBmw))
        m_statusLabel->setText(tr("Will use BMW EDIABAS (ediabas.ini). Apply to save."));
    else
        m_statusLabel->setText(tr("Will use EdiabasLib (EdiabasLib.config). Apply to save."));
}

void SettingsDialog::onDetectEdiabasClicked()
{
    // The scan runs synchronously on the calling thread, so the dialog does not react until it has
    // finished.
    const QList<EdiabasApiDetect::Candidate> candidates = EdiabasApiDetect::detectApi64Candidates();
    if (candidates.isEmpty()) {
        m_statusLabel->setText(tr("No EDIABAS installations found"));
        QMessageBox::information(this, tr("Detect EDIABAS"),
                                 tr("No %1 was found in %2.")
                                     .arg(libraryFile(), platform::EdiabasInstallLayout::scanPlacesDescription()));
        return;
    }

    // The inner dialog lives on the stack and owns the list and the buttons. The lambda below
    // captures the list pointer, which stays valid because its connection ends with this dialog.
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("detectDialog"));
    dialog.setWindowTitle(tr("Detected EDIABAS installations"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *intro = new QLabel(tr("Found %1 %2 location(s). Select one to remember in settings, or Cancel to just "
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
        // The visible text is decorated with source, kind and details over two lines, so the bare
        // path is kept separately under Qt::UserRole and read from there.
        auto *item = new QListWidgetItem(QStringLiteral("[%1] %2\n    %3 — %4")
                                             .arg(candidate.source.toUpper(), candidate.path,
                                                  candidate.bmw ? tr("BMW-like") : tr("EdiabasLib-like"),
                                                  candidate.details),
                                         list);
        item->setData(Qt::UserRole, candidate.path);
    }
    // With the list known to be non-empty, selecting the first entry means that Reveal and
    // Remember have something to act on without a click in the list.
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
    // Reveal leaves the dialog open, so several candidates can be inspected before one is
    // remembered.
    connect(reveal, &QPushButton::clicked, &dialog, [this, list] {
        const QListWidgetItem *item = list->currentItem();
        const QString path = item ? item->data(Qt::UserRole).toString() : QString();
        if (!path.isEmpty())
            openFolder(folderOf(path));
    });
    connect(remember, &QPushButton::clicked, &dialog, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);

    // Choosing a candidate changes m_detectedPath alone. The setting is written by apply(), and
    // neither the combo box nor the loaded library is switched here.
    if (dialog.exec() == QDialog::Accepted && list->currentItem()) {
        m_detectedPath = list->currentItem()->data(Qt::UserRole).toString();
        m_statusLabel->setText(tr("Remembered: %1 (apply to save)").arg(m_detectedPath));
    }
}

void SettingsDialog::onMenuResetDefaults()
{
    // Anything other than Yes, including closing the box, keeps the path.
    if (QMessageBox::question(this, tr("Forget detected path"), tr("Forget the remembered detected %1 path?").arg(libraryFile()),
                              QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    // An empty string stands for "nothing remembered"; apply() stores it like any other value and
    // so clears the setting.
    m_detectedPath.clear();
    m_statusLabel->setText(tr("Detected path forgotten (apply to save)"));
}

void SettingsDialog::onMenuRevealApi64()
{
    const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
    // A loaded module wins over the remembered path, since it shows what is really in use. If the
    // loaded file no longer exists on disk the message below appears; the remembered path is not
    // tried as a second choice.
    const QString path = info.loaded ? info.path : m_detectedPath;
    if (!path.isEmpty() && QFileInfo::exists(QDir::fromNativeSeparators(path))) {
        openFolder(folderOf(path));
        return;
    }
    QMessageBox::information(this, tr("Reveal %1").arg(libraryFile()),
                             tr("No %1 currently known to Morva.").arg(libraryFile()));
}

void SettingsDialog::onMenuOpenIniLocation()
{
    const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
    // Candidates in falling order: the loaded library's folder, the folder of the remembered path,
    // EDIABAS_CONFIG_DIR, then the vendor's folder. The first one that is set is taken, and if it
    // does not exist the message names it instead of moving on to the next.
    QString folder;
    if (info.loaded && !info.path.isEmpty())
        folder = folderOf(info.path);
    else if (!m_detectedPath.isEmpty())
        folder = folderOf(m_detectedPath);
    else if (qEnvironmentVariableIsSet("EDIABAS_CONFIG_DIR"))
        folder = qEnvironmentVariable("EDIABAS_CONFIG_DIR");
    else
        folder = platform::EdiabasInstallLayout::vendorBinFolder();
    // isDir() rather than exists(), because the environment variable could name a file.
    if (QFileInfo(folder).isDir()) {
        openFolder(folder);
        return;
    }
    QMessageBox::information(this, tr("ediabas.ini"), tr("Directory does not exist:\n%1").arg(folder));
}

// Finds the configuration file beside the loaded library and shows its ECU path. It overwrites the
// text field, so an edit that was not applied is lost when a configuration dialog or the
// connection test triggers it.
void SettingsDialog::refreshEcuPathDisplay()
{
    const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
    QString sourceFile;
    QString ecuPath;
    if (info.loaded) {
        const QDir folder(folderOf(info.path));
        const QString libConfig = folder.filePath(QStringLiteral("EdiabasLib.config"));
        // EdiabasLib.config counts only for EdiabasLib: a copy lying beside BMW's library is
        // ignored, as that library is configured through ediabas.ini.
        if (info.implementation == EdiabasLoader::EdiabasLib && QFileInfo::exists(libConfig)) {
            sourceFile = libConfig;
            ecuPath = EdiabasApiDetect::readEcuPathFromEdiabasLibConfig(info.path);
        }
        const QString ini = folder.filePath(QStringLiteral("ediabas.ini"));
        // The ini file is the source for BMW and the fallback for EdiabasLib. With an
        // EdiabasLib.config that yields no path and an ediabas.ini beside it, the ini becomes the
        // source shown; without the ini, sourceFile stays the .config and the field is empty but
        // editable.
        if (ecuPath.isEmpty() && QFileInfo::exists(ini)) {
            sourceFile = ini;
            ecuPath = EdiabasApiDetect::readEcuPathFromIni(info.path);
        }
    }
    m_lineEcuPath->setText(ecuPath);
    // Keeps what was read as the baseline. saveEcuPath compares the field with it and leaves the
    // configuration file alone when they are equal.
    m_displayedEcuPath = ecuPath;
    const bool haveSource = !sourceFile.isEmpty();
    m_ecuPathSourceLabel->setText(haveSource ? tr("(source: %1)").arg(QDir::toNativeSeparators(sourceFile))
                                             : tr("(source: no config file found next to loaded %1)").arg(libraryKind()));
    // With no configuration file there is nowhere to write an edited path, so the field and its
    // two buttons are disabled.
    m_lineEcuPath->setEnabled(haveSource);
    m_btnBrowseEcuPath->setEnabled(haveSource);
    m_btnRevealEcuPath->setEnabled(haveSource);
}

void SettingsDialog::onBrowseEcuPathClicked()
{
    const QString start = m_lineEcuPath->text().isEmpty() ? QDir::homePath() : m_lineEcuPath->text();
    const QString chosen = QFileDialog::getExistingDirectory(this, tr("Select ECU files directory"), start,
                                                             QFileDialog::ShowDirsOnly);
    // The chooser returns an empty string on cancel, and the field then keeps its text. A chosen
    // folder lands in the field alone and is saved with Apply.
    if (!chosen.isEmpty())
        m_lineEcuPath->setText(QDir::toNativeSeparators(chosen));
}

void SettingsDialog::onRevealEcuPathClicked()
{
    // Uses the text in the field, so a path that was typed but not yet applied can be checked in
    // the file manager.
    const QString path = m_lineEcuPath->text();
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        openFolder(path);
        return;
    }
    QMessageBox::information(this, tr("Open ECU folder"), tr("Path is empty or does not exist:\n%1").arg(path));
}

// Fills the interface and port labels from whichever configuration belongs to the loaded library
// and names the Configure button to match. BMW is asked first, and onConfigureInterfaceClicked
// must keep the same order so that the button opens the dialog its text promises.
void SettingsDialog::refreshInterfaceInfo()
{
    const BmwEdiabasIniFile bmw;
    const EdiabasLibConfigFile lib;
    // Puts the normal tool tip back, since an earlier call with nothing loaded may have replaced
    // it by the hint to trigger an EDIABAS call.
    m_btnConfigureInterface->setToolTip(tr("Opens the configurator for the currently-loaded EDIABAS implementation "
                                           "(EdiabasLib or BMW EDIABAS)."));
    if (bmw.isAvailable()) {
        const QString setting = bmw.interfaceSetting();
        m_lblInterfaceValue->setText(setting.isEmpty() ? tr("(not set)") : setting);
        // An empty section means that the configured interface has no entry in obd.ini, so a port
        // does not apply. That is kept apart from a section which exists but has no port set.
        const QString section = bmw.obdSection();
        if (section.isEmpty()) {
            m_lblComPortValue->setText(tr("(n/a for this interface)"));
        } else {
            const QString port = bmw.port(section);
            m_lblComPortValue->setText(port.isEmpty() ? tr("(not set in obd.ini [%1])").arg(section)
                                                      : QStringLiteral("%1   [%2]").arg(port, section));
        }
        m_btnConfigureInterface->setText(tr("Configure BMW EDIABAS..."));
    } else if (lib.isAvailable()) {
        const int type = lib.interfaceType();
        m_lblInterfaceValue->setText(QString::fromLatin1(EdiabasLibConfigFile::interfaceTypeName(type)));
        // The second label depends on the type: a serial port for StdObd, the remote host for
        // Enet, and "n/a" for the rest. An Enet host left empty is displayed as "auto:all".
        if (type == EdiabasLibConfigFile::StdObd) {
            const QString port = lib.obdComPort();
            m_lblComPortValue->setText(port.isEmpty() ? tr("(not set)") : port);
        } else if (type == EdiabasLibConfigFile::Enet) {
            const QString host = lib.enetRemoteHost();
            m_lblComPortValue->setText(tr("(ENET host: %1)").arg(host.isEmpty() ? QStringLiteral("auto:all") : host));
        } else {
            m_lblComPortValue->setText(tr("(n/a for this interface)"));
        }
        m_btnConfigureInterface->setText(tr("Configure EdiabasLib..."));
    } else {
        m_lblInterfaceValue->setText(tr("(no EDIABAS loaded yet)"));
        m_lblComPortValue->setText(tr("(n/a)"));
        m_btnConfigureInterface->setText(tr("Configure..."));
        m_btnConfigureInterface->setToolTip(tr("Trigger an EDIABAS call first (File → Detect ECU, run a job) so Morva "
                                               "can identify which implementation is loaded."));
        m_btnConfigureInterface->setEnabled(false);
        // Returns before the line that enables the button, so it stays disabled until a later
        // refresh finds a loaded library.
        return;
    }
    m_btnConfigureInterface->setEnabled(true);
}

void SettingsDialog::onConfigureInterfaceClicked()
{
    // The else branch can assume EdiabasLib because refreshInterfaceInfo disables the button when
    // neither configuration is available.
    if (BmwEdiabasIniFile().isAvailable()) {
        BmwEdiabasConfigDialog dialog(this);
        runConfigurationDialog(dialog);
    } else {
        EdiabasLibConfigDialog dialog(this);
        runConfigurationDialog(dialog);
    }
}

void SettingsDialog::onMenuConfigureEdiabasLib()
{
    EdiabasLibConfigDialog dialog(this);
    runConfigurationDialog(dialog);
}

void SettingsDialog::onMenuConfigureBmwEdiabas()
{
    BmwEdiabasConfigDialog dialog(this);
    runConfigurationDialog(dialog);
}

// Refreshes whatever the dialog's result was, without relying on the result code to tell whether
// files were changed. The caller owns the dialog, which must stay alive until exec() returns.
void SettingsDialog::runConfigurationDialog(QDialog &dialog)
{
    dialog.exec();
    refreshLoadedDllInfo();
    refreshEcuPathDisplay();
    refreshInterfaceInfo();
}

void SettingsDialog::refreshLoadedDllInfo()
{
    const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
    if (!info.loaded) {
        m_loadedLabel->setText(tr("Currently loaded: (%1 not loaded into this process)").arg(libraryFile()));
        return;
    }
    // The three values go in through one arg() call, which replaces all markers in a single pass.
    // Chained calls would treat a "%3" inside a version text as a marker for the next value.
    QString text = QStringLiteral("Currently loaded: %1  v%2\n  %3")
                       .arg(implementationDisplayName(info.implementation),
                            info.fileVersion.isEmpty() ? QStringLiteral("?") : info.fileVersion, info.path);
    // The version resource may lack these fields; empty ones are left out of the label rather than
    // shown as blank lines. The tool tip lists them all the same.
    if (!info.legalCopyright.isEmpty())
        text += QStringLiteral("\n  © ") + info.legalCopyright;
    if (!info.fileDescription.isEmpty())
        text += QStringLiteral("\n  ") + info.fileDescription;
    m_loadedLabel->setText(text);
    m_loadedLabel->setToolTip(
        QStringLiteral("CompanyName: %1\nFileDescription: %2\nLegalCopyright: %3\nProductName: %4\nFileVersion: %5\nPath: %6")
            .arg(info.companyName, info.fileDescription, info.legalCopyright, info.productName, info.fileVersion,
                 info.path));
}

// Tests the library that is loaded in this process, never loading one itself. The order is: refuse
// when nothing is loaded, ask when the selection differs, do the API calls under the guard, then
// refresh the page and report.
void SettingsDialog::onMenuTestConnection()
{
    const EdiabasLoader::ModuleInfo info = EdiabasLoader::currentlyLoaded();
    const QString selected = selectedImplementation();
    const bool selectedBmw = selected == QLatin1String(SettingsKeys::EdiabasImplementationBmw);
    const QString selectedName = selectedBmw ? QStringLiteral("BMW EDIABAS") : QStringLiteral("EdiabasLib");
    const QString title = tr("Test connection");

    if (!info.loaded) {
        QMessageBox::warning(this, title,
                             tr("No %1 is currently loaded into this process.\n\nSelected implementation: %2\n\n"
                                "Run an ECU job first (e.g. File → Detect ECU) so the %3 is mapped, then try again.")
                                 .arg(libraryFile(), selectedName, libraryKind()));
        return;
    }
    // True when the loaded kind is known and differs from the selection. A library of unknown kind
    // matches neither line, so it is tested without the question.
    const bool mismatch = (info.implementation == EdiabasLoader::Bmw && !selectedBmw)
        || (info.implementation == EdiabasLoader::EdiabasLib
            && selected != QLatin1String(SettingsKeys::EdiabasImplementationEdiabasLib));
    if (mismatch) {
        QMessageBox box(QMessageBox::Warning, title,
                        tr("The currently loaded %1 (%2) does not match the selected implementation (%3).\n\n"
                           "Test the loaded %1 anyway?")
                            .arg(libraryKind(), implementationDisplayName(info.implementation), selectedName),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setDefaultButton(QMessageBox::NoButton);
        if (box.exec() != QMessageBox::Yes)
            return;
    }

    // Only EdiabasLib is initialised for the test. BMW's EDIABAS (and a library of unknown kind,
    // which is reported as BMW's is) probes the adapter in apiInit, which can crash without one:
    // it is only asked for its state, as the report says.
    const bool initialise = info.implementation == EdiabasLoader::EdiabasLib;
    int rc = 0;
    // Starts as an error, so success has to be established by one of the two branches below. rc is
    // meaningful only after init() was called, which is why the report says "(not called)"
    // otherwise.
    int state = APIERROR;
    QByteArray errorText;
    bool reachable = true;
    // An override cursor stays until it is restored, so each way out from here has to restore it:
    // once on refusal and once after the guarded block.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    {
        // One exclusive use of the process-wide handle: no runner job interleaves with it. The
        // runner initialises the API again before its next job (it sees that it was ended).
        EdiabasCallGuard guard(*m_api);
        // The guard can be refused, and then no API call may be made. The cursor goes back first,
        // so the message box does not appear with a wait cursor.
        if (guard.isRefused()) {
            QApplication::restoreOverrideCursor();
            QMessageBox::warning(this, title, EdiabasCallGuard::refusalText(tr("The connection test")));
            return;
        }
        if (initialise) {
            // Ends whatever session is open, so that init() tests a fresh start and not the state
            // left by an earlier job. The session is ended again afterwards whether or not it
            // became ready.
            m_api->end();
            rc = m_api->init();
            state = m_api->state();
            if (state != APIREADY) {
                // The text may be a null pointer, hence the test. It is copied into errorText
                // before the end() call below and while the guard is still held.
                if (const char *text = m_api->errorText())
                    errorText = text;
            }
            m_api->end();
        } else {
            // The library answers at all: its entry points bind and its state can be read.
            m_api->state();
            // The state itself is not judged; the call is made to see whether it leads to a
            // binding error. Any other error code still counts as reachable, because the library
            // did answer.
            reachable = m_api->errorCode() != ApiBindingErrorCode;
            if (!reachable) {
                if (const char *text = m_api->errorText())
                    errorText = text;
            }
            // Turns the finding into the same variable the other branch sets, so the failure
            // report below serves both. For BMW, APIREADY here means reachable and not that
            // apiInit succeeded.
            state = reachable ? APIREADY : APIERROR;
        }
    }
    QApplication::restoreOverrideCursor();

    // Comes after the guard's scope has ended, so neither the refreshes nor the message boxes,
    // which wait for the user, keep jobs away from the API.
    refreshLoadedDllInfo();
    refreshEcuPathDisplay();
    refreshInterfaceInfo();

    const QString name = implementationDisplayName(info.implementation);
    const QString version = info.fileVersion.isEmpty() ? QStringLiteral("?") : info.fileVersion;
    if (state != APIREADY) {
        QMessageBox::warning(this, title,
                             tr("EDIABAS initialization failed.\n\nImplementation: %1\nVersion: %2\nPath: %3\n"
                                "apiInit returned: %4\napiState: %5\nError: %6")
                                 .arg(name, version, info.path, initialise ? QString::number(rc) : tr("(not called)"))
                                 .arg(state)
                                 .arg(QString::fromLocal8Bit(errorText)));
    } else if (initialise) {
        QMessageBox::information(this, title,
                                 tr("EDIABAS initialized successfully.\n\nImplementation: %1\nVersion: %2\nPath: %3\n"
                                    "apiInit returned: %4\napiState: APIREADY")
                                     .arg(name, version, info.path)
                                     .arg(rc));
    } else {
        QMessageBox::information(this, title,
                                 tr("EDIABAS %1 is loaded and reachable.\n\nImplementation: %2\nVersion: %3\nPath: %4\n\n"
                                    "Hardware adapter test skipped — BMW EDIABAS probes the adapter during apiInit() "
                                    "which can crash if the adapter is not connected.")
                                     .arg(libraryKind(), name, version, info.path));
    }
}

// ---- Apply ----------------------------------------------------------------------------------

bool SettingsDialog::writeSettings(const QList<QPair<SettingsKeys::Key, QVariant>> &settings, QStringList *written)
{
    for (const auto &[key, value] : settings) {
        if (!writeSetting(key, value)) {
            reportApplyStopped(tr("The setting %1 could not be written to %2.")
                                   .arg(SettingsKeys::storedKey(key), QDir::toNativeSeparators(AppSettings::instance().path())),
                               *written);
            return false;
        }
        written->append(SettingsKeys::storedKey(key));
    }
    return true;
}

// Tells the user how far the write came, in the status label and in a message box. An empty list
// means that no earlier setting was changed, which is also how the two port buttons call it.
void SettingsDialog::reportApplyStopped(const QString &why, const QStringList &written)
{
    const QString writtenText = written.isEmpty() ? tr("Nothing was written.")
                                                  : tr("Already written: %1.").arg(written.join(QStringLiteral(", ")));
    m_statusLabel->setText(tr("Apply stopped. %1").arg(writtenText));
    QMessageBox::warning(this, tr("Apply"), tr("%1\n\n%2").arg(why, writtenText));
}

// Returns 0 for anything unusable, which works as a marker because 0 is outside the accepted
// range. " 8080 " gives 8080 after trimming, while "", "-1", "80a", "0" and "65536" all give 0.
quint16 SettingsDialog::parsePort(const QString &text)
{
    bool ok = false;
    // Base 10 is stated so that a leading "0x" is refused. Parsing into uint leaves room for
    // values above 65535, so the range test sees them before the cast to quint16 could wrap them.
    const uint value = text.trimmed().toUInt(&ok, 10);
    return ok && value >= 1 && value <= 65535 ? quint16(value) : quint16(0);
}

// Wraps parsePort with a message that quotes the rejected text and puts the cursor in that field.
// Callers have to treat 0 as "already reported" and stop without a message of their own.
quint16 SettingsDialog::portOrComplain(QLineEdit *edit, const QString &what)
{
    const quint16 port = parsePort(edit->text());
    if (port == 0) {
        QMessageBox::warning(this, tr("Settings"),
                             tr("The %1 port \"%2\" is not a number from 1 to 65535.").arg(what, edit->text()));
        edit->setFocus();
    }
    return port;
}

// Saves both pages in one go, whichever is showing. Any stop leaves the dialog open with the edits
// still in the widgets, so the user can correct the cause and apply again.
void SettingsDialog::apply()
{
    // Ports are checked before anything is written, so a refused port leaves every setting as it was.
    const quint16 wsPort = portOrComplain(m_wsPortEdit, tr("WebSocket"));
    if (wsPort == 0)
        return;
    const quint16 mcpPort = portOrComplain(m_mcpPortEdit, tr("MCP"));
    if (mcpPort == 0)
        return;

    QStringList written;
    // The list order is the order of writing. The two server flags come from startsWithProgram and
    // not from the boxes, so a server absent from this build keeps its stored flag instead of
    // being saved as off.
    const bool settingsWritten = writeSettings({{SettingsKeys::EdiabasDetectedPath, m_detectedPath},
                                                {SettingsKeys::EdiabasImplementation, selectedImplementation()},
                                                {SettingsKeys::ServicesWebsocketEnabled, startsWithProgram(RemoteService::WebSocket)},
                                                {SettingsKeys::ServicesWebsocketPort, int(wsPort)},
                                                {SettingsKeys::ServicesDatabaseEnabled, m_dbCheck->isChecked()},
                                                {SettingsKeys::ServicesRunnerAutostart, m_runnerCheck->isChecked()},
                                                {SettingsKeys::McpEnabled, startsWithProgram(RemoteService::Mcp)},
                                                {SettingsKeys::McpHttpPort, int(mcpPort)}},
                                               &written);
    if (!settingsWritten)
        return;
    // Goes last among the writes because it can ask questions and be cancelled. The settings above
    // are already stored by then, which the status text says.
    if (!saveEcuPath()) {
        m_statusLabel->setText(tr("Apply stopped before the ECU path was saved. Already written: %1.")
                                   .arg(written.join(QStringLiteral(", "))));
        return;
    }
    // Runs once both the settings and the configuration file hold their new values, so the ECU
    // path is not resolved from the old ones.
    PRGUtils::instance()->resolveEcuPath();
    // Emitted before hiding and only after everything was saved, so a receiver can read the new
    // values from AppSettings.
    emit settingsApplied();
    // Hides the dialog without destroying it; the timer goes on, so the service rows are current
    // when it is shown again.
    hide();
}

// Returns true when apply() may go on: nothing to save, saved, or the change discarded by the
// user. False means that the user wants to stay in the dialog.
bool SettingsDialog::saveEcuPath()
{
    const QString path = m_lineEcuPath->text().trimmed();
    // An unchanged path is not written. This also covers an EDIABAS page that was never opened,
    // where field and baseline are both empty; without the test such an Apply would ask about
    // clearing the path.
    if (path == m_displayedEcuPath)
        return true;
    // Clearing a path that was there needs a confirmation, because the empty value is written to
    // the library's configuration file.
    if (path.isEmpty()
        && QMessageBox::question(this, tr("Clear ECU path"), tr("ECU path is empty. Continue and clear it in the config file?"),
                                 QMessageBox::Yes | QMessageBox::No)
            != QMessageBox::Yes)
        return false;
    QString error;
    if (EdiabasApiDetect::writeEcuPathForLoadedDll(path, &error)) {
        // Moves the baseline to the saved value, so a second Apply without further edits does not
        // write the file again.
        m_displayedEcuPath = path;
        return true;
    }
    const QMessageBox::StandardButton answer =
        QMessageBox::warning(this, tr("Save ECU path"),
                             tr("Could not write ECU path to the config file:\n%1\n\nClose anyway and discard the change?")
                                 .arg(error),
                             QMessageBox::Discard | QMessageBox::Cancel);
    if (answer == QMessageBox::Discard) {
        // Puts the last known path back, which makes the field equal to the baseline again, and
        // the next Apply does not retry the discarded value.
        m_lineEcuPath->setText(m_displayedEcuPath);
        return true;
    }
    return false;
}

// ---- services page --------------------------------------------------------------------------

void SettingsDialog::loadServiceSettings()
{
    const AppSettings &settings = AppSettings::instance();
    // The enabled flags of the two servers are kept in members as well, because their boxes cannot
    // carry them when the server is not part of the build. The boxes themselves are ticked by
    // setServiceBuilt.
    m_wsStoredEnabled = settings.value(SettingsKeys::ServicesWebsocketEnabled, SettingsKeys::ServicesWebsocketEnabledDefault).toBool();
    m_wsPortEdit->setText(settings.value(SettingsKeys::ServicesWebsocketPort, SettingsKeys::ServicesWebsocketPortDefault).toString());
    // As the server reads it: "localhost" and what is not an address mean loopback.
    const QString bindHost = settings.value(SettingsKeys::ServicesWebsocketBindHost, QLatin1String(SettingsKeys::ServicesWebsocketBindHostDefault))
                                 .toString()
                                 .trimmed();
    // Text that is no address gives a null QHostAddress and shows no warning, and a loopback
    // address shows none either. The IPv4 wildcard address is neither null nor loopback, so it
    // does.
    const QHostAddress bound(bindHost);
    const bool beyondThisComputer = !bound.isNull() && !bound.isLoopback();
    m_wsLanWarning->setVisible(beyondThisComputer);
    m_wsLanWarning->setText(beyondThisComputer ? tr("⚠ The WebSocket server listens on %1 (services/websocket/bindHost): other devices of "
                                                   "the network can reach it and start jobs with the access token. Pair phones in "
                                                   "the Phones window; set bindHost to 127.0.0.1 to keep it on this computer.")
                                                    .arg(bindHost)
                                              : QString());
    m_dbCheck->setChecked(settings.value(SettingsKeys::ServicesDatabaseEnabled, SettingsKeys::ServicesDatabaseEnabledDefault).toBool());
    m_runnerCheck->setChecked(settings.value(SettingsKeys::ServicesRunnerAutostart, SettingsKeys::ServicesRunnerAutostartDefault).toBool());
    m_mcpStoredEnabled = settings.value(SettingsKeys::McpEnabled, SettingsKeys::McpEnabledDefault).toBool();
    m_mcpPortEdit->setText(settings.value(SettingsKeys::McpHttpPort, SettingsKeys::McpHttpPortDefault).toString());
}

// The setters for the services may be given null, which the rows show as stopped, paused or not
// available. Each redraws its row at once rather than leaving the old state until the next timer
// tick.
void SettingsDialog::setWebSocketServer(BackgroundService *server)
{
    m_webSocketServer = server;
    refreshWebSocketRow();
}

void SettingsDialog::setDatabaseWorker(DatabaseWorker *worker)
{
    m_dbWorker = worker;
    refreshDatabaseRow();
}

void SettingsDialog::setRunnerThread(QRunnerThread *runner)
{
    // Has to run before m_runner is assigned, because it uses the old pointer to disconnect the
    // previous runner.
    rewireRunnerThread(runner);
    m_runner = runner;
    refreshRunnerRow();
}

// Disconnecting first also makes it harmless to set the same runner twice: the slot is not
// connected a second time. It does not change m_runner, which is left to the caller.
void SettingsDialog::rewireRunnerThread(QRunnerThread *runner)
{
    if (m_runner)
        disconnect(m_runner, &QRunnerThread::statusChanged, this, &SettingsDialog::onRunnerStatusChanged);
    if (runner)
        connect(runner, &QRunnerThread::statusChanged, this, &SettingsDialog::onRunnerStatusChanged);
}

void SettingsDialog::setLoggingService(LoggingService *service)
{
    m_loggingService = service;
    refreshLoggingRow();
}

void SettingsDialog::setMcpServer(BackgroundService *server)
{
    m_mcpServer = server;
    refreshMcpRow();
}

// Records whether a server exists in this build and brings its check box and row into line. The
// tick comes from the stored flag, so loadServiceSettings has to have run before.
void SettingsDialog::setServiceBuilt(RemoteService service, bool built)
{
    if (service == RemoteService::WebSocket) {
        m_webSocketBuilt = built;
        showStartsWithProgram(m_wsCheck, built, m_wsStoredEnabled);
        refreshWebSocketRow();
    } else {
        m_mcpBuilt = built;
        showStartsWithProgram(m_mcpCheck, built, m_mcpStoredEnabled);
        refreshMcpRow();
    }
}

void SettingsDialog::showStartsWithProgram(QCheckBox *check, bool built, bool stored)
{
    // A server this build does not have never starts: its box is not ticked whatever the setting
    // says, and the setting is kept as it is for a build that has the server.
    check->setEnabled(built);
    // The box is ticked when both hold. A stored "on" for a server that is not built shows
    // unticked, and startsWithProgram still returns the stored "on" when saving.
    check->setChecked(built && stored);
    check->setToolTip(built ? QString() : tr("This server is not part of this build."));
}

// The value to save for a server's enabled flag. It is the counterpart of showStartsWithProgram:
// where the box is not telling, the stored flag is passed through unchanged.
bool SettingsDialog::startsWithProgram(RemoteService service) const
{
    if (service == RemoteService::WebSocket)
        return m_webSocketBuilt ? m_wsCheck->isChecked() : m_wsStoredEnabled;
    return m_mcpBuilt ? m_mcpCheck->isChecked() : m_mcpStoredEnabled;
}

// Polling catches changes that reach the dialog through no signal, such as a growing database
// queue or a server that moves from starting to listening.
void SettingsDialog::onPollTimer()
{
    refreshDatabaseRow();
    refreshRunnerRow();
    refreshLoggingRow();
    refreshMcpRow();
    // The WebSocket server runs on its own thread: only its own state says whether it listens.
    refreshWebSocketRow();
}

// Draws the row of either server. The button's text follows the state, and the click handlers
// decide by that same state whether to start or stop, so the two must change together.
void SettingsDialog::refreshServerRow(BackgroundService *server, bool built, QLabel *status, QPushButton *button,
                                      bool showClients)
{
    button->setEnabled(built);
    if (!built) {
        setStatus(status, tr("○ Not part of this build"), Gray);
        button->setText(tr("Start"));
        button->setToolTip(tr("This server is not part of this build."));
        return;
    }
    button->setToolTip(QString());
    // No server object counts as stopped. Listening can thus come only from an existing server,
    // which is why the branch below uses the pointer without testing it again.
    const BackgroundService::State state = server ? server->state() : BackgroundService::State::Stopped;
    if (state == BackgroundService::State::Listening) {
        // The WebSocket row shows how many clients are connected, the MCP row the address instead.
        // One client gives "1 client"; 0 and 2 give "0 clients" and "2 clients".
        const int clients = showClients ? server->clientCount() : 0;
        const QString text = showClients ? tr("%1 client%2").arg(clients).arg(clients == 1 ? QString() : QStringLiteral("s"))
                                         : server->address();
        setStatus(status, QStringLiteral("● ") + text, Green);
        button->setText(tr("Stop"));
    } else if (state == BackgroundService::State::Starting) {
        setStatus(status, tr("○ Starting…"), Orange);
        // A server that is still starting can already be stopped, so the button offers Stop here
        // too.
        button->setText(tr("Stop"));
    } else {
        setStatus(status, tr("○ Stopped"), Gray);
        button->setText(tr("Start"));
    }
}

void SettingsDialog::refreshWebSocketRow()
{
    refreshServerRow(m_webSocketServer, m_webSocketBuilt, m_wsStatus, m_wsBtn, true);
}

void SettingsDialog::refreshMcpRow()
{
    refreshServerRow(m_mcpServer, m_mcpBuilt, m_mcpStatus, m_mcpBtn, false);
    // The token buttons depend on the build alone, so a client can be set up with the token before
    // the server is started.
    m_mcpCopyTokenBtn->setEnabled(m_mcpBuilt);
    m_mcpNewTokenBtn->setEnabled(m_mcpBuilt);
}

void SettingsDialog::refreshDatabaseRow()
{
    // A missing worker and a stopped one look alike and both offer Start. The test also protects
    // the queueCount() call below from a null pointer.
    if (!m_dbWorker || m_dbWorker->isStopped()) {
        setStatus(m_dbStatus, tr("○ Stopped"), Gray);
        m_dbBtn->setText(tr("Start"));
        return;
    }
    const int queued = m_dbWorker->queueCount();
    // The limit itself is still green: a queue of 100 shows green and 101 shows orange.
    setStatus(m_dbStatus, tr("● Running  queue: %1").arg(queued), queued > QueueWarnAbove ? Orange : Green);
    m_dbBtn->setText(tr("Stop"));
}

void SettingsDialog::refreshRunnerRow()
{
    // The queue is asked even when there is no runner, so the row tells how many jobs are waiting
    // while it is paused.
    const int jobs = JobQueue::instance()->count();
    if (!m_runner || m_runner->isPaused()) {
        setStatus(m_runnerStatus, tr("○ Paused  (%1 jobs)").arg(jobs), Gray);
        m_runnerBtn->setText(tr("Resume"));
        return;
    }
    setStatus(m_runnerStatus, tr("● Running  (%1 jobs)").arg(jobs), Green);
    m_runnerBtn->setText(tr("Pause"));
}

void SettingsDialog::refreshLoggingRow()
{
    // Only the presence of the service is shown; it is not asked for a state.
    if (m_loggingService)
        setStatus(m_loggingStatus, tr("● Ready"), Green);
    else
        setStatus(m_loggingStatus, tr("○ Not available"), Gray);
}

void SettingsDialog::onWsStartStop()
{
    if (!m_webSocketBuilt)
        return;
    const BackgroundService::State state =
        m_webSocketServer ? m_webSocketServer->state() : BackgroundService::State::Stopped;
    // Starting counts as running, so a click in that state asks for a stop, as the button says.
    // The port is not needed for stopping and is checked only on the way to a start.
    if (state != BackgroundService::State::Stopped) {
        emit webSocketStopRequested();
    } else {
        const quint16 port = portOrComplain(m_wsPortEdit, tr("WebSocket"));
        if (port == 0)
            return;
        // The port comes from the field, not from the settings, so a server can be tried on a port
        // that has not been saved.
        emit webSocketStartRequested(port);
    }
    refreshWebSocketRow();
}

void SettingsDialog::onWsClientCountChanged(int count)
{
    // The server's own count is read when the row is drawn; the signal only says when.
    Q_UNUSED(count)
    refreshWebSocketRow();
}

void SettingsDialog::onDbStartStop()
{
    // The same condition as in refreshDatabaseRow, so the click does what the button's text says.
    // The row is not redrawn here; the next timer tick shows the outcome.
    if (!m_dbWorker || m_dbWorker->isStopped())
        emit databaseStartRequested();
    else
        emit databaseStopRequested();
}

void SettingsDialog::onRunnerStartStop()
{
    // Follows the condition of refreshRunnerRow: a missing or paused runner is asked to start, any
    // other to stop. The row changes when the runner reports its status or at the next tick.
    if (!m_runner || m_runner->isPaused())
        emit runnerStartRequested();
    else
        emit runnerStopRequested();
}

void SettingsDialog::onRunnerStatusChanged(int status)
{
    // The status value is ignored and the runner is asked again when the row is drawn, so a signal
    // delivered late cannot bring back an outdated state.
    Q_UNUSED(status)
    refreshRunnerRow();
}

void SettingsDialog::onMcpStartStop()
{
    if (!m_mcpBuilt)
        return;
    // A server that is starting is stopped as well, matching the button. Returning here keeps an
    // invalid port in the field from blocking a stop.
    if (m_mcpServer && m_mcpServer->state() != BackgroundService::State::Stopped) {
        emit mcpStopRequested();
        return;
    }
    const quint16 port = portOrComplain(m_mcpPortEdit, tr("MCP"));
    if (port != 0)
        emit mcpStartRequested(port);
}

// Stores the port alone, without asking the server to do anything and without saving other edits
// in the dialog. A refused port was already reported by portOrComplain, so a message of this
// method's own concerns a failed write.
void SettingsDialog::onWsApply()
{
    const quint16 port = portOrComplain(m_wsPortEdit, tr("WebSocket"));
    if (port != 0 && !writeSetting(SettingsKeys::ServicesWebsocketPort, int(port)))
        reportApplyStopped(tr("The setting %1 could not be written.").arg(SettingsKeys::storedKey(SettingsKeys::ServicesWebsocketPort)), {});
}

void SettingsDialog::onMcpApply()
{
    const quint16 port = portOrComplain(m_mcpPortEdit, tr("MCP"));
    // The && keeps an invalid port from reaching the settings: writeSetting is not called when
    // port is 0. The empty list makes the report say that nothing was written, which is right for
    // a single value.
    if (port != 0 && !writeSetting(SettingsKeys::McpHttpPort, int(port)))
        reportApplyStopped(tr("The setting %1 could not be written.").arg(SettingsKeys::storedKey(SettingsKeys::McpHttpPort)), {});
}
