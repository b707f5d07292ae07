// Log-in, link parameter and the start-up requests of a recorder session.
#include <log4cxx/logger.h>

#include "lib_communication/recorder/KestCommunicator.h"
#include "lib_communication/recorder/KestPairs.h"
#include "lib_communication/recorder/LoginSeal.h"
#include "protocol/ParamList.h"
#include "protocol/RecorderCodes.h"

namespace {
using kest::addKeyed;
using kest::addLongPair;
using kest::addTextPair;
// Tags of the log-in lists.
constexpr uint16_t kTagRecord = 2020;
constexpr uint16_t kTagIndex = 2042;
constexpr uint16_t kTagBytes = 2153;
// The client's version, told to recorders of levels 11-19 at log-in.
constexpr uint32_t kClientVersion = 30711;

// One start-up request without payload.
struct StartupRow {
    // The row is skipped below this protocol level; there is no upper limit.
    int32_t minLevel;
    uint16_t target;
    uint16_t com;
    int32_t lParam;  // -1: the session time-out
    // 0 asks regardless of m_requestMask; otherwise the row is sent only if this bit is set there.
    uint32_t maskValue;
};
constexpr StartupRow kStartupRows[] = {
    {0, 4, 2, 2, 0}, {0, 4, 2, 1, 0}, {0, 4, 2, 3, 0}, {2, 1, 6, -1, 0},
    {0, 4, 8, 0, 2}, {0, 3, 2, 5, 2}, {17, 4, 2, 12, 0},
};
constexpr uint32_t kStartupIdent = 1;
}

// Appends {2020 {2042 index} ...} with three 2153 items: cipher text under 3, sealed key under 1,
// IV under 2. The record joins the list as the last step, so a failed seal leaves the list
// untouched. A list that cannot be built is reported as SealEncryptFailed, so callers need to test
// only for SealOk.
int CKestCommunicator::addSealedItem(CParamListWriter& list, uint16_t index, const std::string& text)
{
    SealedText sealed;
    int result = SealText(text.c_str(), text.size(), sealed);
    if (result != SealOk)
        return result;
    // The IV field is always sent as 16 bytes. A shorter IV is followed by zeros; a longer one
    // would overrun the array.
    uint8_t ivField[16] = {};
    std::copy(std::begin(sealed.iv), std::end(sealed.iv), ivField);
    CParamListWriter record;
    record.reset();
    bool ok = record.addU16(kTagIndex, index) &&
              addKeyed(record, kTagBytes, 3, sealed.cipherText.data(), sealed.cipherText.size()) &&
              addKeyed(record, kTagBytes, 1, sealed.sealedKey.data(), sealed.sealedKey.size()) &&
              addKeyed(record, kTagBytes, 2, ivField, sizeof ivField) && list.addList(kTagRecord, record);
    return ok ? SealOk : SealEncryptFailed;
}

// Chooses the log-in form by level and user name. Below 6 only the first password goes out; a user
// name at levels 15 to 19 selects the sealed list; a user name at other levels from 6 on is
// refused locally; without one, the plain list is sent. True means only that the command was
// handed over, not that the recorder accepted it.
bool CKestCommunicator::login()
{
    constexpr uint32_t kTarget = 4, kCom = 1;
    if (m_protocolLevel < 6) {
        // The bare password with its NUL.
        return sendCommand(kTarget, kCom, 0, 0, m_password1.c_str(), m_password1.size() + 1);
    }

    CParamListWriter list;
    list.reset();
    if (!m_user1.empty() && m_protocolLevel >= 15 && m_protocolLevel <= 19) {
        // Sealed: a failed seal fails the log-in, and nothing is sent.
        struct Field {
            uint16_t index;
            const std::string* text;
            int32_t failStatus;
        };
        const Field fields[] = {{1, &m_user1, 75}, {2, &m_password1, 75}, {3, &m_user2, 13}, {4, &m_password2, 75}};
        // The second pair depends on the second password alone: if that is empty, m_user2 is not
        // sent either.
        int count = m_password2.empty() ? 2 : 4;
        for (int i = 0; i < count; ++i) {
            if (addSealedItem(list, fields[i].index, *fields[i].text) != SealOk) {
                if (m_logger->isInfoEnabled())
                    LOG4CXX_INFO(m_logger, "login - sealing field " << fields[i].index << " failed");
                addStatus(fields[i].failStatus);
                return false;
            }
        }
        return sendList(kTarget, kCom, 0, 0, list);
    }

    if (!m_user1.empty()) {
        // This recorder takes no user names.
        addStatus(13);
        return false;
    }
    // The numbers differ from the sealed form: here 2 and 3 are the two passwords and 1 is the
    // client version, while in the sealed list 1 and 3 are the user names.
    bool ok = addTextPair(list, 2, m_password1);
    if (ok && !m_password2.empty())
        ok = addTextPair(list, 3, m_password2);
    if (ok && m_protocolLevel >= 11 && m_protocolLevel <= 19)
        ok = addLongPair(list, 1, kClientVersion);
    if (!ok)
        return errorText();
    return sendList(kTarget, kCom, 0, 0, list);
}

bool CKestCommunicator::sendLinkParameter()
{
    // True also when there is nothing to send, so callers can run this step for any level.
    if (m_protocolLevel < 11 || m_protocolLevel > 19 || m_protocolVersion == kCompressedVersion)
        return true;
    CParamListWriter list;
    list.reset();
    if (!addLongPair(list, 1, 0))
        return errorText();
    return sendList(4, 26, 0, 0, list);
}

// Sends the questions of session start and raises m_pendingAnswers once for each that went out, so
// the count matches the answers to wait for. On false, earlier requests stay sent and counted.
bool CKestCommunicator::sendStartupRequests()
{
    for (const StartupRow& row : kStartupRows) {
        // Example: level 12 with mask 2 sends the first six rows and skips the last, which needs
        // level 17, leaving six more pending answers.
        if (m_protocolLevel < row.minLevel || (row.maskValue != 0 && !(m_requestMask & row.maskValue)))
            continue;
        uint32_t lParam = row.lParam < 0 ? static_cast<uint32_t>(m_timeoutSeconds) : static_cast<uint32_t>(row.lParam);
        if (!sendCommand(row.target, row.com, lParam, kStartupIdent, nullptr, 0))
            return false;
        ++m_pendingAnswers;
    }

    if (m_protocolLevel >= 17 && m_protocolLevel <= 19 && m_pooled) {
        CMoxialCommand header;
        header.set(4, 2, kStartupIdent, 2, 0);
        // The header is queued on both sockets but counted once, since only the pooled one is
        // expected to bring an answer.
        if (!m_pooledSocket.queueCommand(header, 0, nullptr, 0, 0, false))
            return errorText();
        // The own socket has given its connection to the pool; what it
        // queues is dropped with its queue at the end of the session.
        m_socket.queueCommand(header, 0, nullptr, 0, 0, false);
        ++m_pendingAnswers;
    }

    // Keeps sending and counting together; a request added below without this wrapper would leave
    // its answer uncounted.
    auto counted = [this](bool sent) {
        if (sent)
            ++m_pendingAnswers;
        return sent;
    };
    // The result is not looked at: if this one fails it is simply not counted, and start-up goes
    // on. The requests below end start-up on failure.
    if (m_requestMask & 1)
        counted(sendT2Com6(kStartupIdent));
    if (m_protocolLevel >= 9 && (m_requestMask & 2) && !counted(requestSequencerSection(kStartupIdent)))
        return false;
    if (m_protocolLevel >= 5 && m_protocolLevel <= 20 && (m_requestMask & 4) &&
        !counted(requestRelaySection(kStartupIdent)))
        return false;
    if ((m_requestMask & 8) && !counted(requestSearchItems(kStartupIdent)))
        return false;
    if (m_requestMask & 16) {
        if (m_protocolLevel >= 13) {
            if (!counted(requestDeviceSettings(kStartupIdent)))
                return false;
        } else {
            // Levels below 13 are not asked. The settings are reset and the result is announced at
            // once, so whoever waits for it is served without a pending answer.
            resetDeviceSettings();
            addResult(moxial::eValueResult, moxial::eResultDeviceSettings);
        }
    }
    if (m_protocolLevel >= 9 && (m_requestMask & 32)) {
        if (!counted(requestQuota(kStartupIdent)))
            return false;
        // Nested on purpose of the same mask bit: the search flags are asked for only if bit 32 is
        // set and the quota request went out.
        if (m_protocolLevel >= 23 && !counted(requestSearchFlags(kStartupIdent)))
            return false;
    }
    if (m_protocolLevel == 19 && !counted(requestInfoSection(kStartupIdent)))
        return false;
    if (m_protocolLevel >= 17 && m_protocolLevel <= 19 && !counted(requestStreamCapability(kStartupIdent)))
        return false;
    return true;
}
