#pragma once
// The one codec of dashboard files, for the writer and the reader alike: versioned JSON whose
// fields are declared once, in a table both directions walk. The reader is tolerant: a field it
// does not know, a field of the wrong type and a widget of an unknown kind are named and left
// out, and the rest is kept; only a file that is not a JSON object at all gives nothing. Pure;
// any thread.

#include "gpu/dashboard/dashboarddef.h"

#include <QByteArray>
#include <QStringList>

class DashboardCodec
{
public:
    // The version this program writes. A file of a later version is read for what this version
    // knows, and says so.
    static constexpr int Version = 1;
    // The value of the "format" field every dashboard file carries.
    static const char *const FormatName;

    static QByteArray write(const DashboardDef &dashboard);

    struct ReadResult
    {
        DashboardDef dashboard;
        // False when nothing could be read (not JSON, not an object, another format).
        bool readable = false;
        // What could not be read, each naming where ("widgets[2].colour: ..."); empty when all
        // was read.
        QStringList problems;
    };
    static ReadResult read(const QByteArray &data);
};
