// The job history card: its height from the card fonts (with the pixel-sized application font
// fallback), the start time text, and what a painted card shows for today's and older jobs.

#include "logging/jobdata.h"
#include "logging/ui/joblistitemdelegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QtTest>

namespace {
// The width the job history window opens at (its cards have the list's frame and margins less).
constexpr int JobHistoryPreferredWidth = 520;
} // namespace

// Qt Test runs initTestCase first and then the slots in declaration order, with each _data slot
// filling the table for the slot of the same name. Painted results go through paintCard and
// pixelsOf; geometry and texts are checked on the delegate's static functions without a painter.
// The pixel-sized font set in initTestCase stays in force for the whole run, so later tests
// measure with the fallback sizes too.
class TstJobListItemDelegate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sizeHintFallsBackForPixelFonts();
    void timeText_data();
    void timeText();
    void todayMark_data();
    void todayMark();
    void itemWithoutJobDrawsPlainly();
    void runningRowShowsElapsedTimeAndEveryRowATitle();
    void titleSaysWhoAsked_data();
    void titleSaysWhoAsked();
    void textsNeverOverlap_data();
    void textsNeverOverlap();
    void dateIsReadable_data();
    void dateIsReadable();

private:
    static QImage paintCard(const QVariant &data, QStyle::State state = QStyle::State_Enabled);
    static int pixelsOf(const QImage &image, const QColor &color);
};

void TstJobListItemDelegate::initTestCase()
{
    // A font given in pixels has no point size, so the base size is -1 and the card falls back to
    // its minimum sizes. This must happen before the delegate's first use.
    QFont font = QApplication::font();
    font.setPixelSize(13);
    QApplication::setFont(font);
    QCOMPARE(JobListItemDelegate::basePixelSize(), -1);
}

void TstJobListItemDelegate::sizeHintFallsBackForPixelFonts()
{
    JobListItemDelegate delegate;
    QStyleOptionViewItem option;
    option.font = QApplication::font();
    // Measures with the same family as the option's font and only swaps size and weight, so the
    // expected height follows whatever font the machine has instead of a fixed number.
    const auto height = [&](int px, int weight) {
        QFont f = option.font;
        f.setPixelSize(px);
        f.setWeight(QFont::Weight(weight));
        return QFontMetrics(f).height();
    };
    // 11, 9 and 10 pixels are the minimum sizes the card uses when the base size is -1.
    const int title = height(11, 600);
    const int badge = height(9, 700);
    const int small = height(10, 400);
    const QSize hint = delegate.sizeHint(option, QModelIndex());
    QCOMPARE(hint.width(), 0);
    // The upper row is as high as the title or the padded badge, the lower one as the small text
    // or the padded badge, plus 20 fixed pixels. With font heights of 14, 11 and 12 that is
    // max(14, 17) + 20 + max(14, 17) = 54.
    QCOMPARE(hint.height(), std::max(title, badge + 6) + 20 + std::max(small + 2, badge + 6));
}

void TstJobListItemDelegate::timeText_data()
{
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QString>("text");
    QTest::newRow("today") << QDateTime(QDate(2026, 3, 15), QTime(8, 5)) << "08:05";
    // Only 12 hours and 1 minute before the test's noon, so the day is told by calendar date and
    // not by 24 hours elapsed.
    QTest::newRow("yesterday") << QDateTime(QDate(2026, 3, 14), QTime(23, 59)) << "Yesterday 23:59";
    QTest::newRow("older") << QDateTime(QDate(2026, 3, 13), QTime(7, 30)) << "Mar 13 07:30";
    // Same day and month as the test's now, so the year has to be compared as well; otherwise this
    // would read as today. The text itself carries no year.
    QTest::newRow("last year") << QDateTime(QDate(2025, 3, 15), QTime(9, 0)) << "Mar 15 09:00";
    // A job without a start gives an empty text, not a placeholder.
    QTest::newRow("invalid") << QDateTime() << "";
}

void TstJobListItemDelegate::timeText()
{
    QFETCH(QDateTime, start);
    QFETCH(QString, text);
    // The current time is passed in, which keeps the expected texts independent of the clock.
    const QDateTime now(QDate(2026, 3, 15), QTime(12, 0));
    QCOMPARE(JobListItemDelegate::timeText(start, now), text);
}

// Paints one item with the delegate alone, without a view, on a 600 pixel wide image as high as
// the size hint. The data goes into Qt::UserRole, where the delegate looks for its job; an invalid
// QVariant leaves the role unset.
QImage TstJobListItemDelegate::paintCard(const QVariant &data, QStyle::State state)
{
    QStandardItemModel model;
    auto *item = new QStandardItem;
    if (data.isValid())
        item->setData(data, Qt::UserRole);
    // The model takes ownership of the item and deletes it when it goes out of scope.
    model.appendRow(item);

    JobListItemDelegate delegate;
    QStyleOptionViewItem option;
    option.font = QApplication::font();
    option.state = state;
    option.rect = QRect(0, 0, 600, delegate.sizeHint(option, model.index(0, 0)).height());
    QImage image(option.rect.size(), QImage::Format_ARGB32);
    // The black background shows which pixels the card left unpainted; todayMark counts them.
    image.fill(Qt::black);
    QPainter painter(&image);
    delegate.paint(&painter, option, model.index(0, 0));
    // Painting has to end before the image leaves the function, so that no active painter still
    // refers to it.
    painter.end();
    return image;
}

// Counts exact matches of red, green and blue, ignoring alpha. Pixels blended by antialiasing at
// edges do not match, so callers compare against a threshold and not an exact area.
int TstJobListItemDelegate::pixelsOf(const QImage &image, const QColor &color)
{
    int count = 0;
    const QRgb wanted = color.rgb();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if ((image.pixel(x, y) & 0xFFFFFF) == (wanted & 0xFFFFFF))
                ++count;
        }
    }
    return count;
}

void TstJobListItemDelegate::todayMark_data()
{
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<bool>("marked");
    // The paint call takes no current time, so the starts here are set relative to the real clock.
    QTest::newRow("today") << QDateTime::currentDateTime() << true;
    QTest::newRow("last week") << QDateTime::currentDateTime().addDays(-7) << false;
    QTest::newRow("unknown start") << QDateTime() << false;
}

void TstJobListItemDelegate::todayMark()
{
    QFETCH(QDateTime, start);
    QFETCH(bool, marked);
    JobData job;
    job.id = 42;
    job.prgName = QStringLiteral("DME");
    job.name = QStringLiteral("STATUS_LESEN");
    job.displayName = QStringLiteral("Status");
    job.startTime = start;
    job.duration = QStringLiteral("1s");
    const QImage image = paintCard(QVariant::fromValue(job));
    // The TODAY pill is the only thing drawn in this green.
    QCOMPARE(pixelsOf(image, QColor::fromHsv(140, 200, 200)) > 20, marked);
    // The card itself covers the black background.
    QVERIFY(pixelsOf(image, Qt::black) < image.width() * image.height() / 4);

    // Same job again, differing only in the selected state. The expected colour comes from the
    // application palette, since paintCard sets no palette on the option.
    const QImage selected
        = paintCard(QVariant::fromValue(job), QStyle::State_Enabled | QStyle::State_Selected);
    QVERIFY(pixelsOf(selected, QApplication::palette().color(QPalette::Highlight)) > 100);
}

// A row still open shows how long it has been running, not "0ms"; a closed row its stored
// duration; a job without a display name is titled with its name.
void TstJobListItemDelegate::runningRowShowsElapsedTimeAndEveryRowATitle()
{
    // One moment serves as the base for the start and as the current time in each call, so 75
    // seconds always reads as 1m 15s even if the test runs slowly.
    const QDateTime now = QDateTime::currentDateTime();
    JobData job;
    job.id = 7;
    job.prgName = QStringLiteral("MSD80");
    job.name = QStringLiteral("STATUS_MESSWERTE");
    job.startTime = now.addSecs(-75);
    job.duration = QStringLiteral("0ms");
    QCOMPARE(JobListItemDelegate::durationText(job, now), QStringLiteral("running 1m 15s"));
    QCOMPARE(JobListItemDelegate::titleOf(job), QStringLiteral("STATUS_MESSWERTE"));
    QStyleOptionViewItem option;
    option.font = QApplication::font();
    // At 600 pixels there is room for both texts, so the layout must return them whole and equal
    // to what durationText and titleOf give.
    const JobListItemDelegate::CardLayout running
        = JobListItemDelegate::layout(QRect(0, 0, 600, 60), option.font, job, now);
    QCOMPARE(running.durationColumnText, QStringLiteral("running 1m 15s"));
    QCOMPARE(running.titleText, QStringLiteral("STATUS_MESSWERTE"));

    // A valid end time is what closes the row. From 75 to 5 seconds ago is 70 seconds, matching
    // the stored 1m 10s, which is now returned as it stands.
    job.endTime = now.addSecs(-5);
    job.duration = QStringLiteral("1m 10s");
    job.displayName = QStringLiteral("Messwerte");
    QCOMPARE(JobListItemDelegate::durationText(job, now), QStringLiteral("1m 10s"));
    QCOMPARE(JobListItemDelegate::titleOf(job), QStringLiteral("Messwerte"));
}

void TstJobListItemDelegate::titleSaysWhoAsked_data()
{
    QTest::addColumn<QString>("caller");
    QTest::addColumn<QString>("title");
    QTest::newRow("earlier file") << QString() << "Messwerte";
    // The queue is the ordinary caller and leaves the title alone, just like an empty caller.
    QTest::newRow("queue") << "queue"
                           << "Messwerte";
    QTest::newRow("MCP") << "mcp"
                         << "Messwerte (asked by mcp)";
    QTest::newRow("WebSocket") << "websocket"
                               << "Messwerte (asked by websocket)";
}

// A job run once for a caller outside the queue says who asked in its title.
void TstJobListItemDelegate::titleSaysWhoAsked()
{
    QFETCH(QString, caller);
    QFETCH(QString, title);
    JobData job;
    job.name = QStringLiteral("STATUS_MESSWERTE");
    job.displayName = QStringLiteral("Messwerte");
    job.caller = caller;
    QCOMPARE(JobListItemDelegate::titleOf(job), title);
}

void TstJobListItemDelegate::itemWithoutJobDrawsPlainly()
{
    // A string in the job's role does not convert to JobData, so no pill may be drawn from it.
    const QImage image = paintCard(QVariant(QStringLiteral("not a job")));
    QVERIFY(pixelsOf(image, QColor::fromHsv(140, 200, 200)) == 0);
    // With the role unset the paint call must still complete and hand back the image.
    const QImage empty = paintCard(QVariant());
    QCOMPARE(empty.size().isEmpty(), false);
}

namespace {

// A demanding job for the layout: a six-digit id, a title of 26 characters, and a start of today
// so that the TODAY pill asks for room as well.
JobData longJob()
{
    JobData job;
    job.id = 123456;
    job.prgName = QStringLiteral("MSD80");
    job.name = QStringLiteral("STATUS_MESSWERTBLOCK_LESEN");
    job.displayName = QStringLiteral("STATUS_MESSWERTBLOCK_LESEN");
    job.startTime = QDateTime::currentDateTime();
    job.duration = QStringLiteral("1h 02m 03s");
    return job;
}

} // namespace

void TstJobListItemDelegate::textsNeverOverlap_data()
{
    QTest::addColumn<int>("width");
    // Forty widths, from far too narrow for all the parts to wider than the history window, in
    // steps small enough to meet many of the points where a part drops out.
    for (int width = 120; width <= 900; width += 20)
        QTest::addRow("%d px", width) << width;
}

// However narrow the window, a card's texts stay inside it and apart: what has no room is left
// out, never drawn over its neighbour.
void TstJobListItemDelegate::textsNeverOverlap()
{
    QFETCH(int, width);
    JobListItemDelegate delegate;
    QStyleOptionViewItem option;
    option.font = QApplication::font();
    const QRect rect(0, 0, width, delegate.sizeHint(option, QModelIndex()).height());
    const JobListItemDelegate::CardLayout card
        = JobListItemDelegate::layout(rect, option.font, longJob(), QDateTime::currentDateTime());
    // The position in this list is the number in the failure messages, from 0 for the title to 7
    // for the TODAY pill.
    const QList<QRect> texts{card.title, card.ecuPill, card.time, card.duration, card.datePill,
        card.idPill, card.durationLine, card.todayPill};
    // A null rectangle marks a part left out for lack of room, so it is skipped here and as a
    // neighbour it intersects nothing.
    for (int i = 0; i < texts.size(); ++i) {
        if (texts.at(i).isNull())
            continue;
        QVERIFY2(card.card.contains(texts.at(i)),
            qPrintable(QStringLiteral("text %1 leaves the card").arg(i)));
        // Starting at i + 1 compares each pair once. Rectangles may touch, since intersects needs
        // at least one shared pixel.
        for (int j = i + 1; j < texts.size(); ++j)
            QVERIFY2(!texts.at(i).intersects(texts.at(j)),
                qPrintable(QStringLiteral("texts %1 and %2 overlap").arg(i).arg(j)));
    }
    // The window the history opens at shows all of it.
    if (width >= JobHistoryPreferredWidth) {
        QVERIFY(!card.datePill.isNull());
        QVERIFY(!card.idPill.isNull());
        QVERIFY(!card.ecuPill.isNull());
        QVERIFY(!card.todayPill.isNull());
    }
}

void TstJobListItemDelegate::dateIsReadable_data()
{
    QTest::addColumn<QPalette>("palette");
    QPalette dark;
    // The two palettes have opposite text colours, black here and white below, so a fixed text
    // colour in the delegate would fail one of the rows.
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, Qt::black);
    QTest::newRow("dark") << dark;
    QPalette light;
    light.setColor(QPalette::Highlight, QColor(0, 90, 170));
    light.setColor(QPalette::HighlightedText, Qt::white);
    QTest::newRow("light") << light;
}

// The date pill's text and fill are the palette's text-on-highlight pair.
void TstJobListItemDelegate::dateIsReadable()
{
    QFETCH(QPalette, palette);
    const QPalette before = QApplication::palette();
    QApplication::setPalette(palette);
    JobData job = longJob();
    // A fixed date keeps the drawn digits from depending on the day of the run.
    job.startTime = QDateTime(QDate(2026, 3, 1), QTime(9, 0));
    const QImage image = paintCard(QVariant::fromValue(job));
    // Restored before the checks, because a failing QVERIFY2 returns at once and would leave the
    // changed palette to whatever runs next.
    QApplication::setPalette(before);
    const QColor fill = palette.color(QPalette::Highlight);
    const QColor text = palette.color(QPalette::HighlightedText);
    QVERIFY2(pixelsOf(image, fill) > 50, "the date pill is filled with the highlight");
    // The limit is much lower than for the fill, as thin antialiased digits have few pixels in the
    // pure text colour.
    QVERIFY2(pixelsOf(image, text) > 5, "its digits are in the text-on-highlight colour");
}

// Fonts, palettes and widget styles need a full QApplication, which this macro creates.
QTEST_MAIN(TstJobListItemDelegate)
#include "tst_joblistitemdelegate.moc"
