#include "sources/innovatemtspacket.h"

void InnovateMTSPacket::registerMetaType()
{
    qRegisterMetaType<InnovateMTSPacket>("InnovateMTSPacket");
}
