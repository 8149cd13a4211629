#include "core/guipass.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace {

struct PassNotes
{
    const void *owner = nullptr; // the first to note heavy work in this pass
    bool others = false; // a second owner noted some too
    bool clearing = false; // the clearing is posted
};

PassNotes &notes()
{
    static PassNotes passNotes;
    return passNotes;
}

} // namespace

namespace GuiPass {

void noteHeavyWork(const void *owner)
{
    // Without an event loop no pass ends: nothing is noted.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    PassNotes &n = notes();
    if (!n.owner)
        n.owner = owner;
    else if (n.owner != owner)
        n.others = true;
    if (n.clearing)
        return;
    n.clearing = true;
    QMetaObject::invokeMethod(app, &GuiPass::endPass, Qt::QueuedConnection);
}

bool heavyWorkByOthers(const void *owner)
{
    const PassNotes &n = notes();
    return n.owner && (n.owner != owner || n.others);
}

void endPass()
{
    notes() = PassNotes();
}

} // namespace GuiPass
