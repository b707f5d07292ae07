/*
 * Treats a recorder's own socket and its pooled socket as one connection: m_pooled decides which
 * of the two is asked for its state and error, and faults go to the result list as a text or a
 * code. The free functions prepare the shared socket pool at program start, SetUpSocketPool before
 * StartSocketPool.
 */
#include "lib_communication/recorder/RecorderCommunicator.h"

#include <cstring>

#include "core/data/ByteStream.h"
#include "core/services/MessagePresenter.h"
#include "core/text/TranslationTable.h"
#include "protocol/ValueList.h"

CRecorderCommunicator::CRecorderCommunicator() = default;

CRecorderCommunicator::~CRecorderCommunicator() = default;

void CRecorderCommunicator::resetState()
{
    m_stateFlag = 0;
    m_currentPicture = 0;
    m_firstPicture = 0;
    m_lastPicture = 0;
    m_pictureValue = 0;
    m_value1 = 0;
    m_value2 = 0;
    m_flag = 0;
    m_socket.stampTime(false);
    m_socket.stampTime(true);
    m_pooledSocket.stampTime(false);
    m_pooledSocket.stampTime(true);
    m_unitNumber = -1;
    m_pooled = false;
}

void CRecorderCommunicator::closeConnections()
{
    // Both sockets are closed whichever carried the traffic, since resetState then clears m_pooled
    // and with it the record of which one was in use.
    m_socket.disconnect();
    m_pooledSocket.disconnect();
    m_deviceInfo.Clear();
    resetState();
}

void CRecorderCommunicator::openProtocolLogs(int32_t level, int32_t unit, const char* name)
{
    m_socket.openProtocolLog(level, unit, name);
    m_pooledSocket.openProtocolLog(level, unit + 100);
    m_unitNumber = unit;
}

void CRecorderCommunicator::addConnectionError(CValueList* list, int32_t state, int32_t error)
{
    if (!list)
        return;
    // Only the "other error" state is looked up as text, sent with its NUL; without a text the
    // 4-byte error code goes out under the state as id.
    const char* text = state == COxlenSocket::ConnOtherError ? ConnectionErrorText(error) : nullptr;
    if (text) {
        list->add(0, kErrorTextId, static_cast<int32_t>(std::strlen(text) + 1), text);
        return;
    }
    uint8_t code[4];
    ox::ByteWriter(code, sizeof code).i32(error);
    list->add(0, state, sizeof code, code);
}

bool CRecorderCommunicator::reportDrop()
{
    const int32_t state = m_pooled ? m_pooledSocket.getState() : m_socket.getState();
    const int32_t error = m_pooled ? m_pooledSocket.getLastError() : m_socket.getLastError();
    // A reset, an out-of-memory state and a close without an error code are all reported as a
    // broken connection; other faults keep their own state and code.
    if (error != 0 && state != COxlenSocket::ConnReset && state != COxlenSocket::ConnOutOfMemory)
        addConnectionError(m_resultList, state, error);
    else
        addConnectionError(m_resultList, COxlenSocket::ConnBroken, SOCKETERROR_CONNBROKEN);
    return false;
}

bool CRecorderCommunicator::errorText()
{
    if (m_pooled)
        addConnectionError(m_resultList, m_pooledSocket.getState(), m_pooledSocket.getLastError());
    else
        addConnectionError(m_resultList, m_socket.getState(), m_socket.getLastError());
    return false;
}

bool CRecorderCommunicator::isConnectionOpen() const
{
    return m_pooled ? m_pooledSocket.isOpen() : m_socket.IsSocketValid();
}

int32_t CRecorderCommunicator::pictureSpan() const
{
    // Works on the low 32 bits, so a wrap between the two numbers does no harm: first 0xFFFFFFFE
    // and last 1 give 3.
    return static_cast<int32_t>(m_lastPicture - static_cast<uint32_t>(m_firstPicture));
}

bool CRecorderCommunicator::attachPooledSocket(CSocketPool* pool, int index)
{
    return m_pooledSocket.attach(pool, index);
}

bool IsValidSlotIndex(int i)
{
    return i >= 0 && i < 18;
}

void ShowOutOfResourcesMessage()
{
    ox::showMessage(Translate("Nicht genuegend Resourcen um das Programm zu starten!"), Translate("Fehler!"),
                    ox::MsgButtons::eOk, ox::MsgIcon::eError);
}

bool SetUpSocketPool(CSocketPool& pool, CRecorderCommunicator* const* communicators, int count)
{
    if (!pool.create(CSocketPool::kSlotCount)) {
        ShowOutOfResourcesMessage();
        return false;
    }
    // Stops at the smaller of slot count and communicator count; null entries leave their slot
    // unbound.
    for (int i = 0; i < CSocketPool::kSlotCount && i < count; ++i)
        if (communicators && communicators[i])
            communicators[i]->attachPooledSocket(&pool, i);
    return true;
}

bool StartSocketPool(CSocketPool& pool)
{
    if (!pool.Start(CSocketPool::kThreadName)) {
        ShowOutOfResourcesMessage();
        return false;
    }
    pool.SetPriority(oxp::ThreadPriority::eAboveNormal);
    return true;
}
