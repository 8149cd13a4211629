#pragma once
// Process-wide registry of the data table texts built into the program, keyed by names of the
// form "<ECU key>_DATATABLE". Created on first use and destroyed at shutdown, both on the GUI
// thread; the texts it points to are constants that live for the whole process.

#include <QHash>
#include <QString>
#include <QStringList>

class BuiltinDataTables
{
public:
    static BuiltinDataTables *instance();
    static void destroy();

    bool contains(const QString &name) const;
    // Null when no text is registered under name.
    const QString *value(const QString &name) const;
    // Registry names in the order they were registered.
    QStringList names() const { return m_names; }

private:
    BuiltinDataTables();

    QHash<QString, const QString *> m_texts;
    QStringList m_names;

    static BuiltinDataTables *s_instance;
};
