// Fuzzes the MP4 reader: atom walk, sample tables, track readers and the
// time and key-sample lookups. The input is handed over as an in-memory file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "core/data/Buffer.h"
#include "tracks/formats/Mp4Reader.h"

// Puts the input into an anonymous memory file, opens it by path with the MP4 reader and calls the
// sample and time lookups of each track, then the reader's own. Indexes run past the real sample
// count on purpose. A negative buffer length or a time that maps to no sample traps.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    const int fd = memfd_create("mp4", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    // The reader takes a path, so the descriptor is named through /proc and has to stay open until
    // Open has run.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    {
        CMp4Reader reader;
        if (reader.Open(path.c_str())) {
            const auto& tracks = reader.GetTracks();
            for (CMp4TrackReader* track : tracks) {
                if (!track)
                    continue;
                CBuffer buffer;
                const int64_t count = track->GetSampleCount();
                // The bound is fixed at 40 rather than count, so short and empty tracks are asked
                // for samples they lack.
                for (int i = 0; i < 40; ++i) {
                    track->SetTarget(i);
                    track->ReadSample(buffer);
                    if (buffer.length < 0)
                        __builtin_trap();
                    track->GetSampleCrc(i);
                    track->GetSampleTime(i);
                    track->GetSampleOffset(i);
                    track->ChunkSize(i);
                }
                track->TimeToSample(0.5);
                track->TimeToSample(1e12);
                // For an empty track this asks for sample -1.
                track->GetSampleTime(count - 1);
                // The time of sample 0, turned from milliseconds into seconds, must lead back to
                // an index in 0..count-1 if there are samples.
                const int32_t s = track->TimeToSample(static_cast<double>(track->GetTrackTimeMs(0)) / 1000.0);
                if (count > 0 && (s < 0 || s >= count))
                    __builtin_trap();
            }
            for (int64_t p = -1; p < 40; ++p) {
                reader.FindKeySample(p);
                reader.GetCurrentTime(p);
            }
        }
    }
    close(fd);
    return 0;
}
