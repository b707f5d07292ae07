// Base of the recorder communicators: the two connections to one recorder
// (the own COxlenSocket, served by the communication thread's container, and
// the CPooledSocket, served by the socket pool once the recorder's protocol
// level calls for it) treated as one, the recorder's device description and
// the picture numbers read by the split communication.
//
// Thread rule: used only on the owner's communication thread.
#pragma once

#include <cstdint>

#include "lib_communication/net/OxlenSocket.h"
#include "lib_communication/net/SocketPool.h"
#include "protocol/RecorderDeviceInfo.h"

class CValueList;

class CRecorderCommunicator {
public:
    // Status id of a connection error reported with its text.
    static constexpr int32_t kErrorTextId = 10;

    CRecorderCommunicator();
    virtual ~CRecorderCommunicator();
    CRecorderCommunicator(const CRecorderCommunicator&) = delete;
    CRecorderCommunicator& operator=(const CRecorderCommunicator&) = delete;

    // Clears the state flag, the picture numbers and the pooled flag, stamps
    // both connections' times, unit number -1.
    void resetState();
    // Disconnects both connections, clears the device description, resets.
    void closeConnections();
    // The own connection logs for `unit`, the pooled one for unit + 100.
    void openProtocolLogs(int32_t level, int32_t unit, const char* name);
    // Reports the active connection's error to the result list; always false.
    virtual bool errorText();
    // The active connection closed: reports its state, or a broken
    // connection when it closed without a fault of its own; always false.
    bool reportDrop();

    CRecorderDeviceInfo* stateRecord() { return &m_deviceInfo; }
    bool isConnectionOpen() const;
    uint8_t getStateFlag() const { return m_stateFlag; }
    uint64_t transferBacklog() const { return m_currentPicture - m_firstPicture; }
    int32_t pictureSpan() const;
    // Binds the pooled connection to slot `index` of the pool (start-up).
    bool attachPooledSocket(CSocketPool* pool, int index);

    COxlenSocket* mainSocket() { return &m_socket; }
    CPooledSocket* pooledSocket() { return &m_pooledSocket; }
    bool isPooled() const { return m_pooled; }
    int32_t unitNumber() const { return m_unitNumber; }
    CValueList* resultList() const { return m_resultList; }

protected:
    // Adds the report for a connection state and error code: the error's
    // text (id 10) for "other error" when the error has one, else the state
    // code as id with the error code as data.
    static void addConnectionError(CValueList* list, int32_t state, int32_t error);

    COxlenSocket m_socket;
    CRecorderDeviceInfo m_deviceInfo;
    uint8_t m_stateFlag = 0;
    CValueList* m_resultList = nullptr;  // not owned
    uint64_t m_currentPicture = 0;
    uint64_t m_firstPicture = 0;
    uint32_t m_lastPicture = 0;
    uint32_t m_pictureValue = 0;
    uint32_t m_value1 = 0;
    uint32_t m_value2 = 0;
    int32_t m_unitNumber = -1;
    uint8_t m_flag = 0;
    CPooledSocket m_pooledSocket;
    bool m_pooled = false;  // the pooled connection carries the traffic
};

// True for the slot indexes 0 to 17.
bool IsValidSlotIndex(int i);

// Program start-up: makes the pool's slots and binds the communicator of
// split unit i to slot i. When the pool cannot be made it shows the
// resource message and returns false.
bool SetUpSocketPool(CSocketPool& pool, CRecorderCommunicator* const* communicators, int count);
// Starts the pool thread at above-normal priority; shows the resource
// message and returns false when it cannot start.
bool StartSocketPool(CSocketPool& pool);
// The message shown when the program lacks the resources to start.
void ShowOutOfResourcesMessage();
