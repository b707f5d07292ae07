/*
 * Hands out the one process-wide picture service: an atomic pointer selects the installed object,
 * and the plain one stands in while it is null, so callers need no null test.
 */
#include "core/services/SplitPictureService.h"

#include <atomic>

namespace {

class CNoSplitPictures final : public ISplitPictureService {
public:
    void* picture(int) override { return nullptr; }
    bool preparedForMpeg4(int) override { return false; }
    void prepareForMpeg4(int) override {}
    void reset(int) override {}
    bool drawing(int) override { return false; }
    void copySettings(int, int) override {}
    bool resize(int, int32_t, int32_t, const uint8_t*) override { return false; }
    void signal(int) override {}
    int64_t pictureTime(int) override { return 0; }
    int32_t pictureId(int) override { return 0; }
    void takePicture(int, const uint8_t*, size_t) override {}
};

CNoSplitPictures g_none;
std::atomic<ISplitPictureService*> g_service{nullptr};

} // namespace

ISplitPictureService& SplitPictureService()
{
    ISplitPictureService* s = g_service.load(std::memory_order_acquire);
    return s ? *s : g_none;
}

void SetSplitPictureService(ISplitPictureService* service)
{
    // The release store pairs with the acquire load above, so a thread that sees the pointer also
    // sees the finished object. The previous service is not deleted here.
    g_service.store(service, std::memory_order_release);
}
