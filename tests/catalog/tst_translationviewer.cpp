// The Translation Viewer on a real source file in a temporary working folder: what it shows,
// filtering, edit tracking, saving in file order with remarks and extra fields kept, edits that
// would break the format, and the two failure boxes.

#include "core/appsettings.h"
#include "testfolder.h"
#include "catalog/ui/translationtableview.h"
#include "catalog/ui/translationviewrform.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Relative to the working folder. With fresh settings the locale is en_EN, which makes this the
// file the viewer loads.
const QString kFile = QStringLiteral("translations/jobs_all_en_EN.txt");

// Four entries in six lines: rows 0 to 3 are STAT_RPM, RPM_MAX, IDENT and KEY2. The filter counts
// and row numbers in the tests depend on this content and its order.
const QByteArray kContent = "# English names\n"
                            "STAT_RPM\tRES_L\tEngine speed\tchecked\n"
                            "\n"
                            "RPM_MAX\tRES_L\tMaximum rpm\n"
                            "IDENT\tJOB_S\tIdentification\n"
                            "KEY2\tRES_L\t\n";

// Closes every message box as soon as it is shown and keeps its title and text.
class BoxCloser : public QObject
{
public:
    // The object must exist before the box opens: the timer then fires inside the box's own event
    // loop and lets the blocked call return.
    BoxCloser()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                boxes << box->windowTitle() + QLatin1Char('|') + box->text();
                box->done(QMessageBox::Ok);
            }
        });
        m_timer.start(10);
    }
    QStringList boxes;

private:
    QTimer m_timer;
};

QLabel *status(TranslationViewrForm &form)
{
    return form.findChild<QLabel *>(QStringLiteral("lblStatus"));
}
QPushButton *saveButton(TranslationViewrForm &form)
{
    return form.findChild<QPushButton *>(QStringLiteral("btnSave"));
}

// Edits through the source model, so row is the place in file order whatever the table's sorting
// or filter. The change reaches the table's checks through the model, without an editor being
// opened.
void setTranslation(TranslationTableView *table, int row, const QString &text)
{
    table->sourceModel()->setData(
        table->sourceModel()->index(row, TranslationTableView::TranslationColumn), text);
}

} // namespace

class TstTranslationViewer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void showsTheEntries();
    void filter_data();
    void filter();
    void editTrackingAndSaveInFileOrder();
    void rejectsTabAndLineBreak_data();
    void rejectsTabAndLineBreak();
    void missingFile();
    void onlyShortLines();
    void unwritableFileKeepsEdits();

private:
    std::unique_ptr<TestFolder> m_folder;
};

void TstTranslationViewer::init()
{
    m_folder = std::make_unique<TestFolder>();
    // Must come before a form is built, since the form loads its file in the constructor.
    AppSettings::setFilePathForTesting(m_folder->filePath(QStringLiteral("morva.ini")));
}

void TstTranslationViewer::cleanup()
{
    // Done before the folder goes, so the settings do not point into a deleted folder.
    AppSettings::setFilePathForTesting(QString());
    m_folder.reset();
}

void TstTranslationViewer::showsTheEntries()
{
    QVERIFY(m_folder->write(kFile, kContent));
    TranslationViewrForm form;
    TranslationTableView *table = form.tableView();
    QCOMPARE(form.windowTitle(), QStringLiteral("Translation Viewer"));
    // The remark and the empty line are not rows.
    QCOMPARE(table->totalRows(), 4);
    QStandardItemModel *model = table->sourceModel();
    QCOMPARE(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Translation"));
    QCOMPARE(model->item(0, 0)->text(), QStringLiteral("STAT_RPM"));
    QCOMPARE(model->item(0, 2)->text(), QStringLiteral("Engine speed"));
    // KEY2 has an empty third field and is shown as a row all the same, so that it can be filled
    // in.
    QCOMPARE(model->item(3, 2)->text(), QString());
    // Key and type identify the entry; only the translation may be changed.
    QVERIFY(!model->item(0, 0)->isEditable());
    QVERIFY(!model->item(0, 1)->isEditable());
    QVERIFY(model->item(0, 2)->isEditable());

    const QFileInfo file(m_folder->filePath(kFile));
    QCOMPARE(status(form)->text(),
        QStringLiteral("File: jobs_all_en_EN.txt  |  Folder: %1  |  Total rows: 4  |  Visible: 4")
            .arg(file.absolutePath()));
    // Loading fills the model but must not count as an edit.
    QVERIFY(!saveButton(form)->isEnabled());
}

void TstTranslationViewer::filter_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("visible");
    QTest::newRow("empty shows all") << QString() << 4;
    // The anchor applies to each cell: RPM_MAX begins with it, while STAT_RPM and "Maximum rpm"
    // only contain it.
    QTest::newRow("begins with rpm, any case") << QStringLiteral("^rpm") << 1;
    // Matches the rows STAT_RPM and RPM_MAX. The second has it in both key and translation but
    // counts once.
    QTest::newRow("anywhere, any column") << QStringLiteral("rpm") << 2;
    QTest::newRow("type column") << QStringLiteral("job_s") << 1;
    // An unclosed group is no valid expression; it hides all rows instead of being ignored.
    QTest::newRow("invalid expression shows none") << QStringLiteral("(") << 0;
}

void TstTranslationViewer::filter()
{
    QFETCH(QString, filter);
    QFETCH(int, visible);
    QVERIFY(m_folder->write(kFile, kContent));
    TranslationViewrForm form;
    auto *edit = form.findChild<QLineEdit *>(QStringLiteral("lineEdit"));
    edit->setText(filter);
    // Typing alone does not filter.
    QCOMPARE(form.tableView()->visibleRowCount(), 4);
    // Return applies the filter, and both the rows and the status line follow.
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(form.tableView()->visibleRowCount(), visible);
    QVERIFY(status(form)->text().endsWith(QStringLiteral("Visible: %1").arg(visible)));
}

void TstTranslationViewer::editTrackingAndSaveInFileOrder()
{
    QVERIFY(m_folder->write(kFile, kContent));
    BoxCloser closer;
    TranslationViewrForm form;
    TranslationTableView *table = form.tableView();
    // Set up before the first edit so that the counts below start from zero.
    QSignalSpy dirty(table, &TranslationTableView::dirtyStateChanged);

    // Sorted descending by translation, filtered: the file keeps its order all the same.
    table->sortByColumn(TranslationTableView::TranslationColumn, Qt::DescendingOrder);
    // Hides row 3, KEY2, which has no "rpm" in any column. It is edited and saved below all the
    // same.
    table->setFilterText(QStringLiteral("rpm"));
    setTranslation(table, 3, QStringLiteral("Key two"));
    setTranslation(table, 3, QStringLiteral("Key 2"));
    // Two edits of the same row give one signal and one modified row, because only the first
    // changes the row's state.
    QCOMPARE(dirty.size(), 1);
    QCOMPARE(table->modifiedRowCount(), 1);
    setTranslation(table, 0, QString::fromUtf8("Motordrehzahl \"n\""));
    // A second row changed: signals 1 to 2, modified rows 1 to 2.
    QCOMPARE(dirty.size(), 2);
    QVERIFY(status(form)->text().endsWith(QStringLiteral("  |  Modified: 2")));
    QVERIFY(saveButton(form)->isEnabled());

    saveButton(form)->click();
    // Only the two translations differ from kContent. The remark, the empty line, the extra field
    // "checked" and the order of lines are kept.
    QCOMPARE(m_folder->read(kFile),
        QByteArray("# English names\n"
                   "STAT_RPM\tRES_L\tMotordrehzahl \"n\"\tchecked\n"
                   "\n"
                   "RPM_MAX\tRES_L\tMaximum rpm\n"
                   "IDENT\tJOB_S\tIdentification\n"
                   "KEY2\tRES_L\tKey 2\n"));
    QCOMPARE(table->modifiedRowCount(), 0);
    // Saving cleans both rows but signals once, from 2 to 3.
    QCOMPARE(dirty.size(), 3);
    QVERIFY(!saveButton(form)->isEnabled());
    QVERIFY(!status(form)->text().contains(QStringLiteral("Modified")));
    QCOMPARE(closer.boxes,
        QStringList{QStringLiteral("Save|Translations saved successfully.\n"
                                   "Use Translation Manager to regenerate .po / .qm files.")});

    // Nothing modified: Save does nothing.
    saveButton(form)->setEnabled(true);
    // A disabled button ignores click(), so it had to be enabled by hand for the click to reach
    // the save code. No second box may appear.
    saveButton(form)->click();
    QCOMPARE(closer.boxes.size(), 1);
}

void TstTranslationViewer::rejectsTabAndLineBreak_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("TAB") << QStringLiteral("Engine\tspeed");
    QTest::newRow("line feed") << QStringLiteral("Engine\nspeed");
    QTest::newRow("CR LF") << QStringLiteral("Engine speed\r\n");
}

void TstTranslationViewer::rejectsTabAndLineBreak()
{
    QFETCH(QString, text);
    QVERIFY(m_folder->write(kFile, kContent));
    BoxCloser closer;
    TranslationViewrForm form;
    TranslationTableView *table = form.tableView();
    QSignalSpy rejected(table, &TranslationTableView::translationRejected);

    setTranslation(table, 0, text);
    // Putting the old text back must not itself be reported as another edit, so there is exactly
    // one rejection.
    QCOMPARE(rejected.size(), 1);
    QCOMPARE(table->sourceModel()->item(0, 2)->text(), QStringLiteral("Engine speed"));
    // A rejected edit leaves the row unmodified, since its text is the loaded one again.
    QCOMPARE(table->modifiedRowCount(), 0);
    QVERIFY(status(form)->text().startsWith(TranslationTableView::rejectedEditText()));

    // After an accepted edit, a rejected one goes back to the accepted text, and saving writes
    // a file whose lines are intact.
    setTranslation(table, 1, QStringLiteral("Top rpm"));
    // Row 1 now holds "Top rpm", which differs from the text in the file, so this shows which of
    // the two is restored.
    setTranslation(table, 1, text);
    QCOMPARE(rejected.size(), 2);
    QCOMPARE(table->sourceModel()->item(1, 2)->text(), QStringLiteral("Top rpm"));
    QVERIFY(table->saveFile());
    QByteArray expected = kContent;
    // "Maximum rpm" occurs once in the content, so just that field is expected to change.
    expected.replace("Maximum rpm", "Top rpm");
    QCOMPARE(m_folder->read(kFile), expected);
}

void TstTranslationViewer::missingFile()
{
    // The box already appears while the form is being built, so closer has to come first.
    BoxCloser closer;
    TranslationViewrForm form;
    QCOMPARE(form.tableView()->totalRows(), 0);
    QCOMPARE(status(form)->text(), QStringLiteral("No translation file loaded."));
    QVERIFY(!saveButton(form)->isEnabled());
    QCOMPARE(closer.boxes.size(), 1);
    QVERIFY(closer.boxes.first().startsWith(QStringLiteral("error|")));
    // The box names the full path it tried, on a last line of its own.
    QVERIFY(closer.boxes.first().endsWith(QLatin1Char('\n') + m_folder->filePath(kFile)));
    // With nothing loaded, saving is refused and cannot create a file.
    QVERIFY(!form.tableView()->saveFile());
}

void TstTranslationViewer::onlyShortLines()
{
    // "A\tB" has two fields where an entry needs three, so the file can be read but gives no rows.
    // That brings up no message box, which is why no BoxCloser is needed.
    QVERIFY(m_folder->write(kFile, "# remark\nA\tB\n\n"));
    TranslationViewrForm form;
    QCOMPARE(status(form)->text(), QStringLiteral("No translation file loaded."));
    QVERIFY(!saveButton(form)->isEnabled());
    QVERIFY(!form.tableView()->saveFile());
    // The refused save leaves the file byte for byte as it was, instead of emptying it.
    QCOMPARE(m_folder->read(kFile), QByteArray("# remark\nA\tB\n\n"));
}

void TstTranslationViewer::unwritableFileKeepsEdits()
{
    QVERIFY(m_folder->write(kFile, kContent));
    BoxCloser closer;
    TranslationViewrForm form;
    TranslationTableView *table = form.tableView();
    // Edited while the file is still in place, so there is something to save once it is gone.
    setTranslation(table, 0, QStringLiteral("Speed"));

    // A folder takes the file's place: no one can write it now.
    QVERIFY(QFile::remove(m_folder->filePath(kFile)));
    // The translations folder exists since the first write, so mkdir() only has to add the last
    // part of the path.
    QVERIFY(QDir(m_folder->path()).mkdir(kFile));
    saveButton(form)->click();
    QCOMPARE(closer.boxes.size(), 1);
    // The path is followed by an empty line and further text that is not compared.
    QVERIFY2(closer.boxes.first().startsWith(
                 QStringLiteral("Save Error|Failed to open file for writing:\n")
                 + m_folder->filePath(kFile) + QStringLiteral("\n\n")),
        qPrintable(closer.boxes.first()));
    // The row stays modified and Save stays enabled, so the user can try again without typing the
    // text anew.
    QCOMPARE(table->modifiedRowCount(), 1);
    QVERIFY(saveButton(form)->isEnabled());

    // Retried once the file can be written again.
    QVERIFY(QDir(m_folder->path()).rmdir(kFile));
    saveButton(form)->click();
    QCOMPARE(table->modifiedRowCount(), 0);
    // The file was deleted above, so the remark and the extra field "checked" can only come from
    // what the table kept in memory.
    QVERIFY(m_folder->read(kFile).startsWith("# English names\nSTAT_RPM\tRES_L\tSpeed\tchecked\n"));
}

// The form and its boxes are widgets, so a full QApplication is needed here.
QTEST_MAIN(TstTranslationViewer)
#include "tst_translationviewer.moc"
