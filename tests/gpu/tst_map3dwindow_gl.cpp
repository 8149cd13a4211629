// The 3D surface window under a real display: jobs published on the process-wide result ring reach
// it through its receiver, fill the result choices and make samples; the surface is rebuilt on its
// timer, not per sample; a new job that does not carry the chosen results keeps the data; the graph
// is set up as the window promises (camera, draw mode, shading, gradient).

#include "core/appsettings.h"
#include "core/datareceiver.h"
#include "core/jobmetatypes.h"
#include "core/jobresultring.h"
#include "gpu/ui/map3dwindow.h"
#include "settingsfolder.h"
#include "textcontrast.h"

#include <QComboBox>
#include <QDir>
#include <QScreen>
#include <QSpinBox>
#include <QtTest>

#include <QtDataVisualization/Q3DCamera>
#include <QtDataVisualization/Q3DScene>
#include <QtDataVisualization/Q3DSurface>
#include <QtDataVisualization/Q3DTheme>
#include <QtDataVisualization/QSurface3DSeries>
#include <QtDataVisualization/QSurfaceDataProxy>
#include <QtDataVisualization/QValue3DAxis>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace {

CJobResult result(const char *name, int format, double value, const char *unit = "")
{
    CJobResult r;
    r.name = name;
    r.format = format;
    r.unit = unit;
    r.realValue = value;
    r.longValue = int32_t(value);
    r.intValue = int16_t(value);
    r.text = QString::number(value);
    return r;
}

// MOTOR: speed, load and ignition angle (real), plus a text and a word that are never offered.
JobPtr motorJob(double speed, double load, double angle)
{
    JobPtr job(new CJob("DME", "MOTOR"));
    job->addResult(result("STAT_MOTORDREHZAHL_WERT", CJobResult::FormatReal, speed, "1/min"));
    job->addResult(result("STATUS_LAST_WERT", CJobResult::FormatReal, load, "%"));
    job->addResult(result("JOB_STATUS", CJobResult::FormatText, 0));
    job->addResult(result("ZUENDWINKEL", CJobResult::FormatLong, angle));
    job->addResult(result("STAT_ZAEHLER", CJobResult::FormatWord, 1));
    return job;
}

// A job of one numeric result: all three axes can only show it.
JobPtr gearJob()
{
    JobPtr job(new CJob("EGS", "GANG"));
    job->addResult(result("STAT_GANG_WERT", CJobResult::FormatInteger, 3));
    return job;
}

// The two shipped looks, as far as the graph takes its colours from them.
QPalette lookPalette(bool dark)
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(dark ? "#25272D" : "#EEEFF2"));
    palette.setColor(QPalette::Base, QColor(dark ? "#1E2025" : "#F8F9FA"));
    palette.setColor(QPalette::Text, QColor(dark ? "#D8DAE0" : "#2B2E36"));
    palette.setColor(QPalette::Highlight, QColor(dark ? "#4F8FD6" : "#1F5C9E"));
    return palette;
}

JobPtr otherJob()
{
    JobPtr job(new CJob("EGS", "GETRIEBE"));
    job->addResult(result("STAT_GANG_WERT", CJobResult::FormatInteger, 3));
    job->addResult(result("STAT_OELTEMP_WERT", CJobResult::FormatReal, 80, "degC"));
    return job;
}

// A source that publishes one reading a job, as a gauge, the CAN bus or a one-result job does.
JobPtr readingJob(
    const char *ecu, const char *name, const char *result, double value, const char *unit)
{
    JobPtr job(new CJob(ecu, name));
    job->addResult(::result(result, CJobResult::FormatReal, value, unit));
    return job;
}

JobPtr speedJob(double rpm)
{
    return readingJob("DME", "DREHZAHL", "STAT_MOTORDREHZAHL_WERT", rpm, "1/min");
}

JobPtr boostJob(double bar)
{
    return readingJob("AEM", "AEM_BOOST", "AEM_BOOST", bar, "bar");
}

JobPtr canJob(double celsius)
{
    return readingJob("CAN", "CAN", "CAN_OELTEMP", celsius, "degC");
}

void publish(const JobPtr &job)
{
    JobResultRing::instance().publish(job, 0);
}

QStringList itemTexts(const QComboBox *combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

} // namespace

class TstMap3DWindowGl : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SettingsFolder> m_folder;
    std::unique_ptr<Map3DWindow> m_window;

    QComboBox *combo(const char *name) const
    {
        return m_window->findChild<QComboBox *>(QLatin1String(name));
    }

    void openWindow()
    {
        m_window = std::make_unique<Map3DWindow>();
        m_window->start();
        m_window->setJob(CJob());
        m_window->resize(900, 600);
        m_window->show();
        QTRY_VERIFY(m_window->receiverLink().receiver()->isDraining());
    }

    // Publishes MOTOR samples on a 3 x 3 lattice, so every axis has distinct values.
    void feedLattice()
    {
        publish(motorJob(1000, 10, 5));
        QTRY_VERIFY(m_window->choicesReady());
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                publish(motorJob(1000 + i * 1000, 10 + j * 20, 5 + i + j));
        QTRY_COMPARE(m_window->grid().filledCount(), 9);
    }

private slots:
    void initTestCase() { registerJobMetaTypes(); }

    void init() { m_folder = std::make_unique<SettingsFolder>(); }

    void cleanup()
    {
        m_window.reset();
        m_folder.reset();
    }

    void graphIsSetUpAsPromised()
    {
        openWindow();
        QCOMPARE(m_window->windowTitle(), QStringLiteral("3D Surface"));
        // From the isometric right-high direction, looking a little lower and from a little
        // further than that preset does.
        Q3DCamera preset;
        preset.setCameraPreset(Q3DCamera::CameraPresetIsometricRightHigh);
        const Q3DCamera *camera = m_window->graph()->scene()->activeCamera();
        QCOMPARE(camera->xRotation(), preset.xRotation());
        QCOMPARE(camera->yRotation(), preset.yRotation());
        QVERIFY(camera->zoomLevel() < preset.zoomLevel());
        QVERIFY(camera->target().y() < preset.target().y());
        QCOMPARE(m_window->series()->drawMode(), QSurface3DSeries::DrawSurfaceAndWireframe);
        QVERIFY(!m_window->series()->isFlatShadingEnabled());
        QCOMPARE(m_window->series()->colorStyle(), Q3DTheme::ColorStyleRangeGradient);
        QCOMPARE(m_window->graph()->selectionMode(), QAbstract3DGraph::SelectionItem);
        // Speed and load of different units and ranges span the same length on the floor.
        QCOMPARE(m_window->graph()->horizontalAspectRatio(), 1.0);
        QCOMPARE(m_window->series()->dataProxy()->rowCount(), 2);
        const auto *spin = m_window->findChild<QSpinBox *>(QStringLiteral("spinResolution"));
        QCOMPARE(spin->value(), 48);
        QCOMPARE(spin->suffix(), QStringLiteral(" × 48"));
    }

    // The default look of Q3DSurface is a white scene whatever the theme; the window's is its
    // palette's, with labels readable on their background and every colour of the surface
    // standing out from the scene's background, in a dark palette and a light one.
    void colorsFollowThePalette_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true;
        QTest::newRow("light") << false;
    }

    void colorsFollowThePalette()
    {
        QFETCH(bool, dark);
        openWindow();
        m_window->setPalette(lookPalette(dark));
        const Q3DTheme *theme = m_window->graph()->activeTheme();
        const QColor base = lookPalette(dark).color(QPalette::Base);
        QCOMPARE(theme->backgroundColor(), base);
        QCOMPARE(theme->windowColor(), lookPalette(dark).color(QPalette::Window));
        QVERIFY(theme->isLabelBackgroundEnabled());
        QVERIFY(textcontrast::ratio(theme->labelTextColor(), theme->labelBackgroundColor()) >= 4.5);
        const QGradientStops stops = m_window->series()->baseGradient().stops();
        QVERIFY(stops.size() >= 3);
        for (const QGradientStop &stop : stops)
            QVERIFY2(textcontrast::ratio(stop.second, base) >= 3.0, qPrintable(stop.second.name()));

        // Nothing is cut: with a surface at the size the window opens at, the graph's lowest
        // band and its side bands show only the scene's window colour. MORVA_SCREENSHOT_DIR keeps
        // the frame as map3d-<look>.png for the eye.
        m_window->resize(Map3DWindow::PreferredSize);
        feedLattice();
        QTRY_VERIFY(m_window->surfaceUpdates() > 0);
        // A frame counts once the graph drew into its inside (a good part of it differs from the
        // window colour); until then a shot shows nothing, and clean bands would prove nothing.
        QWidget *graph = m_window->graphContainer();
        const QColor window = theme->windowColor();
        QImage shot;
        int inside = 0;
        int bands = 0;
        const auto lookAtAFrame = [&] {
            // Rendered from what the graph holds now, at the size it is shown: a grab of the
            // window may show a frame drawn before the data came, on the 0 to 1 axes.
            shot = m_window->graph()
                       ->renderToImage(0, graph->size())
                       .convertToFormat(QImage::Format_RGB32);
            inside = 0;
            bands = 0;
            for (int y = 0; y < shot.height(); ++y) {
                for (int x = 0; x < shot.width(); ++x) {
                    const QColor c = shot.pixelColor(x, y);
                    const bool differs = std::abs(c.red() - window.red())
                            + std::abs(c.green() - window.green())
                            + std::abs(c.blue() - window.blue())
                        > 24;
                    const bool inBand = y >= shot.height() - 20 || x < 8 || x >= shot.width() - 8;
                    (inBand ? bands : inside) += differs ? 1 : 0;
                }
            }
            return inside > shot.width() * shot.height() / 20 && bands == 0;
        };
        QTRY_VERIFY2(lookAtAFrame(),
            qPrintable(QStringLiteral("%1 pixels drawn inside, %2 in the bands of a %3x%4 frame")
                           .arg(inside)
                           .arg(bands)
                           .arg(shot.width())
                           .arg(shot.height())));
        if (qEnvironmentVariableIsSet("MORVA_SCREENSHOT_DIR")) {
            const QString dir = qEnvironmentVariable("MORVA_SCREENSHOT_DIR");
            QDir().mkpath(dir);
            QVERIFY(shot.save(
                QDir(dir).filePath(QStringLiteral("map3d-%1.png").arg(dark ? "dark" : "light"))));
        }
    }

    // The first job offers one numeric result, so X, Y and Z all show it; once a job offers more,
    // the three axes take three different results, the one X showed staying on X.
    void axesTakeDistinctResultsOnceOffered()
    {
        openWindow();
        publish(gearJob());
        QTRY_VERIFY(m_window->choicesReady());
        QCOMPARE(m_window->xName(), QStringLiteral("STAT_GANG_WERT"));
        QCOMPARE(m_window->zName(), QStringLiteral("STAT_GANG_WERT"));
        publish(motorJob(1000, 10, 5));
        QTRY_COMPARE(combo("cmbX")->count(), 4);
        QCOMPARE(m_window->xName(), QStringLiteral("STAT_GANG_WERT"));
        QCOMPARE(m_window->yName(), QStringLiteral("STAT_MOTORDREHZAHL_WERT"));
        QCOMPARE(m_window->zName(), QStringLiteral("STATUS_LAST_WERT"));
        QCOMPARE(m_window->graph()->axisY()->title(), QStringLiteral("LAST [%]"));
    }

    // A result the user chose stays, even the same as another axis's, when new jobs arrive.
    void aChosenResultStays()
    {
        openWindow();
        feedLattice();
        combo("cmbY")->setCurrentIndex(0);
        QCOMPARE(m_window->yName(), m_window->xName());
        publish(otherJob());
        QTRY_COMPARE(combo("cmbX")->count(), 5);
        QCOMPARE(m_window->yName(), QStringLiteral("STAT_MOTORDREHZAHL_WERT"));
        QCOMPARE(m_window->zName(), QStringLiteral("ZUENDWINKEL"));
    }

    void storedResolutionIsClamped()
    {
        AppSettings::instance().setValue(SettingsKeys::Surface3DGridResolution, 200);
        openWindow();
        QCOMPARE(m_window->grid().resolution(), 128);
    }

    void firstJobOffersItsNumericResults()
    {
        openWindow();
        publish(motorJob(1000, 10, 5));
        QTRY_VERIFY(m_window->choicesReady());
        QCOMPARE(itemTexts(combo("cmbX")),
            (QStringList{"MOTORDREHZAHL [1/min]", "LAST [%]", "ZUENDWINKEL"}));
        QCOMPARE(m_window->xName(), QStringLiteral("STAT_MOTORDREHZAHL_WERT"));
        QCOMPARE(m_window->yName(), QStringLiteral("STATUS_LAST_WERT"));
        QCOMPARE(m_window->zName(), QStringLiteral("ZUENDWINKEL"));
        QCOMPARE(m_window->graph()->axisY()->title(), QStringLiteral("ZUENDWINKEL"));
        QCOMPARE(m_window->graph()->axisZ()->title(), QStringLiteral("LAST [%]"));
    }

    void samplesThroughTheRingDrawTheSurface()
    {
        openWindow();
        feedLattice();
        QTRY_VERIFY(m_window->surfaceUpdates() > 0);
        QSurfaceDataProxy *proxy = m_window->series()->dataProxy();
        QCOMPARE(proxy->rowCount(), 48);
        QCOMPARE(proxy->columnCount(), 48);
        QCOMPARE(proxy->itemAt(47, 47)->y(), 9.0f); // speed 3000, load 50: angle 5 + 2 + 2
        QCOMPARE(proxy->itemAt(47, 47)->x(), 3000.0f);
        QCOMPARE(proxy->itemAt(47, 47)->z(), 50.0f);
        QCOMPARE(m_window->graph()->axisX()->min(), 1000.0f);
        QCOMPARE(m_window->graph()->axisZ()->max(), 50.0f);
        QCOMPARE(m_window->graph()->axisY()->min(), 5.0f - 0.2f);
    }

    // Speed from the engine's job, boost from a gauge and a temperature from the CAN bus: each
    // source publishes jobs of its own, and their latest readings make the samples together. The
    // surface spans the readings on every axis and rises and falls with them.
    void readingsOfSeparateSourcesMakeTheSurface()
    {
        openWindow();
        publish(speedJob(1000));
        publish(boostJob(0.2));
        publish(canJob(70));
        QTRY_COMPARE(m_window->zName(), QStringLiteral("CAN_OELTEMP"));
        QCOMPARE(m_window->xName(), QStringLiteral("STAT_MOTORDREHZAHL_WERT"));
        QCOMPARE(m_window->yName(), QStringLiteral("AEM_BOOST"));
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                publish(speedJob(1000 + i * 1000));
                publish(boostJob(0.2 + j * 0.4));
                publish(canJob(70 + i + 2 * j));
            }
        }
        QTRY_COMPARE(m_window->grid().filledCount(), 9);
        QTRY_VERIFY(m_window->surfaceUpdates() > 0);
        QTRY_COMPARE(m_window->grid().zMax(), 76.0);

        const QValue3DAxis *x = m_window->graph()->axisX();
        const QValue3DAxis *depth = m_window->graph()->axisZ();
        const QValue3DAxis *height = m_window->graph()->axisY();
        QTRY_COMPARE(x->max(), 3000.0f);
        QCOMPARE(x->min(), 1000.0f);
        QCOMPARE(depth->min(), 0.2f);
        QCOMPARE(depth->max(), 1.0f);
        QCOMPARE(height->min(), float(70.0 - 0.05 * 6));
        QCOMPARE(height->max(), float(76.0 + 0.05 * 6));

        // Read back from the proxy: corners at the readings' extremes, heights from 70 to 76.
        QSurfaceDataProxy *proxy = m_window->series()->dataProxy();
        QCOMPARE(proxy->rowCount(), 48);
        QCOMPARE(proxy->itemAt(0, 0)->position(), QVector3D(1000.0f, 70.0f, 0.2f));
        QCOMPARE(proxy->itemAt(47, 47)->position(), QVector3D(3000.0f, 76.0f, 1.0f));
        float low = proxy->itemAt(0, 0)->y();
        float high = low;
        for (int row = 0; row < proxy->rowCount(); ++row) {
            for (int col = 0; col < proxy->columnCount(); ++col) {
                low = std::min(low, proxy->itemAt(row, col)->y());
                high = std::max(high, proxy->itemAt(row, col)->y());
            }
        }
        QCOMPARE(low, 70.0f);
        QCOMPARE(high, 76.0f);

        // MORVA_SCREENSHOT_DIR keeps the graph as map3d-sources.png for the eye, rendered from what
        // it holds now (a grab of the window may show a frame drawn before the data came).
        if (qEnvironmentVariableIsSet("MORVA_SCREENSHOT_DIR")) {
            const QString dir = qEnvironmentVariable("MORVA_SCREENSHOT_DIR");
            QDir().mkpath(dir);
            const QImage shot = m_window->graph()->renderToImage(0, Map3DWindow::PreferredSize);
            QVERIFY(shot.save(QDir(dir).filePath(QStringLiteral("map3d-sources.png"))));
        }
    }

    // A reading waits for the other two; each makes one sample, so a fast source repeats no stale
    // reading of a slow one; and a new choice forgets what the old results held.
    void heldReadingsPairOnceAndGoWithTheChoice()
    {
        openWindow();
        for (const JobPtr &job : {speedJob(1000), boostJob(0.2), canJob(70)})
            m_window->onNewJob(*job);
        QCOMPARE(m_window->zName(), QStringLiteral("CAN_OELTEMP"));

        m_window->handleJobResult(speedJob(1000));
        m_window->handleJobResult(boostJob(0.2));
        m_window->handleJobResult(canJob(70));
        QTRY_VERIFY(m_window->grid().rangesSet());
        // More of one source alone, then all three again: one sample more, of the new readings.
        for (int k = 0; k < 5; ++k)
            m_window->handleJobResult(canJob(71 + k));
        m_window->handleJobResult(speedJob(2000));
        m_window->handleJobResult(boostJob(0.6));
        QTRY_COMPARE(m_window->grid().filledCount(), 2);
        QCOMPARE(m_window->grid().zMax(), 75.0);

        // Speed and boost held, then the height axis takes another result and back: the held
        // readings were of the old choice, and a temperature alone makes no sample.
        m_window->handleJobResult(speedJob(3000));
        m_window->handleJobResult(boostJob(1.0));
        combo("cmbZ")->setCurrentIndex(0);
        combo("cmbZ")->setCurrentIndex(2);
        QCOMPARE(m_window->grid().filledCount(), 0);
        m_window->handleJobResult(canJob(90));
        m_window->handleJobResult(speedJob(3000));
        QCoreApplication::processEvents();
        QCOMPARE(m_window->grid().filledCount(), 0);
        QVERIFY(!m_window->grid().rangesSet());
        m_window->handleJobResult(boostJob(1.0));
        QTRY_VERIFY(m_window->grid().rangesSet());
        QCOMPARE(m_window->grid().zMin(), 90.0);
    }

    void manySamplesFewRebuilds()
    {
        openWindow();
        feedLattice();
        QTRY_VERIFY(m_window->surfaceUpdates() > 0);
        const int before = m_window->surfaceUpdates();
        for (int k = 0; k < 400; ++k)
            publish(motorJob(1000 + (k % 40) * 50, 10 + (k % 7) * 5, k % 11));
        QTRY_VERIFY(m_window->grid().filledCount() > 100);
        QVERIFY2(m_window->surfaceUpdates() - before < 100,
            qPrintable(QString::number(m_window->surfaceUpdates() - before)));
    }

    void anotherJobKeepsTheChoiceAndTheData()
    {
        openWindow();
        feedLattice();
        publish(otherJob());
        QTRY_COMPARE(combo("cmbX")->count(), 5);
        QCOMPARE(combo("cmbX")->itemText(3), QStringLiteral("GANG"));
        QCOMPARE(m_window->xName(), QStringLiteral("STAT_MOTORDREHZAHL_WERT"));
        QCOMPARE(m_window->grid().filledCount(), 9);
        publish(motorJob(1500, 20, 7));
        QTRY_COMPARE(m_window->grid().filledCount(), 10);
    }

    // The user's unit system changes while the surface is open: every offered result is named
    // in its new unit; a result on no axis leaves the surface as it is, a chosen one starts it
    // over (its bins were in the old unit) under the axis's new title.
    void unitSwitchRelabelsAndRestartsAChosenAxis()
    {
        openWindow();
        feedLattice();
        publish(otherJob());
        QTRY_COMPARE(combo("cmbX")->count(), 5);
        JobPtr imperial = otherJob();
        imperial->results[1].unit = "°F";
        m_window->onUnitsChanged(*imperial);
        QCOMPARE(combo("cmbX")->itemText(4), QStringLiteral("OELTEMP [°F]"));
        QCOMPARE(combo("cmbZ")->itemText(4), QStringLiteral("OELTEMP [°F]"));
        QCOMPARE(m_window->grid().filledCount(), 9);

        JobPtr load = motorJob(1000, 10, 5);
        load->results[1].unit = "‰";
        m_window->onUnitsChanged(*load);
        QCOMPARE(combo("cmbY")->itemText(1), QStringLiteral("LAST [‰]"));
        QCOMPARE(m_window->graph()->axisZ()->title(), QStringLiteral("LAST [‰]"));
        QCOMPARE(m_window->yName(), QStringLiteral("STATUS_LAST_WERT"));
        QCOMPARE(m_window->grid().filledCount(), 0);
    }

    void choosingAnotherResultClearsTheData()
    {
        openWindow();
        feedLattice();
        combo("cmbZ")->setCurrentIndex(0);
        QCOMPARE(m_window->zName(), QStringLiteral("STAT_MOTORDREHZAHL_WERT"));
        QCOMPARE(m_window->grid().filledCount(), 0);
        QVERIFY(!m_window->grid().rangesSet());
    }

    void resolutionChangeIsStored()
    {
        openWindow();
        feedLattice();
        m_window->findChild<QSpinBox *>(QStringLiteral("spinResolution"))->setValue(16);
        QCOMPARE(AppSettings::instance().value(SettingsKeys::Surface3DGridResolution).toInt(), 16);
        QCOMPARE(m_window->series()->dataProxy()->rowCount(), 16);
        QCOMPARE(m_window->grid().filledCount(), 9);
    }

    void namedJobFiltersTheReceiver()
    {
        m_window = std::make_unique<Map3DWindow>();
        m_window->start();
        m_window->setJob(CJob("EGS", "GETRIEBE"));
        m_window->show();
        QTRY_VERIFY(m_window->receiverLink().receiver()->isDraining());
        publish(motorJob(1000, 10, 5));
        publish(otherJob());
        QTRY_VERIFY(m_window->choicesReady());
        QCOMPARE(itemTexts(combo("cmbX")), (QStringList{"GANG", "OELTEMP [degC]"}));
    }
};

QTEST_MAIN(TstMap3DWindowGl)
#include "tst_map3dwindow_gl.moc"
