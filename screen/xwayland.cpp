#include "screen/xwayland.h"

#include "screen/request.h"

#include <X11/extensions/randrproto.h>

#include <cstdint>
#include <cstring>

// RandR's three requests are built here: libXrandr, with the libXrender and libXext it
// needs, would add about 170 KiB to every run for them.

static int randr;  // the extension's major opcode

// Reads a reply's fixed part (size bytes) for the request just put; false on an error.
static bool reply(void *rep, size_t size)
{
    return _XReply(display, static_cast<xReply *>(rep), static_cast<int>(size - 32) / 4, xFalse);
}

// Of a reply's data of size bytes: skips the first skip, reads up to max of the next into
// out and eats the rest; returns how many it read.
static unsigned long read_part(unsigned long size, unsigned long skip, void *out, unsigned long max)
{
    skip = skip < size ? skip : size;
    const unsigned long got = size - skip < max ? size - skip : max;
    _XEatData(display, skip);
    _XRead(display, static_cast<char *>(out), static_cast<long>(got));
    _XEatData(display, size - skip - got);
    return got;
}

// GetScreenResourcesCurrent came with 1.3.
static bool has_randr_13()
{
    auto *req = static_cast<xRRQueryVersionReq *>(begin_request(randr, sz_xRRQueryVersionReq));
    req->randrReqType = X_RRQueryVersion;
    req->majorVersion = 1;
    req->minorVersion = 3;
    xRRQueryVersionReply rep;
    const bool ok = reply(&rep, sz_xRRQueryVersionReply);
    end_request();
    return ok && rep.majorVersion * 100 + rep.minorVersion >= 103;
}

// Up to max of the screen's outputs into out, and the time its configuration was set;
// returns how many.
static int screen_outputs(uint32_t *out, int max, uint32_t *config_time)
{
    auto *req = static_cast<xRRGetScreenResourcesCurrentReq *>(
        begin_request(randr, sz_xRRGetScreenResourcesCurrentReq));
    req->randrReqType = X_RRGetScreenResourcesCurrent;
    req->window = root;
    xRRGetScreenResourcesCurrentReply rep;
    int n = 0;
    if (reply(&rep, sz_xRRGetScreenResourcesCurrentReply)) {
        // The CRTCs come first, then the outputs, then modes and names.
        n = static_cast<int>(read_part(rep.length * 4UL, rep.nCrtcs * 4UL, out,
                                       (rep.nOutputs < max ? rep.nOutputs : max) * 4UL) /
                             4);
        *config_time = rep.configTimestamp;
    }
    end_request();
    return n;
}

static bool output_named_xwayland(uint32_t output, uint32_t config_time)
{
    auto *req = static_cast<xRRGetOutputInfoReq *>(begin_request(randr, sz_xRRGetOutputInfoReq));
    req->randrReqType = X_RRGetOutputInfo;
    req->output = output;
    req->configTimestamp = config_time;
    xRRGetOutputInfoReply rep;
    char name[8] = {};
    if (reply(&rep, sz_xRRGetOutputInfoReply)) {
        // CRTCs, modes and clones, then the name; the fixed part's last 4 bytes were read.
        const unsigned long data = rep.length > 0 ? rep.length * 4UL - 4 : 0;
        const unsigned long length = rep.nameLength < sizeof name ? rep.nameLength : sizeof name;
        read_part(data, (rep.nCrtcs + rep.nModes + rep.nClones) * 4UL, name, length);
    }
    end_request();
    return memcmp(name, "XWAYLAND", sizeof name) == 0;
}

bool is_xwayland()
{
    int opcode, event, error;
    if (XQueryExtension(display, "XWAYLAND", &opcode, &event, &error))
        return true;
    if (!XQueryExtension(display, "RANDR", &randr, &event, &error) || !has_randr_13())
        return false;
    uint32_t outputs[16], config_time = 0;
    const int n = screen_outputs(outputs, 16, &config_time);
    for (int i = 0; i < n; i++)
        if (output_named_xwayland(outputs[i], config_time))
            return true;
    return false;
}
