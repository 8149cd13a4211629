#pragma once
// The common body of the small child windows that open browser chart pages: one rich-text label
// in a padded layout that says what was opened or what went wrong, sized like a note. The pages
// are found in the "www" folders and opened through a BrowserLauncher (the system browser unless
// a test gives another). GUI thread.

#include "platform/browserlauncher.h"
#include "platform/wwwpages.h"

#include <QWidget>

class QLabel;
class QVBoxLayout;

class BrowserPageWindow : public QWidget
{
    Q_OBJECT

public:
    QString labelText() const;

protected:
    BrowserPageWindow(
        QWidget *parent, platform::BrowserLauncher *launcher, const platform::WwwFolders &folders);

    void setLabelText(const QString &html);
    platform::BrowserLauncher &launcher() const { return *m_launcher; }
    const platform::WwwFolders &folders() const { return m_folders; }

private:
    QLabel *m_label = nullptr;
    QVBoxLayout *m_layout = nullptr;
    platform::BrowserLauncher *m_launcher;
    platform::WwwFolders m_folders;
};
