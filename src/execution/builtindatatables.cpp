/*
 * Fills a name-to-text table when instance() first creates the shared object, and answers lookups
 * from it.
 */
#include "execution/builtindatatables.h"

#include "execution/builtindatatabletexts.h"

BuiltinDataTables *BuiltinDataTables::s_instance = nullptr;

BuiltinDataTables::BuiltinDataTables()
{
    for (const BuiltinDataTableText &entry : builtinDataTableTexts()) {
        m_texts.insert(entry.name, entry.text);
        m_names.append(entry.name);
    }
}

BuiltinDataTables *BuiltinDataTables::instance()
{
    if (!s_instance)
        s_instance = new BuiltinDataTables;
    return s_instance;
}

void BuiltinDataTables::destroy()
{
    delete s_instance;
    // Cleared so that the next instance() builds a new object instead of returning the deleted
    // one.
    s_instance = nullptr;
}

bool BuiltinDataTables::contains(const QString &name) const
{
    return m_texts.contains(name);
}

const QString *BuiltinDataTables::value(const QString &name) const
{
    // Null for an unknown name, so check before dereferencing.
    return m_texts.value(name, nullptr);
}
