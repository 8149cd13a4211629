#pragma once
// The compact dark title bar of a plot dock: the title, a follow toggle that mirrors the plot's
// follow state, an export button and a close button. Lives on the GUI thread.

#include <QString>
#include <QWidget>

class QLabel;
class QToolButton;

class DockTitleBar : public QWidget
{
    Q_OBJECT

public:
    explicit DockTitleBar(const QString &title, QWidget *parent = nullptr);

    void setFollowVisible(bool visible);
    // Changes the button without emitting followToggled.
    void setFollowChecked(bool on);

    QLabel *titleLabel() const { return m_title; }
    QToolButton *followButton() const { return m_follow; }
    QToolButton *saveButton() const { return m_save; }
    QToolButton *closeButton() const { return m_close; }

signals:
    void saveRequested();
    void closeRequested();
    void followToggled(bool on);

public slots:
    // Closes the dock that holds the bar; outside a dock the owner is asked instead.
    void onCloseClicked();

private:
    QLabel *m_title = nullptr;
    QToolButton *m_follow = nullptr;
    QToolButton *m_save = nullptr;
    QToolButton *m_close = nullptr;
};
