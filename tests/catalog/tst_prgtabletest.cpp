// The .prg table window on description files made by our own writer: the column helpers, the
// table list, hidden technical columns, translated long descriptions, search, copy, the cache and
// what a double click reports.

#include "core/appsettings.h"
#include "catalog/ui/prgtabletest.h"
#include "catalog/ui/prgtableview.h"
#include "catalog/prgutils.h"
#include "prgwriter.h"
#include "testfolder.h"
#include "waitbound.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Prefers the tool from the Qt installation in use and otherwise names a fixed path, which is not
// checked here. If that is missing too, the process does not start and writeCatalogue() returns
// false.
QString lconvertPath()
{
    const QString fromQt
        = QLibraryInfo::path(QLibraryInfo::BinariesPath) + QStringLiteral("/lconvert");
    if (QFileInfo(fromQt).isExecutable())
        return fromQt;
    return QStringLiteral("/usr/lib/qt6/bin/lconvert");
}

// translations/jobs_all_en_EN.qm below the current folder, with result-name translations.
bool writeCatalogue(const TestFolder &folder)
{
    // Two entries are keys the fixture rows lead to. The third would match a key built from the
    // column name LNAME instead of a cell, so its text turning up in a window reveals that mix-up.
    const QByteArray ts
        = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\">\n"
          "<context><name>RES_L</name>"
          "<message><source>STAT_DREHZAHL_WERT</source><translation>Engine "
          "speed</translation></message>"
          "<message><source>STAT_OEL_TEMP</source><translation>Oil "
          "temperature</translation></message>"
          "<message><source>STAT_LNAME_WERT</source><translation>never used</translation></message>"
          "</context>\n</TS>\n";
    if (!folder.write(QStringLiteral("jobs.ts"), ts))
        return false;
    // Created beforehand so that the output file has a folder to go into.
    QDir(folder.path()).mkpath(QStringLiteral("translations"));
    QProcess lconvert;
    // Arguments go to the process as a list without a shell, so spaces in the folder's path need
    // no quoting.
    lconvert.start(lconvertPath(),
        {QStringLiteral("-i"), folder.filePath(QStringLiteral("jobs.ts")), QStringLiteral("-o"),
            folder.filePath(QStringLiteral("translations/jobs_all_en_EN.qm"))});
    // A process that failed to start or did not end in time gives false before the exit code is
    // looked at.
    return lconvert.waitForFinished(morvatest::waitBound(30000)) && lconvert.exitCode() == 0;
}

// Builds the description file shared by the tests. The parameter replaces one INFO text, that of
// 0x4001, so a test can write a second version of the file which differs in a cell it can look up.
PrgWriter fixtureWriter(const QString &firstRpmRow = QStringLiteral("Motordrehzahl rpm"))
{
    PrgWriter writer;
    writer.addJob(QStringLiteral("STATUS_BLOCK_LESEN"));
    // Added out of order: the window lists them sorted.
    writer.addTable(QStringLiteral("XTAB"),
        {QStringLiteral("A"), QStringLiteral("VALUE"), QStringLiteral("B")},
        {{"a0", "v0", "b0"}, {"a1", "v1", "b1"}, {"a2", "v2", "b2"}});
    // TELEGRAM and MASK are technical columns, and INFO stands between them, so hiding them shifts
    // positions. The rows hold rpm once in small and once in capital letters for the search test.
    writer.addTable(QStringLiteral("SG_FUNKTIONEN"),
        {QStringLiteral("ID"), QStringLiteral("RESULTNAME"), QStringLiteral("TELEGRAM"),
            QStringLiteral("INFO"), QStringLiteral("MASK")},
        {{"0x4001", "Drehzahl", "22 40 01", firstRpmRow, "FF"},
            {"0x4002", "STAT_OEL_TEMP", "22 40 02", "Oeltemperatur", "0F"},
            {"0x4003", "Druck", "22 40 03", "Ladedruck je RPM", "F0"},
            {"0x4004", "Spannung", "22 40 04", "Batteriespannung", "FF"},
            {"0x4005", "Zeit", "22 40 05", "Betriebsstunden", "FF"}});
    // LNAME stands before NAME on purpose; betriebswTabNames() depends on that order.
    writer.addTable(QStringLiteral("BETRIEBSWTAB"),
        {QStringLiteral("LNAME"), QStringLiteral("NAME"), QStringLiteral("ADR"),
            QStringLiteral("MUL"), QStringLiteral("L/H")},
        {{"Luftmasse", "LM", "0x10", "1", "L"}});
    return writer;
}

// Reads the model, so the columns come in model order even when the user has moved the view's
// sections.
QStringList headerTexts(const QAbstractItemModel *model)
{
    QStringList texts;
    for (int c = 0; c < model->columnCount(); ++c)
        texts << model->headerData(c, Qt::Horizontal).toString();
    return texts;
}

// Display texts of one row; a cell without data gives an empty string. The row counts as the given
// model orders it, hence sorted and filtered if that model does so.
QStringList rowTexts(const QAbstractItemModel *model, int row)
{
    QStringList texts;
    for (int c = 0; c < model->columnCount(); ++c)
        texts << model->index(row, c).data().toString();
    return texts;
}

} // namespace

// The static column helpers are tested by themselves, then complete windows on TST.prg. That file
// is written once and shared, so a test that needs a changing file writes one under its own name,
// as the CACHE and GONE ones do.
class TstPrgTableTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void technicalColumns();
    void columnIndexes_data();
    void columnIndexes();
    void nameColumnIndex_data();
    void nameColumnIndex();
    void removeNames_data();
    void removeNames();

    void formLayout();
    void tableList_data();
    void tableList();
    void showsTableWithoutTechnicalColumns();
    void betriebswTabNames();
    void otherTableUntranslated();
    void search_data();
    void search();
    void doubleClickReportsShownTable();
    void doubleClickUsesSourceColumnOrder();
    void enterKey();
    void copyRows_data();
    void copyRows();
    void tablesAreCached();
    void missingTableShowsNothing();

private:
    std::unique_ptr<PRGTableTest> window(const QString &table = QString());
    // Finds a widget by object name and type. A missing one ends the run with its name in the
    // message instead of a crash on null later.
    template <typename T> static T *child(QWidget *window, const char *name)
    {
        T *found = window->findChild<T *>(QString::fromLatin1(name));
        if (!found)
            qFatal("no child %s", name);
        return found;
    }

    std::unique_ptr<TestFolder> m_folder;
    // Absolute path of the folder with the .prg files, without a slash at its end.
    QString m_ecuDir;
};

void TstPrgTableTest::initTestCase()
{
    m_folder = std::make_unique<TestFolder>();
    // Done before the first window is made, so that it works with the settings of the temporary
    // folder.
    AppSettings::setFilePathForTesting(m_folder->filePath(QStringLiteral("morva.ini")));
    QVERIFY2(writeCatalogue(*m_folder), "lconvert failed");
    m_ecuDir = m_folder->filePath(QStringLiteral("ecu"));
    QVERIFY(QDir().mkpath(m_ecuDir));
    // PRGUtils is one shared object, so this folder applies to each window the tests open.
    PRGUtils::instance()->setEcuPath(m_ecuDir);
    QVERIFY(fixtureWriter().writeFile(m_ecuDir + QStringLiteral("/TST.prg")));
}

void TstPrgTableTest::cleanupTestCase()
{
    // The settings path is changed first, so it no longer names a file in the folder released
    // next.
    AppSettings::setFilePathForTesting(QString());
    m_folder.reset();
}

// Opens a window on TST without showing it; tests that need real mouse positions call show()
// themselves.
std::unique_ptr<PRGTableTest> TstPrgTableTest::window(const QString &table)
{
    auto created = std::make_unique<PRGTableTest>(nullptr);
    // The ECU comes before the table, because the table name is looked up in that ECU's file.
    created->setEcu(QStringLiteral("TST"));
    if (!table.isEmpty())
        created->setTable(table);
    return created;
}

void TstPrgTableTest::technicalColumns()
{
    const QStringList expected{"L/H", "MUL", "DIV", "ADD", "TELEGRAM", "FACT_A", "FACT_B",
        "DATA_TYPE", "COMPU_TYPE", "BYTE", "ANZ", "POS_ADR", "LEN_ADR", "VALUE", "RANGE", "MEAS",
        "MASK"};
    QCOMPARE(PRGTableTest::technicalColumns(), expected);
    // Both functions must give the same names in the same order, as lists are compared element by
    // element.
    QCOMPARE(PRGTableTest::hiddenColumns(), expected);
}

void TstPrgTableTest::columnIndexes_data()
{
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("positions");

    // TELEGRAM is at 1 and MASK at 3; the positions count in the header, not in the list of names.
    QTest::newRow("some") << QStringList{"ID", "TELEGRAM", "INFO", "MASK"}
                          << PRGTableTest::technicalColumns() << QList<int>{1, 3};
    QTest::newRow("none") << QStringList{"ID", "INFO"} << PRGTableTest::technicalColumns()
                          << QList<int>{};
    // Each matching header position is reported once, although MUL is asked for twice.
    QTest::newRow("repeated header field")
        << QStringList{"MUL", "A", "MUL"} << QStringList{"MUL", "MUL"} << QList<int>{0, 2};
    // Neither another case nor a trailing space counts as a match, which leaves position 2.
    QTest::newRow("exact names only")
        << QStringList{"mask", "MASK ", "MASK"} << QStringList{"MASK"} << QList<int>{2};
    QTest::newRow("empty header") << QStringList{} << QStringList{"A"} << QList<int>{};
}

void TstPrgTableTest::columnIndexes()
{
    QFETCH(QStringList, headers);
    QFETCH(QStringList, names);
    QFETCH(QList<int>, positions);
    QCOMPARE(PRGTableTest::columnIndexes(headers, names), positions);
}

void TstPrgTableTest::nameColumnIndex_data()
{
    QTest::addColumn<bool>("longDescription");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("headers");
    // Position of the column holding the wanted description, or -1 if the table has none.
    QTest::addColumn<int>("position");

    const QStringList sg{"ID", "RESULTNAME", "INFO"};
    const QStringList bw{"LNAME", "NAME", "ADR"};
    QTest::newRow("sg short") << false << "SG_FUNKTIONEN" << sg << 1;
    // The long form picks INFO instead of RESULTNAME; for BETRIEBSWTAB below it is LNAME instead
    // of NAME.
    QTest::newRow("sg long") << true << "SG_FUNKTIONEN" << sg << 2;
    QTest::newRow("mw long") << true << "MESSWERTETAB" << sg << 2;
    QTest::newRow("bw short") << false << "BETRIEBSWTAB" << bw << 1;
    QTest::newRow("bw long") << true << "BETRIEBSWTAB" << bw << 0;
    // The table is known but the wanted column is absent, so there is no fall back to LNAME.
    QTest::newRow("bw without NAME") << false << "BETRIEBSWTAB" << QStringList{"LNAME"} << -1;
    // The headers would fit, yet the table's name decides, and it has to match in case as well, as
    // the next row shows.
    QTest::newRow("other table") << false << "XTAB" << sg << -1;
    QTest::newRow("table name case") << false << "sg_funktionen" << sg << -1;
}

void TstPrgTableTest::nameColumnIndex()
{
    QFETCH(bool, longDescription);
    QFETCH(QString, table);
    QFETCH(QStringList, headers);
    QFETCH(int, position);
    QCOMPARE(PRGTableTest::nameColumnIndex(longDescription, table, headers), position);
}

void TstPrgTableTest::removeNames_data()
{
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("result");

    QTest::newRow("technical") << QStringList{"ID", "TELEGRAM", "RESULTNAME", "MASK", "INFO"}
                               << PRGTableTest::technicalColumns()
                               << QStringList{"ID", "RESULTNAME", "INFO"};
    QTest::newRow("all copies") << QStringList{"A", "B", "A"} << QStringList{"A"}
                                << QStringList{"B"};
    QTest::newRow("nothing to remove") << QStringList{"A"} << QStringList{} << QStringList{"A"};
}

void TstPrgTableTest::removeNames()
{
    QFETCH(QStringList, list);
    QFETCH(QStringList, names);
    QFETCH(QStringList, result);
    // Both functions change the list they are given, so the first works on a copy and the second
    // on the original, and the two results must agree.
    QStringList copy = list;
    PRGTableTest::removeNames(copy, names);
    QCOMPARE(copy, result);
    PRGTableTest::removeHiddenColumns(list, names);
    QCOMPARE(list, result);
}

void TstPrgTableTest::formLayout()
{
    PRGTableTest table(nullptr);
    QCOMPARE(table.windowTitle(), QStringLiteral("Table"));
    QCOMPARE(table.size(), QSize(676, 432));
    QCOMPARE(child<QPushButton>(&table, "pushButton")->text(), QStringLiteral("Refresh"));
    auto *view = child<PRGTableView>(&table, "tableView");
    // Sorting means a shown row number need not be the row number in the file; the double click
    // and copy tests build on this.
    QVERIFY(view->isSortingEnabled());
    // With editing off, a double click can report a row instead of opening an editor in the cell.
    QCOMPARE(view->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(view->selectionBehavior(), QAbstractItemView::SelectRows);
    // Without an ECU and table the view has a model, but one with no columns.
    QCOMPARE(view->model()->columnCount(), 0);
}

void TstPrgTableTest::tableList_data()
{
    QTest::addColumn<QString>("ecu");
    QTest::addColumn<QStringList>("tables");
    QTest::addColumn<QColor>("textColour");

    QTest::newRow("existing") << "TST" << QStringList{"BETRIEBSWTAB", "SG_FUNKTIONEN", "XTAB"}
                              << QColor(Qt::black);
    QTest::newRow("missing") << "NOPE" << QStringList{} << QColor(Qt::red);
    // The path leads back to the existing TST.prg, so the file could be found. It still has to
    // count as missing because the name leaves the ECU folder.
    QTest::newRow("path outside the directory") << "../ecu/TST" << QStringList{} << QColor(Qt::red);
}

void TstPrgTableTest::tableList()
{
    QFETCH(QString, ecu);
    QFETCH(QStringList, tables);
    QFETCH(QColor, textColour);

    PRGTableTest table(nullptr);
    // A first valid ECU fills the list, so a following bad one must empty it again.
    table.setEcu(QStringLiteral("TST"));
    table.setEcu(ecu);
    // The name typed stays visible with its ending even when there is no such file; the text
    // colour tells the difference.
    QCOMPARE(child<QLineEdit>(&table, "editEcuFileName")->text(), ecu + QStringLiteral(".prg"));
    auto *combo = child<QComboBox>(&table, "cmdTableName");
    QStringList listed;
    for (int i = 0; i < combo->count(); ++i)
        listed << combo->itemText(i);
    QCOMPARE(listed, tables);
    const QPalette palette = child<QLineEdit>(&table, "editEcuFileName")->palette();
    // A widget draws with a different colour group when its window is inactive or it is disabled,
    // so the colour has to be set in all three.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        QCOMPARE(palette.color(group, QPalette::Text), textColour);

    // Refresh on a missing file leaves the view as it is.
    child<QPushButton>(&table, "pushButton")->click();
    // Checked for the bad names alone: with a valid ECU the button may well load a table.
    if (tables.isEmpty())
        QCOMPARE(child<PRGTableView>(&table, "tableView")->model()->columnCount(), 0);
}

void TstPrgTableTest::showsTableWithoutTechnicalColumns()
{
    const auto table = window(QStringLiteral("SG_FUNKTIONEN"));
    const QAbstractItemModel *model = child<PRGTableView>(table.get(), "tableView")->model();
    // Five columns in the file less TELEGRAM and MASK, plus one added at the end for the
    // untranslated description.
    QCOMPARE(headerTexts(model), (QStringList{"ID", "RESULTNAME", "INFO", "Long orig. descr."}));
    QCOMPARE(model->rowCount(), 5);
    // Drehzahl leads to the key STAT_DREHZAHL_WERT, whose translation takes the place of the INFO
    // text; the original moves to the last column.
    QCOMPARE(rowTexts(model, 0),
        (QStringList{"0x4001", "Drehzahl", "Engine speed", "Motordrehzahl rpm"}));
    // A short name that starts with STAT is the key itself.
    QCOMPARE(rowTexts(model, 1),
        (QStringList{"0x4002", "STAT_OEL_TEMP", "Oil temperature", "Oeltemperatur"}));
    // No translation: the cell is empty, the original stays in the last column.
    QCOMPARE(rowTexts(model, 2), (QStringList{"0x4003", "Druck", "", "Ladedruck je RPM"}));
    for (int row = 0; row < model->rowCount(); ++row) {
        const QStringList texts = rowTexts(model, row);
        // The cells are joined to find a telegram anywhere in the row, while the mask is compared
        // with whole cells.
        QVERIFY(!texts.join(' ').contains(QStringLiteral("22 40")));
        QVERIFY(!texts.contains(QStringLiteral("FF")));
    }
}

void TstPrgTableTest::betriebswTabNames()
{
    const auto table = window(QStringLiteral("BETRIEBSWTAB"));
    const QAbstractItemModel *model = child<PRGTableView>(table.get(), "tableView")->model();
    // "L/H" and "MUL" are technical. LNAME stands before NAME, so its key is built before the
    // short name is seen: STAT__WERT, which has no translation.
    QCOMPARE(headerTexts(model), (QStringList{"LNAME", "NAME", "ADR", "Long orig. descr."}));
    // With no translation found, LNAME is shown empty and its original text appears in the last
    // column.
    QCOMPARE(rowTexts(model, 0), (QStringList{"", "LM", "0x10", "Luftmasse"}));
}

void TstPrgTableTest::otherTableUntranslated()
{
    const auto table = window(QStringLiteral("XTAB"));
    const QAbstractItemModel *model = child<PRGTableView>(table.get(), "tableView")->model();
    // VALUE is hidden here too, although it stands between the two shown columns.
    QCOMPARE(headerTexts(model), (QStringList{"A", "B", "Long orig. descr."}));
    QCOMPARE(model->rowCount(), 3);
    // The third row reads a2 and b2 without v2 between them. The added column is empty, as a table
    // of this name has no description column.
    QCOMPARE(rowTexts(model, 2), (QStringList{"a2", "b2", ""}));
}

void TstPrgTableTest::search_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("ids");

    // Matches "Motordrehzahl rpm" and "Ladedruck je RPM", both found in the last column.
    QTest::newRow("rpm any case, any column") << "rpm" << QStringList{"0x4001", "0x4003"};
    QTest::newRow("regular expression") << "^0x400[45]$" << QStringList{"0x4004", "0x4005"};
    // The file itself holds no such word: the match is in the translation "Engine speed".
    QTest::newRow("translated text") << "engine" << QStringList{"0x4001"};
    // Each row has this text in TELEGRAM, but what the user can't see must not decide what is
    // found.
    QTest::newRow("hidden column not searched") << "22 40" << QStringList{};
    // While an expression is incomplete the list is empty, not unfiltered.
    QTest::newRow("invalid expression") << "(" << QStringList{};
    QTest::newRow("cleared") << "" << QStringList{"0x4001", "0x4002", "0x4003", "0x4004", "0x4005"};
}

void TstPrgTableTest::search()
{
    QFETCH(QString, text);
    QFETCH(QStringList, ids);

    const auto table = window(QStringLiteral("SG_FUNKTIONEN"));
    auto *search = child<QLineEdit>(table.get(), "lineEdit");
    // First cuts the list to two rows, so the "cleared" row proves that an empty search brings all
    // five back.
    search->setText(QStringLiteral("rpm"));
    search->setText(text);
    const QAbstractItemModel *model = child<PRGTableView>(table.get(), "tableView")->model();
    QStringList shown;
    for (int row = 0; row < model->rowCount(); ++row)
        shown << model->index(row, 0).data().toString();
    QCOMPARE(shown, ids);
}

void TstPrgTableTest::doubleClickReportsShownTable()
{
    const auto table = window(QStringLiteral("SG_FUNKTIONEN"));
    table->show();
    // The window has to be on screen before cell positions are computed and mouse events sent.
    QVERIFY(QTest::qWaitForWindowExposed(table.get()));
    QSignalSpy clicks(table.get(), &PRGTableTest::dblClicked);
    auto *view = child<PRGTableView>(table.get(), "tableView");

    const QRect cell = view->visualRect(view->model()->index(1, 0));
    // Cell rectangles are in viewport coordinates, so the events go to the viewport, not the view.
    // A plain click precedes the double click, as it does with a real mouse.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(clicks.count(), 1);
    // The ECU is reported as it was set, without the .prg ending shown in the edit field.
    QCOMPARE(clicks.at(0).at(0).toString(), QStringLiteral("TST"));
    QCOMPARE(clicks.at(0).at(1).toString(), QStringLiteral("SG_FUNKTIONEN"));
    // The cells arrive as shown, translated text included and technical columns left out.
    QCOMPARE(clicks.at(0).at(2).toStringList(),
        (QStringList{"0x4002", "STAT_OEL_TEMP", "Oil temperature", "Oeltemperatur"}));

    // The user picks another table: a row of it is reported with its own table name.
    auto *combo = child<QComboBox>(table.get(), "cmdTableName");
    combo->setCurrentIndex(combo->findText(QStringLiteral("XTAB")));
    // Setting the index from code does not emit textActivated, so the signal of a user's choice is
    // sent by hand.
    emit combo->textActivated(QStringLiteral("XTAB"));
    QCOMPARE(view->model()->columnCount(), 3);
    emit view->doubleClicked(view->model()->index(0, 1));
    QCOMPARE(clicks.count(), 2);
    QCOMPARE(clicks.at(1).at(1).toString(), QStringLiteral("XTAB"));
    QCOMPARE(clicks.at(1).at(2).toStringList(), (QStringList{"a0", "b0", ""}));
}

void TstPrgTableTest::doubleClickUsesSourceColumnOrder()
{
    const auto table = window(QStringLiteral("SG_FUNKTIONEN"));
    QSignalSpy clicks(table.get(), &PRGTableTest::dblClicked);
    auto *view = child<PRGTableView>(table.get(), "tableView");
    // Moves the last column to the front on screen; the model's column numbers stay as they were.
    view->horizontalHeader()->moveSection(3, 0);
    view->sortByColumn(0, Qt::DescendingOrder); // 0x4005 first
    // Leaves the rows 0x4004 and 0x4005, so shown row 0 is the last row of the file's table.
    child<QLineEdit>(table.get(), "lineEdit")->setText(QStringLiteral("Zeit|Spannung"));

    emit view->doubleClicked(view->model()->index(0, 2));
    QCOMPARE(clicks.count(), 1);
    // The whole row of 0x4005 in table order: neither the moved section, nor the sorting, nor the
    // filter, nor the clicked column changes what is reported.
    QCOMPARE(
        clicks.at(0).at(2).toStringList(), (QStringList{"0x4005", "Zeit", "", "Betriebsstunden"}));
}

void TstPrgTableTest::enterKey()
{
    const auto table = window(QStringLiteral("XTAB"));
    table->show();
    QSignalSpy clicks(table.get(), &PRGTableTest::dblClicked);
    auto *view = child<PRGTableView>(table.get(), "tableView");

    // With no current row there is nothing to report, so the key must be ignored.
    view->setCurrentIndex(QModelIndex());
    QTest::keyClick(view, Qt::Key_Return);
    QCOMPARE(clicks.count(), 0);

    view->setCurrentIndex(view->model()->index(2, 0));
    // Enter on the number pad and Return are different key codes, and both have to report the
    // current row, which makes two signals.
    QTest::keyClick(view, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(view, Qt::Key_Return);
    QCOMPARE(clicks.count(), 2);
    QCOMPARE(clicks.at(0).at(2).toStringList(), (QStringList{"a2", "b2", ""}));
}

void TstPrgTableTest::copyRows_data()
{
    QTest::addColumn<bool>("moveSections");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<QString>("clipboard");

    // The tab before each line end belongs to the third column, which is empty for XTAB.
    QTest::newRow("plain") << false << false << "a0\tb0\t\na1\tb1\t\n";
    QTest::newRow("moved sections keep table order") << true << false << "a0\tb0\t\na1\tb1\t\n";
    // Rows 0 and 1 of the view are a2 and a1 after the descending sort, and are copied in that
    // order.
    QTest::newRow("rows as shown") << false << true << "a2\tb2\t\na1\tb1\t\n";
}

void TstPrgTableTest::copyRows()
{
    QFETCH(bool, moveSections);
    QFETCH(bool, descending);
    QFETCH(QString, clipboard);

    const auto table = window(QStringLiteral("XTAB"));
    auto *view = child<PRGTableView>(table.get(), "tableView");
    if (moveSections)
        view->horizontalHeader()->moveSection(2, 0);
    if (descending)
        view->sortByColumn(0, Qt::DescendingOrder);
    // Starts from nothing selected, so just the two rows chosen next are copied.
    view->selectionModel()->clearSelection();
    // Row 1 is selected before row 0, yet the copy must follow the order shown, not the order of
    // selection.
    view->selectRow(1);
    view->selectionModel()->select(
        view->model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // A known text, so that a key press which copies nothing does not pass thanks to an earlier
    // run's clipboard.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), clipboard);

    // Copying without a selection leaves the clipboard alone, so it still holds the rows from
    // before.
    view->selectionModel()->clearSelection();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), clipboard);
}

void TstPrgTableTest::tablesAreCached()
{
    // A file of its own, since it is rewritten and TST.prg is shared with the other tests.
    const QString path = m_ecuDir + QStringLiteral("/CACHE.prg");
    QVERIFY(fixtureWriter().writeFile(path));
    PRGTableTest table(nullptr);
    table.setEcu(QStringLiteral("CACHE"));
    table.setTable(QStringLiteral("SG_FUNKTIONEN"));
    // The pointer is used again after the table changes below, so the window must keep the same
    // model in its view.
    const QAbstractItemModel *model = child<PRGTableView>(&table, "tableView")->model();
    QCOMPARE(model->index(0, 3).data().toString(), QStringLiteral("Motordrehzahl rpm"));

    // The file changes on disk; the table already read is shown from the cache, another is read.
    QVERIFY(fixtureWriter(QStringLiteral("changed")).writeFile(path));
    // Going to another table and back makes the window show SG_FUNKTIONEN again, not just keep
    // what is on screen.
    table.setTable(QStringLiteral("XTAB"));
    table.setTable(QStringLiteral("SG_FUNKTIONEN"));
    QCOMPARE(model->index(0, 3).data().toString(), QStringLiteral("Motordrehzahl rpm"));

    // The kept tables belong to one window: a new one on the same ECU reads the changed file.
    PRGTableTest fresh(nullptr);
    fresh.setEcu(QStringLiteral("CACHE"));
    fresh.setTable(QStringLiteral("SG_FUNKTIONEN"));
    QCOMPARE(child<PRGTableView>(&fresh, "tableView")->model()->index(0, 3).data().toString(),
        QStringLiteral("changed"));
}

void TstPrgTableTest::missingTableShowsNothing()
{
    const QString path = m_ecuDir + QStringLiteral("/GONE.prg");
    QVERIFY(fixtureWriter().writeFile(path));
    PRGTableTest table(nullptr);
    // The ECU is set while the file still has XTAB, so the window knows a table that is gone when
    // it is asked for below.
    table.setEcu(QStringLiteral("GONE"));
    QSignalSpy clicks(&table, &PRGTableTest::dblClicked);

    PrgWriter without;
    without.addTable(QStringLiteral("OTHER"), {QStringLiteral("A")}, {{"1"}});
    QVERIFY(without.writeFile(path));
    table.setTable(QStringLiteral("XTAB"));
    const QAbstractItemModel *model = child<PRGTableView>(&table, "tableView")->model();
    // Neither rows nor headers appear, and the window has to get through this without a crash.
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(model->columnCount(), 0);
}

// Clipboard, keys and mouse need the QApplication made by this macro.
QTEST_MAIN(TstPrgTableTest)
#include "tst_prgtabletest.moc"
