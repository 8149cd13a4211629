// The editor of a dashboard widget: what it shows is what it gives back, an empty limit is no
// limit, a result picked from those received binds the widget in the unit the user's unit system
// shows it in with the range that unit takes in a car, and a change of unit restates the range
// and the limits typed in the unit before.

#include "core/unitscale.h"
#include "core/unitsystem.h"
#include "gpu/dashboard/ui/dashboardwidgetdialog.h"
#include "dashboardfixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QtTest>

#include <cmath>

namespace {

// The list of results to pick from: the combo box of a placeholder and one result.
QComboBox *resultPicker(const DashboardWidgetDialog &dialog)
{
    for (QComboBox *box : dialog.findChildren<QComboBox *>())
        if (box->count() == 2)
            return box;
    return nullptr;
}

// Picks the one result offered, as a click on it does.
void pickTheResult(QComboBox *pick)
{
    pick->setCurrentIndex(1);
    emit pick->activated(1);
}

} // namespace

class TstDashboardWidgetDialog : public QObject
{
    Q_OBJECT

private slots:
    void givesBackWhatItWasGiven()
    {
        for (int k = 0; k < DashboardWidgetDef::KindCount; ++k) {
            const DashboardWidgetDef w = fullWidget(DashboardWidgetDef::Kind(k));
            DashboardWidgetDialog dialog(w, {});
            QVERIFY(dialog.widget() == w);
        }
    }

    void emptyLimitIsNone()
    {
        DashboardWidgetDef w;
        w.warningLow = 3;
        DashboardWidgetDialog dialog(w, {});
        QLineEdit *warningLow = nullptr;
        for (QLineEdit *edit : dialog.findChildren<QLineEdit *>())
            if (edit->text() == QStringLiteral("3"))
                warningLow = edit;
        QVERIFY(warningLow);
        warningLow->clear();
        QVERIFY(std::isnan(dialog.widget().warningLow));
        warningLow->setText(QStringLiteral("7.5"));
        QCOMPARE(dialog.widget().warningLow, 7.5);
    }

    void pickingAResultBindsIt()
    {
        CJob job("DME", "STATUS_MOTOR");
        job.virtualName = "Engine";
        CJobResult text;
        text.name = "STAT_NAME";
        text.format = CJobResult::FormatText;
        CJobResult temp;
        temp.name = "STAT_OEL_WERT";
        temp.format = CJobResult::FormatReal;
        temp.unit = "°C";
        job.addResult(text);
        job.addResult(temp);
        DashboardWidgetDialog dialog(DashboardWidgetDef(), {job});
        QComboBox *pick = resultPicker(dialog);
        QVERIFY(pick);
        // The text result is not offered.
        QCOMPARE(pick->itemText(1), QStringLiteral("Engine / STAT_OEL_WERT"));
        pickTheResult(pick);
        const DashboardWidgetDef bound = dialog.widget();
        QCOMPARE(bound.jobName, QStringLiteral("Engine"));
        QCOMPARE(bound.resultName, QStringLiteral("STAT_OEL_WERT"));
        QCOMPARE(bound.unit, QStringLiteral("°C"));
        const UnitScale scale = UnitScale::of(QStringLiteral("°C"));
        QVERIFY(scale.known);
        QCOMPARE(bound.minimum, scale.minimum);
        QCOMPARE(bound.maximum, scale.maximum);
        QCOMPARE(bound.decimals, scale.decimals);
    }

    void cleanup() { UnitSystem::setCurrent(UnitSystem::Choice()); }

    // Under imperial and lambda, as the fault was found: the 14Point7's AFR came as "AFR", so
    // lambda limits were judged against AFR, and boost came as hPa 0-3000.
    void pickedResultTakesTheUsersUnit_data()
    {
        QTest::addColumn<QByteArray>("measured");
        QTest::addColumn<QString>("unit");
        QTest::newRow("wideband AFR") << QByteArray("AFR") << "lambda";
        QTest::newRow("boost hPa") << QByteArray("hPa") << "psi";
        QTest::newRow("coolant °C") << QByteArray("°C") << "°F";
        QTest::newRow("PLX vacuum inHg") << QByteArray("inHg") << "psi";
        QTest::newRow("engine speed, no conversion") << QByteArray("1/min") << "1/min";
    }
    void pickedResultTakesTheUsersUnit()
    {
        QFETCH(QByteArray, measured);
        QFETCH(QString, unit);
        UnitSystem::Choice choice;
        choice.system = UnitSystem::System::Imperial;
        choice.mixture = UnitSystem::Mixture::Lambda;
        UnitSystem::setCurrent(choice);
        CJob job("14POINT7", "SPARTAN");
        CJobResult value;
        value.name = "VALUE";
        value.format = CJobResult::FormatReal;
        value.unit = measured.toStdString();
        job.addResult(value);
        DashboardWidgetDialog dialog(DashboardWidgetDef(), {job});
        QComboBox *pick = resultPicker(dialog);
        QVERIFY(pick);
        pickTheResult(pick);
        const DashboardWidgetDef bound = dialog.widget();
        QCOMPARE(bound.unit, unit);
        const UnitScale scale = UnitScale::of(unit);
        QVERIFY(scale.known);
        QCOMPARE(bound.minimum, scale.minimum);
        QCOMPARE(bound.maximum, scale.maximum);
    }

    // Limits typed in AFR stay the same mixtures once the unit is lambda (17 AFR is 1.156 lambda
    // at 14.7), and °C limits the same temperatures in °F; a unit of another quantity leaves the
    // numbers as typed.
    void unitChangeRestatesRangeAndLimits_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QList<double>>("typed"); // minimum, maximum, then the four limits
        QTest::addColumn<QList<double>>("restated");
        const double nan = DashboardWidgetDef::NoLimit;
        QTest::newRow("AFR to lambda")
            << "AFR"
            << "lambda" << QList<double>{7.35, 22.05, 11.76, 16.17, nan, 17.64}
            << QList<double>{0.5, 1.5, 0.8, 1.1, nan, 1.2};
        QTest::newRow("°C to °F") << "°C"
                                  << "°F" << QList<double>{-40, 160, nan, 105, nan, 120}
                                  << QList<double>{-40, 320, nan, 221, nan, 248};
        QTest::newRow("bar to V, no restatement") << "bar"
                                                  << "V" << QList<double>{0, 3, nan, 2, nan, 2.5}
                                                  << QList<double>{0, 3, nan, 2, nan, 2.5};
    }
    void unitChangeRestatesRangeAndLimits()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QList<double>, typed);
        QFETCH(QList<double>, restated);
        DashboardWidgetDef w;
        w.unit = from;
        w.minimum = typed.at(0);
        w.maximum = typed.at(1);
        w.warningLow = typed.at(2);
        w.warningHigh = typed.at(3);
        w.dangerLow = typed.at(4);
        w.dangerHigh = typed.at(5);
        DashboardWidgetDialog dialog(w, {});
        QLineEdit *unit = nullptr;
        for (QLineEdit *edit : dialog.findChildren<QLineEdit *>())
            if (edit->text() == from)
                unit = edit;
        QVERIFY(unit);
        unit->setText(to);
        emit unit->editingFinished();
        const DashboardWidgetDef got = dialog.widget();
        QCOMPARE(got.unit, to);
        const QList<double> values{got.minimum, got.maximum, got.warningLow, got.warningHigh,
            got.dangerLow, got.dangerHigh};
        for (int i = 0; i < values.size(); ++i) {
            if (std::isnan(restated.at(i))) {
                QVERIFY2(std::isnan(values.at(i)), qPrintable(QString::number(i)));
                continue;
            }
            // The range to the spin boxes' three decimals, the limits to the text's six.
            QVERIFY2(std::abs(values.at(i) - restated.at(i)) <= (i < 2 ? 1e-3 : 1e-6),
                qPrintable(QStringLiteral("%1: %2, expected %3")
                               .arg(i)
                               .arg(values.at(i))
                               .arg(restated.at(i))));
        }
    }
};

QTEST_MAIN(TstDashboardWidgetDialog)
#include "tst_dashboardwidgetdialog.moc"
