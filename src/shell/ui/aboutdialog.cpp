/*
 * Shows the program's name and version, a donation code and a link to the crash folder, and checks
 * for updates on request. Web addresses from the settings or from an update answer go through
 * openWebPage, which lets only https pass. Each check has its own VersionChecker, which answers
 * through one of three signals; the matching handler first gives the button back and then shows a
 * message box.
 */
#include "shell/ui/aboutdialog.h"
#include "ui_aboutdialog.h"

#include "core/appsettings.h"
#include "platform/knownfolders.h"
#include "remote/qrcodeimage.h"
#include "shell/versionchecker.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>
#include <QtDebug>

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::AboutDialog)
{
    ui->setupUi(this);

    const QString displayName = QGuiApplication::applicationDisplayName();
    // An empty name or version leaves the text set in the form.
    if (!displayName.isEmpty())
        ui->lblAppName->setText(displayName);
    const QString version = QCoreApplication::applicationVersion();
    if (!version.isEmpty())
        ui->lblVersion->setText(tr("build %1").arg(version));

    m_donationUrl = AppSettings::instance().get(SettingsKeys::AboutDonationUrl).trimmed();
    const QImage qr = QrCodeImage::fromText(m_donationUrl);
    // The frame is hidden when no address is set and also when the address gives no QR image, so
    // an empty square is never shown.
    if (m_donationUrl.isEmpty() || qr.isNull()) {
        ui->donateFrame->hide();
    } else {
        ui->lblDonateQr->setPixmap(QPixmap::fromImage(qr));
        ui->lblDonateQr->setFixedSize(120, 120);
    }

    const QString crashFolder
        = QDir::fromNativeSeparators(platform::KnownFolders::crashDumpFolder());
    // Full encoding turns a space in the path into %20, which keeps the link whole. Both texts are
    // then put in by a single arg call, so a percent sequence in the address cannot be mistaken
    // for a place marker.
    const QString crashUrl = QUrl::fromLocalFile(crashFolder).toString(QUrl::FullyEncoded);
    ui->lblCrashes->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                                .arg(crashUrl.toHtmlEscaped(), tr("Crash dumps").toHtmlEscaped()));
    ui->lblCrashes->setOpenExternalLinks(true);

    // Connected by hand because the slot's name does not follow the on_object_signal pattern that
    // setupUi connects by itself.
    connect(ui->btnCheckUpdate, &QPushButton::clicked, this, &AboutDialog::onCheckForUpdates);
}

AboutDialog::~AboutDialog()
{
    delete ui;
}

QString AboutDialog::updateMessage(
    const QString &installed, const QString &latest, const QStringList &changelog)
{
    QString message = tr("A new version of Morva is available.\n\nInstalled: %1\nLatest: %2")
                          .arg(installed, latest);
    // The heading brings the first bullet and the join puts one before each further entry: A and B
    // become two bulleted lines. An empty changelog adds no heading.
    if (!changelog.isEmpty())
        message += tr("\n\nWhat's new:\n• ") + changelog.join(QStringLiteral("\n• "));
    return message;
}

bool AboutDialog::openWebPage(const QString &url)
{
    // Strict mode rejects a malformed address instead of repairing it. The scheme test keeps file
    // links and other schemes from reaching whatever program the desktop has registered for them.
    // False also comes back when the desktop could not open the page.
    const QUrl address(url.trimmed(), QUrl::StrictMode);
    if (!address.isValid()
        || address.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0
        || address.host().isEmpty()) {
        qWarning() << "[AboutDialog] not opening a web page that is not an https address:" << url;
        return false;
    }
    return QDesktopServices::openUrl(address);
}

void AboutDialog::on_pushButton_clicked()
{
    openWebPage(m_donationUrl);
}

void AboutDialog::on_lblCrashes_linkActivated(const QString &link)
{
    QDesktopServices::openUrl(QUrl(link));
}

void AboutDialog::onCheckForUpdates()
{
    // Disabled until an answer arrives, so that the button cannot start a second check beside the
    // first; restoreCheckButton undoes both lines.
    ui->btnCheckUpdate->setEnabled(false);
    ui->btnCheckUpdate->setText(tr("Checking…"));

    // The dialog is the parent, so a check still running is deleted with it.
    auto *checker = new VersionChecker(this);
    connect(checker, &VersionChecker::updateAvailable, this, &AboutDialog::onUpdateAvailable);
    connect(checker, &VersionChecker::noUpdate, this, &AboutDialog::onNoUpdate);
    connect(checker, &VersionChecker::checkFailed, this, &AboutDialog::onCheckFailed);
    // All three outcomes need this connection, or a checker would stay until the dialog goes.
    // Deletion is deferred because the checker is still inside its own signal.
    connect(checker, &VersionChecker::updateAvailable, checker, &QObject::deleteLater);
    connect(checker, &VersionChecker::noUpdate, checker, &QObject::deleteLater);
    connect(checker, &VersionChecker::checkFailed, checker, &QObject::deleteLater);
    checker->check();
}

void AboutDialog::restoreCheckButton()
{
    ui->btnCheckUpdate->setEnabled(true);
    ui->btnCheckUpdate->setText(tr("Check for Updates"));
}

void AboutDialog::onUpdateAvailable(
    const QString &newVersion, const QString &downloadUrl, const QStringList &changelog)
{
    // Done before the modal box opens, so the button is ready however the box is closed.
    restoreCheckButton();
    QMessageBox box(QMessageBox::Information, tr("Update Available"),
        updateMessage(QCoreApplication::applicationVersion(), newVersion, changelog),
        QMessageBox::NoButton, this);
    QPushButton *download = box.addButton(tr("Download"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Close);
    box.exec();
    // The pressed button is compared by pointer, so Close or Escape opens nothing. Without a
    // download address the Download button merely closes the box.
    if (box.clickedButton() == download && !downloadUrl.isEmpty())
        openWebPage(downloadUrl);
}

void AboutDialog::onNoUpdate(const QString &currentVersion)
{
    restoreCheckButton();
    QMessageBox::information(this, tr("Up to Date"),
        tr("You are running the latest version (%1).").arg(currentVersion), QMessageBox::Ok);
}

void AboutDialog::onCheckFailed(const QString &reason)
{
    restoreCheckButton();
    QMessageBox::warning(this, tr("Update Check Failed"), reason, QMessageBox::Ok);
}
