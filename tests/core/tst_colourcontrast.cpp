// The one contrast rule every view judges readability by: ratios the accessibility guidelines'
// own examples and checkers publish, and colours lifted or deepened until they reach a ratio.

#include "core/colourcontrast.h"

#include <QtTest>

#include <cmath>

class TstColourContrast : public QObject
{
    Q_OBJECT

private slots:
    void ratio_data();
    void ratio();
    void luminanceOfPrimaries_data();
    void luminanceOfPrimaries();
    void readableOn_data();
    void readableOn();
};

void TstColourContrast::ratio_data()
{
    QTest::addColumn<QColor>("a");
    QTest::addColumn<QColor>("b");
    // As published, to two decimals.
    QTest::addColumn<double>("ratio");

    QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
    QTest::newRow("equal colours") << QColor(0x33, 0x66, 0x99) << QColor(0x33, 0x66, 0x99) << 1.0;
    // The lightest grey that passes 4.5 : 1 on white, and the one just above it that fails.
    QTest::newRow("#767676 on white") << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.54;
    QTest::newRow("#777777 on white") << QColor(0x77, 0x77, 0x77) << QColor(Qt::white) << 4.48;
    QTest::newRow("blue on white") << QColor(Qt::blue) << QColor(Qt::white) << 8.59;
    QTest::newRow("red on white") << QColor(Qt::red) << QColor(Qt::white) << 4.00;
    QTest::newRow("grey on black") << QColor(0x80, 0x80, 0x80) << QColor(Qt::black) << 5.32;
    QTest::newRow("red on green") << QColor(Qt::red) << QColor(Qt::green) << 2.91;
    QTest::newRow("yellow on white") << QColor(Qt::yellow) << QColor(Qt::white) << 1.07;
}

void TstColourContrast::ratio()
{
    QFETCH(QColor, a);
    QFETCH(QColor, b);
    QFETCH(double, ratio);
    const double forward = ColourContrast::contrastRatio(a, b);
    QVERIFY2(std::abs(forward - ratio) < 0.005 + 1e-9, qPrintable(QString::number(forward)));
    // The order of the two colours does not matter.
    QCOMPARE(ColourContrast::contrastRatio(b, a), forward);
}

void TstColourContrast::luminanceOfPrimaries_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<double>("luminance");

    QTest::newRow("black") << QColor(Qt::black) << 0.0;
    QTest::newRow("white") << QColor(Qt::white) << 1.0;
    QTest::newRow("red") << QColor(Qt::red) << 0.2126;
    QTest::newRow("green") << QColor(Qt::green) << 0.7152;
    QTest::newRow("blue") << QColor(Qt::blue) << 0.0722;
    // Below the linear segment's end: divided by 12.92, not raised to a power.
    QTest::newRow("dark grey") << QColor(10, 10, 10) << (10.0 / 255.0) / 12.92;
    // A colour given in another model is judged by its RGB.
    QTest::newRow("white as HSV") << QColor::fromHsv(0, 0, 255) << 1.0;
}

void TstColourContrast::luminanceOfPrimaries()
{
    QFETCH(QColor, colour);
    QFETCH(double, luminance);
    QVERIFY(std::abs(ColourContrast::relativeLuminance(colour) - luminance) < 1e-6);
}

void TstColourContrast::readableOn_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<double>("minRatio");
    // Whether the colour comes back as it was given.
    QTest::addColumn<bool>("unchanged");

    QTest::newRow("readable already") << QColor(Qt::white) << QColor(Qt::black) << 4.5 << true;
    QTest::newRow("dark blue on black lifted")
        << QColor(0, 0, 139) << QColor(Qt::black) << 3.0 << false;
    QTest::newRow("yellow on white deepened")
        << QColor(Qt::yellow) << QColor(Qt::white) << 4.5 << false;
    QTest::newRow("half-transparent red on a dark panel")
        << QColor(139, 0, 0, 128) << QColor(0x1a, 0x1d, 0x24) << 4.8 << false;
    QTest::newRow("grey on mid grey, as far as it goes")
        << QColor(0x80, 0x80, 0x80) << QColor(0x77, 0x77, 0x77) << 21.0 << false;
    QTest::newRow("no colour") << QColor() << QColor(Qt::white) << 4.5 << true;
}

void TstColourContrast::readableOn()
{
    QFETCH(QColor, colour);
    QFETCH(QColor, background);
    QFETCH(double, minRatio);
    QFETCH(bool, unchanged);

    const QColor shown = ColourContrast::readableOn(colour, background, minRatio);
    if (unchanged) {
        QCOMPARE(shown, colour);
        return;
    }
    QCOMPARE(shown.alpha(), colour.alpha());
    const bool darkBackground = ColourContrast::relativeLuminance(background) < 0.18;
    const QColor extreme = darkBackground ? QColor(Qt::white) : QColor(Qt::black);
    const double ratio = ColourContrast::contrastRatio(shown, background);
    // Reaches the ratio, or is as far from the background as the direction allows.
    QVERIFY2(ratio >= minRatio || shown.rgb() == extreme.rgb(), qPrintable(shown.name()));
    // Lightened on a dark background, deepened on a light one.
    const double before = ColourContrast::relativeLuminance(colour);
    const double after = ColourContrast::relativeLuminance(shown);
    QVERIFY(darkBackground ? after > before : after < before);
}

QTEST_APPLESS_MAIN(TstColourContrast)
#include "tst_colourcontrast.moc"
