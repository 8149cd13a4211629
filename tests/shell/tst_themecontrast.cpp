// Both shipped themes, applied as the program applies them, over the windows and dialogs whose
// texts the themes colour: every text is rendered and its contrast against what is drawn behind
// it measured from the pixels (4.5 : 1 or better), selected items with and without the focus
// included. Tick boxes, which are graphics rather than text, need their outline to stand out from
// both the window and the box's own field at 3 : 1. Disabled controls are left out, as the
// accessibility rules leave them out: their dimness is what says they are disabled.

#include "ai/ui/aichatpanel.h"
#include "core/cjobresultpair.h"
#include "core/backgroundservice.h"
#include "shell/ui/settingsdialog.h"
#include "logging/jobdata.h"
#include "logging/ui/joblistitemdelegate.h"
#include "plots/ui/multicurveplotsettingsdialog.h"
#include "shell/ui/qt_themes.h"
#include "shell/ui/themeselectiondialog.h"
#include "settingsfolder.h"
#include "textcontrast.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

constexpr double TextRatio = 4.5;
constexpr double GraphicRatio = 3.0;

// Each failure on a line of its own (a test message is cut after a few hundred characters).
void verifyNone(const QStringList &failures)
{
    for (const QString &failure : failures)
        qWarning("%s", qPrintable(failure));
    QVERIFY2(failures.isEmpty(),
        qPrintable(QStringLiteral("%1 below the ratio, listed above").arg(failures.size())));
}

QString where(const QWidget *widget, const QString &what)
{
    return QStringLiteral("%1 \"%2\" (%3)")
        .arg(QString::fromLatin1(widget->metaObject()->className()), what,
            widget->window()->windowTitle());
}

// A server that listens, so that the services page shows its running (green) state.
class ListeningService : public BackgroundService
{
public:
    State state() const override { return State::Listening; }
    QString address() const override { return QStringLiteral("http://127.0.0.1:13721/mcp"); }
    int clientCount() const override { return 0; }
    void requestStart(quint16) override { }
    void requestStop() override { }
};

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
    // Every run of text in a rich-text view, line by line, against what is drawn behind it.
    static void checkRichText(QTextEdit *view, QStringList &failures);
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
    QVERIFY(QApplication::palette().color(QPalette::Window)
        != QApplication::style()->standardPalette().color(QPalette::Window));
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
        if (!label->isVisibleTo(window) || !label->isEnabled() || label->text().trimmed().isEmpty())
            continue;
        const QRect text = label->style()->itemTextRect(label->fontMetrics(), label->contentsRect(),
            int(label->alignment()), label->isEnabled(), label->text());
        const textcontrast::Measured m = textcontrast::measure(image, area(label, text));
        if (m.ratio < TextRatio)
            failures << QStringLiteral("%1: %2 : 1 (%3 on %4)")
                            .arg(where(label, label->text()))
                            .arg(m.ratio, 0, 'f', 2)
                            .arg(m.text.name(), m.background.name());
    }
    for (QCheckBox *box : window->findChildren<QCheckBox *>()) {
        if (!box->isVisibleTo(window) || !box->isEnabled())
            continue;
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        const QRect contents
            = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
        const textcontrast::Measured text = textcontrast::measure(image, area(box, contents));
        if (!box->text().isEmpty() && text.ratio < TextRatio)
            failures << QStringLiteral("%1: %2 : 1")
                            .arg(where(box, box->text()))
                            .arg(text.ratio, 0, 'f', 2);
        const QRect indicator
            = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        const textcontrast::Outline outline
            = textcontrast::measureOutline(image, area(box, indicator));
        if (outline.ratio < GraphicRatio)
            failures << QStringLiteral("%1 tick box outline: %2 : 1")
                            .arg(where(box, box->text()))
                            .arg(outline.ratio, 0, 'f', 2);
    }
    for (QPushButton *button : window->findChildren<QPushButton *>()) {
        if (!button->isVisibleTo(window) || !button->isEnabled() || button->text().isEmpty())
            continue;
        const QRect inner = button->rect().adjusted(4, 4, -4, -4);
        const textcontrast::Measured m = textcontrast::measure(image, area(button, inner));
        if (m.ratio < TextRatio)
            failures << QStringLiteral("%1: %2 : 1")
                            .arg(where(button, button->text()))
                            .arg(m.ratio, 0, 'f', 2);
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
            const QVariant checked = index.data(Qt::CheckStateRole);
            QRect inner = rect.adjusted(2, 2, -2, -2);
            if (checked.isValid()) {
                QStyleOptionViewItem option;
                option.initFrom(view->viewport());
                option.rect = rect;
                option.font = view->font();
                option.text = text;
                option.features
                    = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
                option.checkState = checked.value<Qt::CheckState>();
                const QRect box = view->style()->subElementRect(
                    QStyle::SE_ItemViewItemCheckIndicator, &option, view);
                const textcontrast::Outline outline = textcontrast::measureOutline(
                    image, QRect(box.topLeft() * dpr, box.size() * dpr));
                if (outline.ratio < GraphicRatio)
                    failures << QStringLiteral("%1 item \"%2\" tick box outline: %3 : 1")
                                    .arg(QString::fromLatin1(view->metaObject()->className()), text)
                                    .arg(outline.ratio, 0, 'f', 2);
                // The text alone, right of the box.
                inner.setLeft(box.right() + 3);
            }
            const textcontrast::Measured m
                = textcontrast::measure(image, QRect(inner.topLeft() * dpr, inner.size() * dpr));
            if (m.ratio < TextRatio)
                failures << QStringLiteral("%1 item \"%2\"%3: %4 : 1 (%5 on %6)")
                                .arg(QString::fromLatin1(view->metaObject()->className()), text,
                                    view->selectionModel()
                                            && view->selectionModel()->isSelected(index)
                                        ? QStringLiteral(" (selected)")
                                        : QString())
                                .arg(m.ratio, 0, 'f', 2)
                                .arg(m.text.name(), m.background.name());
        }
    }
}

void TstThemeContrast::checkRichText(QTextEdit *view, QStringList &failures)
{
    const QImage image = view->viewport()->grab().toImage();
    const qreal dpr = image.devicePixelRatio();
    QTextDocument *document = view->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || fragment.text().trimmed().isEmpty())
                continue;
            // Each character's box from the caret before it to the caret after it, joined line
            // by line.
            QMap<int, QRect> lines;
            QTextCursor cursor(document);
            for (int p = fragment.position(); p < fragment.position() + fragment.length(); ++p) {
                if (fragment.text().at(p - fragment.position()).isSpace())
                    continue;
                cursor.setPosition(p);
                const QRect before = view->cursorRect(cursor);
                cursor.setPosition(p + 1);
                const QRect after = view->cursorRect(cursor);
                if (after.top() != before.top())
                    continue;
                lines[before.top()]
                    |= QRect(before.topLeft(), QPoint(after.left(), before.bottom()));
            }
            for (const QRect &line : std::as_const(lines)) {
                if (!view->viewport()->rect().contains(line))
                    continue;
                const textcontrast::Measured m
                    = textcontrast::measure(image, QRect(line.topLeft() * dpr, line.size() * dpr));
                if (m.ratio < TextRatio)
                    failures << QStringLiteral("%1 text \"%2\": %3 : 1 (%4 on %5)")
                                    .arg(QString::fromLatin1(view->metaObject()->className()),
                                        fragment.text().left(40))
                                    .arg(m.ratio, 0, 'f', 2)
                                    .arg(m.text.name(), m.background.name());
            }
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
    {
        // The services page as it is: running servers (green), stopped services (gray), its tick
        // boxes and the page list with its selected row.
        SettingsFolder settings;
        ListeningService server;
        SettingsDialog dialog;
        dialog.setServiceBuilt(SettingsDialog::RemoteService::WebSocket, true);
        dialog.setServiceBuilt(SettingsDialog::RemoteService::Mcp, true);
        dialog.setWebSocketServer(&server);
        dialog.setMcpServer(&server);
        auto *pages = dialog.findChild<QListWidget *>();
        QVERIFY(pages);
        const QList<QListWidgetItem *> service
            = pages->findItems(QStringLiteral("Servic"), Qt::MatchContains);
        QVERIFY(!service.isEmpty());
        pages->setCurrentItem(service.first());
        dialog.resize(760, 560);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.onPollTimer();
        checkTexts(&dialog, failures);
    }
    {
        // The chat's transcript: every role's bubble, a tool box, the Markdown of an answer.
        AIChatPanel panel(nullptr, QUrl(QStringLiteral("http://127.0.0.1:9/api/chat")));
        panel.resize(640, 720);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        panel.appendMessage(
            QStringLiteral("user"), QStringLiteral("What is the coolant temperature?"));
        panel.appendToolCall(QStringLiteral("run_job"),
            QJsonObject{{QStringLiteral("ecu"), QStringLiteral("MSD80")},
                {QStringLiteral("job"), QStringLiteral("STATUS_MESSWERTE")}},
            QJsonObject{{QStringLiteral("STAT_KUEHLMITTELTEMPERATUR_WERT"), 91.2},
                {QStringLiteral("unit"), QStringLiteral("degC")}});
        panel.appendMessage(QStringLiteral("assistant"),
            QStringLiteral("The coolant is at **91.2 °C**, read with `STATUS_MESSWERTE`.\n"
                           "```\nSTAT_KUEHLMITTELTEMPERATUR_WERT = 91.2\n```\n"
                           "| result | value |\n|---|---|\n| coolant | 91.2 |"));
        panel.appendMessage(QStringLiteral("system"),
            QStringLiteral("Tool calls that write to the ECU need your permission."));
        panel.appendMessage(QStringLiteral("error"), QStringLiteral("The server did not answer."));
        auto *view = panel.findChild<QTextEdit *>(QStringLiteral("chatView"));
        QVERIFY(view);
        view->verticalScrollBar()->setValue(0);
        checkTexts(&panel, failures);
        checkRichText(view, failures);
    }
    verifyNone(failures);
}

void TstThemeContrast::selectedItemsWithAndWithoutFocus_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<bool>("focus");
    for (const char *theme : {"morva-dark", "morva-light"})
        for (bool focus : {true, false})
            QTest::addRow("%s, %s", theme, focus ? "focus" : "no focus")
                << QString::fromLatin1(theme) << focus;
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
    list->addItems(
        {QStringLiteral("General"), QStringLiteral("Logging"), QStringLiteral("Services")});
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
    verifyNone(failures);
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
    const JobListItemDelegate::CardLayout card
        = JobListItemDelegate::layout(option.rect, option.font, job, QDateTime::currentDateTime());
    for (const QRect &text : {card.title, card.time, card.duration}) {
        if (text.isNull())
            continue;
        const textcontrast::Measured m = textcontrast::measure(image, text);
        QVERIFY2(m.ratio >= TextRatio,
            qPrintable(QStringLiteral("%1 : 1 at %2,%3").arg(m.ratio).arg(text.x()).arg(text.y())));
    }
}

QTEST_MAIN(TstThemeContrast)
#include "tst_themecontrast.moc"
