#include "gpu/ui/browserpagewindow.h"

#include <QLabel>
#include <QVBoxLayout>

BrowserPageWindow::BrowserPageWindow(
    QWidget *parent, platform::BrowserLauncher *launcher, const platform::WwwFolders &folders)
    : QWidget(parent)
    , m_launcher(launcher ? launcher : &platform::SystemBrowserLauncher::instance())
    , m_folders(folders)
{
    m_label = new QLabel(this);
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setTextFormat(Qt::RichText);
    m_label->setStyleSheet(
        QStringLiteral("QLabel {   background-color: #2a2a2a;   color: #e0e0e0;   padding: 20px;   "
                       "border-radius: 8px;   font-size: 12pt; }"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(20, 20, 20, 20);
    m_layout->addWidget(m_label);
    setMinimumSize(400, 200);
    resize(500, 300);
}

QString BrowserPageWindow::labelText() const
{
    return m_label->text();
}

void BrowserPageWindow::setLabelText(const QString &html)
{
    m_label->setText(html);
}
