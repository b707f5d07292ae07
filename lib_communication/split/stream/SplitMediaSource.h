// ISplitMediaSource: the network stream source of one split, which the
// application attaches to the split's communication element (splits 0-31).
// The element logs it in beside the recorder connection, starts H.264
// cameras on it and passes its answers on.
#pragma once

#include <cstdint>
#include <string>

class CValueList;
struct CValue;

class ISplitMediaSource {
public:
    // Flags of startCamera.
    enum StartFlag : uint32_t {
        kStartAudio = 1,
        kStartVideo = 2,
        kStartDisplayChannel = 16,
        kStartPreferTcp = 64,
        kStartNoAudio = 128,
    };

    virtual ~ISplitMediaSource() = default;

    virtual void setAddress(const std::string& address) = 0;
    virtual int32_t login(const std::string& user0, const std::string& password0, const std::string& user1,
                          const std::string& password1) = 0;
    virtual bool connect(uint32_t flags) = 0;
    virtual bool startCamera(int32_t cameraId, const std::string& cameraName, const std::string& serverInfo,
                             uint32_t flags, int32_t displayChannel, int32_t displayMode) = 0;
    virtual void stop(bool restart) = 0;
    // The next answer value, or false when there is none.
    virtual bool nextAnswer(CValue& value, std::string& data) = 0;
    // Passes the current answer on to the element's answer list.
    virtual void passAnswer(CValueList& answers) = 0;
    // Bits 0, 1 and 4.
    virtual uint32_t capabilities() const = 0;
    virtual int32_t queueLength() const = 0;
    // One processing step per pass.
    virtual void process() = 0;
};
