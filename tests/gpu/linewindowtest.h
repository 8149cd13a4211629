#pragma once
// The base of the tests of a GL line window (the line strip window, the unified line plot): the
// test case gets a settings file of its own in a temporary folder, and every test a fresh window,
// made before it and dropped after it by the derived LineWindowFixture. GUI thread.

#include "testfolder.h"

#include <QObject>

#include <memory>

class LineWindowTest : public QObject
{
    Q_OBJECT

public:
    // 2024-05-01 10:00:00 UTC: the time origin of the windows' frozen clock.
    static constexpr qint64 Origin = 1714557600000;

protected:
    virtual void makeWindow() = 0;
    virtual void dropWindow() = 0;

    std::unique_ptr<TestFolder> m_folder;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
};
