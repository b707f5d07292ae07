// CRasLink: the dial-up line to recorders that are not on the local network.
// The split communication asks it to bring the line up before it connects to
// a recorder and to take it down when the last user is gone. The program
// uses one phone-book entry of its own, "AppEntry", rebuilt before each dial
// from the recorder's RemoteConnection settings.
//
// The operating system's dial-up service is reached through a table of typed
// calls (ras::Api). Where the system has no such service (Linux), loadRasApi()
// is false, isAvailable() false, and a connect ends in dial state 3; the
// program then runs without dial-up.
//
// Threads: the link is used from the split communication's thread. The dial
// progress call-back runs on a thread of the dial-up service; it touches
// only the progress state, which a mutex of its own guards. Lock order: the
// tree lock first, then the progress mutex; the service is never called with
// the progress mutex held.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CDataTree;

namespace ras {

// A connection of the dial-up service; 0 is none.
using ConnectionHandle = uint64_t;

// Results of the service calls: 0 is success.
inline constexpr uint32_t kSuccess = 0;
// The connection no longer exists (connection status).
inline constexpr uint32_t kErrorInvalidHandle = 6;
// The line was disconnected; its error text is not shown.
inline constexpr uint32_t kErrorDisconnected = 619;

// Progress states reported to the call-back.
inline constexpr uint32_t kStateOpenPort = 0;
inline constexpr uint32_t kStatePortOpened = 1;
inline constexpr uint32_t kStateConnectDevice = 2;
inline constexpr uint32_t kStateSubEntryConnected = 22;
inline constexpr uint32_t kStatePasswordExpired = 4099;
inline constexpr uint32_t kStateConnected = 8192;
inline constexpr uint32_t kStateDisconnected = 8193;

// Entry options.
inline constexpr uint32_t kOptionRemoteDefaultGateway = 0x10;
inline constexpr uint32_t kOptionDisableLcpExtensions = 0x20;
inline constexpr uint32_t kNetProtocolIp = 4;
inline constexpr uint32_t kFramingPpp = 1;
inline constexpr uint32_t kDialModeAll = 1;

// A modem or ISDN device of the service.
struct Device {
    std::string type;
    std::string name;
};

// Single-device entries, or entries that dial several devices at once.
enum class EntryForm { eSingle, eMultilink };

struct Entry {
    EntryForm form = EntryForm::eSingle;
    uint32_t options = 0;
    std::string phoneNumber;
    std::array<uint8_t, 4> ipAddress{}; // first octet first
    uint32_t netProtocols = 0;
    uint32_t framingProtocol = 0;
    uint32_t dialMode = 0;   // multilink form only
    std::string deviceType;  // the first device
    std::string deviceName;
    int32_t lastField = 0;   // -1 in the multilink form
};

struct SubEntry {
    std::string deviceType;
    std::string deviceName;
    std::string phoneNumber;
};

struct DialParams {
    EntryForm form = EntryForm::eSingle;
    std::string entryName;
    std::string userName;
    std::string password;
};

// Dial progress (state, error); called on a thread of the service.
using ProgressCallback = std::function<void(uint32_t state, uint32_t error)>;

// The calls of the service. The two sub-entry calls may be missing (then no
// multilink); every other one must be there.
struct Api {
    std::function<uint32_t(ConnectionHandle)> hangUp;
    // Starts dialing; the handle of the new connection goes to the out
    // parameter (also when the start fails, when the service made one).
    std::function<uint32_t(const DialParams&, ProgressCallback, ConnectionHandle&)> dial;
    std::function<uint32_t(const std::string& entry)> deleteEntry;
    std::function<uint32_t(const std::string& entry, const Entry&)> setEntryProperties;
    std::function<uint32_t(const std::string& entry)> validateEntryName;
    std::function<uint32_t(const std::string& entry, int index, const SubEntry&)> setSubEntryProperties;
    std::function<uint32_t(const std::string& entry, int index, SubEntry&)> getSubEntryProperties;
    // Fills user name and password of the entry's stored parameters.
    std::function<uint32_t(const std::string& entry, DialParams&)> getEntryDialParams;
    std::function<uint32_t(const DialParams&, bool removePassword)> setEntryDialParams;
    std::function<uint32_t(std::vector<Device>&)> enumDevices;
    std::function<uint32_t(uint32_t error, std::string& text)> getErrorString;
    // kSuccess while the connection exists, kErrorInvalidHandle once it is gone.
    std::function<uint32_t(ConnectionHandle)> getConnectStatus;
    std::function<uint32_t(std::vector<ConnectionHandle>&)> enumConnections;
    // The IP address text of a connection's PPP projection.
    std::function<uint32_t(ConnectionHandle, std::string& ipAddress)> getIpProjection;
};

// The system's service; false where there is none (Linux).
bool loadPlatformApi(Api& api);

} // namespace ras

class CRasLink {
public:
    static constexpr char kEntryName[] = "AppEntry";
    static constexpr int kRetries = 20;
    static constexpr size_t kStatusTextBytes = 1023;
    // Longest user name and password handed to the service.
    static constexpr size_t kCredentialBytes = 256;

    enum DialState : int { eIdle = 0, eDialing = 1, eConnected = 2, eFailed = 3 };
    enum RedialPhase : int { eNoRedial = 0, eHangUpAndRetry = 1, eWaitLineFree = 2, eRedialStarted = 3 };

    struct Timing {
        unsigned releaseDelayMs = 1000; // before the line is hung up
        unsigned closePollMs = 100;     // status checks while the line closes
        unsigned closeTimeoutMs = 10000; // the destructor gives up waiting then
    };

    // Works on the settings tree `tree`; becomes the process-wide instance.
    explicit CRasLink(CDataTree& tree);
    CRasLink();
    virtual ~CRasLink();
    CRasLink(const CRasLink&) = delete;
    CRasLink& operator=(const CRasLink&) = delete;

    // The most recently constructed link that still exists, or null.
    static CRasLink* instance();

    // Loads the system's dial-up service; false where there is none.
    bool loadRasApi();
    // Loads the given table. False when a required call is missing, the
    // device enumeration fails or finds no device.
    bool loadRasApi(const ras::Api& api);
    bool isAvailable() const { return m_api != nullptr; }
    int getDeviceCount() const { return static_cast<int>(m_devices.size()); }
    const std::vector<ras::Device>& getDevices() const { return m_devices; }
    bool hasSubEntries() const { return m_subEntries; }

    // True when the recorder has to be dialed: dial-up is on for it and no
    // other dial-up connection already reaches its IP address.
    bool needsDial(const char* recorder);
    bool reserve(const char* recorder);
    bool connect(const char* recorder);
    // Drives redialing; returns the dial state.
    int poll();
    bool release(bool force);
    // The status text once after it changed, else nothing.
    std::optional<std::string> takeStatusText();

    // The dial progress call-back (any thread).
    void onProgress(uint32_t state, uint32_t error);

    void setTiming(const Timing& timing) { m_timing = timing; }

    // For the configuration pages and tests.
    int dialState() const;
    int redialPhase() const;
    int retriesLeft() const;
    int users() const { return m_users; }
    const std::string& recorderName() const { return m_recorderName; }
    bool isReserved() const { return m_reserved; }
    ras::ConnectionHandle connection() const { return m_connection; }

private:
    struct Progress;
    struct RecorderDial;

    // The call-back's work on the progress state.
    static void progressOf(Progress& progress, uint32_t state, uint32_t error);
    bool readRecorder(const char* name, RecorderDial& out);
    bool buildEntry(const RecorderDial& recorder);
    uint32_t startDial();
    void unload();

    CDataTree& m_tree;
    Timing m_timing;
    // Shared with the call-backs the service may still make.
    std::shared_ptr<Progress> m_progress;

    // Used by the split communication's thread only.
    std::shared_ptr<const ras::Api> m_api;
    std::vector<ras::Device> m_devices;
    bool m_subEntries = false;
    std::string m_recorderName;
    int m_users = 0;
    bool m_reserved = false;
    ras::ConnectionHandle m_connection = 0;
    ras::ConnectionHandle m_closing = 0;
    ras::EntryForm m_entryForm = ras::EntryForm::eSingle;
};
