/*
 * Builds a title bar out of a stretching label and three tool buttons and turns mouse input on it
 * into window moves or requests. The buttons and a double click only emit signals, so the owner
 * decides what happens; dragging, in contrast, moves the parent widget directly. Press, move and
 * release share the dragging flag and the offset taken at the press. The active flag selects the
 * background through applyStateStyle, which also sets the bar's height.
 */
#include "shell/ui/morvatitlebar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QStyle>
#include <QToolButton>

namespace {

const char TextColour[] = "#e8ecf2";
const char ActiveBackground[] = "#1e2330";
const char InactiveBackground[] = "#181c23";
const char ButtonHover[] = "#3c3c3c";
const char CloseHover[] = "#e81123";

// The button is a square of DefaultHeight whatever height applyStateStyle gives the bar later.
QToolButton *makeButton(QWidget *parent, const QString &glyph, const QString &styleSheet)
{
    auto *button = new QToolButton(parent);
    button->setText(glyph);
    button->setFixedSize(MorvaTitleBar::DefaultHeight, MorvaTitleBar::DefaultHeight);
    button->setStyleSheet(styleSheet);
    return button;
}

} // namespace

MorvaTitleBar::MorvaTitleBar(QWidget *subWindow)
    : QWidget(subWindow)
    , m_title(new QLabel(this))
{
    setFixedHeight(DefaultHeight);
    setCursor(Qt::ArrowCursor);

    m_title->setStyleSheet(QStringLiteral("color:%1; background:transparent; padding-left:6px;")
                               .arg(QLatin1String(TextColour)));

    const QString plainButton = QStringLiteral(
        "QToolButton { color:%1; background:transparent; border:none; font-size:12px; }"
        "QToolButton:hover { background:%2; }")
                                    .arg(QLatin1String(TextColour), QLatin1String(ButtonHover));
    const QString closeButton = QStringLiteral(
        "QToolButton { color:%1; background:transparent; border:none; font-size:14px; }"
        "QToolButton:hover { background:%2; color:#ffffff; }")
                                    .arg(QLatin1String(TextColour), QLatin1String(CloseHover));
    m_minimize = makeButton(this, QString(QChar(0x2014)), plainButton);
    m_maximize = makeButton(this, QString(QChar(0x25A1)), plainButton);
    m_close = makeButton(this, QString(QChar(0x00D7)), closeButton);
    m_minimize->setObjectName(QStringLiteral("minimizeButton"));
    m_maximize->setObjectName(QStringLiteral("maximizeButton"));
    m_close->setObjectName(QStringLiteral("closeButton"));
    connect(m_minimize, &QToolButton::clicked, this, &MorvaTitleBar::minimizeRequested);
    connect(m_maximize, &QToolButton::clicked, this, &MorvaTitleBar::maximizeRequested);
    connect(m_close, &QToolButton::clicked, this, &MorvaTitleBar::closeRequested);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The stretch factor 1 gives the label all spare width, which keeps the buttons at the right
    // end.
    layout->addWidget(m_title, 1);
    layout->addWidget(m_minimize);
    layout->addWidget(m_maximize);
    layout->addWidget(m_close);

    // Called directly because m_active already starts as true, so setActive(true) would return
    // before styling anything.
    applyStateStyle();
    m_title->setFont(font());
}

void MorvaTitleBar::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    applyStateStyle();
}

void MorvaTitleBar::applyStateStyle()
{
    setStyleSheet(QStringLiteral("background-color:%1; border-bottom:1px solid #252c3a;")
                      .arg(QLatin1String(m_active ? ActiveBackground : InactiveBackground)));
    // The style's own title bar height wins; DefaultHeight stands in when the style reports 0 or
    // less. The sub-window reads the resulting height() when it places its content.
    const int metric = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    setFixedHeight(metric < 1 ? DefaultHeight : metric);
}

bool MorvaTitleBar::event(QEvent *event)
{
    // The label is given the bar's font explicitly, so it has to be copied again whenever the font
    // or the style changes.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        m_title->setFont(font());
    return QWidget::event(event);
}

void MorvaTitleBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        if (QWidget *window = parentWidget())
            m_dragOffset = event->globalPosition().toPoint() - window->frameGeometry().topLeft();
    }
    QWidget::mousePressEvent(event);
}

void MorvaTitleBar::mouseMoveEvent(QMouseEvent *event)
{
    // The button state is checked as well as the flag, so a release that did not reach the bar
    // does not leave the window following the pointer.
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        if (QWidget *window = parentWidget())
            window->move(event->globalPosition().toPoint() - m_dragOffset);
    }
    QWidget::mouseMoveEvent(event);
}

void MorvaTitleBar::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}

void MorvaTitleBar::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt delivers the second press of a double click as this event, not as a press, so it does not
    // start a drag.
    emit maximizeRequested();
    QWidget::mouseDoubleClickEvent(event);
}
