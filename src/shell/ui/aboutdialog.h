#pragma once
// The About box: name, version and description of the application, the donation page with its QR
// code (only when a donation address is configured), the crash-dump folder link and the update
// check. GUI thread; shown without blocking by the main window.

#include <QDialog>
#include <QString>
#include <QStringList>

namespace Ui {
class AboutDialog;
}

class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget *parent = nullptr);
    ~AboutDialog() override;

    // The configured donation page (about/donationUrl), trimmed; empty hides the donation frame.
    QString donationUrl() const { return m_donationUrl; }

    // The message of the "Update Available" box.
    static QString updateMessage(
        const QString &installed, const QString &latest, const QStringList &changelog);

    // Opens url in the system browser when it is a valid https address; false (and a warning)
    // otherwise, so that a download or donation address never starts anything but a web page.
    static bool openWebPage(const QString &url);

public slots:
    void onCheckForUpdates();

private slots:
    void on_pushButton_clicked();
    void on_lblCrashes_linkActivated(const QString &link);
    void onUpdateAvailable(
        const QString &newVersion, const QString &downloadUrl, const QStringList &changelog);
    void onNoUpdate(const QString &currentVersion);
    void onCheckFailed(const QString &reason);

private:
    void restoreCheckButton();

    Ui::AboutDialog *ui;
    QString m_donationUrl;
};
