#pragma once
// Makes every file write of this process fail beyond maxBytes while the object lives (the file
// size limit of the process, with its signal ignored), so a test can see how code copes with a
// write that fails after the file was opened. Not for tests that write logs or databases meanwhile.

#include <QtGlobal>

class FileSizeLimit
{
public:
    explicit FileSizeLimit(quint64 maxBytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool isActive() const { return m_active; }

private:
    bool m_active = false;
    quint64 m_previousSoft = 0;
    quint64 m_previousHard = 0;
    void (*m_previousHandler)(int) = nullptr;
};
