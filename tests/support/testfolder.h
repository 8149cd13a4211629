#pragma once
// A temporary working folder for one test: it becomes the current directory while the object
// lives, so "config/...", "morva.ini" and day databases land in it, and is removed afterwards.

#include <QDir>
#include <QString>
#include <QTemporaryDir>

class TestFolder
{
public:
    TestFolder();
    ~TestFolder();
    TestFolder(const TestFolder &) = delete;
    TestFolder &operator=(const TestFolder &) = delete;

    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    // Writes text (UTF-8) to a file below the folder, creating parent folders.
    bool write(const QString &relativePath, const QByteArray &content) const;
    QByteArray read(const QString &relativePath) const;
    // Copies a file or folder (with everything below it) of the build's program folder to the same
    // place below this folder (below its subfolder below, when given), so that a test can run as
    // from a fresh install without writing into the program folder.
    bool copyFromBin(const QString &part, const QString &below = QString()) const;

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

namespace morvatest {
// Folder of the built executable (where ediabaslib/ and the sample ECUs live).
QString binDir();
// The source tree's root.
QString sourceDir();
} // namespace morvatest
