#include "morvik/port/play/H264Rebuild.h"

#include <cstring>

#include "morvik/Morvik.h"
#include "morvik/port/play/PlayPort.h"
#include "morvik/port/stream/StreamFormat.h"

namespace morvik {
namespace {

constexpr uint32_t kBareSliceFlag = 0x10;

// Bits of an RBSP, most significant first.
class BitWriter {
public:
    void bits(uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            bit((value >> i) & 1);
    }
    void ue(uint32_t value)
    {
        const uint64_t v = uint64_t(value) + 1;
        int length = 0;
        while ((v >> (length + 1)) != 0)
            ++length;
        bits(0, length);
        for (int i = length; i >= 0; --i)
            bit(uint32_t(v >> i) & 1);
    }
    void se(int32_t value) { ue(value > 0 ? uint32_t(2 * int64_t(value) - 1) : uint32_t(-2 * int64_t(value))); }
    void trailing()
    {
        bit(1);
        while (m_count)
            bit(0);
    }
    const uint8_t* data() const { return m_bytes; }
    int32_t size() const { return m_size; }

private:
    void bit(uint32_t b)
    {
        m_acc = uint8_t(m_acc << 1 | b);
        if (++m_count == 8) {
            if (m_size < int32_t(sizeof m_bytes))
                m_bytes[m_size++] = m_acc;
            m_acc = 0;
            m_count = 0;
        }
    }
    uint8_t m_bytes[64] = {};
    int32_t m_size = 0;
    uint8_t m_acc = 0;
    int m_count = 0;
};

// Reads bits of a payload; reading past its end fails.
class BitReader {
public:
    BitReader(const uint8_t* data, uint32_t length) : m_data(data), m_bits(uint64_t(length) * 8) {}
    bool bits(int count, uint32_t& out)
    {
        out = 0;
        for (int i = 0; i < count; ++i) {
            if (m_pos >= m_bits)
                return false;
            out = out << 1 | ((m_data[m_pos / 8] >> (7 - m_pos % 8)) & 1);
            ++m_pos;
        }
        return true;
    }
    bool ue(uint32_t& out)
    {
        int zeros = 0;
        uint32_t b = 0;
        for (;;) {
            if (!bits(1, b))
                return false;
            if (b)
                break;
            if (++zeros > 31)
                return false;
        }
        uint32_t rest = 0;
        if (!bits(zeros, rest))
            return false;
        out = uint32_t((uint64_t(1) << zeros) - 1 + rest);
        return true;
    }

private:
    const uint8_t* m_data;
    uint64_t m_bits;
    uint64_t m_pos = 0;
};

// Output with room checks; emulation prevention over NAL unit payloads.
class NalWriter {
public:
    NalWriter(uint8_t* out, int32_t capacity) : m_out(out), m_capacity(capacity) {}
    bool startNal(uint8_t header)
    {
        static constexpr uint8_t kStart[4] = {0, 0, 0, 1};
        if (m_capacity - m_size < 5)
            return false;
        std::memcpy(m_out + m_size, kStart, 4);
        m_out[m_size + 4] = header;
        m_size += 5;
        m_zeros = 0;
        return true;
    }
    bool payload(const uint8_t* data, uint32_t length)
    {
        for (uint32_t i = 0; i < length; ++i) {
            const uint8_t b = data[i];
            if (m_zeros >= 2 && b <= 3) {
                if (!put(0x03))
                    return false;
                m_zeros = 0;
            }
            if (!put(b))
                return false;
            m_zeros = b == 0 ? m_zeros + 1 : 0;
        }
        return true;
    }
    int32_t size() const { return m_size; }

private:
    bool put(uint8_t b)
    {
        if (m_size >= m_capacity)
            return false;
        m_out[m_size++] = b;
        return true;
    }
    uint8_t* m_out;
    int32_t m_capacity;
    int32_t m_size = 0;
    int m_zeros = 0;
};

bool writeParameterSets(NalWriter& w, int32_t paddedWidth, int32_t paddedHeight)
{
    BitWriter sps;
    sps.bits(77, 8); // profile_idc
    sps.bits(0, 8);  // constraint_set0..3 and reserved
    sps.bits(21, 8); // level_idc
    sps.ue(0);       // seq_parameter_set_id
    sps.ue(7);       // log2_max_frame_num_minus4
    sps.ue(0);       // pic_order_cnt_type
    sps.ue(10);      // log2_max_pic_order_cnt_lsb_minus4
    sps.ue(2);       // num_ref_frames
    sps.bits(1, 1);  // gaps_in_frame_num_value_allowed_flag
    sps.ue(uint32_t(paddedWidth / 16 - 1));
    sps.ue(uint32_t(paddedHeight / 16 - 1));
    sps.bits(1, 1); // frame_mbs_only_flag
    sps.bits(1, 1); // direct_8x8_inference_flag
    sps.bits(0, 1); // frame_cropping_flag
    sps.bits(0, 1); // vui_parameters_present_flag
    sps.trailing();
    BitWriter pps;
    pps.ue(0);      // pic_parameter_set_id
    pps.ue(0);      // seq_parameter_set_id
    pps.bits(0, 1); // entropy_coding_mode_flag
    pps.bits(0, 1); // pic_order_present_flag
    pps.ue(0);      // num_slice_groups_minus1
    pps.ue(0);      // num_ref_idx_l0_active_minus1
    pps.ue(0);      // num_ref_idx_l1_active_minus1
    pps.bits(0, 1); // weighted_pred_flag
    pps.bits(0, 2); // weighted_bipred_idc
    pps.se(0);      // pic_init_qp_minus26
    pps.se(0);      // pic_init_qs_minus26
    pps.se(0);      // chroma_qp_index_offset
    pps.bits(0, 1); // deblocking_filter_control_present_flag
    pps.bits(0, 1); // constrained_intra_pred_flag
    pps.bits(0, 1); // redundant_pic_cnt_present_flag
    pps.trailing();
    return w.startNal(0x67) && w.payload(sps.data(), uint32_t(sps.size())) && w.startNal(0x68) &&
           w.payload(pps.data(), uint32_t(pps.size()));
}

// The NAL header byte of a bare slice; 0 when it cannot be classified.
uint8_t sliceHeaderByte(const uint8_t* payload, uint32_t length)
{
    BitReader r(payload, length);
    uint32_t firstMb = 0, sliceType = 0, pps = 0, frameNum = 0;
    if (!r.bits(1, firstMb) || !r.ue(sliceType))
        return 0;
    if (sliceType > 4)
        sliceType -= 5;
    if (sliceType > 2 || !r.bits(1, pps) || !r.bits(11, frameNum))
        return 0;
    if (sliceType == 2 && frameNum == 0)
        return 0x65;
    return sliceType == 1 ? 0x01 : 0x41;
}

} // namespace

RebuildOutcome rebuildGroup(const uint8_t* group, int32_t length, uint8_t* out, int32_t capacity,
                            int32_t paddedWidth, int32_t paddedHeight)
{
    RebuildOutcome r;
    if (!out || !group || length < kGroupHeaderBytes || length >= capacity || le32(group) != kGroupMarker)
        return r;
    const int32_t type = int32_t(le32(group + 24));
    if (!isDecoderGroupType(type))
        return r;
    r.call = true;
    NalWriter w(out, capacity);
    auto fault = [&](int32_t error) {
        r.length = 0;
        r.error = error;
        return r;
    };
    if (type == kGroupKey && !writeParameterSets(w, paddedWidth, paddedHeight))
        return fault(MORVIK_ERR_REBUILD);
    const int64_t frames = int64_t(le32(group + 16)) - kBias;
    int32_t at = kGroupHeaderBytes;
    for (int64_t i = 0; i < frames; ++i) {
        if (length - at < kFrameHeaderBytes)
            return fault(MORVIK_ERR_REBUILD);
        const uint8_t* fh = group + at;
        if (!(le32(fh + 8) & kBareSliceFlag))
            return fault(MORVIK_ERR_NOT_BARE_SLICE);
        const int32_t payloadLength = int32_t(le32(fh + 16));
        if (payloadLength < 0 || payloadLength > length - at - kFrameHeaderBytes)
            return fault(MORVIK_ERR_REBUILD);
        const uint8_t* payload = fh + kFrameHeaderBytes;
        const uint8_t header = sliceHeaderByte(payload, uint32_t(payloadLength));
        // The fit test counts the emulation-prevention bytes it may insert.
        if (!header || int64_t(payloadLength) + payloadLength / 2 + 6 > int64_t(capacity) - w.size() ||
            !w.startNal(header) || !w.payload(payload, uint32_t(payloadLength)))
            return fault(MORVIK_ERR_REBUILD);
        at += kFrameHeaderBytes + payloadLength;
    }
    r.length = w.size();
    return r;
}

void CPlayPort::rebuildOriginal(int32_t port, const MorvikOriginalFrame* record, uintptr_t)
{
    if (port < 0 || port >= 100 || !record)
        return;
    CPlayPort& p = portAt(port);
    auto s = p.stream();
    MorvikH264Callback cb = p.h264Callback.load();
    if (!s || !cb)
        return;
    const RebuildOutcome r = rebuildGroup(record->data, record->length, s->rebuildBuffer.data(),
                                          s->assemblySize, s->paddedWidth.load(), s->paddedHeight.load());
    if (!r.call)
        return;
    if (r.error)
        p.fail(r.error);
    const uint8_t* g = record->data;
    MorvikH264Record info{s->paddedWidth.load(), s->paddedHeight.load(),
                          int32_t(int64_t(int32_t(le32(g + 8))) * 1000 / 64), int32_t(le32(g + 24)),
                          int32_t(le32(g + 28))};
    cb(port, s->rebuildBuffer.data(), r.length, &info, 0, 0);
}

} // namespace morvik
