#pragma once
// A browser launcher for tests: records every path it is asked to open (a page or a folder) and
// opens nothing; it answers as succeed says. Header-only; the test links morva_platform.

#include "platform/browserlauncher.h"

#include <QStringList>

class FakeBrowserLauncher : public platform::BrowserLauncher
{
public:
    bool openPage(const QString &path) override
    {
        opened << path;
        return succeed;
    }
    QStringList opened;
    bool succeed = true;
};
