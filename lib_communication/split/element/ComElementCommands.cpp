// The commands the element carries out itself against the recorder
// communicator: each code calls one communicator request with words of the
// snapshot; serial commands are paced and wait for the transparent channel.
#include <algorithm>
#include <string>

#include "lib_communication/split/element/ComElement.h"
#include "lib_communication/recorder/RecorderRequests.h"
#include "core/data/ByteStream.h"
#include "core/log/Trace.h"
#include "protocol/DeviceInfoEntries.h"
#include "protocol/DeviceInfoTables.h"
#include "protocol/RecorderCodes.h"
#include "protocol/SplitCommands.h"

namespace {

// Serial commands of this CommandFlag go out at most once per interval.
constexpr int32_t kPacedFlag = 10;
constexpr int64_t kSerialIntervalMs = 50;
// A camera whose pan and tilt answers are all in is released this long after
// the last one, by an address command with this value.
constexpr int64_t kSerialReleaseMs = 350;
constexpr int32_t kSerialReleaseValue = 120;
// The feature bit of recorders that cycle relays.
constexpr uint32_t kFeatureRelayCycling = 8;

uint8_t byteOf(int32_t word, int n)
{
    return static_cast<uint8_t>((static_cast<uint32_t>(word) >> (8 * n)) & 0xFF);
}

uint16_t lowHalf(int32_t word)
{
    return static_cast<uint16_t>(static_cast<uint32_t>(word) & 0xFFFF);
}

uint16_t highHalf(int32_t word)
{
    return static_cast<uint16_t>(static_cast<uint32_t>(word) >> 16);
}

// Codes whose data no split folder key carries: a command written there
// arrives without it and is not sent.
bool refuseWithoutData(int32_t code)
{
    Trace("Befehl %d ohne Daten wird nicht gesendet\n", code);
    return true;
}

}  // namespace

bool CComElement::executeRecorderCommand(int32_t code, const CCommandSnapshot& snapshot)
{
    if (!m_communicator.isConnectionOpen() || !m_communicator.isLoggedIn())
        return true;
    const auto& w = snapshot.words;
    CKestCommunicator& c = m_communicator;
    bool ok = true;
    switch (code) {
    case moxial::eCmdMonitor:  // monitor, camera
        ok = c.sendT4Com13(static_cast<uint32_t>(w[6]), static_cast<uint32_t>(w[7]), false);
        break;
    case moxial::eCmdReadClock:
        ok = c.requestDateTime(0);
        break;
    case moxial::eCmdSetRecorderTime:  // the recorder time
        ok = c.setDateTime(snapshot.value());
        break;
    case moxial::eCmdSourcePath:
        if (m_sourcePath.empty())
            return true;
        ok = c.sendFileCommand(m_sourcePath.c_str());
        break;
    case moxial::eCmdSourceAndTarget:
        if (m_sourcePath.empty() || m_targetPath.empty())
            return true;
        ok = c.uploadFile(m_sourcePath.c_str(), m_targetPath.c_str());
        break;
    case moxial::eCmdRestart:
    case moxial::eCmdCodeValue:  // the code as the top byte above word 6
        ok = c.sendT6Value(static_cast<uint32_t>(w[6]), static_cast<uint8_t>(code));
        break;
    case moxial::eCmdTrackState:
        ok = c.requestTrackState(w[6]);
        break;
    case moxial::eCmdTrackActivate:  // track, activate
        ok = c.setTrackState(w[6], byteOf(w[7], 0) != 0);
        break;
    case moxial::eCmdDeleteTrack:  // track
        ok = c.sendT2Com7(static_cast<uint32_t>(w[6]));
        break;
    case moxial::eCmdPassword:  // user, new password
        ok = c.sendT4Com7(w[6], m_newPassword.c_str());
        m_newPassword.clear();
        break;
    case moxial::eCmdEnableRecording:  // enable recording, track
        ok = c.sendOnOffRequest(byteOf(w[7], 0) != 0, w[6]);
        break;
    case moxial::eCmdRelayCycle:
        if ((FeatureBitsForLevel(c.protocolLevel()) & kFeatureRelayCycling) == 0)
            return true;
        ok = c.sendT2Com6(0);
        break;
    case moxial::eCmdDeviceRestart:
        ok = c.sendT4Com3(0);
        break;
    case moxial::eCmdRelay:  // relay, set
        ok = c.sendT4Com13(1, static_cast<uint32_t>(w[6]), byteOf(w[7], 0) != 0);
        break;
    case moxial::eCmdTrackList:
        ok = c.sendT6Com1(0);
        break;
    case moxial::eCmdSerialData:
        return executeSerialCommand(code, snapshot);
    case moxial::eCmdCameraRequest:
        ok = c.sendCameraRequest(w[6], w[7]);
        break;
    case moxial::eCmdSensorPort: {
        // The sensor configuration of a port and channel; its 352 bytes
        // travel in the snapshot's block. The split folder has no key for
        // them: a command without them is refused, not sent empty.
        if (snapshot.block.empty())
            return refuseWithoutData(code);
        CSensorConfig config;
        ox::ByteReader in(snapshot.block.data(), snapshot.block.size());
        ok = snapshot.block.size() == CSensorConfig::kSerializedBytes && config.ReadFrom(in) &&
             c.setSensorPort(w[6], w[7], config);
        break;
    }
    case moxial::eCmdDeviceTransfer: {
        // A transfer of the device behind the recorder (kind, device
        // address, second byte); a write's memory image is the block.
        if (w[6] == 0 && w[7] == 0 && w[8] == 0 && snapshot.block.empty())
            return refuseWithoutData(code);
        const size_t length = std::min<size_t>(lowHalf(w[8]), snapshot.block.size());
        ok = c.queueSubSessionRequest(byteOf(w[6], 0), byteOf(w[6], 1), byteOf(w[6], 2),
                                      length ? snapshot.block.data() : nullptr, length);
        break;
    }
    case moxial::eCmdEventList: {
        // The event list of the open track for the cameras of word 2.
        const int32_t track = m_activeHandler ? m_activeHandler->trackId() : m_current.trackId();
        c.setLiveCameraNumber(static_cast<uint32_t>(track));
        ok = c.requestEventList(static_cast<uint32_t>(snapshot.cameras()));
        break;
    }
    case moxial::eCmdKey:
        ok = c.sendT6Key(static_cast<uint32_t>(w[6]), static_cast<uint32_t>(w[7]));
        break;
    case moxial::eCmdSequencerEntry: {
        // A sequencer entry; its text is the block.
        if (snapshot.block.empty())
            return refuseWithoutData(code);
        const std::string text(snapshot.block.begin(), snapshot.block.end());
        ok = c.setSequencerSection(w[6], text.c_str(), static_cast<uint32_t>(w[8]));
        break;
    }
    case moxial::eCmdValue:
        ok = c.sendT6Value(static_cast<uint32_t>(w[7]), static_cast<uint8_t>(w[6]));
        break;
    case moxial::eCmdSetAddress:
        ok = c.sendT4Com121(snapshot.address.c_str(), snapshot.netMask.c_str());
        break;
    case moxial::eCmdDirectRead:  // read position, size
        ok = c.sendT2Com22(static_cast<uint64_t>(snapshot.value()), static_cast<uint32_t>(w[8]));
        break;
    case moxial::eCmdSeries:
        startSeries(snapshot);
        return true;
    case moxial::eCmdKeepAlive:
        setKeepAlive(snapshot);
        return true;
    case moxial::eCmdStreamStopSerial:
        m_serialChannelState = 0;
        m_pendingSerial = -1;
        ok = c.switchLiveStream(code, 0, 1, 0);
        break;
    case moxial::eCmdStreamStopPending:
        m_pendingSerial = -1;
        ok = c.switchLiveStream(code, 0, 1, 0);
        break;
    case moxial::eCmdStreamStop:
        ok = c.switchLiveStream(code, 0, 1, 0);
        break;
    default:
        if (code >= moxial::eCmdSerialDevice && code <= moxial::eCmdUtcValue81)
            return executeSerialCommand(code, snapshot);
        return true;
    }
    if (!ok) {
        m_answers.add(0, moxial::eStatusCommandFailed, 0, nullptr);
        return false;
    }
    return true;
}

void CComElement::startSeries(const CCommandSnapshot& snapshot)
{
    const auto& w = snapshot.words;
    m_series = Series();
    m_series.active = w[6] != moxial::eSeriesCancel;
    m_series.kind = w[6];
    m_series.limit = w[7];
    if (m_series.kind == moxial::eSeriesUntil)
        m_series.dueAt = now() + m_series.limit;
}

void CComElement::setKeepAlive(const CCommandSnapshot& snapshot)
{
    const auto& w = snapshot.words;
    // The keep-alive from now on by the interval given.
    m_keepAliveEnabled = byteOf(w[7], 0) != 0;
    m_keepAliveIntervalMs = w[6];
    m_keepAliveEveryPass = false;
    m_nextKeepAliveAt = now() + m_keepAliveIntervalMs;
}

void CComElement::serialAnswered()
{
    if (m_pendingSerial <= 0)
        return;
    if (--m_pendingSerial == 0)
        m_serialIdleSince = now();
}

void CComElement::serialReleaseStep()
{
    if (m_pendingSerial != 0 || now() - m_serialIdleSince <= kSerialReleaseMs)
        return;
    // The camera last addressed lets go of its pan and tilt (77 with 120).
    CCommandSnapshot release;
    release.words[6] = static_cast<int32_t>(m_ptzMode) | static_cast<int32_t>(m_ptzAddress) << 16;
    release.words[8] = kSerialReleaseValue;
    sendControlFrame(moxial::eCmdCameraAddress, release);
    m_pendingSerial = -1;
}

bool CComElement::sendControlFrame(int32_t code, const CCommandSnapshot& snapshot)
{
    const auto& w = snapshot.words;
    CControlFrameRequest frame;
    frame.letterCode = code;
    // Byte 0 of word 6 set: the camera is addressed chunk by chunk over the
    // transparent channel; else as a parameter list to the port.
    frame.mode = byteOf(w[6], 0) == 1 ? 0 : 1;
    frame.busAddress = highHalf(w[6]);
    frame.value = w[7];
    if (code == moxial::eCmdPanTiltZoom) {
        frame.p1 = lowHalf(w[8]);
        frame.p2 = highHalf(w[8]);
        frame.p3 = lowHalf(w[9]);
    } else {
        frame.p1 = byteOf(w[8], 0);
    }
    if (code != moxial::eCmdUtcData)
        return m_communicator.sendControlFrame(frame, nullptr, 0);
    const size_t n = std::min(m_utcData.size(), static_cast<size_t>(static_cast<uint32_t>(w[8])));
    const bool sent = m_communicator.sendControlFrame(frame, m_utcData.data(), static_cast<int>(n));
    if (sent)
        m_utcData.erase(m_utcData.begin(), m_utcData.begin() + static_cast<std::ptrdiff_t>(n));
    return sent;
}

bool CComElement::executeSerialCommand(int32_t code, const CCommandSnapshot& snapshot)
{
    const int64_t t = now();
    if (snapshot.flag() == kPacedFlag && m_lastSerialSentAt >= 0 && t - m_lastSerialSentAt < kSerialIntervalMs) {
        m_playbackList.push_back(snapshot);
        return true;
    }
    const auto& w = snapshot.words;
    bool ok = true;
    if (code == moxial::eCmdSerialData) {
        const size_t n = std::min(m_serialData.size(), static_cast<size_t>(static_cast<uint32_t>(w[8])));
        CTransparentData data;
        data.data = m_serialData.data();
        data.length = n;
        data.address = byteOf(w[6], 0);
        data.flag = byteOf(w[6], 1);
        data.value = static_cast<uint32_t>(w[7]);
        ok = m_communicator.sendTransparentData(data);
        if (ok)
            m_serialData.erase(m_serialData.begin(), m_serialData.begin() + static_cast<std::ptrdiff_t>(n));
    } else {
        if (code == moxial::eCmdCameraAddress)
            m_pendingSerial = -1;
        if (byteOf(w[6], 0) == 1) {
            if (m_serialChannelState < 0) {
                m_playbackList.push_back(snapshot);
                return true;
            }
            if (m_serialChannelState == 0)
                return true;
        }
        if (code == moxial::eCmdPanTiltZoom) {
            if (m_pendingSerial <= 0 && m_ptzStored) {
                CCommandSnapshot address;
                address.words[6] = static_cast<int32_t>(m_ptzMode) | static_cast<int32_t>(m_ptzAddress) << 16;
                ok = sendControlFrame(moxial::eCmdCameraAddress, address);
            }
            m_pendingSerial = std::max(m_pendingSerial, 0) + 1;
        }
        if (ok)
            ok = sendControlFrame(code, snapshot);
        if (code == moxial::eCmdCameraAddress) {
            m_ptzStored = true;
            m_ptzMode = byteOf(w[6], 0);
            m_ptzAddress = highHalf(w[6]);
        }
    }
    m_lastSerialSentAt = t;
    if (!ok) {
        m_answers.add(0, moxial::eStatusCommandFailed, 0, nullptr);
        return false;
    }
    return true;
}
