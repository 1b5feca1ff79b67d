// Feeds arbitrary bytes, as the endpoint would decode them, to the detector.
#include "detection/VideoDetector.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static VideoDetector* detector = [] {
        auto* d = new VideoDetector;
        d->SetSites();
        d->SetFileTypes();
        return d;
    }();
    // The first byte picks the file-type list, so odd lists are explored too.
    if (size > 0 && data[0] == 0xff) {
        detector->strFileTypes = QString::fromUtf8(reinterpret_cast<const char*>(data + 1),
                                                   qsizetype(qMin<size_t>(size - 1, 64)));
        detector->SetFileTypes();
        return 0;
    }
    detector->OnPacket(QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
