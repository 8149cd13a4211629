#pragma once
// Finds the browser pages the program ships in a "www" folder outside the executable: beside it,
// in the working folder's "src/www" or "www", or up to two folders above the executable (a build
// tree). Pure apart from asking whether files exist; any thread.

#include <QString>
#include <QStringList>

namespace platform {

struct WwwFolders
{
    QString applicationDir;
    QString workingDir;

    // The running program's folder and the current working folder.
    static WwwFolders ofApplication();
};

// The places a page of that name is looked for, in order.
QStringList wwwPageCandidates(const WwwFolders &folders, const QString &page);
// Absolute path of the first existing candidate, taking every candidate of the first name before
// any of the next; empty when none exists.
QString findWwwPage(const WwwFolders &folders, const QStringList &pages);

} // namespace platform
