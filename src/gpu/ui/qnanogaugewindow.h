#pragma once
// One job result as a round gauge in an OpenGL window: a 270-degree dial with a glowing arc, ticks
// and labels, a needle with a shaded hub, the value in large digits, the unit and a frame-rate
// readout. It follows the first integer, long or real result whose name ends with "WERT" of the
// jobs handed to its slots; it has no receiver of its own. It draws a frame when a value came
// (paced); the dial is drawn once into still pictures and again only when its size or range
// changes. While its values are played it shows the played mark in its top-left corner. GUI
// thread.

#include "core/cjob.h"
#include "gpu/frameratemeter.h"
#include "gpu/roundgaugemodel.h"
#include "gpu/ui/gaugefacepainter.h"
#include "gpu/ui/gaugestillpictures.h"
#include "gpu/ui/gpurepaintpacer.h"
#include "gpu/ui/playedmarkpainter.h"
#include "platform/vectorpainter/qnanofont.h"
#include "platform/vectorpainter/qnanowindow.h"

#include <QOpenGLFunctions>
#include <QPointF>
#include <QRectF>
#include <QSharedPointer>

#include <memory>

class QNanoPainter;

class QNanoGaugeWindow : public QNanoWindow, protected QOpenGLFunctions
{
    Q_OBJECT

public:
    static constexpr int Margin = 4;

    QNanoGaugeWindow();
    ~QNanoGaugeWindow() override;

    const RoundGaugeModel &model() const { return m_model; }
    QPointF centre() const { return m_centre; }
    double radius() const { return m_radius; }
    int frames() const { return m_frames; }
    // How often the dial was drawn into its still pictures.
    int stillPicturesDrawn() const { return m_still.drawn(); }
    GpuRepaintPacer *pacer() const { return m_pacer; }
    const PlayedMark &playedMark() const { return m_played; }
    // Where the played mark stands while it is shown.
    QRectF playedMarkArea() const
    {
        return PlayedMarkPainter::area(QPointF(2 * Margin, 2 * Margin));
    }

public slots:
    void setValue(double value);
    // The result code is not looked at.
    void onJobFinished(CJob argJob, int result);
    void onJobFinished(QSharedPointer<CJob> argJob, int result);

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    // Background, arc, ticks, labels and unit under the needle; the hub over it.
    void drawStillPictures(const QPointF &unitAt);
    // The dial's line width and the face's style at the window's size.
    double dialBase() const;
    GaugeFacePainter::Style faceStyle() const;

    RoundGaugeModel m_model;
    QRectF m_dialRect;
    GaugeFacePainter::Fonts m_fonts;
    QNanoFont m_rateFont;
    QPointF m_centre;
    double m_radius = 0.0;
    std::unique_ptr<QNanoPainter> m_painter;
    FrameRateMeter m_frameRate;
    GaugeStillPictures m_still;
    int m_frames = 0;
    PlayedMark m_played;
    GpuRepaintPacer *m_pacer;
};
