// One recorded execution of a day file as the scripting service answers it: any values text,
// any result names (one "index<TAB>name" a line) and any selected name, parts of the input cut at
// form feeds. Besides crashes it checks the sample's promise: its time, and either the one
// selected value or every value the text holds as an array, or the error that says why it holds
// none.

#include "fuzzsupport.h"
#include "scripting/sessionsamples.h"

#include <QJsonArray>
#include <QJsonDocument>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> parts = fuzz::parts(fuzz::bytes(data, size), 3);
    QHash<qint64, QString> names;
    for (const QByteArray &line : parts.at(1).split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        if (tab > 0)
            names.insert(line.left(tab).toLongLong(), QString::fromUtf8(line.mid(tab + 1)));
    }
    const QString field = QString::fromUtf8(parts.at(2));
    const QJsonObject sample = SessionSamples::sample(42, parts.at(0), names, field);

    const QJsonDocument document = QJsonDocument::fromJson(parts.at(0));
    const QJsonArray values
        = document.isArray() && parts.at(0).size() <= SessionSamples::MaxValuesBytes
        ? document.array()
        : QJsonArray();
    // A text that is no list is said, never answered as an empty execution.
    const bool said = sample.contains(QStringLiteral("error"));
    fuzz::check(
        said == (!document.isArray() || parts.at(0).size() > SessionSamples::MaxValuesBytes));
    fuzz::check(sample.size() == (said ? 3 : 2)
        && sample.value(QStringLiteral("timestamp")).toInteger() == 42);
    if (sample.contains(QStringLiteral("value")))
        fuzz::check(!field.isEmpty() && !names.isEmpty() && !values.isEmpty());
    else
        fuzz::check(sample.value(QStringLiteral("values")).toArray() == values);
    return 0;
}
