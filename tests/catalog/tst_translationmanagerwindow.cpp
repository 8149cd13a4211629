// The Translation Manager window over a temporary working folder: the status it shows, the
// locale and Qt folder settings, a full regenerate run with the real lconvert and the reload of
// the running translator, a refused run, and the viewer it opens.

#include "core/appsettings.h"
#include "testfolder.h"
#include "catalog/translationmanagerservice.h"
#include "catalog/ui/translationmanagerwindow.h"
#include "core/translationmgr.h"
#include "catalog/ui/translationviewrform.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Closes message boxes so that a test is not held up by them. A click that opens such a box does
// not return until the box is closed, but the timer still fires in the box's own event loop.
// Create the object before the action that opens the box.
class BoxCloser : public QObject
{
public:
    BoxCloser()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                // Title and text are joined with '|', so one comparison checks both, as in
                // "Translation Manager|Locale set to 'fr_FR'...".
                boxes << box->windowTitle() + QLatin1Char('|') + box->text();
                // Ends the box with Ok as its result, without needing a button to click.
                box->done(QMessageBox::Ok);
            }
        });
        // The timer repeats, so later boxes in the same test are caught too.
        m_timer.start(10);
    }
    QStringList boxes;

private:
    QTimer m_timer;
};

// Finds a widget by object name at any depth below w. The result is null when name or type does
// not match, and callers use it unchecked, so both must agree with the window's.
template <typename T> T *child(QWidget &w, const char *name)
{
    return w.findChild<T *>(QLatin1String(name));
}

QString label(QWidget &w, const char *name)
{
    return child<QLabel>(w, name)->text();
}
// Splits the log into lines, so contains() on the result needs a whole line to match, not a part
// of one. An empty log gives one empty string.
QStringList logLines(QWidget &w)
{
    return child<QPlainTextEdit>(w, "txtLog")->toPlainText().split(QLatin1Char('\n'));
}

} // namespace

class TstTranslationManagerWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void statusWithoutFiles();
    void applyLocaleAndSaveQtBinDir();
    void regenerateAllReloadsTheTranslator();
    void refusedRunEndsFailed();
    void opensViewerInTheArea();

private:
    // Made anew for each test. Windows are locals of the test functions, so they are gone before
    // cleanup() deletes the folder.
    std::unique_ptr<TestFolder> m_folder;
};

void TstTranslationManagerWindow::initTestCase()
{
    // Creates the translator with the application object before any window exists; later calls use
    // instance() without an argument.
    TranslationMgr::instance(qApp);
}

void TstTranslationManagerWindow::init()
{
    m_folder = std::make_unique<TestFolder>();
    // Must come before a window is built, because its labels already show the ini path and the
    // locale on construction.
    AppSettings::setFilePathForTesting(m_folder->filePath(QStringLiteral("morva.ini")));
}

void TstTranslationManagerWindow::cleanup()
{
    // The settings path is replaced first, so it does not name a file in a folder already deleted.
    AppSettings::setFilePathForTesting(QString());
    m_folder.reset();
}

void TstTranslationManagerWindow::statusWithoutFiles()
{
    TranslationManagerWindow window(nullptr);
    QCOMPARE(window.windowTitle(), QStringLiteral("Translation Manager"));
    QCOMPARE(label(window, "lblIniValue"), AppSettings::instance().path());
    QCOMPARE(label(window, "lblTrDirValue"), m_folder->filePath(QStringLiteral("translations")));
    QCOMPARE(label(window, "lblCurrentLocaleValue"), QStringLiteral("en_EN"));
    QCOMPARE(label(window, "lblQmValue"), QStringLiteral("(none found)"));
    // Expects [OK], so the tests need a real lconvert at the path the service finds with fresh
    // settings.
    QCOMPARE(label(window, "lblLconvertValue"),
        window.service()->lconvertPath() + QStringLiteral("  [OK]"));
    // The tool this platform runs is named, not the Windows one.
    QCOMPARE(label(window, "lblLconvertCaption"), QStringLiteral("lconvert:"));
    auto *combo = child<QComboBox>(window, "comboLocale");
    // With no translation files, the list still holds the current locale.
    QCOMPARE(combo->count(), 1);
    QCOMPARE(combo->currentText(), QStringLiteral("en_EN"));
    QVERIFY(!child<QPushButton>(window, "btnCancel")->isEnabled());
    QVERIFY(child<QPushButton>(window, "btnRegenerateAll")->isEnabled());
}

void TstTranslationManagerWindow::applyLocaleAndSaveQtBinDir()
{
    // Locales come from the file names, so "x" is enough as content: de_DE and pt_BR from these
    // two files plus the stored en_EN make the three entries expected below.
    QVERIFY(m_folder->write(QStringLiteral("translations/jobs_all_de_DE.qm"), "x"));
    QVERIFY(m_folder->write(QStringLiteral("translations/custom_jobs_pt_BR.txt"), "x"));
    BoxCloser closer;
    TranslationManagerWindow window(nullptr);
    QCOMPARE(label(window, "lblQmValue"), QStringLiteral("jobs_all_de_DE.qm"));
    auto *combo = child<QComboBox>(window, "comboLocale");
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->itemText(0), QStringLiteral("en_EN")); // the stored locale, put first

    // A locale no file provides can be applied.
    combo->setEditText(QStringLiteral("  fr_FR "));
    // The typed "  fr_FR " is stored as "fr_FR", without the spaces around it. The click returns
    // only after closer has dismissed the box.
    child<QPushButton>(window, "btnApplyLocale")->click();
    QCOMPARE(window.service()->currentLocale(), QStringLiteral("fr_FR"));
    QCOMPARE(label(window, "lblCurrentLocaleValue"), QStringLiteral("fr_FR"));
    QVERIFY(logLines(window).contains(
        QStringLiteral("Saved locale='fr_FR' to ini. Restart required for it to take effect.")));
    QCOMPARE(closer.boxes,
        QStringList{QStringLiteral("Translation Manager|Locale set to 'fr_FR'.\n"
                                   "Restart the application for the change to take effect.")});

    // Refresh puts the stored folder back over an unsaved one; an empty folder can be saved.
    auto *edit = child<QLineEdit>(window, "editQtBinDir");
    const QString stored = edit->text();
    edit->setText(QStringLiteral("/somewhere/else"));
    child<QPushButton>(window, "btnRefresh")->click();
    QCOMPARE(edit->text(), stored);
    // Three spaces count as an empty folder, so the log line below ends right after "dir: ".
    edit->setText(QStringLiteral("   "));
    child<QPushButton>(window, "btnSaveQtBinDir")->click();
    QVERIFY(logLines(window).contains(QStringLiteral("Saved Qt bin dir: ")));
    // With no Qt folder set, the program is looked for directly in the working folder, which holds
    // none.
    QCOMPARE(label(window, "lblLconvertValue"),
        m_folder->filePath(TranslationManagerService::lconvertProgramName())
            + QStringLiteral("  [NOT FOUND]"));
}

void TstTranslationManagerWindow::regenerateAllReloadsTheTranslator()
{
    // The file is for en_EN, the locale of fresh settings, so the translator reloaded after the
    // run is the one built from this line.
    QVERIFY(m_folder->write(
        QStringLiteral("translations/jobs_all_en_EN.txt"), "STAT_X\tRES_L\tSome value\n"));
    TranslationManagerWindow window(nullptr);
    // The click only starts the run. No events are processed before the next two checks, so they
    // see the buttons in their running state.
    child<QPushButton>(window, "btnRegenerateAll")->click();
    QVERIFY(!child<QPushButton>(window, "btnRegenerateAll")->isEnabled());
    QVERIFY(child<QPushButton>(window, "btnCancel")->isEnabled());
    // Keeps the event loop going until the end line appears. The limit is a minute because real
    // lconvert processes have to run.
    QTRY_VERIFY_WITH_TIMEOUT(logLines(window).contains(QStringLiteral("=== DONE ===")), 60000);

    const QStringList log = logLines(window);
    QVERIFY2(log.contains(QStringLiteral("Translations reloaded into running app.")),
        qPrintable(log.join('\n')));
    QCOMPARE(child<QProgressBar>(window, "progressBar")->value(), 100);
    QVERIFY(child<QPushButton>(window, "btnRegenerateAll")->isEnabled());
    QVERIFY(!child<QPushButton>(window, "btnCancel")->isEnabled());
    QCOMPARE(label(window, "lblQmValue"), QStringLiteral("jobs_all_en_EN.qm"));
    // Shows that the text got from the source file into the running translator. The lookup uses
    // stat_x for the key STAT_X, so case does not matter.
    QCOMPARE(TranslationMgr::instance()->translateName(
                 TranslationMgr::ResultContext, QStringLiteral("stat_x")),
        QStringLiteral("Some value"));
}

void TstTranslationManagerWindow::refusedRunEndsFailed()
{
    TranslationManagerWindow window(nullptr);
    // The refusal is complete when click() returns, so the log is read at once, without waiting.
    child<QPushButton>(window, "btnPoToQm")->click();
    const QStringList log = logLines(window);
    // The reason stands just before the end line. value() gives an empty string for a bad index,
    // so a short log fails the comparison instead of stopping the program.
    QCOMPARE(log.value(log.size() - 2),
        QStringLiteral("No .po files found in ")
            + m_folder->filePath(QStringLiteral("translations")));
    QCOMPARE(log.last(), QStringLiteral("=== FAILED ==="));
    QCOMPARE(child<QProgressBar>(window, "progressBar")->value(), 0);
    QVERIFY(child<QPushButton>(window, "btnPoToQm")->isEnabled());
}

void TstTranslationManagerWindow::opensViewerInTheArea()
{
    // Without this file the viewer would show a message box, and no BoxCloser is here to dismiss
    // it.
    QVERIFY(m_folder->write(QStringLiteral("translations/jobs_all_en_EN.txt"), "A\tRES_L\tB\n"));
    QMdiArea area;
    // Created on the heap because the area takes it over and deletes it.
    auto *window = new TranslationManagerWindow(&area);
    area.addSubWindow(window);
    child<QPushButton>(*window, "btnOpenViewer")->click();
    child<QPushButton>(*window, "btnOpenViewer")->click();
    // The manager plus one new viewer for each click: 1 + 2 = 3, so an open viewer is not reused.
    QCOMPARE(area.subWindowList().size(), 3);
    // The list is in creation order by default, so the last one is the newest viewer.
    QMdiSubWindow *viewer = area.subWindowList().last();
    QVERIFY(qobject_cast<TranslationViewrForm *>(viewer->widget()));
    QVERIFY(viewer->testAttribute(Qt::WA_DeleteOnClose));
}

QTEST_MAIN(TstTranslationManagerWindow)
#include "tst_translationmanagerwindow.moc"
