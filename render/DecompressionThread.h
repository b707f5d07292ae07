// CDecompressionThread: the worker that turns the frames stored in each
// split's settings folder into pictures. It watches thirteen keys of every
// split folder and three program-wide keys, hands frames, display settings
// and picture operations to the split pictures, and every 10 ms lets the
// split picture set decode the picture that has waited longest. Lock order:
// the tree lock, then the thread's own lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/tree/DataTree.h"
#include "core/tree/TreeObserver.h"
#include "core/log/WorkerThread.h"
#include "render/stream/SplitPicture.h"
#include "render/stream/SplitPictureAccess.h"
#include "render/stream/SplitPictureSet.h"

class CDataTree;
class CTreeNode;

namespace ox {

class IDecoderBoards;
class INetLiveSession;

constexpr int kMaxDecompressionSplits = 128;
constexpr int kSplitWatchers = 13;
constexpr int kProgramWatchers = 3;

class CDecompressionThread : public CWorkerThread {
public:
    explicit CDecompressionThread(CDataTree& tree);
    ~CDecompressionThread() override;

    bool init(int splitCount);
    CSplitPicture* getSplitPicture(int index);
    INetLiveSession* getLiveSource(int index);
    CSplitPictureSet& pictures() { return m_set; }
    // Shut-down: every stream decoder's queue gets a stop and a close.
    void postStreamStops();
    int splitCount() const { return m_splitCount; }

    // The option "NoSplitBrindl": the set keeps its own background colours.
    bool plainBackground = false;
    // The option "showwaveleterr".
    bool showWaveletErrors = false;
    // Where the decoder-card counts come from (none by default), before init.
    IDecoderBoards* decoderBoards = nullptr;
    // Told the split fonts and the logo at init (other overlay canvases load them too).
    std::function<void(const std::vector<SplitFont>& fonts, const SplitBitmap* logo)> resourcesLoaded;

protected:
    void Run() override;

private:
    struct Watcher {
        CTreeNode* node = nullptr;
        uint8_t changed = 0;
    };
    struct QueuedGfx {
        GfxOperation op;
        int split = 0;
    };
    struct QueuedDenoise {
        DenoiseOperation op;
        int split = 0;
    };
    class Observer : public CTreeObserver {
    public:
        explicit Observer(CDecompressionThread& owner) : m_owner(owner) {}
        void valuesChanged() override { m_owner.onTreeChanged(); }

    private:
        CDecompressionThread& m_owner;
    };

    // A message over the picture written to a split (mode 7 with its page)
    // and not drawn yet. A picture written after it replaces the message's
    // mode before the thread comes to it; the message then goes over that
    // picture once the picture has left the split's queue. A page of its own
    // or a split emptied drops it.
    struct HeldMessage {
        enum State : uint8_t { kNone, kWritten, kAfterPicture };
        State state = kNone;
        std::vector<uint8_t> page;
    };

    void onTreeChanged();
    void holdMessage(int split, int32_t mode);
    void drawHeldMessages();
    void applyChanges();
    void applyLocked(bool& board, int& boardSplit, int& boardMode);
    void attachWatchers();
    void createDefinitions();
    void publishDecoderBoards();
    // Copies the two DualHead values for readers that must not wait for the
    // tree lock.
    void refreshDualHead();
    void applyDefinitions();
    void publishPass(uint64_t result);
    CTreeNode* splitNode(int split) const;
    // The split folder and its keys read on every pass, kept by the
    // thread's own passes (the tree locked).
    enum KeptKey : int { kKeptPictureMode = 0, kKeptInfoDisplay, kKeptPicture, kKeptQueueStatus, kKeptKeys };
    CTreeNode* keptFolder(int split);
    CTreeNode* keptKey(int split, KeptKey key);

    CDataTree& m_tree;
    Observer m_observer;
    CSplitPictureSet m_set;
    CSplitPictureAccess m_access{m_set};
    int m_splitCount = 0;
    std::vector<Watcher> m_watchers; // kSplitWatchers per split, then the program-wide ones
    std::vector<QueuedGfx> m_gfxQueue;         // under the own lock
    std::vector<QueuedDenoise> m_denoiseQueue; // under the own lock
    std::vector<HeldMessage> m_held;           // per split, under the own lock
    int32_t m_infoDisplay = 0;
    struct KeptSplit {
        std::string path;
        CTreePathCache folder;
        std::array<CTreePathCache, kKeptKeys> keys;
    };
    std::vector<KeptSplit> m_kept;              // per split, the thread's own
    std::array<CTreePathCache, 2> m_keptDualHead; // the thread's own
};

} // namespace ox
