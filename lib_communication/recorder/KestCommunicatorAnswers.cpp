// The answer dispatch: every complete answer goes to the resolver of its
// Target, which turns it into results, device description entries and state.
#include <algorithm>
#include <string>

#include <log4cxx/logger.h>

#include "core/data/ByteStream.h"
#include "core/text/Cp850.h"
#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"
#include "lib_communication/recorder/KestCommunicator.h"
#include "lib_communication/recorder/KestListWalk.h"
#include "protocol/ParamList.h"
#include "protocol/RecorderCodes.h"

using namespace moxial;

namespace {
using Resolver = bool (CKestCommunicator::*)(const CMoxialCommand&);

// Items of the device parameter answer (Target 4, command 2).
enum DeviceParamTag : uint16_t {
    eParamSerialNumber = 1,
    eParamServiceMode = 2,
    eParamProgramVersion = 3,
    eParamProtocolVersion = 4,
    eParamAny = 2020,        // a nested list: {2042 parameter} then its values
};
// Items of a nested parameter list, and the parameter of the camera mapping.
constexpr uint16_t kParamTagParameter = 2042;
// A 2143 item carries a 16-bit key followed by a 32-bit value, which keyU32 reads in one step. In
// the camera mapping the key is the camera number and the value is its mapped index.
constexpr uint16_t kParamTagKeyU32 = 2143;
constexpr uint16_t kParameterCameraMapping = 12;

// One resolver per Target.
struct TargetResolver {
    uint16_t target;
    Resolver resolve;
};
// resolveAnswer calls the entry through the member pointer on this. A Target without an entry here
// ends in reportUnknownAnswer with false as its first argument. A Target that has an entry but
// gets a command its resolver does not handle is reported with true instead.
constexpr TargetResolver kResolvers[] = {
    {eTargetSession, &CKestCommunicator::resolveTarget1},
    {eTargetStream, &CKestCommunicator::resolveTarget2},
    {eTargetCameras, &CKestCommunicator::resolveTarget3},
    {eTargetDevice, &CKestCommunicator::resDevice},
    {eTargetTrackStream, &CKestCommunicator::resolveTarget5},
    {eTargetContact, &CKestCommunicator::resolveTarget6},
    {eTargetMonitor, &CKestCommunicator::resolveTarget7},
    {eTargetCameraOptions, &CKestCommunicator::resolveTarget16},
    {eTargetStreamChannels, &CKestCommunicator::resolveTarget200},
};

}

// ---- dispatch ----

bool CKestCommunicator::resolveAnswer()
{
    const CMoxialCommand* current = activeAnswerHeader();
    // Without a header there is nothing to resolve, and that counts as success, so the caller does
    // not take it for a failed answer.
    if (!current)
        return true;
    // A copy: a resolver may extend the answer or hand the connection over.
    const CMoxialCommand header = *current;
    const uint16_t ack = header.getAck();

    // Taken before the send queue is touched below. An answer that does not belong to the waiting
    // command goes on to its resolver without changing the resend counter.
    bool matches = activeSendQueue().matchesAnswer(header);
    // A refused live picture command is left out of the resending. Its refusal goes straight to
    // the Target's resolver.
    if ((ack == eAckNotTaken || ack == eAckDenyForeign) && matches &&
        !(header.getTarget() == eTargetStream && header.getCom() == eComLivePictures)) {
        const int64_t now = NowMs();
        // The first refusal of a row starts the clock against which m_resendLimitMs is measured.
        // Later refusals of the same command keep that start time.
        if (m_resends == 0)
            m_firstRefusalMs = now;
        // The delay is the first delay shifted by the number of resends: after 0, 1, 2 and 3
        // resends it is 1, 2, 4 and 8 times kFirstResendDelayMs. The shift stops at 8, so a long
        // row of refusals cannot shift the value out of range before the upper bound is applied.
        const int delayMs = std::min(kFirstResendDelayMs << std::min(m_resends, 8), kMaxResendDelayMs);
        // The coming pause counts towards the limit, so a resend that would go out after the limit
        // is not scheduled at all. On the first refusal no time has passed yet and the first delay
        // alone is compared.
        if (now - m_firstRefusalMs + delayMs <= m_resendLimitMs) {
            // The recorder cannot take the command yet: the same command goes
            // again, after a pause that doubles each time up to a bound.
            ++m_resends;
            activeRewindSendQueue();
            activeDelaySending(delayMs);
            Trace("--> Deny Foreign: Resending Command\n");
            // Leaves before the resolver and before m_pendingAnswers is counted down: the command
            // is still open, and its final answer does both.
            return true;
        }
        // Refused for too long: resolved below like any refusal.
        if (m_logger->isInfoEnabled())
            LOG4CXX_INFO(m_logger, "resolveAnswer - command T" << header.getTarget() << " C" << header.getCom()
                                                               << " refused " << m_resends + 1 << " times in "
                                                               << now - m_firstRefusalMs << " ms");
        // The next refused command must start again with the shortest pause and its own first
        // refusal time. The log line above still needs the old count, so the reset comes after it.
        m_resends = 0;
    } else if (matches) {
        m_resends = 0;
    }

    // Denied access ends here for every Target. The resolver is not called, no pending answer is
    // counted, and false tells the caller that the answer failed.
    if (ack == eAckAccessDenied) {
        if (m_logger->isInfoEnabled())
            LOG4CXX_INFO(m_logger, "resolveAnswer - Kest access denied");
        addStatus(eStatusUserNotAllowed);
        return false;
    }

    // The event goes to the protocol log of the socket in use, which is the shared one in pooled
    // mode and the communicator's own one otherwise.
    if (m_pooled)
        m_pooledSocket.protocolLog().logEvent("Processing answer @ ");
    else
        m_socket.protocolLog().logEvent("Processing answer @ ");
    if (m_logger->isDebugEnabled())
        LOG4CXX_DEBUG(m_logger, "resolveAnswer - processing answer");

    bool result = true;
    const TargetResolver* found = nullptr;
    for (const TargetResolver& entry : kResolvers)
        if (entry.target == header.getTarget())
            found = &entry;
    if (!found) {
        reportUnknownAnswer(false, header);
    } else {
        if (found->target == eTargetDevice && m_logger->isDebugEnabled())
            LOG4CXX_DEBUG(m_logger, "resolveAnswer - call resDevice");
        result = (this->*found->resolve)(header);
    }

    // Counts the startup answers, whether or not their resolver succeeded. This has to come after
    // the resolver, because resStreamCapability may raise the count for requests it has just sent:
    // with 1 pending and one request added, the count goes to 2 and then to 1, and the session
    // waits for the new answer. Counted first, it would reach 0 and report the session ready too
    // early.
    uint16_t ident = header.getIdent();
    if (ident == eRequestStartup || ident == eRequestValue25 || ident == eRequestValue26) {
        if (--m_pendingAnswers == 0) {
            if (m_logger->isInfoEnabled())
                LOG4CXX_INFO(m_logger, "resolveAnswer - CKestCommunicator initialization finished");
            sessionReady();
        }
    }
    // Startup requests are sent by resLogin in unit mode 0. In modes 1 and 3 an answer resolved
    // with success is enough to make the session ready, and the isSessionReady test keeps later
    // answers from announcing it again.
    if (result && (m_unitMode == 1 || m_unitMode == 3) && !isSessionReady())
        sessionReady();
    return result;
}

// Marks the session as ready and announces it. A child sets the flag but adds no connected status.
bool CKestCommunicator::sessionReady()
{
    m_stateFlag = 1;
    if (!m_isChild)
        addStatus(eStatusConnected);
    // The recorder's clock is set once per request: the flag is cleared here, so a later call of
    // sessionReady does not set the time again.
    if (m_clockSync) {
        setDateTime(NowMs());
        m_clockSync = false;
    }
    return true;
}

// ---- Target 4: device ----

bool CKestCommunicator::resDevice(const CMoxialCommand& header)
{
    // The return value does not say whether the recorder carried out the command. A refused
    // restart, password, relay or IP address change adds a status and still returns true. False
    // comes from the steps the session depends on, such as parameters and log-in, and from a
    // refused active camera query.
    const uint16_t com = header.getCom();
    const bool ok = header.getAck() == eAckOk;
    switch (com) {
    case eComLogin:  // log-in
        return resLogin(header, ok);
    case eComGetParam:  // device parameters
        return resGetParam(header, ok);
    case eComRestart:
        if (ok)
            addResultU32(eValueResult, eResultCommandDone, eDoneRestarting);
        else
            addStatusValue(eStatusRestartFailed, 0);
        return true;
    case eComFileUpload:  // file upload
        return resFileUpload(ok);
    case eComFileContents:  // file contents: a list naming the length, then the file's bytes
        return resFileContents(header, ok);
    case eComPassword:
        if (ok)
            addResultU32(eValueResult, eResultCommandDone, eDonePasswordChanged);
        else
            addStatus(eStatusPasswordFailed);
        return true;
    case eComActiveCameras:
        if (!ok) {
            addStatusWithHeader(eStatusCommandFailed, header);
            return false;
        }
        // The value comes from the header's LParam. This answer has no list to parse.
        m_deviceInfo.SetActiveCameras(header.getLParam());
        return true;
    case eComRelay:
        if (ok)
            addResultU32(eValueResult, eResultCommandDone, eDoneRelaySet);
        else
            addStatus(eStatusRelayFailed);
        return true;
    case eComDeviceSettings:
        return resDeviceSettings(ok);
    // Accepted whatever its Ack. The case is listed so that the answer does not end up as an
    // unknown one in the default branch.
    case eComLinkParameter:
        return true;
    case eComStreamCapability:
        return resStreamCapability(header, ok);
    case eComDeviceStates:
        return resDeviceStates(ok);
    case eComIpAddress:
        if (ok)
            addResultU32(eValueResult, eResultCommandDone, eDoneIpAddressChanged);
        else
            addStatus(eStatusIpAddressFailed);
        return true;
    default:
        reportUnknownAnswer(true, header);
        return true;
    }
}

// Second step of the connection, after resGetParam has called login. It keeps the session
// parameter, reports the protocol level that resolveGetParam stored, and sends what follows the
// log-in. A send that fails makes the whole answer fail.
bool CKestCommunicator::resLogin(const CMoxialCommand& header, bool ok)
{
    if (!ok) {
        // A missing second user gets a status of its own, so that it can be told from a plain
        // refusal of the log-in.
        addStatus(header.getAck() == eAckSecondUserMissing ? eStatusSecondUserMissing : eStatusAccessNotAllowed);
        return false;
    }
    m_flag = 1;
    m_sessionParameter = header.getLParam();
    if (!m_isChild)
        addResult(eValueProtocolLevel, m_protocolLevel);
    if (!sendLinkParameter())
        return false;
    // Only unit mode 0 reads the device description at startup. The status added here says that
    // reading is under way; eStatusConnected follows from sessionReady when the pending answers
    // have come in.
    if (m_unitMode == 0) {
        if (!sendStartupRequests())
            return false;
        addStatus(eStatusConnectedReading);
    }
    return true;
}

bool CKestCommunicator::resGetParam(const CMoxialCommand& header, bool ok)
{
    if (!ok) {
        addStatusWithHeader(eStatusCommandFailed, header);
        return false;
    }
    if (m_logger->isDebugEnabled())
        LOG4CXX_DEBUG(m_logger, "resDevice - resolve command 'eMxCom_GetParam'");
    if (!resolveGetParam()) {
        if (m_logger->isDebugEnabled())
            LOG4CXX_DEBUG(m_logger, "resDevice - resolveGetParam failed");
        addStatusWithHeader(eStatusCommandFailed, header);
        return false;
    }
    // The connect request continues with the log-in, and only after the items were read: the
    // version item sets m_protocolLevel and may switch to pooled mode, and the log-in depends on
    // both being settled. The same answer under another ident just refreshes the device data.
    if (header.getIdent() == kConnectIdent)
        return login();
    if (m_logger->isDebugEnabled())
        LOG4CXX_DEBUG(m_logger, "resDevice - communication ident != eMxC_Connect");
    return true;
}

// The recorder's consent to a file upload. The value 1 in the status marks a failed upload;
// resFileContents uses the same status with 0 for a file that could not be read.
bool CKestCommunicator::resFileUpload(bool ok)
{
    if (!ok) {
        addStatusValue(eStatusFileOpenFailed, 1);
        return true;
    }
    // m_progress is only read here. The two copies go through sendingUnitProgress before they are
    // reported, and the time stamp marks when progress was last reported.
    uint32_t total = m_progress.total, done = m_progress.done;
    sendingUnitProgress(total, done);
    addProgressResult(1, total, done);
    m_lastProgressMs = NowMs();
    return true;
}

// Handles an answer whose payload is a parameter list with the raw bytes of the file behind it. If
// only the list has arrived, the answer is extended by the file length and nothing is reported
// yet. Once list and bytes are there together, the result is added.
bool CKestCommunicator::resFileContents(const CMoxialCommand& header, bool ok)
{
    if (!ok) {
        if (header.getAck() == eAckNoFile)
            addStatusValue(eStatusFileOpenFailed, 0);
        else
            addStatusWithHeader(eStatusCommandFailed, header);
        return true;
    }
    size_t length = 0;
    const uint8_t* payload = listPayload(length);
    CParamList list;
    if (!kest::attachList(list, payload, length, {1, 2})) {
        addStatusWithHeader(eStatusCommandFailed, header);
        return true;
    }
    uint32_t fileLength = 0;
    size_t listSize = 0;
    // Walked by hand and not with walkItems, because the position of the end item is needed: it is
    // the only mark of where the list stops and the file begins.
    for (int i = 0; i < list.itemCount(); ++i) {
        uint16_t tag = list.getTag();
        if (tag == CParamList::kEndTag) {
            // The end item consists of its head alone, so the file starts one head size behind the
            // item's position.
            listSize = list.position() + CParamList::kItemHeadSize;
            break;
        }
        if (tag == 2)
            fileLength = ox::ByteReader(list.getItemData(), list.getItemLength()).u32();
        if (!list.next())
            break;
    }
    // A size of 0 means that no end item was found. A size above the payload length means that the
    // end item is cut off. In both cases payload + listSize would not be a valid start for the
    // file.
    if (listSize == 0 || listSize > length) {
        addStatusWithHeader(eStatusCommandFailed, header);
        return true;
    }
    // Complete: with a list of 24 bytes and a file of 1000, the payload is 1024 bytes and the last
    // 1000 go into the result. An empty file also lands here, since 24 + 0 equals the 24 bytes
    // received, and gives a result of length 0.
    if (listSize + fileLength == length) {
        addResult(eValueResult, eResultFileContents, payload + listSize, fileLength);
        return true;
    }
    if (length == listSize && fileLength > 0) {
        // Only the list is here: the file's bytes follow it on the wire.
        if (fileLength > kMaxAnswerLength - header.getDataLen() || !activeExtendAnswer(static_cast<int>(fileLength))) {
            if (m_logger->isInfoEnabled())
                LOG4CXX_INFO(m_logger, "resDevice - file of " << fileLength << " bytes refused");
            addStatusWithHeader(eStatusCommandFailed, header);
            // The announced bytes are still to come on this connection and would be read as the
            // header of the next answer. The connection therefore cannot go on after the file was
            // refused.
            failActiveConnection(WSAEMSGSIZE);
            return false;
        }
        // No result yet. The answer stays open until its bytes have arrived and the branch for a
        // complete payload can take it.
        return true;
    }
    // Any other length fits neither form, for example 500 bytes for a list of 24 and a file of
    // 1000.
    addStatusWithHeader(eStatusCommandFailed, header);
    return true;
}

// Both a refusal and unreadable settings reset the settings and still add the result, so whoever
// waits for it is told in either case.
bool CKestCommunicator::resDeviceSettings(bool ok)
{
    if (!ok) {
        resetDeviceSettings();
        addResult(eValueResult, eResultDeviceSettings);
        return true;
    }
    int flags = parseDeviceSettings();
    // The error value must be replaced before the bits are tested: -1 has all bits set and would
    // also start the refiltering. As 1 it stands for the result alone.
    if (flags == -1) {
        resetDeviceSettings();
        flags = 1;
    }
    // Bit 1 reports the settings and bit 2 calls for a new filter in the sequencer, the latter
    // only for the compressed protocol version. A value of 3 does both.
    if (flags & 1)
        addResult(eValueResult, eResultDeviceSettings);
    if (m_protocolVersion == kCompressedVersion && (flags & 2))
        refilterSequencer();
    return true;
}

bool CKestCommunicator::resStreamCapability(const CMoxialCommand& header, bool ok)
{
    if (!ok) {
        addStatus(eStatusStateQueryFailed);
        return true;
    }
    // Unreadable capabilities add a status but do not end the method. The H264 flag below is
    // tested in any case.
    if (parseStreamCapability() == -1)
        addStatus(eStatusStateQueryFailed);
    // resolveGetParam clears the H264 flag with each version item, so it has to be set after the
    // parameter answer for this branch to run. Each section request raises the pending count only
    // once it was sent; counting a request that never went out would leave resolveAnswer waiting
    // for an answer that cannot come.
    if (m_deviceInfo.GetH264Flag() && header.getIdent() == 1) {
        if (!requestGrabberSection(1))
            return false;
        ++m_pendingAnswers;
        // Levels 18 and 19 need the camera section as well, so two answers are added to the count
        // there and one at other levels.
        if (m_protocolLevel >= 18 && m_protocolLevel <= 19) {
            if (!requestCameraSection(1))
                return false;
            ++m_pendingAnswers;
        }
    }
    return true;
}

bool CKestCommunicator::resDeviceStates(bool ok)
{
    if (!ok) {
        addStatus(eStatusStateQueryFailed);
        return true;
    }
    int flags = parseDeviceStates();
    // Tested before the bits, because -1 has all of them set and would pass as a state change and
    // a section change at once.
    if (flags == -1) {
        addStatus(eStatusStateQueryFailed);
        return true;
    }
    // The bits are independent: 5 gives both results, 1 only the device states and 4 only the
    // changed section.
    if (flags & 1)
        addResult(eValueResult, eResultDeviceStates);
    if (flags & 4)
        addResult(eValueResult, eResultSectionChanged);
    return true;
}

// Reads the device parameters into m_deviceInfo and returns false if the list or one of its known
// items cannot be used. Items read before the bad one keep their new values.
bool CKestCommunicator::resolveGetParam()
{
    size_t length = 0;
    const uint8_t* payload = listPayload(length);
    CParamList list;
    if (!kest::attachList(list, payload, length,
                          {eParamSerialNumber, eParamServiceMode, eParamProgramVersion, eParamProtocolVersion, eParamAny}))
        return false;

    bool allRead = true;
    auto logItem = [this](const char* name, const std::string& data) {
        if (m_logger->isDebugEnabled())
            LOG4CXX_DEBUG(m_logger, "resolveGetParam - read  '" << name << "' data: " << data);
    };
    kest::walkItems(list, [&](const kest::ListItem& item) {
        const uint8_t* data = item.data;
        const size_t n = item.length;
        switch (item.tag) {
        case eParamSerialNumber:
            logItem("eMxDevPar_SerNr", ox::cp850ToUtf8(item.text()));
            // The raw bytes are stored. The conversion from code page 850 is for the log text
            // only, and the same holds for the program version.
            allRead = m_deviceInfo.SetSerialNumber(data, n);
            break;
        case eParamServiceMode: {
            uint16_t mode = 0;
            if (!item.u16(mode)) {
                allRead = false;
                break;
            }
            logItem("eMxDevPar_ServiceMode", std::to_string(mode));
            // Any value other than 0 is stored as 1.
            m_deviceInfo.SetServiceMode(mode != 0 ? 1 : 0);
            break;
        }
        case eParamProgramVersion:
            logItem("eMxDevPar_ProgramVersion", ox::cp850ToUtf8(item.text()));
            allRead = m_deviceInfo.SetProgramVersion(data, n);
            break;
        case eParamProtocolVersion: {
            std::string text = item.text();
            logItem("eMxDevPar_ProtocolVersion", text);
            KestVersion version;
            // The pointer is tested before it is parsed. A negative level counts as unusable too,
            // and nothing has been changed at this point: the old protocol level stays and pooled
            // mode is not entered.
            if (!data || !ParseKestVersion(reinterpret_cast<const char*>(data), n, version) || version.level < 0) {
                if (m_logger->isInfoEnabled())
                    LOG4CXX_INFO(m_logger, "resolveGetParam - unusable protocol version '" << text << "'");
                allRead = false;
                break;
            }
            // Two things lead to pooled mode: the mpg mark of the version, tested here, and a
            // level from 17 to 19, tested below once the level is stored. A child and a
            // communicator that is already pooled are left as they are.
            if (version.mpg && !m_pooled && !m_isChild)
                enterPooledMode(version.value);
            m_protocolLevel = version.level;
            m_deviceInfo.SetProtocolLevel(version.level);
            Trace("Kest Protocol Version: %s\n", text.c_str());
            // The flags belong to the version read before. They start again from 0 and are filled
            // by later answers.
            m_deviceInfo.SetH264Flag(0);
            m_deviceInfo.SetCodecFlags(0);
            if (version.level >= 17 && version.level <= 19 && !m_pooled && !m_isChild)
                enterPooledMode(version.value);
            break;
        }
        case eParamAny: {
            logItem("eMxDevPar_Any", std::to_string(n) + " bytes");
            CParamList nested;
            if (!kest::attachList(nested, data, n, {kParamTagParameter, kParamTagKeyU32})) {
                allRead = false;
                break;
            }
            // The list is read in order: a 2042 item names the parameter for the values behind it.
            // With 2042 = 12 followed by a 2143 item of key 3 and value 7, camera 3 gets the index
            // 7. Values that come before any 2042 item, or after one too short to read, find -1
            // and are skipped.
            int parameter = -1;
            kest::walkItems(nested, [&](const kest::ListItem& inner) {
                uint16_t camera = 0;
                uint32_t value = 0;
                if (inner.tag == kParamTagParameter) {
                    uint16_t v = 0;
                    parameter = inner.u16(v) ? v : -1;
                    return true;
                }
                if (parameter != kParameterCameraMapping || !inner.keyU32(camera, value))
                    return true;
                logItem("eMxDevPar_CameraMapping", std::to_string(camera) + " -> " + std::to_string(value));
                // Only cameras already in the device information get an index. A number that is
                // not listed is passed over and no entry is created for it.
                if (CCameraEntry* entry = m_deviceInfo.FindCamera(camera))
                    entry->SetMappedIndex(static_cast<int32_t>(value));
                return true;
            });
            break;
        }
        // Tags that are not known here do not count as an error, so further items in the answer do
        // not break the connection.
        default:
            break;
        }
        // The walk has to end at the first bad item. allRead is assigned and not accumulated, so a
        // good item further on would overwrite the failure.
        return allRead;
    });
    return allRead;
}

// ---- Target 1: session and devices behind the recorder ----

bool CKestCommunicator::resolveTarget1(const CMoxialCommand& header)
{
    const bool ok = header.getAck() == eAckOk;
    switch (header.getCom()) {
    case eComRecordAllOff:
        if (ok)
            addResultU32(eValueResult, eResultCommandDone, eDoneRecordAllOff);
        else
            addStatus(eStatusRecordAllOffFailed);
        return true;
    case eComRecordAllOn:
        if (ok)
            addResultU32(eValueResult, eResultCommandDone, eDoneRecordAllOn);
        else
            addStatus(eStatusRecordAllOnFailed);
        return true;
    case eComEndOfSession:
        if (ok)
            addStatus(eStatusSessionEnded);
        return true;
    case eComCancelPending:
        if (ok) {
            // A cancelled step backward is answered with a picture result that keeps the present
            // picture. Other cancelled requests get the plain done message.
            if (header.getIdent() == eRequestStepBackward)
                addResult(eValuePicture, ePictureKindKeep);
            else
                addResultU32(eValueResult, eResultCommandDone, eDoneCancelled);
        }
        return true;
    case eComKeepAlive:  // keep-alive and session time-out
        if (!ok) {
            addStatusWithHeader(eStatusCommandFailed, header);
            return false;
        }
        return true;
    case eComTransparentData: {
        // The notice depends on the ident alone and is added before the Ack is looked at, so it
        // comes for a refused request too.
        if (header.getIdent() == eRequestNotice)
            addResult(eValueCameraNotice, eNoticeRequest);
        if (ok)
            return true;
        // The answer names the device (item 2031) and, for its data, 2045.
        size_t length = 0;
        const uint8_t* payload = listPayload(length);
        CParamList list;
        // These defaults are what is reported if the list cannot be read or lacks an item: address
        // 0 and no frame. The frame points at the item's data in the answer and is not a copy, so
        // it has to be used before the answer is gone.
        uint8_t address = 0;
        const uint8_t* frame = nullptr;
        size_t frameLength = 0;
        if (kest::attachList(list, payload, length)) {
            kest::walkItems(list, [&](const kest::ListItem& item) {
                if (item.tag == 2031)
                    item.u8(address);
                else if (item.tag == 2045) {
                    frame = item.data;
                    frameLength = item.length;
                }
                return true;
            });
        }
        // eAckDeviceData takes the path of a refusal because it is not eAckOk, but it brings data
        // from the device. Every other Ack here is a failure of the serial line.
        if (header.getAck() == eAckDeviceData)
            addResult(eValueDeviceData, address, frame, frameLength);
        else
            addStatusValue(eStatusSerialFailed, address);
        return true;
    }
    case eComSubSession:
        subSessionAnswer(ok);
        return true;
    case eComPortOpen:
        if (ok)
            addResult(eValueTransparentPort, eNoticePortOpened);
        else
            addStatus(eStatusComPortUnavailable);
        return true;
    case eComPortClose:
        if (ok)
            addResult(eValueTransparentPort, eNoticePortClosed);
        else
            addStatus(eStatusComPortReleased);
        return true;
    default:
        reportUnknownAnswer(true, header);
        return true;
    }
}

// ---- Target 3: cameras, clock, description sections ----

bool CKestCommunicator::readCameraList(const uint8_t* payload, size_t length)
{
    // Replaces the camera list and returns true only if the list was walked to its end. After a
    // false, the cameras read up to that point are still in m_deviceInfo.
    CParamList list;
    if (!kest::attachList(list, payload, length, {5}))
        return false;
    // Cleared only after the list could be attached, so an unreadable answer leaves the old
    // cameras in place.
    m_deviceInfo.ClearCameras();
    bool reachedEnd = false;
    for (int i = 0; i < list.itemCount(); ++i) {
        uint16_t tag = list.getTag();
        if (tag == CParamList::kEndTag) {
            reachedEnd = true;
            break;
        }
        const kest::ListItem item{tag, list.getItemData(), static_cast<size_t>(list.getItemLength())};
        uint16_t number = 0;
        // The item holds a 16-bit number and the name behind it, so 3 bytes are the least that
        // gives a name of one character. Shorter items are skipped without an error.
        if (tag == 5 && item.length >= 3 && item.u16(number)) {
            std::string name = item.text(2);
            // Below protocol level 20 the name is in code page 850 and is converted. From level 20
            // on it is taken as it comes.
            if (m_protocolLevel < 20)
                name = ox::cp850ToUtf8(name);
            m_deviceInfo.AddCamera(number, name, 0);
        }
        if (!list.next()) {
            // A list without an end item is accepted too, provided the walk stopped at the end of
            // the data and not in the middle of it.
            reachedEnd = list.position() >= list.totalLength();
            break;
        }
    }
    return reachedEnd;
}

bool CKestCommunicator::resolveTarget3(const CMoxialCommand& header)
{
    const bool ok = header.getAck() == eAckOk;
    switch (header.getCom()) {
    case eComCameraList: {
        size_t length = 0;
        const uint8_t* payload = listPayload(length);
        if (!ok || !readCameraList(payload, length)) {
            addStatusWithHeader(eStatusCommandFailed, header);
            return false;
        }
        return true;
    }
    case eComGetDateTime: {  // the recorder's local date and time
        if (!ok) {
            addStatusWithHeader(eStatusCommandFailed, header);
            return true;
        }
        if (header.getIdent() == 12)
            return true;  // keep-alive of old recorders
        size_t length = 0;
        const uint8_t* payload = answerPayload(length);
        // With no payload the reader gets length 0. The reads below then fail, and reader.ok()
        // catches this further on, so the single reads need no test.
        ox::ByteReader reader(payload, payload ? length : 0);
        int day, month, year, hour, minute, second;
        // LParam selects one of two layouts, and the reads must stay in this order because each
        // one moves the reader on. With 1 there are six 16-bit values with the full year.
        // Otherwise there are six bytes that start with hour and minute, and the year counts from
        // 1900, so 124 stands for 2024.
        if (header.getLParam() == 1) {
            day = reader.u16();
            month = reader.u16();
            year = reader.u16();
            hour = reader.u16();
            minute = reader.u16();
            second = reader.u16();
        } else {
            hour = reader.u8();
            minute = reader.u8();
            day = reader.u8();
            month = reader.u8();
            year = reader.u8() + 1900;
            second = reader.u8();
        }
        CTimeStamp time;
        // Short data and an impossible date are handled alike: a status, but no failed answer.
        if (!reader.ok() || !time.setDate(day, month, year, hour, minute, second, 0, false)) {
            addStatusWithHeader(eStatusCommandFailed, header);
            return true;
        }
        uint8_t bytes[8];
        // The result is the time in milliseconds, written as 8 bytes.
        ox::ByteWriter(bytes, sizeof bytes).i64(time.toMs());
        addResult(eValueResult, eResultDateTime, bytes, sizeof bytes);
        return true;
    }
    case eComSetDateTime:
        if (!ok)
            addStatusWithHeader(eStatusCommandFailed, header);
        return true;
    case eComDeviceCommand7:
        if (ok)
            addResultU32(eValueResult, eResultCommandDone, eDoneDeviceCommand);
        else
            addStatusWithHeader(eStatusCommandFailed, header);
        return true;
    case eComDescriptionSection: {
        const uint16_t ident = header.getIdent();
        if (!ok) {
            // No status is added during startup, nor for a section the recorder does not have.
            if (ident != eRequestStartup && header.getAck() != eAckNoSection)
                addStatusWithHeader(eStatusCommandFailed, header);
            // A section that is missing during startup is normal and counts as success. Under any
            // other ident the same Ack gives false without a status.
            return ident == eRequestStartup && header.getAck() == eAckNoSection;
        }
        bool parsed = parseDeviceSection(ident);
        // The ident decides which result is added: a section that was asked for is reported as
        // read, one fetched after a change as changed. This does not depend on the parsing, whose
        // failure adds a status behind the result, except during startup.
        if (ident == eRequestPlain || ident == eRequestStartup)
            addResult(eValueResult, eResultSectionRead);
        else if (ident == eRequestValue19 || ident == eRequestValue26)
            addResult(eValueResult, eResultSectionChanged);
        if (!parsed && ident != eRequestStartup)
            addStatusWithHeader(eStatusCommandFailed, header);
        return parsed;
    }
    default:
        reportUnknownAnswer(true, header);
        return true;
    }
}

// ---- Target 5: track streams ----

bool CKestCommunicator::resolveTarget5(const CMoxialCommand& header)
{
    // Track streams have two good Acks; comparing with eAckOk alone would turn a granted stream
    // into a refusal.
    const bool ok = header.getAck() == eAckOk || header.getAck() == eAckOkStream;
    const uint16_t com = header.getCom();
    switch (com) {
    case eComStopTrackStream:
        // Both flags are cleared whatever the Ack says, so a refused stop also ends the track
        // stream on this side.
        m_busy = false;
        m_trackStream = false;
        return true;
    case eComFastSearch:
    case eComStepMode:
    case eComGoToValue:
    case eComGoToValue24:
        if (ok) {
            // The reply byte tells how the track was opened: 1 after eComTrackSelectStart and 0
            // after eComTrackSelect, as kept in m_com11Reply below.
            uint8_t reply = m_com11Reply ? 1 : 0;
            addResult(eValueStatus, eStatusMonitorAccess, &reply, 1);
        } else {
            addStatus(eStatusPictureNotSent);
        }
        return true;
    case eComEndFastSearch:
        m_busy = false;
        return true;
    case eComSearchWindow:
    case eComTrackStart:
    case eComStepCount:
    case eComSpeed:
        if (!ok)
            addStatus(eStatusPictureNotSent);
        return true;
    case eComTrackSelect:
    case eComTrackSelectStart: {
        if (!ok) {
            addStatus(eStatusTrackNotOpened);
            return true;
        }
        // An opened track is played backward at once. If that command cannot be sent, the method
        // leaves before the picture positions are reset and before the start is reported.
        m_trackStream = true;
        CPlaybackRequest request;
        request.kind = 8;  // play backward
        if (!playbackCommand(request))
            return false;
        // A negative m_currentTrack means that no track is chosen. A track that is no longer
        // listed is not reported either, but the start below still is.
        if (m_currentTrack >= 0) {
            if (CTrackEntry* track = m_deviceInfo.FindTrack(m_currentTrack))
                addResult(eValueTrack, track->GetNumber());
        }
        m_currentPicture = 0;
        m_firstPicture = 0;
        m_lastPicture = 0;
        m_pictureValue = 0;
        m_value1 = 0;
        // The record fills its 32 bytes exactly: four 32-bit values (16), the time in 64 bits (8)
        // and two more 32-bit values (8). A further field needs a larger array. lastTag is read
        // after playbackCommand has run.
        uint8_t start[32] = {};
        ox::ByteWriter out(start, sizeof start);
        out.u32(0);
        out.u32(0);
        out.u32(activeSendQueue().lastTag());
        out.u32(0);
        out.i64(NowMs());
        out.u32(0);
        out.u32(0);
        addResult(eValueTrackStart, 0, start, sizeof start);
        m_com11Reply = com == eComTrackSelectStart;
        return true;
    }
    case eComTrackPictures: {
        if (!ok)
            return true;
        size_t length = 0;
        const uint8_t* payload = listPayload(length);
        CParamList list;
        if (!kest::attachList(list, payload, length, {2153}))
            return true;
        bool result = true;
        kest::walkItems(list, [&](const kest::ListItem& item) {
            uint16_t key = 0;
            // An item needs more than 513 bytes: 2 for the key and at least 512 for the picture.
            // Smaller items and keys other than 1 are skipped without an error.
            if (item.length <= 513 || !item.key(key) || key != 1)
                return true;
            // Parsed before it is reported, so a picture that cannot be read is not passed on. The
            // key's 2 bytes are left out in both calls.
            result = parsePictureAnswer(item.data + 2, item.length - 2);
            if (result)
                addResult(eValuePicture, ePictureKindSingle, item.data + 2, item.length - 2);
            return result;
        });
        return result;
    }
    default:
        reportUnknownAnswer(true, header);
        return true;
    }
}

// ---- Targets 6 and 7 ----

bool CKestCommunicator::resolveTarget6(const CMoxialCommand& header)
{
    if (header.getCom() != eComContact) {
        reportUnknownAnswer(true, header);
        return true;
    }
    if (header.getAck() == eAckOk)
        addResultU32(eValueResult, eResultCommandDone, eDoneContact);
    else
        addStatusValue(eStatusContactFailed, header.getAck());
    return true;
}

bool CKestCommunicator::resolveTarget7(const CMoxialCommand& header)
{
    if (header.getCom() != eComMonitor) {
        reportUnknownAnswer(true, header);
        return true;
    }
    // Success brings no message; only a refusal is reported.
    if (header.getAck() != eAckOk)
        addStatus(eStatusMonitorFailed);
    return true;
}

// ---- Target 16: camera options ----

bool CKestCommunicator::resolveTarget16(const CMoxialCommand& header)
{
    const uint16_t ack = header.getAck();
    switch (header.getCom()) {
    case eComUtcTake:
        if (ack == eAckOk) {
            addResult(eValueCameraNotice, eNoticeDomeTimeOn);
            // Entry 5 follows the time control: true once it was taken, false after a refusal. The
            // release below clears it with either Ack.
            m_optionRestore[5] = true;
        } else {
            addStatus(eStatusUtcUnavailable);
            m_optionRestore[5] = false;
        }
        return true;
    case eComUtcRelease:
        if (ack == eAckOk)
            addResult(eValueCameraNotice, eNoticeDomeTimeOff);
        else
            addStatus(eStatusUtcReleased);
        m_optionRestore[5] = false;
        return true;
    case eComControlFrame: {
        if (header.getIdent() == eRequestNotice)
            addResult(eValueCameraNotice, eNoticeRequest);
        if (ack == eAckControlValue) {
            size_t length = 0;
            const uint8_t* payload = listPayload(length);
            CParamList list;
            if (!kest::attachList(list, payload, length))
                return false;
            // Only the last 2143 item counts; earlier ones are overwritten during the walk.
            kest::ListItem last;
            kest::walkItems(list, [&](const kest::ListItem& item) {
                if (item.tag == 2143)
                    last = item;
                return true;
            });
            uint16_t key = 0;
            uint32_t value = 0;
            // With key 65001 the item itself is reported: 6 bytes, made up of the 16-bit key and
            // the 32-bit value. With another key the Ack is reported instead.
            if (last.keyU32(key, value) && key == 65001)
                addResult(eValueStatus, eStatusUtcFailed, last.data, 6);
            else
                addStatusValue(eStatusUtcFailed, ack);
        } else if (ack == eAckControlRefused || ack == eAckSecondUserMissing) {
            addStatusValue(eStatusUtcFailed, ack);
        } else {
            // Leaves before the restore mark below, which is therefore set only after a control
            // value or one of the two refusals.
            return true;
        }
        if (header.getIdent() == eRequestOptionRestore)
            m_optionRestore[2] = true;
        return true;
    }
    case eComKeyD:
        if (ack != eAckOk)
            addStatusValue(eStatusUtcFailed, ack);
        return true;
    default:
        reportUnknownAnswer(true, header);
        return true;
    }
}

// ---- Target 200: stream channels ----

bool CKestCommunicator::readStreamChannel(const uint8_t* payload, size_t length, CStreamChannel& channel)
{
    // Fills the channel from its list. Only a list that cannot be attached gives false. A field
    // whose item is missing keeps the value the caller's channel had, so callers pass a new one.
    CParamList list;
    if (!kest::attachList(list, payload, length, {2143, 2133, 2173}))
        return false;
    kest::walkItems(list, [&](const kest::ListItem& item) {
        uint16_t kind = 0;
        uint16_t value16 = 0;
        uint32_t value = 0;
        // The key inside the item picks the field: a 2143 item with key 1 and value 5000 sets port
        // to 5000, and the same value under key 3 sets secondPort. Unknown keys are ignored.
        if (item.tag == 2143 && item.keyU32(kind, value)) {
            if (kind == 1)
                channel.port = static_cast<int32_t>(value);
            else if (kind == 3)
                channel.secondPort = static_cast<int32_t>(value);
            else if (kind == 4)
                channel.value = value;
            else if (kind == 7)
                channel.started = value != 0;
        } else if (item.tag == 2173 && item.key(kind)) {
            std::string text = ox::cp850ToUtf8(item.text(2));
            if (kind == 2)
                channel.text = text;
            else if (kind == 5)
                channel.text2 = text;
        } else if (item.tag == 2133 && item.keyU16(kind, value16) && kind == 12) {
            channel.shortValue = value16;
        }
        return true;
    });
    return true;
}

bool CKestCommunicator::resolveTarget200(const CMoxialCommand& header)
{
    const bool ok = header.getAck() == eAckOk;
    const uint16_t ident = header.getIdent();
    size_t length = 0;
    // The live stream cannot be had: (0, 26, {-1, 1, Ack}).
    auto refused = [&] {
        uint8_t bytes[12];
        ox::ByteWriter out(bytes, sizeof bytes);
        out.i32(-1);
        out.i32(1);
        out.u32(header.getAck());
        addResult(eValueStatus, eStatusLiveFailed, bytes, sizeof bytes);
    };
    switch (header.getCom()) {
    case eComChannelList: {  // the channel list
        if (!ok) {
            refused();
            return true;
        }
        const uint8_t* payload = listPayload(length);
        CParamList list;
        if (!kest::attachList(list, payload, length, {2020}))
            return false;
        // The old channels go as soon as the list is attached. A bad channel does not stop the
        // walk: the others are still read, but the answer fails and m_dualState does not move on.
        m_deviceInfo.ClearObjects();
        bool allRead = true;
        kest::walkItems(list, [&](const kest::ListItem& item) {
            auto channel = std::make_unique<CStreamChannel>();
            if (!readStreamChannel(item.data, item.length, *channel) || !m_deviceInfo.AddObject(std::move(channel)))
                allRead = false;
            return true;
        });
        if (!allRead)
            return false;
        m_dualState = DualListReceived;
        return true;
    }
    case eComChannelOpen: {  // a channel opened to a local port
        if (ok) {
            auto channel = std::make_unique<CStreamChannel>();
            const uint8_t* payload = listPayload(length);
            if (!readStreamChannel(payload, length, *channel))
                return false;
            // The ident tells which of the two channels was opened. The ports are copied here
            // because the channel is moved into m_deviceInfo further down and can no longer be
            // used then.
            if (ident == eRequestVideoChannel) {
                m_remoteVideoPort = channel->port;
                m_localVideoPort = channel->secondPort;
            } else if (ident == eRequestAudioChannel) {
                m_remoteAudioPort = channel->port;
                m_localAudioPort = channel->secondPort;
            }
            // The video port must be known. For audio it is enough that its port is known or that
            // it was given up, which a local audio port of 0 stands for. This way the two answers
            // may come in either order.
            if (m_remoteVideoPort != -1 && (m_remoteAudioPort != -1 || m_localAudioPort == 0))
                m_dualState = DualChannelsKnown;
            m_deviceInfo.AddObject(std::move(channel));
            return true;
        }
        if (ident == eRequestVideoChannel) {
            uint32_t reason = header.getLParam();
            if (reason == 2204 || reason == 2203) {
                // The local port is taken: the next one.
                if (m_localVideoPort + 128 > 65406) {
                    addStatus(eStatusLiveParamsMismatch);
                    return true;
                }
                // The next try is 128 ports higher. The highest port reached this way is 65406:
                // from 65278 the step is still made, from 65279 the status above ends the
                // attempts.
                m_localVideoPort += 128;
            } else if (m_channelKind == 5) {
                // Refused with the fallback kind too: asking again would
                // only be refused again.
                refused();
                return true;
            } else {
                // Any other reason is met once with kind 5 on the same local port. The branch
                // above stops when kind 5 was already in use, so the requests cannot go round in a
                // circle.
                m_channelKind = 5;
            }
            // The search starts at the wanted port and may return another one, so m_localVideoPort
            // is set again from its result before the channel is asked for.
            int port = findFreePort(m_localVideoPort);
            if (port < 0) {
                // No local port left: the channel is not asked for again.
                addStatus(eStatusLiveParamsMismatch);
                return true;
            }
            m_localVideoPort = port;
            return openStreamChannel(m_channelKind, m_localVideoPort);
        }
        if (ident == eRequestAudioChannel) {
            // Live pictures go on without sound. The 0 marks audio as given up, so a video answer
            // that comes later completes the state, and if video is already open the state is set
            // here.
            m_localAudioPort = 0;
            if (m_remoteVideoPort != -1)
                m_dualState = DualChannelsKnown;
        }
        return true;
    }
    case eComChannelRelease:
        if (ok) {
            // Giving up the video channel puts the state back to the start. Any other ident clears
            // the audio port and leaves the state alone.
            if (ident == eRequestVideoChannel) {
                m_dualState = DualStart;
                m_remoteVideoPort = -1;
            } else {
                m_remoteAudioPort = -1;
            }
        }
        return true;
    case eComChannelStart: {
        if (!ok)
            return true;
        CStreamChannel channel;
        const uint8_t* payload = listPayload(length);
        if (!readStreamChannel(payload, length, channel))
            return false;
        // The recorder's answer decides, not the request: if its list says that the channel is not
        // started, the state goes back to known channels.
        if (ident == eRequestVideoChannel)
            m_dualState = channel.started ? DualStarted : DualChannelsKnown;
        return true;
    }
    case eComChannelPrepare:
        if (ok) {
            m_dualState = DualStarted;
            return true;
        }
        if (ident == eRequestVideoChannel) {
            // Without video the live stream is off, and a command with the remote video port is
            // sent. For audio below, only the local port is set to 0 and the state stays, so video
            // can go on alone.
            m_dualState = DualOff;
            return sendCommand(200, 3, static_cast<uint32_t>(m_remoteVideoPort), 28, nullptr, 0);
        }
        if (ident == eRequestAudioChannel) {
            // Sent as an unsigned value through a cast, so the port of the audio channel goes out
            // as it was received in the open answer.
            int32_t port = m_remoteAudioPort;
            m_localAudioPort = 0;
            return sendCommand(200, 3, static_cast<uint32_t>(port), 27, nullptr, 0);
        }
        return true;
    case eComChannelsKnown:
        if (ok)
            m_dualState = DualChannelsKnown;
        return true;
    default:
        reportUnknownAnswer(true, header);
        return true;
    }
}
