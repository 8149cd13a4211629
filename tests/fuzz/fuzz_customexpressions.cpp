// The custom-expressions file ("config/customexpressions.xml"): read by the runner's expression
// editor, whose expressions are then applied to a job, and by the expressions window's model.

#include "core/cjob.h"
#include "execution/customexpressionseditor.h"
#include "execution/customexpressionsmodel.h"
#include "fuzzsupport.h"

#include <QDomDocument>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzz::bytes(data, size);
    const QString path = fuzz::write(QStringLiteral("config/customexpressions.xml"), bytes);
    CustomExpressionsModel model;
    model.loadFromFile(path);
    model.rowCount();

    CustomExpressionsEditor editor;
    editor.loadConfig();
    // A job for the first ECU and job the file names, with a few results to compute from.
    QDomDocument document;
    document.setContent(bytes);
    const QDomElement first = document.documentElement().firstChildElement();
    CJob job(first.firstChildElement(QStringLiteral("ecu")).text().trimmed().toStdString(),
        first.firstChildElement(QStringLiteral("job")).text().trimmed().toStdString());
    for (const char *name : {"STAT_A_WERT", "STAT_B_WERT", "RPM"}) {
        CJobResult result;
        result.name = name;
        result.format = CJobResult::FormatReal;
        result.realValue = 12.5;
        job.addResult(result);
    }
    editor.applyExpressions(job);
    return 0;
}
