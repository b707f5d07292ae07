// The main frame's shared blocks: the notification queue it attaches to as
// the program and the recorder and preset lists it publishes.
#pragma once

#include <memory>

namespace ox {

class COxlenNotification;
class CListBlockPublisher;

class CFrameSharedBlocks {
public:
    // Publishes both lists, attaches as the program and writes its version.
    CFrameSharedBlocks();
    ~CFrameSharedBlocks();

    bool PublishRecorderList();
    bool PublishPresetList();
    COxlenNotification& notification() { return *m_notification; }

private:
    std::unique_ptr<COxlenNotification> m_notification;
    std::unique_ptr<CListBlockPublisher> m_recorders;
    std::unique_ptr<CListBlockPublisher> m_presets;
};

} // namespace ox
