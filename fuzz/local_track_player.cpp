// Fuzzes the local track player over made-up media: the bytes are written to
// a file that the player opens through its six track formats, then a run of
// commands (chosen by the first byte) plays it: go-tos, steps, time,
// filter, event and neighbour searches, the track times and a backup copy.
// A refused open is no fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "lib_communication/split/stream/LocalTrackPlayer.h"
#include "protocol/ValueList.h"
#include "tracks/queue/DecoderCommandQueue.h"

namespace {

struct Step {
    int32_t code;
    int32_t flag;
};

// Commands beside the go-to of the first picture; bit i of the mode byte
// adds command i.
constexpr Step kSteps[] = {
    {5, 0}, {4, 0}, {8, 0}, {11, 0}, {15, 0}, {17, 0}, {19, 0}, {13, CLocalTrackPlayer::kBackupCopyFlag},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 20))
        return 0;
    static const std::string path = "/tmp/oxlen-fuzz-player-" + std::to_string(getpid()) + ".trk";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);

    CValueList answers;
    CLocalTrackPlayer player;
    if (player.open(200, false, path, &answers)) {
        CCommandSnapshot first;
        first.words[CCommandSnapshot::kCode] = 1;
        player.queueCommand(first);
        for (size_t i = 0; i < sizeof kSteps / sizeof kSteps[0]; ++i) {
            if (!(data[0] & (1u << i)))
                continue;
            CCommandSnapshot s;
            s.words[CCommandSnapshot::kCode] = kSteps[i].code;
            s.words[CCommandSnapshot::kFlag] = kSteps[i].flag;
            s.words[6] = kSteps[i].code == 19 || kSteps[i].code == 13 ? 1 : 0;
            s.setValue(kSteps[i].code == 11 ? player.pictureTimeAt(1) + 7 : s.value());
            player.queueCommand(s);
        }
        // No consumer takes the GOPs: slots fill up and commands wait.
        for (int pass = 0; pass < 40 && !player.commandsEmpty(); ++pass)
            player.process();
        player.channel().take();
        player.channel().releaseAll();
    }
    player.close();
    std::remove(path.c_str());
    return 0;
}
