// The live cameras of an H.264 recorder that reach the split through its
// media source rather than the recorder connection, their stream settings,
// and the answers that tie the recorder connection to the transparent serial
// channel of the external control panel.
#include <string>

#include "core/tree/DataTree.h"
#include "core/tree/TreeNode.h"
#include "protocol/RecorderCodes.h"
#include "protocol/SplitCommands.h"
#include "lib_communication/split/element/ComElement.h"
#include "lib_communication/split/stream/SplitMediaSource.h"
#include "core/tree/TreeValues.h"
#include "platform/kernel/Mutex.h"

namespace {

using TreeLock = oxp::ScopedLock<CDataTree>;

// The camera entry's flag of a camera that the recorder streams itself.
constexpr uint8_t kCameraOwnStream = 0x1;
// The camera entry's flag of a stream camera.
constexpr uint8_t kCameraStream = 0x4;
// The media source may restart its stream settings (capability bit 4) while
// fewer than this many items wait in it.
constexpr uint32_t kCapabilityRestart = 1u << 4;
constexpr int32_t kRestartQueueLimit = 5;
constexpr int32_t kRestartPasses = 3;
// Fixed values sent beside new stream settings.
constexpr int32_t kSettingsValue1 = 23;
constexpr int32_t kSettingsValue2 = 15;
constexpr int32_t kSettingsValue3 = 15;
// Start flags of the media source for a stream the recorder announced.
constexpr uint32_t kStartAnnouncedAudio = ISplitMediaSource::kStartVideo;
constexpr uint32_t kStartAnnouncedSilent = ISplitMediaSource::kStartVideo | ISplitMediaSource::kStartNoAudio;
constexpr uint32_t kStartOwnEntry = 133;

// The camera's stream carries sound (content kind 1 or 2).
bool hasAudio(const CCameraEntry& camera)
{
    return camera.GetStreamParams(0).contentKind != 0;
}

}  // namespace

uint32_t CComElement::h264CameraMask()
{
    CRecorderDeviceInfo* info = m_communicator.stateRecord();
    // The camera codec flags mark the cameras of a streaming recorder.
    return info->GetH264Flag() ? static_cast<uint32_t>(info->GetCodecFlags()) : 0;
}

bool CComElement::isH264Camera()
{
    const int32_t camera = m_current.camera();
    return m_mediaSource && camera >= 0 && camera < 32 && (h264CameraMask() >> camera & 1) != 0;
}

CComElement::LiveCamera CComElement::liveCameraKind(int32_t camera)
{
    if (camera < 0 || !m_communicator.stateRecord()->GetH264Flag())
        return LiveCamera::kPlain;
    if (const CCameraEntry* entry = m_communicator.stateRecord()->FindCamera(camera + 1))
        if (entry->GetFlags() & kCameraStream)
            return LiveCamera::kStream;
    // Without a media source the recorder's own live request serves the
    // camera, so the split still shows it.
    if (m_mediaSource && camera < 32 && (h264CameraMask() >> camera & 1) != 0)
        return LiveCamera::kMediaSource;
    return LiveCamera::kPlain;
}

bool CComElement::startMediaSourceCamera(int32_t camera)
{
    if (!m_mediaSource)
        return true;
    const CCameraEntry* entry = m_communicator.stateRecord()->FindCamera(camera + 1);
    if (!entry)
        return false;
    const bool ownStream = (entry->GetFlags() & kCameraOwnStream) && !(m_current.camerasFlags() & 1);
    m_streamSettingsPending = false;
    m_streamSettingsCountdown = 0;
    m_mediaSource->connect(m_current.isAudio() ? uint32_t{ISplitMediaSource::kStartAudio} : 0u);
    if (ownStream) {
        // The recorder sends the stream over its own connection first.
        if (!m_communicator.openCameraStream(camera + 1, 0))
            return false;
        m_streamPlayerIdle = true;
        return true;
    }
    uint32_t flags = ISplitMediaSource::kStartVideo;
    if (m_current.preferTcp())
        flags |= ISplitMediaSource::kStartPreferTcp;
    if (m_current.displayChannel() >= 0)
        flags |= ISplitMediaSource::kStartDisplayChannel;
    if (!hasAudio(*entry))
        flags |= ISplitMediaSource::kStartNoAudio;
    return m_mediaSource->startCamera(camera, entry->GetName(), m_current.address(), flags,
                                      m_current.displayChannel(), m_current.displayMode());
}

void CComElement::mediaSourceStep(int32_t camera)
{
    if (!m_mediaSource)
        return;
    if (m_streamSettingsPending && m_streamSettingsCountdown > 0 && --m_streamSettingsCountdown == 0) {
        if (const CCameraEntry* entry = m_communicator.stateRecord()->FindCamera(camera + 1)) {
            const CStreamParams& now = entry->GetStreamParams(0);
            const CUnitState::Streaming& want = m_pendingStreaming;
            if (want.res == now.formatCode && want.bitRate == static_cast<int32_t>(now.bitRate) &&
                want.fps == now.pictureRate) {
                m_answers.add(moxial::eValueSearchResult, moxial::eCameraStreamSettingsKept, 0, nullptr);
            } else {
                CStreamParams params = now;
                params.formatCode = want.res;
                params.pictureRate = want.fps;
                params.bitRate = static_cast<uint32_t>(want.bitRate);
                params.subKey1 = kSettingsValue1;
                params.subKey2 = kSettingsValue2;
                params.subKey3 = kSettingsValue3;
                m_communicator.setCameraStreamParams(camera + 1, params, 0);
                m_streamSettingsPending = false;
            }
        }
    }
    CValue answer{};
    std::string data;
    while (m_mediaSource->nextAnswer(answer, data)) {
        const bool broke = answer.type == moxial::eValueStatus && answer.id == moxial::eStatusLiveFailed;
        if (broke && (m_mediaSource->capabilities() & kCapabilityRestart) &&
            m_mediaSource->queueLength() < kRestartQueueLimit) {
            // The stream broke off: its settings go out again shortly.
            if (!m_streamSettingsPending)
                m_pendingStreaming = m_current.streaming();
            m_streamSettingsPending = true;
            m_streamSettingsCountdown = kRestartPasses;
        } else {
            m_mediaSource->passAnswer(m_answers);
        }
    }
    m_mediaSource->process();
}

bool CComElement::startMediaStream(int32_t id)
{
    const CCameraEntry* entry = m_communicator.stateRecord()->FindCamera(m_current.camera() + 1);
    if (!entry)
        return false;
    const uint32_t announced = hasAudio(*entry) ? kStartAnnouncedAudio : kStartAnnouncedSilent;
    uint32_t flags = id == moxial::eCameraStreamParamsSet ? kStartOwnEntry : announced;
    if (m_current.preferTcp())
        flags |= ISplitMediaSource::kStartPreferTcp;
    if (m_mediaSource)
        m_mediaSource->startCamera(m_current.camera(), entry->GetName(), m_current.address(), flags,
                                   m_current.displayChannel(), m_current.displayMode());
    m_streamPlayerIdle = false;
    return true;
}

CTreeNode* CComElement::splitValue(const char* path) const
{
    CTreeNode* list = m_tree ? findNodeByPath(m_tree->root(), "Runtime/SplitList") : nullptr;
    CTreeNode* split = list ? list->item(m_index) : nullptr;
    return split ? findNodeByPath(split, path) : nullptr;
}

void CComElement::transChannelAnswer(int32_t id)
{
    if (!m_tree)
        return;
    int32_t port = -1;
    {
        TreeLock lock(*m_tree);
        if (ox::intOf(findNodeByPath(m_tree->root(), "Runtime/General/isTransChan"), -1) != m_index)
            return;
        port = ox::intOf(findNodeByPath(m_tree->root(), "Programm/Configuration/ExternControlPanel/ComPortRecorder"), -1);
    }
    CCommandSnapshot serial;
    serial.words[CCommandSnapshot::kCode] = moxial::eCmdSerialData;
    serial.words[6] = static_cast<int32_t>((static_cast<uint32_t>(port) & 0xFF) | 1u << 8);
    queueCommand(serial, 1, true);
    if (id == moxial::eNoticePortOpened && m_relayOnConnect >= 0) {
        CCommandSnapshot relay;
        relay.words[CCommandSnapshot::kCode] = moxial::eCmdRelay;
        relay.words[6] = m_relayOnConnect;
        relay.words[7] = 1;
        queueCommand(relay, 1, true);
    }
}

void CComElement::releaseTransChannel()
{
    if (!m_tree)
        return;
    TreeLock lock(*m_tree);
    CTreeNode* owner = findNodeByPath(m_tree->root(), "Runtime/General/isTransChan");
    if (ox::intOf(owner, -1) != m_index)
        return;
    owner->setIntNotify(-1);
    if (CTreeNode* use = splitValue("useTransChannel"))
        use->setIntNotify(0);
    m_tree->flushChanges();
}
