#include "linewindowtest.h"

#include "core/appsettings.h"

#include <QStandardPaths>

void LineWindowTest::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    m_folder = std::make_unique<TestFolder>();
    AppSettings::setFilePathForTesting(m_folder->filePath(QStringLiteral("morva.ini")));
}

void LineWindowTest::cleanupTestCase()
{
    m_folder.reset();
}

void LineWindowTest::init()
{
    makeWindow();
}

void LineWindowTest::cleanup()
{
    dropWindow();
}
