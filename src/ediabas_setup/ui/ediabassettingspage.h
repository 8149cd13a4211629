#pragma once
// The "EDIABAS" page of the settings dialog: chooses the EDIABAS implementation for the next start,
// finds installed API libraries, reports the loaded one and its interface, edits the ECU folder in
// the loaded library's own configuration file and tests the connection. It fills the dialog's menu
// with its commands. The page writes the ECU folder (saveEcuPath); the dialog writes the settings
// it shows. GUI thread.

#include "ediabas_setup/ediabasloader.h"

#include <QWidget>

class EdiabasApi;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

namespace platform {
class BrowserLauncher;
}

class EdiabasSettingsPage : public QWidget
{
    Q_OBJECT

public:
    explicit EdiabasSettingsPage(QWidget *parent = nullptr);
    ~EdiabasSettingsPage() override;

    // The menu the page's commands go into; they are made when it first opens or the page is first
    // shown (they probe the configuration files). Not owned.
    void setMenu(QMenu *menu);
    // Makes the menu and reads the loaded library's state, once, when the page is first shown.
    void prepare();

    // The EDIABAS API the connection test uses (the library's unless set) and the opener of
    // folders in the system file browser (the desktop's unless set). Neither is owned.
    void setEdiabasApi(EdiabasApi *api);
    void setFolderOpener(platform::BrowserLauncher *opener);

    // The implementation chosen ("ediabaslib" or "bmw") and the remembered detected library path:
    // what the dialog stores when it closes.
    QString selectedImplementation() const;
    QString detectedPath() const { return m_detectedPath; }
    // Writes the edited ECU folder to the loaded library's configuration file when it changed,
    // asking first; false when the dialog should stay open.
    bool saveEcuPath();
    // The line under the implementation choice.
    void setStatusText(const QString &text);

    static QString implementationDisplayName(EdiabasLoader::Implementation implementation);

public slots:
    void onDetectEdiabasClicked();
    void onBrowseEcuPathClicked();
    void onRevealEcuPathClicked();
    void onMenuResetDefaults();
    void onMenuRevealApi64();
    void onMenuOpenIniLocation();
    void onMenuTestConnection();

private:
    void buildPage();
    void buildMenu();
    void loadSettings();
    void onImplementationChanged();
    void onConfigureInterfaceClicked();
    void onMenuConfigureEdiabasLib();
    void onMenuConfigureBmwEdiabas();
    // Runs a configuration dialog modally, then shows again what it may have changed.
    void runConfigurationDialog(QDialog &dialog);
    void refreshLoadedDllInfo();
    void refreshEcuPathDisplay();
    void refreshInterfaceInfo();
    // The folder opened in the system file browser.
    void openFolder(const QString &folder);

    QComboBox *m_cmbImpl = nullptr;
    QLabel *m_statusLabel = nullptr;
    QLineEdit *m_lineEcuPath = nullptr;
    QPushButton *m_btnBrowseEcuPath = nullptr;
    QPushButton *m_btnRevealEcuPath = nullptr;
    QLabel *m_ecuPathSourceLabel = nullptr;
    QLabel *m_lblInterfaceValue = nullptr;
    QPushButton *m_btnConfigureInterface = nullptr;
    QLabel *m_lblComPortValue = nullptr;
    QLabel *m_loadedLabel = nullptr;
    QMenu *m_menu = nullptr;

    QString m_detectedPath;
    QString m_displayedEcuPath;
    bool m_prepared = false;

    EdiabasApi *m_api = nullptr;
    platform::BrowserLauncher *m_folderOpener = nullptr;
};
