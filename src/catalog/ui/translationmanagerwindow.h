#pragma once
// The "Translation Manager" tool window: where the translation files and settings live, the
// locale and the Qt tools folder, the txt -> po -> qm stages with progress and log, and the
// reload of the running name translator afterwards. GUI thread.

#include <QWidget>

namespace Ui {
class TranslationManagerWindow;
}

class QMdiArea;
class TranslationManagerService;

class TranslationManagerWindow : public QWidget
{
    Q_OBJECT

public:
    explicit TranslationManagerWindow(QMdiArea *area, QWidget *parent = nullptr);
    ~TranslationManagerWindow() override;

    TranslationManagerService *service() const { return m_service; }

public slots:
    void on_btnApplyLocale_clicked();
    void on_btnBrowseQtBinDir_clicked();
    void on_btnSaveQtBinDir_clicked();
    void on_btnTxtToPo_clicked();
    void on_btnPoToQm_clicked();
    void on_btnRegenerateAll_clicked();
    void on_btnCancel_clicked();
    void on_btnRefresh_clicked();
    void on_btnOpenViewer_clicked();
    void on_btnOpenTranslationsDir_clicked();
    void on_btnHelp_clicked();
    void onLogLine(const QString &line);
    void onStarted();
    void onFinished(bool ok);
    void onProgressChanged(int current, int total);

private:
    void refreshStatus();
    void setBusy(bool busy);

    Ui::TranslationManagerWindow *ui;
    TranslationManagerService *m_service = nullptr;
    QMdiArea *m_area = nullptr;
};
