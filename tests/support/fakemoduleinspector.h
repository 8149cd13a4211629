#pragma once
// A module inspector for tests: installed while it lives, it reports whichever EDIABAS API library
// the test says is mapped and hands out the version blocks the test gives, without loading
// anything. Header-only; the test links morva_platform.

#include "platform/moduleinspector.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

class FakeModuleInspector : public platform::ModuleInspector
{
public:
    FakeModuleInspector() { install(this); }
    ~FakeModuleInspector() override { install(nullptr); }
    FakeModuleInspector(const FakeModuleInspector &) = delete;
    FakeModuleInspector &operator=(const FakeModuleInspector &) = delete;

    // Version blocks that classify a library as EdiabasLib, BMW's EDIABAS, or neither.
    static QByteArray ediabasLibBlock()
    {
        return QByteArrayLiteral("\\=1.2.3.4\n\\VarFileInfo\\Translation=0409 04b0\n"
                                 "\\StringFileInfo\\040904b0\\FileDescription=EdiabasLib API\n"
                                 "\\StringFileInfo\\040904b0\\ProductName=EdiabasLib\n");
    }
    static QByteArray bmwBlock()
    {
        return QByteArrayLiteral("\\=7.3.0.12\n\\VarFileInfo\\Translation=0409 04b0\n"
                                 "\\StringFileInfo\\040904b0\\CompanyName=BMW AG\n"
                                 "\\StringFileInfo\\040904b0\\ProductName=EDIABAS\n");
    }

    // The library at path is mapped, with block as its version resource (none when empty).
    void setMapped(const QString &path, const QByteArray &block = QByteArray())
    {
        m_module = MappedModule{true, path, 0};
        m_blocks.clear();
        if (!block.isNull())
            m_blocks.insert(path, block);
    }
    void setEdiabasLibMapped(const QString &path) { setMapped(path, ediabasLibBlock()); }
    void setBmwMapped(const QString &path) { setMapped(path, bmwBlock()); }
    // A module is mapped but its file name cannot be obtained.
    void setFileNameFailure(int errorCode) { m_module = MappedModule{true, QString(), errorCode}; }
    void setNothingMapped() { m_module = MappedModule{}; }

    // The file names asked for so far.
    QStringList askedNames() const { return m_askedNames; }

    MappedModule findMapped(const QString &fileName) const override
    {
        m_askedNames << fileName;
        return m_module;
    }

    bool readVersionBlock(const QString &path, QByteArray *block) const override
    {
        const auto it = m_blocks.constFind(path);
        if (it == m_blocks.constEnd())
            return false;
        *block = it.value();
        return true;
    }

private:
    MappedModule m_module;
    QHash<QString, QByteArray> m_blocks;
    mutable QStringList m_askedNames;
};
