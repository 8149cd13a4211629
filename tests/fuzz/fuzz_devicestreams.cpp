// The device streams that arrive as bytes on a serial line: the input as the blocks a PLX reader
// reads, through frame assembly and decoding (without sensor files, every kind a known one or one
// without a definition), then cut into lines at carriage returns as the AEM and CAN readers cut
// them, through the AEM line reader and the SLCAN frame parser and channel decoding. The PLX
// results prepared per sensor must stay within their bound and every AEM reading must be finite.

#include "core/cjob.h"
#include "sources/aemdatahandler.h"
#include "sources/canadapter.h"
#include "sources/canframe.h"
#include "sources/plxframeassembler.h"
#include "sources/plxframedecoder.h"
#include "sources/plxsensorconfigmanager.h"

#include <QByteArray>
#include <QList>

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    // Each frame twice over, so that sensors of unknown kinds are published as well.
    static PLXSensorConfigManager manager;
    PLXFrameAssembler assembler;
    PLXFrameDecoder decoder(&manager);
    for (int pass = 0; pass < 2; ++pass) {
        QList<QByteArray> frames;
        for (qsizetype at = 0; at < bytes.size(); at += 64)
            assembler.feed(bytes.mid(at, 64), frames);
        for (const QByteArray &frame : frames) {
            CJob job;
            const int results = decoder.decodeFrame(frame, job, nullptr);
            if (results > 0 && size_t(results) != job.results.size())
                std::abort();
        }
    }
    if (decoder.preparedCount() > decoder.preparedBound())
        std::abort();

    static AEMDataHandler aem;
    static CANAdapter can(QStringLiteral("CAN"));
    for (const QByteArray &line : bytes.split('\r')) {
        QByteArray text = line;
        CJob aemJob;
        bool valid = false;
        aem.onDataReceived(text, aemJob, valid);
        if (valid && (aemJob.results.empty() || !std::isfinite(aemJob.results.front().realValue)))
            std::abort();

        CANFrame frame;
        bool extended = false;
        if (CANAdapter::parseFrame(line, frame, extended)) {
            CJob canJob;
            can.decodeFrame(canJob, frame, extended);
            // Channels never received are left out, never more than the adapter has.
            if (canJob.results.size() > size_t(CANAdapter::ValueCount))
                std::abort();
        }
    }
    return 0;
}
