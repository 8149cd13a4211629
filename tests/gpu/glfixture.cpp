#include "glfixture.h"

#include "gpu/ui/gpusurfaceformat.h"

#include <QColor>
#include <QOpenGLFunctions>

GlFixture::GlFixture(const QSize &size)
    : m_size(size)
{
    QSurfaceFormat format = gpuSurfaceFormat();
    format.setSamples(0); // the framebuffer object below is read back pixel by pixel
    m_context.setFormat(format);
    if (!m_context.create())
        return;
    m_surface.setFormat(m_context.format());
    m_surface.create();
    if (!m_context.makeCurrent(&m_surface))
        return;
    QOpenGLFramebufferObjectFormat fboFormat;
    fboFormat.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
    m_fbo = std::make_unique<QOpenGLFramebufferObject>(size, fboFormat);
    m_valid = m_fbo->isValid() && m_fbo->bind();
}

GlFixture::~GlFixture()
{
    if (m_context.makeCurrent(&m_surface))
        m_fbo.reset();
    m_context.doneCurrent();
}

QString GlFixture::renderer() const
{
    const GLubyte *text = gl()->glGetString(GL_RENDERER);
    return text ? QString::fromLatin1(reinterpret_cast<const char *>(text)) : QString();
}

QOpenGLFunctions *GlFixture::gl() const
{
    return m_context.functions();
}

void GlFixture::bind()
{
    m_context.makeCurrent(&m_surface);
    m_fbo->bind();
    gl()->glViewport(0, 0, m_size.width(), m_size.height());
}

void GlFixture::clear(const QColor &color)
{
    bind();
    gl()->glClearColor(color.redF(), color.greenF(), color.blueF(), color.alphaF());
    gl()->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

QImage GlFixture::image()
{
    bind();
    return m_fbo->toImage().convertToFormat(QImage::Format_RGB32);
}
