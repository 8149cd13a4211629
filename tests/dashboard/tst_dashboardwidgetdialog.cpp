// The editor of a dashboard widget: what it shows is what it gives back, an empty limit is no
// limit, and a result picked from those received binds the widget with the result's unit and the
// range that unit takes in a car.

#include "core/unitscale.h"
#include "gpu/dashboard/ui/dashboardwidgetdialog.h"
#include "dashboardfixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QtTest>

#include <cmath>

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
        QComboBox *pick = nullptr;
        for (QComboBox *box : dialog.findChildren<QComboBox *>())
            if (box->count() == 2)
                pick = box;
        QVERIFY(pick);
        // The text result is not offered.
        QCOMPARE(pick->itemText(1), QStringLiteral("Engine / STAT_OEL_WERT"));
        pick->setCurrentIndex(1);
        emit pick->activated(1);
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
};

QTEST_MAIN(TstDashboardWidgetDialog)
#include "tst_dashboardwidgetdialog.moc"
