#pragma once
// The main window's central multiple-document area: shows the logo, scaled to the area's width,
// as its background once resizing has settled for 100 ms, and places new children. Lives on the GUI
// thread.

#include <QMargins>
#include <QMdiArea>
#include <QPixmap>
#include <QTimer>

class QMdiSubWindow;

class MdiArea : public QMdiArea
{
    Q_OBJECT

public:
    explicit MdiArea(QWidget *parent = nullptr);

    // Null when neither "logo.jpg" nor "logo.png" was found in the working folder.
    const QPixmap &logo() const { return m_logo; }

    // Offset between cascaded child windows.
    static constexpr int CascadeStep = 26;
    // Sizes sub for a form of formSize (at least what the form needs) within what area shows, and
    // cascades it after the children already open.
    static void placeSubWindow(QMdiArea *area, QMdiSubWindow *sub, const QSize &formSize);
    // Sizes sub (its frame included) to size within what area shows and cascades it.
    static void fitSubWindow(QMdiArea *area, QMdiSubWindow *sub, QSize size);

public slots:
    void resizeDone();

protected:
    // Lays out the children as QMdiArea does, then restarts the settle timer; the background is
    // redone in resizeDone.
    void resizeEvent(QResizeEvent *event) override;
    // Ctrl+Tab and Ctrl+Shift+Tab switch the children, unless the active child uses them itself
    // (the dashboards' next and previous): a child that accepts the key's ShortcutOverride keeps
    // the key.
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    // The frame a sub-window draws around its widget: borders and title bar.
    static QMargins subWindowFrame(QMdiSubWindow *sub);

    QPixmap m_logo;
    QTimer m_resizeTimer;
};
