// The logger presets file ("config/datalogger.json"), read into an object with properties of the
// kinds the logging window keeps there.

#include "fuzzsupport.h"
#include "logging/dataloggerutils.h"

#include <QObject>
#include <QStringList>
#include <QVariantMap>

class PresetTarget : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString folder MEMBER m_folder)
    Q_PROPERTY(int interval MEMBER m_interval)
    Q_PROPERTY(bool enabled MEMBER m_enabled)
    Q_PROPERTY(double factor MEMBER m_factor)
    Q_PROPERTY(QStringList jobs MEMBER m_jobs)
    Q_PROPERTY(QVariantMap presets MEMBER m_presets)
    Q_PROPERTY(QVariantList columns MEMBER m_columns)

public:
    QString m_folder;
    int m_interval = 0;
    bool m_enabled = false;
    double m_factor = 0;
    QStringList m_jobs;
    QVariantMap m_presets;
    QVariantList m_columns;
};

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::write(DataLoggerUtils::filePath(), fuzz::bytes(data, size));
    PresetTarget target;
    DataLoggerUtils::load(&target);
    return 0;
}

#include "fuzz_loggerpresets.moc"
