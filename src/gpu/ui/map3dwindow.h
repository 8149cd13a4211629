#pragma once
// The 3D surface window: the readings of three numeric results chosen by the user (X "speed", Y
// "load", Z "value"), of one job or of several sources, make a sample; the samples are binned into
// an N x N grid over the X and Y ranges seen so far and drawn as a surface whose height is Z (Qt
// DataVisualization's Q3DSurface in a window container). Fed by a DataReceiver of its own on the
// shared worker thread; the window, its grid and its graph live on the GUI thread, and the surface
// is rebuilt on a timer at most twenty times a second, however fast samples arrive.

#include "core/cjob.h"
#include "core/datareceiverjobhandler.h"
#include "core/datareceiverlink.h"
#include "gpu/surfacegrid.h"

#include <QMutex>
#include <QString>
#include <QSize>
#include <QWidget>

#include <QtDataVisualization/QSurfaceDataArray>

class QComboBox;
class QEvent;
class QSpinBox;
class QTimer;
class Q3DSurface;
class QSurface3DSeries;
class QSurfaceDataProxy;

class Map3DWindow : public QWidget, public DataReceiverJobHandler
{
    Q_OBJECT

public:
    // The size the window opens at: the result lists above a surface that can be read.
    static constexpr QSize PreferredSize{1000, 680};

    // Longest time between a sample and the surface showing it.
    static constexpr int SurfaceIntervalMs = 50;
    static constexpr int DrainIntervalMs = 2;

    explicit Map3DWindow(QWidget *parent = nullptr);
    ~Map3DWindow() override;

    // Receiver thread. X, Y and Z need not come from one execution: each chosen result's latest
    // value is held until the other two have one too, and the three make a sample together (the
    // engine's speed from a job, the boost from a gauge, a temperature from the CAN bus).
    void handleJobResult(JobPtr job) override;
    // Any thread: on the receiver thread it hands a copy of the job to the GUI thread.
    void onNewJob(const CJob &job) override;
    // Any thread, like onNewJob: the offered results are relabelled in their new units, and when
    // a chosen axis's unit changed the grid (binned in the old units) starts over.
    void onUnitsChanged(const CJob &job) override;
    QObject *asQObject() override { return this; }

    // Creates the receiver once and starts draining.
    void start();
    // Stores the job; when the receiver exists and the job has a name, only that job reaches the
    // window from then on.
    void setJob(const CJob &job);

    // The axis text of a result: translated or shortened name, and the unit in brackets.
    QString resultLabel(const CJobResult &result) const;
    // Offers the numeric results of job in the three combo boxes (besides those already offered);
    // a choice changes, and the data is cleared, only when the chosen result is not offered.
    void populateAxisCombos(const CJob &job);
    bool rebin(double x, double y);
    void updateSurface();
    void clearData();

    // The rows the proxy is given for grid: N rows of N items (x position, height, y position).
    static QSurfaceDataArray *buildSurfaceArray(const SurfaceGrid &grid);

    const SurfaceGrid &grid() const { return m_grid; }
    QString xName() const;
    QString yName() const;
    QString zName() const;
    bool choicesReady() const;
    DataReceiverLink &receiverLink() { return m_link; }
    Q3DSurface *graph() const { return m_graph; }
    QSurface3DSeries *series() const { return m_series; }
    QWidget *graphContainer() const { return m_container; }
    // How often the surface was rebuilt: the timer coalesces many samples into one rebuild.
    int surfaceUpdates() const { return m_surfaceUpdates; }

protected:
    void changeEvent(QEvent *event) override;

public slots:
    void onAxisComboChanged();
    void onResolutionChanged(int value);
    void handleSampleMainThread(double x, double y, double z);

private:
    void setupGraph();
    void scheduleSurface();
    // The graph's background, labels, grid and surface colours from the window's palette, so that
    // the surface reads in a dark theme and in a light one.
    void applyPalette();

    CJob m_job;
    DataReceiverLink m_link;
    QWidget *m_container = nullptr;
    Q3DSurface *m_graph = nullptr;
    QSurface3DSeries *m_series = nullptr;
    QSurfaceDataProxy *m_proxy = nullptr;
    QComboBox *m_xCombo = nullptr;
    QComboBox *m_yCombo = nullptr;
    QComboBox *m_zCombo = nullptr;
    QSpinBox *m_resolution = nullptr;
    QTimer *m_surfaceTimer = nullptr;
    SurfaceGrid m_grid;
    bool m_translate = false;
    int m_surfaceUpdates = 0;
    // Until the user picks a result, the three axes take three different results as soon as the
    // jobs seen offer three (the first job may offer fewer).
    bool m_axesDefaulted = true;

    // Written on the GUI thread, read by the receiver thread.
    mutable QMutex m_choiceMutex;
    bool m_choicesReady = false;
    QString m_xName;
    QString m_yName;
    QString m_zName;
    // The latest value of X, Y and Z not yet in a sample; a new choice drops them. Receiver
    // thread, under m_choiceMutex.
    double m_held[3] = {0.0, 0.0, 0.0};
    bool m_isHeld[3] = {false, false, false};
};
