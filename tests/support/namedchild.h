#pragma once
// The child object of a given name and type, for tests that drive a form: a missing child is a
// broken test, so it stops the run at once with the name. Header-only.

#include <QObject>
#include <QString>

template <typename T> T *child(QObject &parent, const char *name)
{
    T *found = parent.findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}
