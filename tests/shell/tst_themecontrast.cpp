// Both shipped themes, applied as the program applies them, over the windows and dialogs whose
// texts the themes colour: every text is rendered and its contrast against what is drawn behind
// it measured from the pixels (4.5 : 1 or better), selected items with and without the focus
// included.

#include "core/cjobresultpair.h"
#include "logging/jobdata.h"
#include "logging/ui/joblistitemdelegate.h"
#include "plots/ui/multicurveplotsettingsdialog.h"
#include "shell/ui/qt_themes.h"
#include "shell/ui/themeselectiondialog.h"
#include "textcontrast.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>

namespace {

constexpr double TextRatio = 4.5;

QString where(const QWidget *widget, const QString &what)
{
    return QStringLiteral("%1 \"%2\" (%3)").arg(QString::fromLatin1(widget->metaObject()->className()), what,
                                               widget->window()->windowTitle());
}

} // namespace

class TstThemeContrast : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void windowsAndDialogs_data();
    void windowsAndDialogs();
    void selectedItemsWithAndWithoutFocus_data();
    void selectedItemsWithAndWithoutFocus();
    void selectedJobCard_data();
    void selectedJobCard();

private:
    static void apply(const QString &theme);
    // Every label, button and tick box of the window, every item of its item views.
    static void checkTexts(QWidget *window, QStringList &failures);
    static void checkItems(QAbstractItemView *view, QStringList &failures);
    static void themes();
};

void TstThemeContrast::initTestCase()
{
    qputenv("QT_THEMES", QByteArray(qgetenv("MORVA_SOURCE_DIR") + "/resources/themes/qt_themes"));
}

void TstThemeContrast::cleanup()
{
    QApplication::setPalette(QApplication::style()->standardPalette());
}

void TstThemeContrast::apply(const QString &theme)
{
    qt_themes::applyTheme(theme, QStringLiteral("fusion"));
    QVERIFY(QApplication::palette().color(QPalette::Window) != QApplication::style()->standardPalette().color(QPalette::Window));
}

void TstThemeContrast::themes()
{
    QTest::addColumn<QString>("theme");
    QTest::newRow("dark") << QStringLiteral("morva-dark");
    QTest::newRow("light") << QStringLiteral("morva-light");
}

void TstThemeContrast::checkTexts(QWidget *window, QStringList &failures)
{
    const QImage image = window->grab().toImage();
    const qreal dpr = image.devicePixelRatio();
    auto area = [&](const QWidget *widget, const QRect &local) {
        const QRect r(widget->mapTo(window, local.topLeft()), local.size());
        return QRect((r.topLeft() * dpr), (r.size() * dpr));
    };
    for (QLabel *label : window->findChildren<QLabel *>()) {
        if (!label->isVisibleTo(window) || label->text().trimmed().isEmpty())
            continue;
        const QRect text = label->style()->itemTextRect(label->fontMetrics(), label->contentsRect(), int(label->alignment()),
                                                        label->isEnabled(), label->text());
        const textcontrast::Measured m = textcontrast::measure(image, area(label, text));
        if (m.ratio < TextRatio)
            failures << QStringLiteral("%1: %2 : 1").arg(where(label, label->text())).arg(m.ratio, 0, 'f', 2);
    }
    for (QCheckBox *box : window->findChildren<QCheckBox *>()) {
        if (!box->isVisibleTo(window))
            continue;
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        const QRect contents = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
        const textcontrast::Measured text = textcontrast::measure(image, area(box, contents));
        if (!box->text().isEmpty() && text.ratio < TextRatio)
            failures << QStringLiteral("%1: %2 : 1").arg(where(box, box->text())).arg(text.ratio, 0, 'f', 2);
    }
    for (QPushButton *button : window->findChildren<QPushButton *>()) {
        if (!button->isVisibleTo(window) || button->text().isEmpty())
            continue;
        const QRect inner = button->rect().adjusted(4, 4, -4, -4);
        const textcontrast::Measured m = textcontrast::measure(image, area(button, inner));
        if (m.ratio < TextRatio)
            failures << QStringLiteral("%1: %2 : 1").arg(where(button, button->text())).arg(m.ratio, 0, 'f', 2);
    }
    for (QAbstractItemView *view : window->findChildren<QAbstractItemView *>())
        if (view->isVisibleTo(window))
            checkItems(view, failures);
}

void TstThemeContrast::checkItems(QAbstractItemView *view, QStringList &failures)
{
    const QImage image = view->viewport()->grab().toImage();
    const qreal dpr = image.devicePixelRatio();
    const QAbstractItemModel *model = view->model();
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
        for (int column = 0; column < model->columnCount(view->rootIndex()); ++column) {
            const QModelIndex index = model->index(row, column, view->rootIndex());
            const QString text = index.data().toString();
            const QRect rect = view->visualRect(index).intersected(view->viewport()->rect());
            if (text.trimmed().isEmpty() || rect.isEmpty())
                continue;
            const QRect inner = rect.adjusted(2, 2, -2, -2);
            const textcontrast::Measured m = textcontrast::measure(image, QRect(inner.topLeft() * dpr, inner.size() * dpr));
            if (m.ratio < TextRatio)
                failures << QStringLiteral("%1 item \"%2\"%3: %4 : 1")
                                .arg(QString::fromLatin1(view->metaObject()->className()), text,
                                     view->selectionModel() && view->selectionModel()->isSelected(index) ? QStringLiteral(" (selected)") : QString())
                                .arg(m.ratio, 0, 'f', 2);
        }
    }
}

void TstThemeContrast::windowsAndDialogs_data()
{
    themes();
}

void TstThemeContrast::windowsAndDialogs()
{
    QFETCH(QString, theme);
    apply(theme);
    QStringList failures;

    {
        ThemeSelectionDialog dialog(nullptr, nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTRY_VERIFY(dialog.findChild<QListWidget *>()->isEnabled());
        // Choosing the same theme again previews it: the dialog's colours are the theme's.
        apply(theme);
        checkTexts(&dialog, failures);
    }
    {
        MultiCurvePlotSettingsDialog dialog;
        CJobResultPair rpm;
        rpm.jobKey = QStringLiteral("STATUS_MESSWERTE");
        rpm.resultName = "STAT_MOTORDREHZAHL_WERT";
        CJobResultPair coolant = rpm;
        coolant.resultName = "STAT_KUEHLMITTELTEMPERATUR_WERT";
        dialog.setSelected({rpm});
        dialog.setResults({rpm, coolant});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        checkTexts(&dialog, failures);
    }
    {
        // The controls every settings page is made of.
        QDialog page;
        page.setWindowTitle(QStringLiteral("controls"));
        auto *layout = new QVBoxLayout(&page);
        layout->addWidget(new QLabel(QStringLiteral("A label on the window")));
        auto *group = new QGroupBox(QStringLiteral("Services"));
        auto *inner = new QVBoxLayout(group);
        auto *on = new QCheckBox(QStringLiteral("WebSocket server"));
        on->setChecked(true);
        inner->addWidget(on);
        inner->addWidget(new QCheckBox(QStringLiteral("MCP server")));
        layout->addWidget(group);
        layout->addWidget(new QLineEdit(QStringLiteral("STATUS_DREHZAHL_WERT")));
        layout->addWidget(new QPushButton(QStringLiteral("Apply")));
        page.resize(400, 300);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        checkTexts(&page, failures);
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
}

void TstThemeContrast::selectedItemsWithAndWithoutFocus_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<bool>("focus");
    for (const char *theme : {"morva-dark", "morva-light"})
        for (bool focus : {true, false})
            QTest::addRow("%s, %s", theme, focus ? "focus" : "no focus") << QString::fromLatin1(theme) << focus;
}

// A list's selected row, as the job list, the theme list and the settings page list show it:
// readable while the list has the focus and after the focus went elsewhere.
void TstThemeContrast::selectedItemsWithAndWithoutFocus()
{
    QFETCH(QString, theme);
    QFETCH(bool, focus);
    apply(theme);
    QWidget window;
    window.setWindowTitle(QStringLiteral("list"));
    auto *layout = new QVBoxLayout(&window);
    auto *list = new QListWidget;
    list->addItems({QStringLiteral("General"), QStringLiteral("Logging"), QStringLiteral("Services")});
    auto *other = new QLineEdit;
    layout->addWidget(list);
    layout->addWidget(other);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    list->setCurrentRow(1);
    (focus ? static_cast<QWidget *>(list) : other)->setFocus();
    QTRY_VERIFY(focus ? list->hasFocus() : other->hasFocus());
    QStringList failures;
    checkItems(list, failures);
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
}

void TstThemeContrast::selectedJobCard_data()
{
    themes();
}

// The job history's card of a selected job: its texts on the selection's colour.
void TstThemeContrast::selectedJobCard()
{
    QFETCH(QString, theme);
    apply(theme);
    JobData job;
    job.id = 12;
    job.prgName = QStringLiteral("MSD80");
    job.name = QStringLiteral("STATUS_MESSWERTE");
    job.displayName = QStringLiteral("Messwerte");
    job.startTime = QDateTime::currentDateTime().addSecs(-90);
    job.duration = QStringLiteral("0ms");
    JobListItemDelegate delegate;
    QStyleOptionViewItem option;
    option.font = QApplication::font();
    option.rect = QRect(0, 0, 520, delegate.sizeHint(option, QModelIndex()).height());
    option.state = QStyle::State_Enabled | QStyle::State_Selected;
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), QVariant::fromValue(job), Qt::UserRole);
    QImage image(option.rect.size(), QImage::Format_RGB32);
    image.fill(QApplication::palette().color(QPalette::Base));
    {
        QPainter painter(&image);
        delegate.paint(&painter, option, model.index(0, 0));
    }
    const JobListItemDelegate::CardLayout card =
        JobListItemDelegate::layout(option.rect, option.font, job, QDateTime::currentDateTime());
    for (const QRect &text : {card.title, card.time, card.duration}) {
        if (text.isNull())
            continue;
        const textcontrast::Measured m = textcontrast::measure(image, text);
        QVERIFY2(m.ratio >= TextRatio, qPrintable(QStringLiteral("%1 : 1 at %2,%3").arg(m.ratio).arg(text.x()).arg(text.y())));
    }
}

QTEST_MAIN(TstThemeContrast)
#include "tst_themecontrast.moc"
