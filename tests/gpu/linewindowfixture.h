#pragma once
// The window of a GL line window test: made for every test with translation off, a clock frozen
// at m_now (20 s after the time origin until a test moves it), no mouse and 800 x 600 pixels,
// and shown until it has drawn what its lines hold. A test class derives from it. GUI thread.

#include "linewindowtest.h"

#include "core/appsettings.h"

#include <QImage>
#include <QPoint>
#include <QtTest>

#include <memory>

template <typename Window> class LineWindowFixture : public LineWindowTest
{
protected:
    void makeWindow() override
    {
        AppSettings::instance().setValue(SettingsKeys::PlotWindowTranslate, 0);
        m_window = std::make_unique<Window>();
        m_now = Origin + 20000;
        m_window->setClock([this]() { return m_now; });
        m_window->setStartTime(Origin);
        m_window->setCursorSource([]() { return QPoint(-1, -1); });
        m_window->resize(800, 600);
    }

    void dropWindow() override { m_window.reset(); }

    // Shows the window once, then waits for two frames: the first sets the lines up on the GPU,
    // the second draws what they hold.
    void showAndWait()
    {
        if (!m_window->isVisible()) {
            m_window->show();
            QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        }
        for (int i = 0; i < 2; ++i) {
            const int frames = m_window->framesPainted();
            m_window->requestUpdate();
            QTRY_VERIFY_WITH_TIMEOUT(m_window->framesPainted() > frames, 20000);
        }
    }

    QImage frame() { return m_window->grabFramebuffer().convertToFormat(QImage::Format_RGB32); }

    std::unique_ptr<Window> m_window;
    qint64 m_now = Origin;
};
