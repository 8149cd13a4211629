/*
 * Builds the bar from a title label and three icon buttons and turns their clicks into signals of
 * the bar itself. Save and follow only report what the user asked for; whoever listens acts on it
 * and brings the follow button in line through setFollowChecked(), which stays silent so that the
 * two sides cannot echo each other. Close is carried out here when the direct parent is a
 * QDockWidget and is passed on as a signal otherwise.
 */
#include "shell/ui/docktitlebar.h"

#include <QApplication>
#include <QDockWidget>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QSvgRenderer>
#include <QToolButton>

namespace {

const char *const ButtonSheet
    = "QToolButton {  background: transparent; border: none; padding: 2px;}"
      "QToolButton:hover {  background: rgba(255,255,255,40); border-radius: 3px;}"
      "QToolButton:pressed {  background: rgba(255,255,255,70);}";
// The combined checked and hover rule is the most specific one, so a checked button stays green
// under the mouse instead of taking the pale hover tint.
const char *const FollowSheet
    = "QToolButton {  background: transparent; border: none; padding: 2px;}"
      "QToolButton:hover {  background: rgba(255,255,255,40); border-radius: 3px;}"
      "QToolButton:checked {  background: rgba(64,200,90,180); border-radius: 3px;}"
      "QToolButton:checked:hover {  background: rgba(80,220,110,200);}";

// The bundled SVG drawn at 16 x 16, or the style's icon when the bundle has no usable one.
QIcon barIcon(const QString &resource, QStyle::StandardPixmap fallback)
{
    // Asked only for a resource the bundle holds, so a missing one gives no renderer warning.
    QSvgRenderer renderer;
    if (!QFile::exists(resource) || !renderer.load(resource))
        return QApplication::style()->standardIcon(fallback);
    QPixmap pixmap(16, 16);
    // A new pixmap has undefined contents, and the drawing may leave parts of it uncovered.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    // Painting has to be over before the icon takes its copy of the pixmap.
    painter.end();
    return QIcon(pixmap);
}

// A 16 pixel icon with the sheets' 2 pixel padding on both sides needs 20 pixels, so it fits the
// fixed 22.
QToolButton *barButton(
    QWidget *parent, const QIcon &icon, const QString &toolTip, const char *sheet)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFixedSize(22, 22);
    button->setIconSize(QSize(16, 16));
    button->setIcon(icon);
    button->setToolTip(toolTip);
    button->setStyleSheet(QString::fromLatin1(sheet));
    return button;
}

} // namespace

DockTitleBar::DockTitleBar(const QString &title, QWidget *parent)
    : QWidget(parent)
{
    setAutoFillBackground(true);
    // A plain QWidget subclass paints style-sheet backgrounds only with this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("DockTitleBar {  background: qlineargradient(x1:0, y1:0, x2:0, "
                                 "y2:1,    stop:0 #3a3a3a, stop:1 #2a2a2a);}"));

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 2, 2);
    layout->setSpacing(4);

    m_title = new QLabel(title, this);
    m_title->setStyleSheet(
        QStringLiteral("color: #eeeeee; font-weight: bold; background: transparent;"));

    m_follow = barButton(this, barIcon(QStringLiteral(":/icons/follow.svg"), QStyle::SP_MediaPlay),
        tr("Follow live data (F)"), FollowSheet);
    m_follow->setCheckable(true);
    // Hidden explicitly, so showing the bar does not bring the button up; that takes
    // setFollowVisible(true).
    m_follow->hide();
    m_save
        = barButton(this, barIcon(QStringLiteral(":/icons/save.svg"), QStyle::SP_DialogSaveButton),
            tr("Export data to CSV"), ButtonSheet);
    m_close = barButton(this,
        barIcon(QStringLiteral(":/icons/close.svg"), QStyle::SP_DialogCloseButton), tr("Close"),
        ButtonSheet);

    layout->addWidget(m_title);
    layout->addStretch();
    layout->addWidget(m_follow);
    layout->addWidget(m_save);
    layout->addWidget(m_close);

    connect(m_follow, &QToolButton::toggled, this, &DockTitleBar::followToggled);
    connect(m_save, &QToolButton::clicked, this, &DockTitleBar::saveRequested);
    connect(m_close, &QToolButton::clicked, this, &DockTitleBar::onCloseClicked);
}

void DockTitleBar::setFollowVisible(bool visible)
{
    m_follow->setVisible(visible);
}

void DockTitleBar::setFollowChecked(bool on)
{
    if (m_follow->isChecked() == on)
        return;
    // A checkable button emits toggled for changes made in code too; unblocked, it would go out as
    // followToggled.
    const QSignalBlocker blocker(m_follow);
    m_follow->setChecked(on);
}

void DockTitleBar::onCloseClicked()
{
    if (auto *dock = qobject_cast<QDockWidget *>(parentWidget()))
        dock->close();
    else
        emit closeRequested();
}
