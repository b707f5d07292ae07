// Requests the session itself sends: the clock, the end of the session, keys,
// and the device description sections asked for at start-up.
#include <cstdio>

#include <log4cxx/logger.h>

#include "core/data/ByteStream.h"
#include "core/services/EventLogHook.h"
#include "core/data/TimeStamp.h"
#include "core/text/TranslationTable.h"
#include "lib_communication/recorder/KestCommunicator.h"
#include "protocol/ParamList.h"

namespace {
constexpr uint16_t kTagRecord = 2020;
constexpr uint16_t kTagIndex = 2042;
constexpr uint16_t kTagEntryNumber = 2061;
constexpr uint16_t kTagSequencerText = 2029;
constexpr uint16_t kTagSection = 2080;
constexpr uint16_t kTagName = 2089;
constexpr uint16_t kTagEntry = 2100;

// {2080 {2089 name}}
bool sectionRequest(CParamListWriter& list, const char* name)
{
    // The inner list is filled completely before addList puts it into the outer one. Both writers
    // are reset here, so callers can pass a fresh or a used list.
    CParamListWriter section;
    section.reset();
    list.reset();
    return section.addText(kTagName, name) && list.addList(kTagSection, section);
}

// {2020 {2042 u16 key} ...}
bool keyedRecord(CParamListWriter& record, uint16_t key)
{
    // Resets only the record; the caller resets the enclosing list itself.
    record.reset();
    return record.addU16(kTagIndex, key);
}
}

bool CKestCommunicator::requestDateTime(uint32_t ident)
{
    return sendCommand(3, 4, m_protocolLevel > 4 ? 1 : 0, ident, nullptr, 0);
}

bool CKestCommunicator::setDateTime(int64_t nowMs)
{
    SystemTime local;
    CTimeStamp(nowMs).toLocalSystemTime(local);
    // One byte per field, in the order hour, minute, day, month, year, second. The year counts
    // from 1900, so 2024 is sent as 124.
    uint8_t bytes[6] = {static_cast<uint8_t>(local.hour),        static_cast<uint8_t>(local.minute),
                        static_cast<uint8_t>(local.day),         static_cast<uint8_t>(local.month),
                        static_cast<uint8_t>(local.year - 1900), static_cast<uint8_t>(local.second)};
    return sendCommand(3, 5, 0, 0, bytes, sizeof bytes);
}

// Levels 16 to 19 get the question as a list, {2020 {2042 2}}, under target 2 com 2; other levels
// get the bare com 6. An answer may therefore belong to either com, depending on the level.
bool CKestCommunicator::sendT2Com6(uint32_t ident)
{
    if (m_protocolLevel >= 16 && m_protocolLevel <= 19) {
        CParamListWriter record, list;
        list.reset();
        if (!keyedRecord(record, 2) || !list.addList(kTagRecord, record))
            return errorText();
        return sendList(2, 2, 0, ident, list);
    }
    return sendCommand(2, 6, 0, ident, nullptr, 0);
}

bool CKestCommunicator::sendT4Com13(uint32_t a, uint32_t b, bool flag)
{
    // Packs three values: a from bit 0, b from bit 8, the flag in bit 31. For a = 3, b = 2 and the
    // flag set this gives 0x80000203. Nothing is masked, so a must stay below 256 or its upper
    // bits mix with b.
    uint32_t lParam = a | (b << 8) | (flag ? 0x80000000u : 0u);
    return sendCommand(4, 13, lParam, 0, nullptr, 0);
}

// The letters map to single bits, not to a running number: B is 1, C is 2, D is 4. Another letter
// returns false before anything is sent or answered.
bool CKestCommunicator::sendT16Key(char letter)
{
    uint16_t com;
    switch (letter) {
    case 'B':
        com = 1;
        break;
    case 'C':
        com = 2;
        break;
    case 'D':
        com = 4;
        break;
    default:
        return false;
    }
    if (m_protocolLevel >= 15 && m_protocolLevel <= 19)
        return sendCommand(16, com, 0, 0, nullptr, 0);
    // Recorders of other levels have no camera options: answered here as refused.
    CMoxialCommand refused;
    refused.set(16, com, 0, 0, 0, 2);
    resolveTarget16(refused);
    // True although nothing was sent: resolveTarget16 has already been given the answer, so the
    // caller handles this like a sent key.
    return true;
}

bool CKestCommunicator::sendEndOfSession()
{
    // Having nobody to tell, or a level without this command, counts as success, so closing a
    // session does not fail over it.
    if (!activeIsConnected() || m_protocolLevel < 9 || m_protocolLevel > 19)
        return true;
    return sendCommand(1, 3, 0, 0, nullptr, 0);
}

// Sends {2080 {2089 "Relais"}} as target 3 com 8, the pair used for reading a section by name.
// Only a failure to build the list goes through errorText(); a failed send is returned as it is,
// as in requestSequencerSection. The grabber, camera and info requests pass both kinds of failure
// through errorText().
bool CKestCommunicator::requestRelaySection(uint32_t ident)
{
    CParamListWriter list;
    if (!sectionRequest(list, "Relais"))
        return errorText();
    return sendList(3, 8, 0, ident, list);
}

bool CKestCommunicator::requestSequencerSection(uint32_t ident)
{
    CParamListWriter list;
    if (!sectionRequest(list, "Sequenzer"))
        return errorText();
    return sendList(3, 8, 0, ident, list);
}

bool CKestCommunicator::requestGrabberSection(uint32_t ident)
{
    CParamListWriter list;
    if (!sectionRequest(list, "Grabber") || !sendList(3, 8, 0, ident, list))
        return errorText();
    return true;
}

bool CKestCommunicator::requestCameraSection(uint32_t ident)
{
    CParamListWriter list;
    if (!sectionRequest(list, "camera") || !sendList(3, 8, 0, ident, list))
        return errorText();
    return true;
}

bool CKestCommunicator::requestInfoSection(uint32_t ident)
{
    CParamListWriter list;
    if (!sectionRequest(list, "Info") || !sendList(3, 8, 0, ident, list))
        return errorText();
    return true;
}

// The same question has three forms: up to level 4 a bare 2/8, from 5 to 20 the named section by
// 3/8, from 21 on a bare 2/2020. Whichever is chosen, a failure ends in errorText().
bool CKestCommunicator::requestSearchItems(uint32_t ident)
{
    bool sent;
    if (m_protocolLevel <= 4) {
        sent = sendCommand(2, 8, 0, ident, nullptr, 0);
    } else if (m_protocolLevel <= 20) {
        CParamListWriter list;
        sent = sectionRequest(list, "SearchItems") && sendList(3, 8, 0, ident, list);
    } else {
        sent = sendCommand(2, 2020, 0, ident, nullptr, 0);
    }
    return sent ? true : errorText();
}

bool CKestCommunicator::requestSearchFlags(uint32_t ident)
{
    CParamListWriter record, list;
    list.reset();
    // Uses the 3/8 command of the section requests, but selects by number, {2020 {2042 14}},
    // instead of by name.
    if (!keyedRecord(record, 14) || !list.addList(kTagRecord, record) || !sendList(3, 8, 0, ident, list))
        return errorText();
    return true;
}

// Asks for three named parts in one request: {2020 {2042 4} {2020 {2089 "Extensions"}} {2020 {2089
// "DEVICE"}} {2020 {2089 "Quotas"}}}. Each name needs its own nested record, and once one step
// fails, built stays false and the later additions are skipped.
bool CKestCommunicator::requestDeviceSettings(uint32_t ident)
{
    CParamListWriter record, list;
    list.reset();
    bool built = keyedRecord(record, 4);
    for (const char* name : {"Extensions", "DEVICE", "Quotas"}) {
        CParamListWriter named;
        named.reset();
        built = built && named.addText(kTagName, name) && record.addList(kTagRecord, named);
    }
    if (!built || !list.addList(kTagRecord, record) || !sendList(4, 17, 0, ident, list))
        return errorText();
    return true;
}

bool CKestCommunicator::requestQuota(uint32_t ident)
{
    CParamListWriter record, inner, list;
    list.reset();
    // The inner key is the low 16 bits of the session parameter plus one: 0x00020003 gives 4. The
    // upper half plays no part here.
    bool built = keyedRecord(record, 1) &&
                 keyedRecord(inner, static_cast<uint16_t>((m_sessionParameter & 0xFFFF) + 1)) &&
                 record.addList(kTagRecord, inner) && list.addList(kTagRecord, record);
    if (!built || !sendList(4, 17, 0, ident, list))
        return errorText();
    return true;
}

bool CKestCommunicator::requestStreamCapability(uint32_t ident)
{
    CParamListWriter record, list;
    list.reset();
    if (!keyedRecord(record, 1) || !list.addList(kTagRecord, record))
        return errorText();
    return sendList(4, 34, 0, ident, list);
}

// Writes one entry with com 7, the counterpart of the reading com 8: {2080 {2089 "Sequenzer"}
// {2100 {2061 entry} {2029 text}}}. The entry number travels as one byte, so callers must keep it
// within 0 to 255.
bool CKestCommunicator::setSequencerSection(int entry, const char* text, uint32_t ident)
{
    CParamListWriter entryList, section, list;
    entryList.reset();
    section.reset();
    list.reset();
    bool built = entryList.addU8(kTagEntryNumber, static_cast<uint8_t>(entry)) &&
                 entryList.addText(kTagSequencerText, text) && section.addText(kTagName, "Sequenzer") &&
                 section.addList(kTagEntry, entryList) && list.addList(kTagSection, section);
    if (!built)
        return errorText();
    // The send comes before the change flag, so a write that could not be sent leaves
    // m_sequencerChanged alone. m_sequencerText is only compared, not updated, and so keeps the
    // text to be restored.
    if (!sendList(3, 7, 0, ident, list))
        return false;
    // A changed entry 0 is written back as received at the end of the session.
    if (entry == 0 && m_sequencerText != (text ? text : ""))
        m_sequencerChanged = true;
    return true;
}

void CKestCommunicator::reportUnknownAnswer(bool command, const CMoxialCommand& header)
{
    char text[512];
    // The translated text serves as the format string, so every translation must keep one %s and
    // six %d in this order. Longer output is cut at 511 characters. LParam is printed signed: a
    // value with bit 31 set appears negative.
    std::snprintf(text, sizeof text,
                  Translate("Unbekanntes Moxial Kommando %s: Target %d Com %d Ident %d Ack %d LParam %d DataLen %d"),
                  command ? "Command" : "Target", header.getTarget(), header.getCom(), header.getIdent(),
                  header.getAck(), static_cast<int>(header.getLParam()), static_cast<int>(header.getDataLen()));
    if (m_logger->isInfoEnabled())
        LOG4CXX_INFO(m_logger, "ERR " << text);
    // Written whatever the logger's level, so unknown answers show up in the event log even with
    // info logging off.
    ox::writeEventLog("ERR", text);
}
