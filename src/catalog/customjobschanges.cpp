#include "catalog/customjobschanges.h"

#include <QCoreApplication>
#include <QThread>

CustomJobsChanges *CustomJobsChanges::instance()
{
    static CustomJobsChanges *const changes = [] {
        auto *made = new CustomJobsChanges; // lives until the process ends
        // Made on whichever thread asked first, which may end long before the program does.
        if (QCoreApplication *app = QCoreApplication::instance())
            made->moveToThread(app->thread());
        return made;
    }();
    return changes;
}
