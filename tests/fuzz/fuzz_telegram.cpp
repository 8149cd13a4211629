// Serial telegrams: the reply bytes of an ECU, framed against the request as the runner frames
// them (echo, length byte, checksum), then decoded through the built-in data table of that ECU by
// the solver. The first two input bytes pick the table and the telegram, the rest is the reply.

#include "core/cjob.h"
#include "execution/builtindatatables.h"
#include "execution/ecudataresponse.h"
#include "execution/ecudatasolver.h"
#include "execution/ecudatatable.h"
#include "execution/ecumsg.h"
#include "fuzzsupport.h"

namespace {
EcuDataSolver *solver = nullptr;
QStringList keys;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    solver = new EcuDataSolver;
    for (const QString &name : BuiltinDataTables::instance()->names()) {
        const QString key = name.section(QStringLiteral("_DATATABLE"), 0, 0);
        auto *table = new EcuDataTable(key, solver);
        table->loadTable(name);
        solver->addTable(table);
        keys << key;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || keys.isEmpty())
        return 0;
    const QString key = keys.at(data[0] % keys.size());
    EcuDataTable *table = solver->tables().value(key);
    const QStringList telegrams = table ? table->telegrams() : QStringList();
    if (telegrams.isEmpty())
        return 0;
    const QString telegram = telegrams.at(data[1] % telegrams.size());
    const QByteArray reply = fuzz::bytes(data + 2, size - 2);

    CJob job(key.toStdString() + "_SERIAL", "STATUS");
    job.telegram = telegram.toStdString();
    for (const bool lengthFramed : {false, true}) {
        const QByteArray sent = EcuMsg::frameTelegram(telegram.toLatin1(), lengthFramed);
        EcuMsg message;
        message.setTelegram(sent);
        message.addData(sent + reply);
        EcuDataResponse response;
        response.setData(message.getStatus() == EcuMsg::StatusOk ? message.getMessage() : reply);
        job.clearResults();
        solver->fillJobResults(job, response);
    }
    return 0;
}
