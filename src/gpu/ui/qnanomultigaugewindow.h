#pragma once
// Several round gauges in one OpenGL window, laid out in a grid of square cells (the columns that
// give the largest dials in the window), each with a bezel, its major ticks, a glowing needle, the value and a
// title banner, texts sized to the dial (GridGaugeLayout). What stays put (dials, ticks, hubs,
// banners) is drawn once into two pictures and the frames draw the needles and values between them.
// Its gauge grid adds and feeds the gauges
// and asks for a frame (requestFrame) when values came; nothing is drawn between. While its
// values are played it shows the played mark in its bottom-left corner. GUI thread.

#include "gpu/gridgaugelayout.h"
#include "gpu/multigaugemodel.h"
#include "gpu/ui/gaugefacepainter.h"
#include "gpu/ui/gaugestillpictures.h"
#include "gpu/ui/gpurepaintpacer.h"
#include "gpu/ui/playedmarkpainter.h"
#include "platform/vectorpainter/qnanofont.h"
#include "platform/vectorpainter/qnanowindow.h"

#include <QOpenGLFunctions>
#include <QList>
#include <QRectF>
#include <QSize>

#include <memory>

class QNanoPainter;

class QNanoMultiGaugeWindow : public QNanoWindow, protected QOpenGLFunctions
{
    Q_OBJECT

public:
    QNanoMultiGaugeWindow();
    ~QNanoMultiGaugeWindow() override;

    int addGauge(const GaugeDef &definition) { return m_model.addGauge(definition); }
    GaugeState *gaugeAt(int index) { return m_model.gaugeAt(index); }
    void setGaugeValue(int index, double value)
    {
        m_model.setGaugeValue(index, value);
        requestFrame();
    }
    MultiGaugeModel &model() { return m_model; }
    int frames() const { return m_frames; }
    // How often the still pictures were drawn: at the first frame and whenever the size, the
    // gauges or a range changed.
    int stillPicturesDrawn() const { return m_still.drawn(); }
    // New values or gauges: one frame, paced.
    void requestFrame() { m_pacer->request(); }
    GpuRepaintPacer *pacer() const { return m_pacer; }
    // Takes the played state of a job the gauges were fed; true when the mark changed.
    bool takePlayed(const CJob &job) { return m_played.take(job); }
    const PlayedMark &playedMark() const { return m_played; }
    // Where the played mark stands while it is shown: clear of the first gauge's title banner.
    QRectF playedMarkArea() const
    {
        return PlayedMarkPainter::area(QPointF(6.0, height() - 6.0 - PlayedMarkPainter::Height));
    }

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

public:
    // The fonts of one gauge, sized by its layout: bold value, regular unit, labels and title.
    struct Fonts
    {
        QNanoFont value;
        QNanoFont unit;
        QNanoFont label;
        QNanoFont title;
    };
    static Fonts fontsFor(const GridGaugeLayout &layout);
    // title as far as it fits in width in the painter's current font, cut with an ellipsis.
    static QString fittedTitle(QNanoPainter &painter, const QString &title, double width);

private:
    // What the still pictures are drawn from now.
    GaugeStillPictures::Key stillKey() const;
    // The layout of every gauge in the window's present size.
    QList<GridGaugeLayout> layouts() const;
    // Draws on the still pictures just started: under the needles, each gauge's bezel, arc, ticks with labels and
    // unit on black; over them, each gauge's hub and title banner on a transparent picture.
    void drawStillPictures(const QList<GridGaugeLayout> &layouts);
    GaugeFacePainter::Style styleFor(const GridGaugeLayout &layout) const;

    MultiGaugeModel m_model;
    GaugeStillPictures m_still;
    std::unique_ptr<QNanoPainter> m_painter;
    int m_frames = 0;
    GpuRepaintPacer *m_pacer;
    QNanoFont m_noteFont;
    PlayedMark m_played;
};
