#pragma once
// Opens the web view page ("webview.html") in the system browser when it is constructed and then
// says in its label what it opened, or why it could not. GUI thread.

#include "gpu/ui/browserpagewindow.h"

class WebViewWindow : public BrowserPageWindow
{
    Q_OBJECT

public:
    explicit WebViewWindow(QWidget *parent = nullptr, platform::BrowserLauncher *launcher = nullptr,
        const platform::WwwFolders &folders = platform::WwwFolders::ofApplication());
    ~WebViewWindow() override;

    QString findWebViewPage() const;
};
