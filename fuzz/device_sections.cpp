// Fuzzes the parsers of a recorder's self-description: every parser reads
// the same payload into a description that already holds cameras, tracks and
// relays, so the index checks meet real entries. Nothing may read outside
// the payload, and the results must be whole values.
// Input: byte 0 picks the protocol level (low 2 bits), the relaying link
// (bit 2), the ident of the section answer (bits 3-4) and the streaming flag
// (bit 5); the rest is the payload.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/QuietLogs.h"

#include "lib_communication/recorder/KestDeviceExchange.h"
#include "protocol/RecorderDeviceInfo.h"
#include "protocol/ValueList.h"

namespace {
void checkValues(const CValueList& results)
{
    for (int i = 0; i < results.count(); ++i) {
        const CValue* v = results.valueAt(i);
        const uint8_t* d = results.dataAt(i);
        if (!v || v->length < 0 || (v->length > 0 && !d))
            __builtin_trap();
        volatile uint8_t sum = 0;
        for (int32_t k = 0; k < v->length; ++k)
            sum = static_cast<uint8_t>(sum + d[k]);
    }
}

void fill(CRecorderDeviceInfo& info)
{
    for (int32_t n : {1, 2, 3, 19, 24, 30})
        info.AddCamera(n, "cam", 0);
    const int32_t types[][2] = {{1, 1}, {2, 4}, {3, 13}, {4, 31}, {5, 50}, {6, 0}};
    for (const auto& t : types)
        info.AddTrack(t[0], "track", -1, t[1], 0);
    for (int32_t n = 1; n <= 6; ++n)
        info.AddRelay(n, 1, 0, 0, 0);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QuietLogs({"kestcommunicator"});
    if (size < 1 || size > 1 << 16)
        return 0;
    static const int32_t kLevels[] = {3, 15, 18, 22};
    static const uint32_t kIdents[] = {0, 1, 19, 26};
    const uint8_t* payload = data + 1;
    const size_t length = size - 1;

    CRecorderDeviceInfo info;
    CValueList results;
    std::string sequencerText;
    int32_t sequencerEntry = 0;
    CDescriptionContext context;
    context.info = &info;
    context.results = &results;
    context.protocolLevel = kLevels[data[0] & 3];
    context.compressedVersion = (data[0] & 4) != 0;
    context.discardDbVersion = (data[0] & 0x40) != 0;
    context.sequencerText = &sequencerText;
    context.sequencerEntry = &sequencerEntry;
    fill(info);
    info.SetH264Flag((data[0] & 0x20) ? 1 : 0);

    CDescriptionParser parser(context);
    parser.parseSection(payload, length, kIdents[(data[0] >> 3) & 3]);
    for (const DescriptionFollowUp& f : parser.followUps())
        if (f.payload.size() < 4)
            __builtin_trap();
    if (sequencerText.size() > CDescriptionParser::kMaxSequencerText)
        __builtin_trap();
    parser.parseSettings(payload, length);
    parser.parseStreamCapability(payload, length);
    parser.parseStates(payload, length);
    parser.parseTrackState(payload, length);
    parser.parseCameraStreamAnswer(payload, length);
    parser.parseStreamParamsAnswer(payload, length);
    std::string refiltered;
    CDescriptionParser::refilterSequencerText(sequencerText, info.GetAllowedCameras(), refiltered);
    if (refiltered.size() > sequencerText.size())
        __builtin_trap();
    parser.readSearchItems(payload, length);
    parser.readTrackList(payload, length, 0);
    checkValues(results);
    return 0;
}
