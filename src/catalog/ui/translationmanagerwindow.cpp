/*
 * Lets the user run the translation build, set the locale and the Qt tools directory, and load the
 * result into the running application. The work is done by the service: a button only starts a
 * run, and the service's signals then drive the log, the progress bar and the enabled state of the
 * buttons. A successful run ends with a reload of the translations. refreshStatus copies the
 * service's settings into the widgets and follows each action that may have changed them.
 */
#include "catalog/ui/translationmanagerwindow.h"
#include "ui_translationmanagerwindow.h"

#include "catalog/translationmanagerservice.h"
#include "core/translationmgr.h"
#include "catalog/ui/translationviewrform.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QUrl>

// area may be null; the viewer is then shown without an MDI subwindow.
TranslationManagerWindow::TranslationManagerWindow(QMdiArea *area, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::TranslationManagerWindow)
    , m_area(area)
{
    ui->setupUi(this);
    // The form names the Windows tool; show the one this platform runs.
    const QString tool = TranslationManagerService::lconvertProgramName();
    ui->lblLconvertCaption->setText(tool + QLatin1Char(':'));
    ui->grpQtBin->setTitle(tr("Qt tools (%1)").arg(tool));
    m_service = new TranslationManagerService(this);
    setWindowTitle(QStringLiteral("Translation Manager"));
    connect(
        m_service, &TranslationManagerService::logLine, this, &TranslationManagerWindow::onLogLine);
    connect(
        m_service, &TranslationManagerService::started, this, &TranslationManagerWindow::onStarted);
    connect(m_service, &TranslationManagerService::finished, this,
        &TranslationManagerWindow::onFinished);
    connect(m_service, &TranslationManagerService::progressChanged, this,
        &TranslationManagerWindow::onProgressChanged);
    refreshStatus();
}

TranslationManagerWindow::~TranslationManagerWindow()
{
    // ui becomes null before the service is deleted, so onLogLine and onFinished can tell that the
    // widgets are gone if a report still arrives.
    delete ui;
    ui = nullptr;
    // The service goes before the window's QObject part: a tool still running is killed and its
    // last reports reach no log.
    delete m_service;
    m_service = nullptr;
}

// Overwrites the locale box and the Qt directory field with the stored values, so text typed there
// but not yet saved is lost whenever this runs.
void TranslationManagerWindow::refreshStatus()
{
    ui->lblIniValue->setText(m_service->iniFilePath());
    ui->lblTrDirValue->setText(m_service->translationsDir());
    const QString locale = m_service->currentLocale();
    ui->lblCurrentLocaleValue->setText(locale);

    const QStringList qm = m_service->qmFiles();
    ui->lblQmValue->setText(
        qm.isEmpty() ? QStringLiteral("(none found)") : qm.join(QStringLiteral(", ")));
    ui->lblLconvertValue->setText(m_service->lconvertPath()
        + (m_service->lconvertExists() ? QStringLiteral("  [OK]")
                                       : QStringLiteral("  [NOT FOUND]")));

    // The current locale is offered even when the service does not list it: with "fr" set and
    // "de", "ru" available, the box holds fr, de, ru.
    QStringList locales = m_service->availableLocales();
    if (!locales.contains(locale, Qt::CaseSensitive))
        locales.prepend(locale);
    {
        // Refilling the box is no choice by the user, so it sends no change signals.
        const QSignalBlocker blocker(ui->comboLocale);
        ui->comboLocale->clear();
        ui->comboLocale->addItems(locales);
        const int index
            = ui->comboLocale->findText(locale, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0)
            ui->comboLocale->setCurrentIndex(index);
        else
            ui->comboLocale->setEditText(locale);
    }
    ui->editQtBinDir->setText(m_service->qtBinDir());
}

// Cancel is enabled exactly while the other buttons listed here are not. The viewer, directory and
// help buttons are left alone and stay usable during a run.
void TranslationManagerWindow::setBusy(bool busy)
{
    ui->btnTxtToPo->setEnabled(!busy);
    ui->btnPoToQm->setEnabled(!busy);
    ui->btnRegenerateAll->setEnabled(!busy);
    ui->btnApplyLocale->setEnabled(!busy);
    ui->btnSaveQtBinDir->setEnabled(!busy);
    ui->btnBrowseQtBinDir->setEnabled(!busy);
    ui->btnRefresh->setEnabled(!busy);
    ui->btnCancel->setEnabled(busy);
}

void TranslationManagerWindow::onLogLine(const QString &line)
{
    if (ui)
        ui->txtLog->appendPlainText(line);
}

void TranslationManagerWindow::onStarted()
{
    setBusy(true);
    ui->progressBar->setValue(0);
    // An empty range makes the bar show a busy animation until the first progress report with a
    // known total.
    ui->progressBar->setRange(0, 0);
}

void TranslationManagerWindow::onProgressChanged(int current, int total)
{
    // A total of 0 would set the empty range and bring the busy animation back, so such a report
    // changes nothing.
    if (total <= 0)
        return;
    ui->progressBar->setRange(0, total);
    ui->progressBar->setValue(current);
}

void TranslationManagerWindow::onFinished(bool ok)
{
    if (!ui)
        return;
    setBusy(false);
    // The range is restored before the value: after a run of 7 steps it is 0 to 7, and
    // QProgressBar ignores a value of 100 outside it.
    ui->progressBar->setRange(0, 100);
    ui->progressBar->setValue(ok ? 100 : 0);
    ui->txtLog->appendPlainText(
        ok ? QStringLiteral("=== DONE ===") : QStringLiteral("=== FAILED ==="));
    // After a failed run nothing is reloaded here, so the application goes on with the
    // translations it has.
    if (ok) {
        TranslationMgr::instance();
        ui->txtLog->appendPlainText(TranslationMgr::reload()
                ? QStringLiteral("Translations reloaded into running app.")
                : QStringLiteral("WARNING: translations generated but reload failed."));
    }
    refreshStatus();
}

// Only stores the locale; nothing is reloaded here. The box accepts typed text, which is passed on
// without a check against the available locales. A blank entry is ignored.
void TranslationManagerWindow::on_btnApplyLocale_clicked()
{
    const QString locale = ui->comboLocale->currentText().trimmed();
    if (locale.isEmpty())
        return;
    m_service->setLocale(locale);
    ui->txtLog->appendPlainText(
        QStringLiteral("Saved locale='%1' to ini. Restart required for it to take effect.")
            .arg(locale));
    // Reads the locale back from the service, so the window shows what is stored, not what was
    // typed.
    refreshStatus();
    QMessageBox::information(this, QStringLiteral("Translation Manager"),
        QStringLiteral(
            "Locale set to '%1'.\nRestart the application for the change to take effect.")
            .arg(locale),
        QMessageBox::Ok);
}

void TranslationManagerWindow::on_btnBrowseQtBinDir_clicked()
{
    const QString dir
        = QFileDialog::getExistingDirectory(this, QStringLiteral("Select Qt bin directory"),
            ui->editQtBinDir->text(), QFileDialog::ShowDirsOnly);
    // A cancelled dialog returns an empty string and leaves the field alone. The chosen directory
    // only takes effect once it is saved with the Save button.
    if (!dir.isEmpty())
        ui->editQtBinDir->setText(dir);
}

void TranslationManagerWindow::on_btnSaveQtBinDir_clicked()
{
    const QString dir = ui->editQtBinDir->text().trimmed();
    m_service->setQtBinDir(dir);
    ui->txtLog->appendPlainText(QStringLiteral("Saved Qt bin dir: %1").arg(dir));
    // Brings the lconvert path and its [OK] or [NOT FOUND] mark up to date with the new directory.
    refreshStatus();
}

void TranslationManagerWindow::on_btnTxtToPo_clicked()
{
    m_service->runTxtToPo();
}

void TranslationManagerWindow::on_btnPoToQm_clicked()
{
    m_service->runPoToQm();
}

void TranslationManagerWindow::on_btnRegenerateAll_clicked()
{
    m_service->regenerateAll();
}

void TranslationManagerWindow::on_btnCancel_clicked()
{
    // The buttons do not change here; they switch back when the service reports finished.
    m_service->cancel();
}

// Loads the compiled files as they are, without building them first. The outcome is only logged,
// and the status is read anew in both cases.
void TranslationManagerWindow::on_btnRefresh_clicked()
{
    TranslationMgr::instance();
    ui->txtLog->appendPlainText(TranslationMgr::reload()
            ? QStringLiteral("Translations reloaded successfully.")
            : QStringLiteral("WARNING: failed to reload translations — restart may be required."));
    refreshStatus();
}

// Each click opens another viewer; none is kept for reuse.
void TranslationManagerWindow::on_btnOpenViewer_clicked()
{
    auto *viewer = new TranslationViewrForm(this);
    if (m_area) {
        QMdiSubWindow *sub = m_area->addSubWindow(viewer);
        // The subwindow becomes the viewer's parent, so deleting it on close frees both. Without
        // an area the viewer carries the attribute itself.
        sub->setAttribute(Qt::WA_DeleteOnClose);
        sub->show();
    } else {
        viewer->setAttribute(Qt::WA_DeleteOnClose);
        viewer->show();
    }
}

void TranslationManagerWindow::on_btnOpenTranslationsDir_clicked()
{
    // fromLocalFile turns the path into a proper file URL, also when it holds spaces or a drive
    // letter.
    QDesktopServices::openUrl(QUrl::fromLocalFile(m_service->translationsDir()));
}

void TranslationManagerWindow::on_btnHelp_clicked()
{
    // %1 stands twice in the text, and the single arg call replaces both with the tool name of
    // this platform.
    QMessageBox box(QMessageBox::Information, QStringLiteral("Translation Manager — Help"),
        QStringLiteral(
            "<h3>Translation Manager</h3><p><b>Quick answer:</b> after editing a <code>.txt</code> "
            "source file, "
            "click <b>Regenerate all</b>. That runs both stages (<i>txt&nbsp;&rarr;&nbsp;po</i> "
            "then "
            "<i>po&nbsp;&rarr;&nbsp;qm</i>) for every file and <b>reloads them automatically</b> "
            "into the "
            "running app. New plot windows will use the updated translations "
            "immediately.</p><p>The two "
            "separate buttons are only needed if you want to inspect or hand-edit the intermediate "
            "<code>.po</code> files, or recompile from an edited "
            "<code>.po</code>.</p><h4>Pipeline</h4><p>"
            "<code>jobs_all_&lt;locale&gt;.txt</code> &nbsp;&rarr;&nbsp; <code>.po</code> "
            "&nbsp;&rarr;&nbsp; "
            "<code>.qm</code> &nbsp;&rarr;&nbsp; loaded into TranslationMgr</p><h4>Switching "
            "locale</h4><ol>"
            "<li>Pick a locale from the dropdown.</li><li>Click <b>Apply</b>.</li><li>Click "
            "<b>Refresh</b> (or "
            "restart Morva) to load the new locale.</li></ol><h4>If <i>%1</i> shows [NOT "
            "FOUND]</h4>"
            "<p>Click <b>Browse…</b> next to <i>Qt bin dir</i>, point at the <code>bin</code> "
            "folder of your "
            "Qt install (containing <code>%1</code>), then click <b>Save</b>.</p><p>Full docs: "
            "<code>translations/HOW_TO_USE.md</code></p>")
            .arg(TranslationManagerService::lconvertProgramName()),
        QMessageBox::Ok, this);
    box.setTextFormat(Qt::RichText);
    box.exec();
}
