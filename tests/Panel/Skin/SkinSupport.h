// Helpers of the skin tests: pictures made here and registered as SKINS
// resources under test ids, a presenter that records boxes, an opener that
// records links.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QRegion>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "Panel/Skin/PNGImage.h"
#include "core/services/MessagePresenter.h"
#include "core/files/ResourceTable.h"
#include "windowing/UrlOpener.h"

namespace skintest {

// PNG bytes of a picture (RGBA when it has alpha, else RGB).
inline QByteArray pngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Registers bytes as a SKINS resource; they live for the whole test program.
inline void registerSkin(int id, const QByteArray& bytes)
{
    static std::deque<QByteArray> kept;
    kept.push_back(bytes);
    ox::registerResource(ox::kSkinResourceType, ox::resourceIdName(id),
                         reinterpret_cast<const uint8_t*>(kept.back().constData()), size_t(kept.back().size()));
}

inline void registerSkin(int id, const QImage& image)
{
    registerSkin(id, pngBytes(image));
}

// A straight-alpha picture of random colours; alpha (x + y * width) % 256,
// so a 16 x 16 picture holds every alpha once.
inline QImage randomPicture(int width, int height, uint32_t seed)
{
    std::mt19937 rng(seed);
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t rgb = rng() & 0xFFFFFFu;
            image.setPixel(x, y, (uint32_t((x + y * width) % 256) << 24) | rgb);
        }
    return image;
}

inline QImage solidPicture(int width, int height, QRgb argb)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(argb);
    return image;
}

// Two regions cover the same pixels (their rectangle lists may differ).
inline bool sameRegion(const QRegion& a, const QRegion& b)
{
    return a.xored(b).isEmpty();
}

class RecordingPresenter : public ox::IMessagePresenter {
public:
    struct Box {
        std::string text, title;
        ox::MsgIcon icon;
    };
    RecordingPresenter() { ox::setMessagePresenter(this); }
    ~RecordingPresenter() override { ox::setMessagePresenter(nullptr); }
    ox::MsgAnswer show(const std::string& text, const std::string& title, ox::MsgButtons, ox::MsgIcon icon) override
    {
        boxes.push_back({text, title, icon});
        return ox::MsgAnswer::eOk;
    }
    std::vector<Box> boxes;
};

class RecordingOpener : public ox::IUrlOpener {
public:
    RecordingOpener() { ox::setUrlOpener(this); }
    ~RecordingOpener() override { ox::setUrlOpener(nullptr); }
    bool open(const std::string& url) override
    {
        opened.push_back(url);
        return true;
    }
    std::vector<std::string> opened;
};

} // namespace skintest
