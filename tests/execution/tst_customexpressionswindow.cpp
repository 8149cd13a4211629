// The custom expressions window and its model over a real "config/customexpressions.xml" in a
// temporary working folder: reading by tag name, the filter and its count, refresh, bad files.

#include "execution/customexpressionsmodel.h"
#include "execution/ui/customexpressionswindow.h"
#include "testfolder.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>

namespace {

// Builds one customexpression element with its children in the order ecu, job, results. Each inner
// list holds name, expression and, if wanted, a unit. The bytes are pasted in without XML
// escaping, so a caller must pass text that is already valid element content.
QByteArray group(
    const QByteArray &ecu, const QByteArray &job, const QList<QList<QByteArray>> &results)
{
    QByteArray xml
        = "  <customexpression>\n    <ecu>" + ecu + "</ecu>\n    <job>" + job + "</job>\n";
    for (const QList<QByteArray> &r : results) {
        xml += "    <result><resultname>" + r.value(0) + "</resultname><expression>" + r.value(1)
            + "</expression>";
        // A list of two items leaves the unit element out altogether instead of writing an empty
        // one. LAMBDA_AVG and GEAR_RATIO use this to cover a result without a unit.
        if (r.size() > 2)
            xml += "<unit>" + r.value(2) + "</unit>";
        xml += "</result>\n";
    }
    return xml + "  </customexpression>\n";
}

// Ten expressions: three of D50M57A0, four of MSD80, three of GS19 (one written with its
// children in another order, separated by comments), and one result without a name.
QByteArray tenExpressions()
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<expressions>\n";
    xml += group("D50M57A0", "STATUS_MESSWERTBLOCK_LESEN",
        {{"BOOST_BAR", "STAT_LADEDRUCK_WERT / 1000", "bar"},
            {"RAIL_MPA", "STAT_RAILDRUCK_WERT / 10", "MPa"},
            {"EGT_F", "STAT_ABGASTEMP_WERT * 1.8 + 32", "F"}});
    // The last of these four results has an empty name. It reaches the file but must not become a
    // row: 3 + 3 + 1 + 3 named results make the ten that the tests count.
    xml += group("MSD80", "STATUS_MESSWERTBLOCK_LESEN",
        {{"POWER_KW", "STAT_MOTORDREHZAHL_WERT * STAT_DREHMOMENT_WERT / 9549", "kW"},
            {"LAMBDA_AVG", "(STAT_LAMBDA1_WERT + STAT_LAMBDA2_WERT) / 2"},
            {"IAT_F", "STAT_ANSAUGLUFTTEMPERATUR_WERT * 1.8 + 32", "F"}, {"", "1 + 1", "ignored"}});
    // Written by hand because group() has a fixed child order. Here job stands before ecu, the ecu
    // text has blanks around it, and XML comments sit between the elements, so a reader that
    // relied on position would fail.
    xml += "  <customexpression>\n    <!-- engine -->\n    <job>STATUS_LESEN</job>\n    <ecu> "
           "MSD80 </ecu>\n"
           "    <result><unit>%</unit><!-- x --><expression>STAT_LAST_WERT</expression>"
           "<resultname>LOAD_PCT</resultname></result>\n  </customexpression>\n";
    xml += group("GS19", "STATUS_GETRIEBE",
        {{"OIL_F", "STAT_GETRIEBEOELTEMPERATUR_WERT * 1.8 + 32", "F"},
            {"SLIP", "STAT_TURBINE_WERT - STAT_MOTOR_WERT", "rpm"},
            {"GEAR_RATIO", "STAT_EINGANG_WERT / STAT_AUSGANG_WERT"}});
    return xml + "</expressions>\n";
}

// The label is found by its object name. The window must keep that name, because findChild gives
// null when nothing matches and the result is used at once.
QString status(CustomExpressionsWindow &window)
{
    return window.findChild<QLabel *>(QStringLiteral("statusLabel"))->text();
}

// The line edit belongs to the window, so the pointer is good only while the window lives.
QLineEdit *filter(CustomExpressionsWindow &window)
{
    return window.findChild<QLineEdit *>(QStringLiteral("filterEdit"));
}

// Reads from the model that the view itself shows, so the list holds just the rows that pass the
// filter, in displayed order.
QStringList column(CustomExpressionsWindow &window, int c)
{
    const QAbstractItemModel *model
        = window.findChild<QTableView *>(QStringLiteral("tableView"))->model();
    QStringList out;
    for (int row = 0; row < model->rowCount(); ++row)
        out << model->index(row, c).data().toString();
    return out;
}

} // namespace

class TstCustomExpressionsWindow : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row, so a test may
    // overwrite or remove the file without affecting the next one.
    void init();

    void modelReadsByTagName();
    void modelRolesAndFlags();
    void filterShowsCount_data();
    void filterShowsCount();
    void refreshKeepsFilter();
    void badFiles_data();
    void badFiles();

private:
    // Must stay alive while a model or window reads, since the file is found relative to the
    // working folder that this object sets.
    std::unique_ptr<TestFolder> m_folder;
};

void TstCustomExpressionsWindow::init()
{
    // Assigning alone would build the new folder first and destroy the old one afterwards, and the
    // old one would then move the working folder away from the new one.
    m_folder.reset(); // the previous folder restores the working folder first
    m_folder = std::make_unique<TestFolder>();
    QVERIFY(m_folder->write(QStringLiteral("config/customexpressions.xml"), tenExpressions()));
}

void TstCustomExpressionsWindow::modelReadsByTagName()
{
    CustomExpressionsModel model;
    // An empty path stands for the default file, config/customexpressions.xml under the working
    // folder, which is the one init() wrote.
    model.loadFromFile(QString());
    QCOMPARE(model.rowCount(), 10);
    QCOMPARE(model.columnCount(), 5);
    // Rows follow file order: 0 to 2 are D50M57A0, 3 to 5 the named MSD80 results, so 6 is the
    // handwritten LOAD_PCT. Its ecu must come back without the surrounding blanks.
    const CustomExpressionItem load = model.items().at(6);
    QCOMPARE(load.ecu, QStringLiteral("MSD80"));
    QCOMPARE(load.job, QStringLiteral("STATUS_LESEN"));
    QCOMPARE(load.resultName, QStringLiteral("LOAD_PCT"));
    QCOMPARE(load.expression, QStringLiteral("STAT_LAST_WERT"));
    QCOMPARE(load.unit, QStringLiteral("%"));
    // Row 4 is LAMBDA_AVG, which has no unit element. An empty and a null QString compare equal,
    // so either passes.
    QCOMPARE(model.items().at(4).unit, QString());
    QCOMPARE(model.items().first().resultName, QStringLiteral("BOOST_BAR"));
    QCOMPARE(model.items().last().resultName, QStringLiteral("GEAR_RATIO"));
}

void TstCustomExpressionsWindow::modelRolesAndFlags()
{
    CustomExpressionsModel model;
    model.loadFromFile(QString());
    const QStringList headers{"ECU", "Job", "Result Name", "Expression", "Unit"};
    for (int c = 0; c < 5; ++c) {
        QCOMPARE(model.headerData(c, Qt::Horizontal).toString(), headers[c]);
        QVERIFY(!model.headerData(c, Qt::Vertical).isValid());
        const QModelIndex index = model.index(0, c);
        QCOMPARE(model.data(index, Qt::EditRole), model.data(index, Qt::DisplayRole));
        // Only Result Name and Expression, columns 2 and 3, offer a tooltip; the others must
        // return an invalid value.
        QCOMPARE(model.data(index, Qt::ToolTipRole).isValid(), c == 2 || c == 3);
        QCOMPARE(model.data(index, Qt::TextAlignmentRole).value<Qt::Alignment>(),
            Qt::AlignLeft | Qt::AlignVCenter);
        // The flags are compared as a whole, so adding ItemIsEditable would fail here even though
        // EditRole returns the text.
        QCOMPARE(model.flags(index), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    }
    QCOMPARE(model.data(model.index(0, 3), Qt::ToolTipRole).toString(),
        QStringLiteral("STAT_LADEDRUCK_WERT / 1000"));
    QVERIFY(!model.data(QModelIndex()).isValid());
    QVERIFY(!model.data(model.index(0, 0), Qt::DecorationRole).isValid());
}

void TstCustomExpressionsWindow::filterShowsCount_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ECU, other case")
        << QStringLiteral("d50m57") << QStringLiteral("3 of 10 expressions shown");
    QTest::newRow("job") << QStringLiteral("getriebe")
                         << QStringLiteral("3 of 10 expressions shown");
    // The pattern is matched as plain text: as a regular expression the leading star would have
    // nothing to repeat. One row of each ECU matches, EGT_F, IAT_F and OIL_F.
    QTest::newRow("expression") << QStringLiteral("* 1.8 + 32")
                                << QStringLiteral("3 of 10 expressions shown");
    QTest::newRow("unit") << QStringLiteral("MPa") << QStringLiteral("1 of 10 expressions shown");
    QTest::newRow("nothing") << QStringLiteral("no such thing")
                             << QStringLiteral("0 of 10 expressions shown");
    // With an empty filter the status drops the "of" form and gives just the total.
    QTest::newRow("everything") << QString() << QStringLiteral("10 expressions");
}

void TstCustomExpressionsWindow::filterShowsCount()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    CustomExpressionsWindow window;
    QCOMPARE(status(window), QStringLiteral("10 expressions"));
    // Rows stay in file order until a header is clicked.
    QCOMPARE(column(window, 2).first(), QStringLiteral("BOOST_BAR"));
    QCOMPARE(column(window, 2).last(), QStringLiteral("GEAR_RATIO"));
    filter(window)->setText(text);
    // Read straight after setText, with no event loop in between, so the window has to apply the
    // filter and update the label synchronously.
    QCOMPARE(status(window), expected);
    filter(window)->clear();
    QCOMPARE(status(window), QStringLiteral("10 expressions"));
}

void TstCustomExpressionsWindow::refreshKeepsFilter()
{
    CustomExpressionsWindow window;
    filter(window)->setText(QStringLiteral("MSD80"));
    // Three rows come from the MSD80 group and the fourth is LOAD_PCT, whose ecu was written with
    // blanks.
    QCOMPARE(status(window), QStringLiteral("4 of 10 expressions shown"));

    QByteArray xml = tenExpressions();
    // The closing root tag occurs once, and "</expression>" does not match it for want of the "s".
    // The new group therefore lands just before the end, giving 10 + 1 rows in all and 4 + 1 for
    // MSD80.
    xml.replace("</expressions>",
        group("MSD80", "STATUS_NEU", {{"NEW_ONE", "1 + 2", "x"}}) + "</expressions>");
    QVERIFY(m_folder->write(QStringLiteral("config/customexpressions.xml"), xml));
    QTest::mouseClick(
        window.findChild<QPushButton *>(QStringLiteral("refreshButton")), Qt::LeftButton);
    QCOMPARE(filter(window)->text(), QStringLiteral("MSD80"));
    QCOMPARE(status(window), QStringLiteral("5 of 11 expressions shown"));
    QVERIFY(column(window, 2).contains(QStringLiteral("NEW_ONE")));
}

void TstCustomExpressionsWindow::badFiles_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<QString>("warning");
    QTest::newRow("missing")
        << QByteArray()
        << QStringLiteral("^Cannot open custom expressions file: .*customexpressions.xml");
    // The text ends inside an open customexpression, so parsing fails and no row may remain from
    // the part already read.
    QTest::newRow("malformed") << QByteArray("<expressions><customexpression><ecu>X</ecu>")
                               << QStringLiteral("^Failed to parse custom expressions XML$");
}

void TstCustomExpressionsWindow::badFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, warning);
    // init() has just written a good file, which has to go first or the "missing" case would read
    // it.
    QFile::remove(QStringLiteral("config/customexpressions.xml"));
    if (!content.isEmpty())
        QVERIFY(m_folder->write(QStringLiteral("config/customexpressions.xml"), content));
    // Must be registered before the window is built, because the window loads the file while it is
    // constructed. Qt Test also fails the test if the announced warning does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    CustomExpressionsWindow window;
    QCOMPARE(status(window), QStringLiteral("0 expressions"));
    QCOMPARE(column(window, 0), QStringList());
}

QTEST_MAIN(TstCustomExpressionsWindow)
#include "tst_customexpressionswindow.moc"
