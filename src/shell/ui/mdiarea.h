#pragma once
// The main window's central multiple-document area: shows the logo, scaled to the area's width,
// as its background once resizing has settled for 100 ms. Lives on the GUI thread.

#include <QMdiArea>
#include <QPixmap>
#include <QTimer>

class MdiArea : public QMdiArea
{
    Q_OBJECT

public:
    explicit MdiArea(QWidget *parent = nullptr);

    // Null when neither "logo.jpg" nor "logo.png" was found in the working folder.
    const QPixmap &logo() const { return m_logo; }

public slots:
    void resizeDone();

protected:
    // Lays out the children as QMdiArea does, then restarts the settle timer; the background is
    // redone in resizeDone.
    void resizeEvent(QResizeEvent *event) override;

private:
    QPixmap m_logo;
    QTimer m_resizeTimer;
};
