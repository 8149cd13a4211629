#pragma once
// The sessions in this laptop's day files (SessionDatabase::folder()), one SQLite file a day: the
// default store. A location is a day file's path; a reader never creates a file.

#include "logging/sessionstore.h"

class DayFileStore : public SessionStore
{
public:
    QString description() const override;
    QStringList locations() const override;
    QString newestLocation() const override;
    bool openReader(
        const QString &location, const QString &connectionName, QString *error) const override;
};
