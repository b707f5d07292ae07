// Fuzzes RTP and compound RTCP reception of one session. The input is a run
// of datagrams, each as: kind byte (even RTP, odd RTCP), seconds to move the
// clock, a 16-bit length, the bytes. The session is made for each input and
// never opened, so reports and BYE stay in its event table.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "talnor/rtp/RtpSession.h"

namespace {

class FuzzClock : public talnor::rtp::RtpClock {
public:
    void now(int64_t& s, int64_t& us) override
    {
        s = seconds;
        us = 0;
    }
    int64_t seconds = 1000;
};

}  // namespace

// One input allocates a few kilobytes: a quarantine of 16 MB still catches a
// use after free within thousands of inputs, and recycles memory while it is
// in the cache instead of walking 256 MB of fresh pages.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace talnor::rtp;
    if (size > 1 << 16)
        return 0;
    static FuzzClock clock;
    RTPSetClock(&clock);
    clock.seconds = 1000;
    int session = -1;
    if (RTPCreate(&session) != kRtpOk)
        __builtin_trap();
    RTPMemberInfoSetSDES(session, 0, 1, "i am fuzz:1");
    RTPSessionSetRTPStampRate(session, 96, 11);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size_t at = 0;
    for (int datagrams = 0; datagrams < 500 && size - at >= 4; ++datagrams) {
        const PacketKind kind = data[at] & 1 ? PacketKind::eRtcp : PacketKind::eRtp;
        clock.seconds += data[at + 1];
        size_t len = size_t(data[at + 2]) << 8 | data[at + 3];
        at += 4;
        if (len > size - at)
            len = size - at;
        RtpPacketView view;
        if (RTPProcessPacket(session, kind, data + at, len, from, &view) == kRtpOk && kind == PacketKind::eRtp &&
            (view.payloadOffset > len || view.payloadBytes > len - view.payloadOffset))
            __builtin_trap();
        RTPRunDueEvent(session);
        at += len;
    }
    int members = 0, senders = 0;
    RTPSessionGetCounts(session, &members, &senders);
    RTPDestroy(session);
    return 0;
}
