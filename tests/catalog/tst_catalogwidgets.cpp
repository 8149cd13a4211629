// The small widgets of the job catalog: the create-job dialog, the argument-item table's key
// handling and copy, and the job-list delegate's colour and row height.

#include "catalog/ui/createjobdialog.h"
#include "catalog/ui/customjobtableview.h"
#include "catalog/ui/ecujoblistdelegate.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QtTest>

namespace {

// Records the option the base delegate paints the text with.
class RecordingDelegate : public EcuJobListDelegate
{
public:
    using EcuJobListDelegate::EcuJobListDelegate;
    // Mutable because drawDisplay() is const and still has to record. One entry is added per text
    // drawn, so the size of the list also tells how often the delegate drew.
    mutable QList<QColor> textColours;

protected:
    void drawDisplay(QPainter *painter, const QStyleOptionViewItem &option, const QRect &rect,
        const QString &text) const override
    {
        // The palette is read from the option as it arrives here, after paint() has had its chance
        // to change it. The real drawDisplay() still runs afterwards, so the painting path stays
        // the one the application uses.
        textColours << option.palette.color(QPalette::Active, QPalette::Text);
        EcuJobListDelegate::drawDisplay(painter, option, rect, text);
    }
};

// Each text encodes its position, so row 2, column 1 holds "r2c1" and a copied text shows which
// cells it came from. The model belongs to the parent and the items to the model, so callers
// delete neither.
QStandardItemModel *filledModel(QObject *parent, int rows, int columns)
{
    auto *model = new QStandardItemModel(rows, columns, parent);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c)
            model->setItem(r, c, new QStandardItem(QStringLiteral("r%1c%2").arg(r).arg(c)));
    }
    return model;
}

} // namespace

class TstCatalogWidgets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void createJobDialogForm();
    void createJobDialogButtons_data();
    void createJobDialogButtons();
    void tableCopy_data();
    void tableCopy();
    void tableCopyWithNothingSelected();
    void tableOtherKeysReported();
    void delegateColour_data();
    void delegateColour();
    void delegateSize_data();
    void delegateSize();
};

void TstCatalogWidgets::initTestCase()
{
    // QSignalSpy can store the arguments of onKeyPressed only if their types are registered.
    // initTestCase() runs before the tests, so this is done before the first spy is made.
    qRegisterMetaType<QKeyEvent *>();
}

void TstCatalogWidgets::createJobDialogForm()
{
    CreateJobDialog dialog(nullptr);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Dialog"));
    QCOMPARE(dialog.size(), QSize(391, 140));
    // These are object names, so renaming a field in the form breaks this lookup. QVERIFY2 leaves
    // the test and prints the name before a null pointer could be used.
    for (const char *name : {"txtEcu", "txtVirtualName", "txtComment"}) {
        auto *edit = dialog.findChild<QLineEdit *>(QString::fromLatin1(name));
        QVERIFY2(edit, name);
        QCOMPARE(edit->font().pointSize(), 10);
    }
    dialog.setEcu(QStringLiteral("MSV70"));
    dialog.setVirtualName(QStringLiteral("SET_3"));
    dialog.setComment(QStringLiteral("Drehzahl und Öl"));
    // Reads the widget itself and not the getter: a setter and getter that merely shared a stored
    // string would pass the comparisons below without the user seeing the text.
    QCOMPARE(
        dialog.findChild<QLineEdit *>("txtComment")->text(), QStringLiteral("Drehzahl und Öl"));
    QCOMPARE(dialog.ecu(), QStringLiteral("MSV70"));
    QCOMPARE(dialog.virtualName(), QStringLiteral("SET_3"));
    QCOMPARE(dialog.comment(), QStringLiteral("Drehzahl und Öl"));
    QCOMPARE(dialog.getEcu(), dialog.ecu());
    QCOMPARE(dialog.getVirtualName(), dialog.virtualName());
    QCOMPARE(dialog.getComment(), dialog.comment());

    // The opposite direction: text that reaches the field without the setter must come back from
    // the getter, as when the user types it.
    dialog.findChild<QLineEdit *>("txtVirtualName")->setText(QStringLiteral("typed"));
    QCOMPARE(dialog.virtualName(), QStringLiteral("typed"));
}

void TstCatalogWidgets::createJobDialogButtons_data()
{
    // The enums travel as int, so the columns need no metatype of their own. The test casts the
    // button back before asking the box for it.
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("result");
    QTest::newRow("ok") << int(QDialogButtonBox::Ok) << int(QDialog::Accepted);
    QTest::newRow("cancel") << int(QDialogButtonBox::Cancel) << int(QDialog::Rejected);
}

void TstCatalogWidgets::createJobDialogButtons()
{
    QFETCH(int, button);
    QFETCH(int, result);
    CreateJobDialog dialog(nullptr);
    // A new dialog's result is 0, which equals QDialog::Rejected. Without this start value the
    // cancel row would pass even if the click did nothing.
    dialog.setResult(-1);
    // Shown first, so that being invisible at the end proves that the click closed it.
    dialog.show();
    auto *box = dialog.findChild<QDialogButtonBox *>("buttonBox");
    QVERIFY(box);
    QCOMPARE(box->orientation(), Qt::Vertical);
    box->button(QDialogButtonBox::StandardButton(button))->click();
    QCOMPARE(dialog.result(), result);
    QVERIFY(!dialog.isVisible());
}

void TstCatalogWidgets::tableCopy_data()
{
    QTest::addColumn<QList<QPoint>>("cells"); // (column, row) selected, in any order
    QTest::addColumn<bool>("swapHeader");
    QTest::addColumn<QString>("clipboard");

    // The point {1, 2} is column 1, row 2, hence "r2c1". The last row, too, ends with a newline.
    QTest::newRow("one cell") << QList<QPoint>{{1, 2}} << false << "r2c1\n";
    // The cells are selected from the bottom right to the top left, yet the text runs by row and
    // then by column, with tabs between cells.
    QTest::newRow("two rows of three, selected backwards") << QList<QPoint>{{2, 1}, {1, 1}, {0, 1},
        {2, 0}, {1, 0}, {0, 0}} << false << "r0c0\tr0c1\tr0c2\nr1c0\tr1c1\tr1c2\n";
    // Moving section 2 to the front makes the screen order 2, 0, 1. Copying by screen position
    // would give "r0c2" first; the expected text follows the model columns.
    QTest::newRow("columns in model order after moving sections")
        << QList<QPoint>{{0, 0}, {2, 0}} << true << "r0c0\tr0c2\n";
    // Rows 1 and 2 lie between the selected ones and leave no blank lines in the text.
    QTest::newRow("rows apart") << QList<QPoint>{{0, 3}, {0, 0}} << false << "r0c0\nr3c0\n";
}

void TstCatalogWidgets::tableCopy()
{
    QFETCH(QList<QPoint>, cells);
    QFETCH(bool, swapHeader);
    QFETCH(QString, clipboard);

    CustomJobTableVIew view(nullptr);
    view.setModel(filledModel(&view, 4, 3));
    if (swapHeader)
        view.horizontalHeader()->moveSection(2, 0);
    // Cell (3, 2) is in none of the data rows, so a copy that took the current cell in place of
    // the selection would show up as "r3c2". Making it current may select it too; clearSelection()
    // undoes that and leaves the current index alone.
    view.setCurrentIndex(view.model()->index(3, 2));
    view.selectionModel()->clearSelection();
    for (const QPoint &cell : cells)
        view.selectionModel()->select(
            view.model()->index(cell.y(), cell.x()), QItemSelectionModel::Select);

    QApplication::clipboard()->setText(QStringLiteral("before"));
    QSignalSpy keys(&view, &CustomJobTableVIew::onKeyPressed);
    const QModelIndex currentBefore = view.currentIndex();
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    // Checks the precondition that the platform maps Ctrl+C to the copy shortcut; otherwise the
    // comparisons below would fail for an unrelated reason.
    QVERIFY(copy.matches(QKeySequence::Copy));
    QApplication::sendEvent(&view, &copy);

    QCOMPARE(QApplication::clipboard()->text(), clipboard);
    // A copy is handled inside the view and is not passed on through onKeyPressed.
    QCOMPARE(keys.count(), 0);
    QCOMPARE(view.currentIndex(), currentBefore);
}

void TstCatalogWidgets::tableCopyWithNothingSelected()
{
    CustomJobTableVIew view(nullptr);
    view.setModel(filledModel(&view, 2, 2));
    view.selectionModel()->clearSelection();
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    QSignalSpy keys(&view, &CustomJobTableVIew::onKeyPressed);
    // Sent as one event: a key click would first press Ctrl alone, which is reported.
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(&view, &copy);
    // An empty selection leaves the clipboard as it was instead of emptying it, and the key still
    // counts as handled.
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("kept"));
    QCOMPARE(keys.count(), 0);
}

void TstCatalogWidgets::tableOtherKeysReported()
{
    CustomJobTableVIew view(nullptr);
    view.setModel(filledModel(&view, 3, 2));
    view.show();
    // Row 1 of three leaves a row below for the Down key to move to.
    view.setCurrentIndex(view.model()->index(1, 0));

    // The signal carries the index current before the view handles the key itself.
    QList<QModelIndex> reported;
    QList<int> keysSeen;
    // The event exists only while it is being delivered, so the key code is copied inside the
    // slot; a stored pointer would dangle.
    connect(
        &view, &CustomJobTableVIew::onKeyPressed, &view, [&](QKeyEvent *event, QModelIndex index) {
            reported << index;
            keysSeen << event->key();
        });
    QTest::keyClick(&view, Qt::Key_Delete);
    QTest::keyClick(&view, Qt::Key_Down);
    // keyClick() sends a press and a release, yet each click adds one entry: releases are not
    // reported.
    QCOMPARE(keysSeen, (QList<int>{Qt::Key_Delete, Qt::Key_Down}));
    QCOMPARE(reported.at(0).row(), 1);
    QCOMPARE(reported.at(1).row(), 1);
    // Default handling followed: the arrow moved the current row.
    QCOMPARE(view.currentIndex().row(), 2);
}

void TstCatalogWidgets::delegateColour_data()
{
    QTest::addColumn<QVariant>("flag");
    QTest::addColumn<bool>("linkColoured");

    QTest::newRow("flagged") << QVariant(true) << true;
    // The flag is judged by its truth value, so an int of 1 counts like true.
    QTest::newRow("flag as int 1") << QVariant(1) << true;
    QTest::newRow("flag false") << QVariant(false) << false;
    QTest::newRow("no flag") << QVariant() << false;
}

void TstCatalogWidgets::delegateColour()
{
    QFETCH(QVariant, flag);
    QFETCH(bool, linkColoured);

    QStandardItemModel model(1, 1);
    model.setItem(0, 0, new QStandardItem(QStringLiteral("SET_1")));
    // The invalid variant of the "no flag" row is not stored, so the role stays unset there.
    if (flag.isValid())
        model.setData(model.index(0, 0), flag, Qt::UserRole + 1);

    QPalette dark;
    dark.setColor(QPalette::Text, QColor("#D4D4D4"));
    dark.setColor(QPalette::Link, QColor("#569CD6"));
    QStyleOptionViewItem option;
    option.palette = dark;
    option.rect = QRect(0, 0, 200, 30);
    option.font = QFont();
    // With both states set, the item delegate paints from the Active colour group, the one
    // drawDisplay() records.
    option.state = QStyle::State_Enabled | QStyle::State_Active;

    RecordingDelegate delegate(nullptr);
    QImage image(200, 30, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    delegate.paint(&painter, option, model.index(0, 0));
    painter.end();

    // Checked before first(), which needs a non-empty list.
    QCOMPARE(delegate.textColours.size(), 1);
    QCOMPARE(delegate.textColours.first(), linkColoured ? QColor("#569CD6") : QColor("#D4D4D4"));
    // The caller's option is left as it was.
    QCOMPARE(option.palette.color(QPalette::Text), QColor("#D4D4D4"));
}

void TstCatalogWidgets::delegateSize_data()
{
    QTest::addColumn<int>("pixelSize");
    QTest::newRow("13 px") << 13;
    QTest::newRow("20 px") << 20;
    QTest::newRow("7 px") << 7;
}

void TstCatalogWidgets::delegateSize()
{
    QFETCH(int, pixelSize);
    QStandardItemModel model(1, 1);
    model.setItem(0, 0, new QStandardItem(QStringLiteral("A rather long job name to be measured")));
    QStyleOptionViewItem option;
    QFont font;
    // A size in pixels keeps the font independent of the screen's resolution.
    font.setPixelSize(pixelSize);
    option.font = font;

    EcuJobListDelegate delegate(nullptr);
    // The plain delegate supplies the expected width: the job-list delegate changes the height
    // alone.
    QItemDelegate base;
    const QSize size = delegate.sizeHint(option, model.index(0, 0));
    const int lineHeight = QFontMetrics(font).height();
    // The cast cuts the fraction off: a line height of 15 gives 22.5 and so 22.
    QCOMPARE(size.height(), int(lineHeight * 1.5));
    QCOMPARE(size.width(), base.sizeHint(option, model.index(0, 0)).width());
    // Line heights depend on the installed font, so this worked value applies only when it happens
    // to be 13: 19.5 becomes 19, where rounding would give 20.
    if (lineHeight == 13)
        QCOMPARE(size.height(), 19);
}

QTEST_MAIN(TstCatalogWidgets)
#include "tst_catalogwidgets.moc"
