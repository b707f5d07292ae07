// CSplitStatusObserver: the status page of one split. While a split is busy
// with something other than pictures (a recorder message, a file transfer,
// a backup, direct disk access) it shows a page instead of a picture: an
// "EGFX" chunk message in View/ErrorInformation that the split's picture
// output draws. It also keeps the split's Backup and DirectAccess folders.
//
// Thread rule: called on the communication thread; every tree access takes
// the tree lock and delivers before it unlocks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/data/ChunkBlock.h"
#include "core/tree/TreeObserver.h"

class CComElement;
class CDataTree;
class CTreeNode;

class CSplitStatusObserver : public CTreeObserver {
public:
    // Page chunk tags.
    enum Tag : uint32_t { kFrame = 0, kMargins = 1, kText = 2, kPlacement = 5, kBar = 6, kCentredText = 7 };
    // The transfer record of a transfer event.
    struct Transfer {
        int32_t total = 0;
        int32_t done = 0;
        int64_t startMs = 0;
    };
    // The backup record of a backup event.
    struct Backup {
        int32_t first = 0, last = 0, current = 0;
        int32_t pictures = 0;
        int32_t unitSize = 0, unitCount = 0;
        int64_t startMs = 0;
        int64_t baseSize = 0;
        uint8_t showPart = 0;
    };
    static constexpr int kBackupRecordSize = 41;
    using Clock = std::function<int64_t()>;  // milliseconds

    explicit CSplitStatusObserver(CDataTree& tree);
    ~CSplitStatusObserver() override;

    bool bind(CComElement* element, int split);
    void unbind();
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // Message kinds: a page in the top left corner over the background, a
    // notice centred over the split's last picture, a message centred over
    // it too, clear of the picture's texts at its edges, and a status picture
    // of the recorder's answers (waiting, cancelled, searching) drawn as
    // that message and told to a Zentrix session as a status picture.
    enum MessageKind : int { kMessagePage = 0, kMessageNotice = 1, kMessageOverPicture = 2, kStatusPicture = 3 };
    void showMessage(const std::string& text, int kind);
    // True while the split still shows the page of the last showMessage:
    // no other page and no picture took its place since. Takes the tree lock.
    bool showsLastMessage() const;
    void showTransfer(int direction, const Transfer& record);
    void showProgress(const std::string& text, double fraction);
    void showBackup(int event, int32_t length, const uint8_t* data);
    void showDirectAccess(int event, int32_t length, const uint8_t* data);

    // The page built last.
    const CByteBuffer& page() { return m_page.GetBuffer(); }
    static bool readBackup(const uint8_t* data, int32_t length, Backup& out);
    // "%d:%02d:%02d" of whole seconds of a millisecond span.
    static std::string formatSpan(double ms);

    void valuesChanged() override {}

private:
    CTreeNode* folder(const char* path) const;
    void writePage(int32_t pictureMode, bool excludeSelf);
    void placement(uint8_t a, uint8_t b, uint8_t c, uint32_t x, uint8_t d, uint32_t y);
    void bar(float fill, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3);

    CDataTree& m_tree;
    CComElement* m_element = nullptr;  // borrowed
    std::vector<uint8_t> m_messagePage;  // the page of the last showMessage
    int32_t m_messageMode = -1;          // its picture mode; -1: replaced
    CChunkWriter m_page;
    int m_split = -1;
    Clock m_clock;
};
