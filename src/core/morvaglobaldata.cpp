#include "core/morvaglobaldata.h"

MorvaGlobalData *MorvaGlobalData::instance()
{
    // Never deleted: it has no parent and readers may ask for it during shutdown.
    static MorvaGlobalData *const data = new MorvaGlobalData;
    return data;
}
