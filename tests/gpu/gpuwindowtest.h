#pragma once
// What the GPU window tests share: a numeric job result with every value slot filled, pixel
// colour checks on a grabbed frame, and mouse and wheel events sent straight to a window.

#include "core/cjob.h"
#include "core/cjobresult.h"

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QRect>
#include <QWheelEvent>
#include <QWindow>

#include <string>

namespace gpuwindowtest {

inline CJobResult numeric(const std::string &name, int format, double value, const char *unit = "")
{
    CJobResult r;
    r.name = name;
    r.format = format;
    r.unit = unit;
    r.realValue = value;
    r.intValue = int16_t(value);
    r.longValue = int32_t(value);
    r.wordValue = uint16_t(value);
    r.text = QString::number(value);
    return r;
}

// A text result naming a value's unit, as an "_EINH" result beside its "_WERT" does.
inline CJobResult unitText(const std::string &name, const char *unit)
{
    CJobResult r;
    r.name = name;
    r.format = CJobResult::FormatText;
    r.text = QString::fromUtf8(unit);
    return r;
}

// A boost job of a line window's test: boost in unit, rpm beside it, at ms since origin.
inline CJob boostJob(double boost, const char *unit, qint64 originMs, qint64 at)
{
    CJob job("DME", "STATUS_LADEDRUCK");
    job.addResult(numeric("STAT_LADEDRUCK_WERT", CJobResult::FormatReal, boost, unit));
    job.addResult(numeric("STAT_DREHZAHL_WERT", CJobResult::FormatReal, 2000, "rpm"));
    job.lastExecTime = originMs + at;
    return job;
}

// Boost in psi as imperial shows a value in hPa.
constexpr double PsiPerHpa = 0.0145037738;

inline bool nearColour(const QColor &a, const QColor &b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

inline int countColour(
    const QImage &image, const QRect &area, const QColor &colour, int tolerance = 30)
{
    int count = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            count += nearColour(image.pixelColor(x, y), colour, tolerance) ? 1 : 0;
    return count;
}

inline void sendWheel(QWindow *window, const QPointF &pos, const QPoint &angleDelta)
{
    QWheelEvent event(pos, window->mapToGlobal(pos), QPoint(), angleDelta, Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window, &event);
}

inline void sendMouse(QWindow *window, QEvent::Type type, const QPointF &pos,
    Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, window->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &event);
}

} // namespace gpuwindowtest
