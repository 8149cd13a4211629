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
    const auto height = [&](int px, int weight) {
        QFont f = option.font;
        f.setPixelSize(px);
        f.setWeight(QFont::Weight(weight));
        return QFontMetrics(f).height();
    };
    const int title = height(11, 600);
    const int badge = height(9, 700);
    const int small = height(10, 400);
    const QSize hint = delegate.sizeHint(option, QModelIndex());
    QCOMPARE(hint.width(), 0);
    QCOMPARE(hint.height(), std::max(title, badge + 6) + 20 + std::max(small + 2, badge + 6));
}

void TstJobListItemDelegate::timeText_data()
{
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QString>("text");
    QTest::newRow("today") << QDateTime(QDate(2026, 3, 15), QTime(8, 5)) << "08:05";
    QTest::newRow("yesterday") << QDateTime(QDate(2026, 3, 14), QTime(23, 59)) << "Yesterday 23:59";
    QTest::newRow("older") << QDateTime(QDate(2026, 3, 13), QTime(7, 30)) << "Mar 13 07:30";
    QTest::newRow("last year") << QDateTime(QDate(2025, 3, 15), QTime(9, 0)) << "Mar 15 09:00";
    QTest::newRow("invalid") << QDateTime() << "";
}

void TstJobListItemDelegate::timeText()
{
    QFETCH(QDateTime, start);
    QFETCH(QString, text);
    const QDateTime now(QDate(2026, 3, 15), QTime(12, 0));
    QCOMPARE(JobListItemDelegate::timeText(start, now), text);
}

QImage TstJobListItemDelegate::paintCard(const QVariant &data, QStyle::State state)
{
    QStandardItemModel model;
    auto *item = new QStandardItem;
    if (data.isValid())
        item->setData(data, Qt::UserRole);
    model.appendRow(item);

    JobListItemDelegate delegate;
    QStyleOptionViewItem option;
    option.font = QApplication::font();
    option.state = state;
    option.rect = QRect(0, 0, 600, delegate.sizeHint(option, model.index(0, 0)).height());
    QImage image(option.rect.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    delegate.paint(&painter, option, model.index(0, 0));
    painter.end();
    return image;
}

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

    const QImage selected = paintCard(QVariant::fromValue(job), QStyle::State_Enabled | QStyle::State_Selected);
    QVERIFY(pixelsOf(selected, QApplication::palette().color(QPalette::Highlight)) > 100);
}

void TstJobListItemDelegate::itemWithoutJobDrawsPlainly()
{
    const QImage image = paintCard(QVariant(QStringLiteral("not a job")));
    QVERIFY(pixelsOf(image, QColor::fromHsv(140, 200, 200)) == 0);
    const QImage empty = paintCard(QVariant());
    QCOMPARE(empty.size().isEmpty(), false);
}

QTEST_MAIN(TstJobListItemDelegate)
#include "tst_joblistitemdelegate.moc"
