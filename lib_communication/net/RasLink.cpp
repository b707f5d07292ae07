/*
 * Brings up one dial-up line at a time for a recorder, shares it between callers and takes it down
 * after the last one. connect() copies the recorder's settings out of the tree, writes them into
 * the phone-book entry and starts the dial; the service then reports progress from its own thread
 * into the shared Progress block. The caller has to keep calling poll(), because a failed dial is
 * only marked for redial by the call-back, while hanging up and dialing again happen in poll(). A
 * table of service calls must be loaded before connect() can succeed; without one it ends in
 * eFailed.
 */
#include "lib_communication/net/RasLink.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "core/tree/DataTree.h"
#include "core/log/Trace.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/Event.h"
#include "core/tree/TreeValues.h"

namespace ras {

// Leaves the table untouched and reports no service, so loadRasApi() without arguments returns
// false here and only a table passed in by the caller can enable dialing.
bool loadPlatformApi(Api&)
{
    // Linux has no dial-up service of this kind.
    return false;
}

} // namespace ras

namespace {

// Atomic because instance() may be called from another thread than the one that constructs or
// destroys the link; the release store pairs with the acquire load.
std::atomic<CRasLink*> g_instance{nullptr};

// At most `limit` bytes, cut before a UTF-8 continuation byte.
std::string cutText(std::string text, size_t limit)
{
    if (text.size() <= limit)
        return text;
    // text[end] is the first byte to be cut off. If it continues a character, the cut moves back
    // to that character's lead byte: with limit 2, the bytes 61 C3 BC have BC at index 2, so end
    // becomes 1 and only 61 remains, not half a character.
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

} // namespace

// The state the progress call-back writes and the link reads.
struct CRasLink::Progress {
    std::mutex mutex; // guards every member below
    int dialState = eIdle;
    int redialPhase = eNoRedial;
    // Counted down by poll(), not by the call-back; the call-back only shows it in the status
    // text.
    int retriesLeft = 0;
    // Number of devices the current entry dials. A dial is decided once connected plus failed
    // reaches it.
    int entryDevices = 0;
    int connected = 0;
    int failed = 0;
    std::string statusText;
    bool statusChanged = true;
    std::shared_ptr<const ras::Api> api; // for error texts

    // The caller holds the mutex; the function does not lock by itself, and std::mutex must not be
    // locked twice by one thread.
    void setText(std::string text)
    {
        statusText = cutText(std::move(text), kStatusTextBytes);
        statusChanged = true;
    }
    // Needs the mutex held as well. The first number is derived from the failures: with two
    // devices and one failed it shows (1/2).
    std::string connectedText() const
    {
        char text[512];
        std::snprintf(text, sizeof text, "%s (%d/%d)", Translate("RAS Verbindung hergestellt."),
                      entryDevices - failed, entryDevices);
        return text;
    }
};

// What a dial needs of a recorder's settings, read under the tree lock.
struct CRasLink::RecorderDial {
    bool found = false;
    bool active = false;
    std::string userName;
    std::string password;
    std::string phoneNumber;
    std::string ip;
    std::vector<ras::Device> devices;
    bool defaultGateway = false;
};

// The newest link replaces an earlier one as the process-wide instance.
CRasLink::CRasLink(CDataTree& tree) : m_tree(tree), m_progress(std::make_shared<Progress>())
{
    g_instance.store(this, std::memory_order_release);
}

CRasLink::CRasLink() : CRasLink(CDataTree::instance()) {}

// Can block for a while: with the default timing release() first sleeps 1000 ms, then the line is
// checked every 100 ms for up to 10000 ms.
CRasLink::~CRasLink()
{
    if (m_api && m_connection != 0) {
        release(true);
        // Wait until the line is really down, but not for ever.
        if (m_closing != 0) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timing.closeTimeoutMs);
            while (m_api->getConnectStatus(m_closing) != ras::kErrorInvalidHandle) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    Trace("Dial-up line did not close within %u ms; left to the service.\n", m_timing.closeTimeoutMs);
                    break;
                }
                oxp::sleepMs(m_timing.closePollMs);
            }
        }
    }
    unload();
    CRasLink* self = this;
    // Clears the global pointer only if it still names this link; a link constructed later stays
    // registered.
    g_instance.compare_exchange_strong(self, nullptr);
}

CRasLink* CRasLink::instance()
{
    return g_instance.load(std::memory_order_acquire);
}

// Each of these three getters locks for itself, so values from successive calls may belong to
// different moments of the dial.
int CRasLink::dialState() const
{
    std::lock_guard<std::mutex> lock(m_progress->mutex);
    return m_progress->dialState;
}

int CRasLink::redialPhase() const
{
    std::lock_guard<std::mutex> lock(m_progress->mutex);
    return m_progress->redialPhase;
}

int CRasLink::retriesLeft() const
{
    std::lock_guard<std::mutex> lock(m_progress->mutex);
    return m_progress->retriesLeft;
}

// ---------------------------------------------------------------------------
// Loading

bool CRasLink::loadRasApi()
{
    ras::Api api;
    if (!ras::loadPlatformApi(api)) {
        Trace("Dial-up networking is not available on this system; recorders are reached without it.\n");
        return false;
    }
    return loadRasApi(api);
}

// Drops the old table first, so a failed load leaves the link unavailable and not on the previous
// table.
bool CRasLink::loadRasApi(const ras::Api& api)
{
    unload();
    if (!api.hangUp || !api.dial || !api.deleteEntry || !api.setEntryProperties || !api.validateEntryName ||
        !api.getEntryDialParams || !api.setEntryDialParams || !api.enumDevices || !api.getErrorString ||
        !api.getConnectStatus || !api.enumConnections || !api.getIpProjection) {
        Trace("Dial-up service lacks a required call; dial-up is off.\n");
        return false;
    }
    std::vector<ras::Device> devices;
    if (api.enumDevices(devices) != ras::kSuccess || devices.empty()) {
        Trace("Dial-up service has no devices; dial-up is off.\n");
        return false;
    }
    // Shared and const, so a call-back can go on using the table for an error text after unload()
    // has dropped it here.
    auto table = std::make_shared<const ras::Api>(api);
    // Multilink needs both sub-entry calls; with either one absent only the first device of a
    // recorder is dialed.
    m_subEntries = table->setSubEntryProperties && table->getSubEntryProperties;
    m_devices = std::move(devices);
    m_api = table;
    {
        std::lock_guard<std::mutex> lock(m_progress->mutex);
        m_progress->api = table;
    }
    // An entry of this name may remain from an earlier run. The result is ignored since there may
    // be nothing to delete.
    m_api->deleteEntry(kEntryName);
    return true;
}

void CRasLink::unload()
{
    m_api.reset();
    m_devices.clear();
    m_subEntries = false;
    // A call-back still on its way keeps its own reference to the table.
    std::lock_guard<std::mutex> lock(m_progress->mutex);
    m_progress->api.reset();
}

// ---------------------------------------------------------------------------
// Settings

bool CRasLink::readRecorder(const char* name, RecorderDial& out)
{
    out = RecorderDial{};
    // Held until every value is copied, because the node pointers below belong to the tree and
    // could change once another thread gets the lock.
    oxp::ScopedLock<CDataTree> lock(m_tree);
    CTreeNode* root = m_tree.root();
    CTreeNode* entry = m_tree.findItemByText(findNodeByPath(root, "Programm/RecorderList"), "Name", name ? name : "");
    // An empty name is refused even if the search found an entry, so a recorder without a name is
    // not picked by accident.
    if (!entry || !name || !*name)
        return false;
    out.found = true;
    out.active = ox::intAt(entry, "RemoteConnection/isActive") != 0;
    out.userName = cutText(ox::textAt(entry, "RemoteConnection/UserName"), kCredentialBytes);
    out.password = cutText(ox::textAt(entry, "RemoteConnection/UserPassword"), kCredentialBytes);
    out.phoneNumber = ox::textAt(entry, "RemoteConnection/TelephonNumber");
    out.ip = ox::textAt(entry, "IP");
    if (CTreeNode* list = findNodeByPath(entry, "RemoteConnection/DeviceList"))
        for (int i = 0; i < list->childCount(); ++i)
            out.devices.push_back({ox::textAt(list->childAt(i), "Type"), ox::textAt(list->childAt(i), "Name")});
    // Read from the root: this setting applies to the whole program, not to the single recorder.
    out.defaultGateway = ox::intAt(root, "Programm/Configuration/Misc/StdGateway") != 0;
    return true;
}

// Writes the phone-book entry and its credentials for one recorder. False when the recorder has no
// devices or the service refuses the entry or its dial parameters; the old entry is deleted in
// either case.
bool CRasLink::buildEntry(const RecorderDial& recorder)
{
    m_api->deleteEntry(kEntryName);
    const bool multilink = recorder.devices.size() > 1 && m_subEntries;
    {
        // Only the devices the entry dials count towards "all connected".
        std::lock_guard<std::mutex> lock(m_progress->mutex);
        // Two devices without the sub-entry calls give 1 here, as only the first is dialed;
        // counting both would leave the dial waiting for a second result.
        m_progress->entryDevices = multilink ? static_cast<int>(recorder.devices.size())
                                             : (recorder.devices.empty() ? 0 : 1);
        m_progress->connected = 0;
    }
    if (recorder.devices.empty())
        return false;

    ras::Entry entry;
    entry.options = ras::kOptionDisableLcpExtensions | (recorder.defaultGateway ? ras::kOptionRemoteDefaultGateway : 0);
    entry.phoneNumber = recorder.phoneNumber;
    in_addr address{};
    if (inet_pton(AF_INET, recorder.ip.c_str(), &address) == 1) {
        const uint32_t host = ntohl(address.s_addr);
        entry.ipAddress = {static_cast<uint8_t>(host >> 24), static_cast<uint8_t>(host >> 16),
                           static_cast<uint8_t>(host >> 8), static_cast<uint8_t>(host)};
    }
    entry.netProtocols = ras::kNetProtocolIp;
    entry.framingProtocol = ras::kFramingPpp;
    entry.deviceType = recorder.devices.front().type;
    entry.deviceName = recorder.devices.front().name;

    if (multilink) {
        entry.form = ras::EntryForm::eMultilink;
        entry.dialMode = ras::kDialModeAll;
        entry.lastField = -1;
        if (m_api->setEntryProperties(kEntryName, entry) != ras::kSuccess)
            return false;
        m_api->validateEntryName(kEntryName);
        for (size_t i = 0; i < recorder.devices.size(); ++i) {
            const ras::SubEntry sub{recorder.devices[i].type, recorder.devices[i].name, recorder.phoneNumber};
            // Sub-entry numbers start at 1, hence i + 1.
            m_api->setSubEntryProperties(kEntryName, static_cast<int>(i + 1), sub);
        }
    } else {
        entry.form = ras::EntryForm::eSingle;
        if (m_api->setEntryProperties(kEntryName, entry) != ras::kSuccess)
            return false;
    }
    // Kept for startDial(), which also runs for redials when the recorder's settings are no longer
    // at hand.
    m_entryForm = entry.form;
    ras::DialParams params;
    params.form = entry.form;
    params.entryName = kEntryName;
    params.userName = recorder.userName;
    params.password = recorder.password;
    return m_api->setEntryDialParams(params, false) == ras::kSuccess;
}

// ---------------------------------------------------------------------------
// Dialing

bool CRasLink::needsDial(const char* recorder)
{
    RecorderDial settings;
    if (readRecorder(recorder, settings) && !settings.active)
        return false;
    if (m_devices.empty() || !m_api)
        return true;
    std::vector<ras::ConnectionHandle> connections;
    if (m_api->enumConnections(connections) != ras::kSuccess)
        return true;
    for (ras::ConnectionHandle c : connections) {
        // The link's own line is skipped, so only a connection made by someone else can make
        // dialing unnecessary.
        if (c == m_connection)
            continue;
        std::string ip;
        if (m_api->getIpProjection(c, ip) == ras::kSuccess && !ip.empty() && ip == settings.ip)
            return false;
    }
    return true;
}

// Claims the link for one recorder without dialing. Fails only while the link is tied to a
// different name; repeating it for the same one is allowed.
bool CRasLink::reserve(const char* recorder)
{
    const std::string name = recorder ? recorder : "";
    if (!m_recorderName.empty() && m_recorderName != name)
        return false;
    m_recorderName = name;
    m_reserved = true;
    return true;
}

// Used for the first dial and for each redial. User name and password come back from the stored
// entry, so a settings change in between has no effect until connect() builds the entry again.
uint32_t CRasLink::startDial()
{
    {
        // Reset before dial(), since results of the new attempt may be counted before that call
        // returns.
        std::lock_guard<std::mutex> lock(m_progress->mutex);
        m_progress->connected = 0;
        m_progress->failed = 0;
    }
    ras::DialParams params;
    params.form = m_entryForm;
    params.entryName = kEntryName;
    const uint32_t read = m_api->getEntryDialParams(kEntryName, params);
    if (read != ras::kSuccess)
        return read;
    m_connection = 0;
    // The call-back holds the progress state, not the link, so a late call
    // after the link is gone is harmless.
    std::shared_ptr<Progress> progress = m_progress;
    ras::ConnectionHandle handle = 0;
    const uint32_t result = m_api->dial(
        params, [progress](uint32_t state, uint32_t error) { CRasLink::progressOf(*progress, state, error); }, handle);
    // Stored even when the dial failed, so that the caller can still hang up a connection the
    // service had already made.
    m_connection = handle;
    return result;
}

bool CRasLink::connect(const char* recorder)
{
    const std::string name = recorder ? recorder : "";
    if (!m_api) {
        std::lock_guard<std::mutex> lock(m_progress->mutex);
        m_progress->dialState = eFailed;
        return false;
    }
    if (m_users > 0) {
        // There is one line only: a second user of the same recorder shares it, a request for
        // another recorder is refused while it is in use.
        if (name != m_recorderName)
            return false;
        ++m_users;
        return true;
    }
    if (m_reserved) {
        if (name == m_recorderName) {
            std::lock_guard<std::mutex> lock(m_progress->mutex);
            m_progress->setText(Translate("RAS Verbindung hergestellt."));
            m_progress->dialState = eConnected;
            return true;
        }
        m_reserved = false;
    }
    m_recorderName.clear();
    {
        std::lock_guard<std::mutex> lock(m_progress->mutex);
        m_progress->setText(Translate("Es wird versucht, eine RAS-Verbindung aufzubauen."));
    }

    RecorderDial settings;
    if (readRecorder(recorder, settings) && settings.active && buildEntry(settings)) {
        // The state is set before the dial starts: the service may report
        // progress before dial() returns.
        {
            std::lock_guard<std::mutex> lock(m_progress->mutex);
            m_progress->retriesLeft = kRetries;
            m_progress->redialPhase = eNoRedial;
            m_progress->dialState = eDialing;
        }
        ++m_users;
        m_recorderName = name;
        if (startDial() == ras::kSuccess)
            return true;
        // Hangs up what the failed start left behind. This may set the state to eIdle, so eFailed
        // has to be written after it.
        release(true);
    }
    std::lock_guard<std::mutex> lock(m_progress->mutex);
    m_progress->dialState = eFailed;
    return false;
}

// Same handling as for the call-back given to dial(), but it goes through the link, which must
// therefore still exist.
void CRasLink::onProgress(uint32_t state, uint32_t error)
{
    progressOf(*m_progress, state, error);
}

void CRasLink::progressOf(Progress& p, uint32_t state, uint32_t error)
{
    // The error text is fetched before the lock: the service is never called
    // with the progress mutex held.
    std::shared_ptr<const ras::Api> api;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        api = p.api;
    }
    std::string errorText;
    if (error != ras::kSuccess && error != ras::kErrorDisconnected) {
        if (!api || !api->getErrorString || api->getErrorString(error, errorText) != ras::kSuccess ||
            errorText.empty()) {
            char text[128];
            std::snprintf(text, sizeof text, "%s %u", Translate("Fehler"), error);
            errorText = text;
        }
    }

    std::lock_guard<std::mutex> lock(p.mutex);
    // Set for each report, so takeStatusText() may hand out the same text again.
    p.statusChanged = true;
    if (state <= 2) {
        p.dialState = eDialing;
        char text[512];
        std::snprintf(text, sizeof text, "%s (%d)", Translate("RAS Geraet wird geoeffnet."), p.retriesLeft);
        p.setText(text);
    } else if (state <= 4) {
        p.dialState = eDialing;
        p.setText(Translate("RAS Geraet ist geoeffnet."));
    } else if (state <= 14 || state == 19 || state == 21) {
        p.dialState = eDialing;
        p.setText(Translate("RAS Authentifizierung"));
    } else if (state == ras::kStateSubEntryConnected || state == ras::kStateConnected) {
        ++p.connected;
        // With two devices the first success gives 1 + 0, not 2, and the state stays eDialing; the
        // second gives 2 and the line counts as connected.
        if (p.connected + p.failed == p.entryDevices) {
            p.dialState = eConnected;
            p.setText(p.connectedText());
        } else {
            p.dialState = eDialing;
            p.setText(Translate("RAS Weitere Verbindung (Multilink) aufgebaut"));
        }
    } else if (state == ras::kStatePasswordExpired) {
        p.dialState = eFailed;
        p.setText(Translate("RAS Passwort abgelaufen! Vorgang wird abgebrochen"));
    } else if (state == ras::kStateDisconnected) {
        p.dialState = eIdle;
    } else {
        p.dialState = eDialing;
    }

    if (error == ras::kSuccess)
        return;
    ++p.failed;
    // One success is enough once all devices have reported: of two devices, one connected and one
    // failed gives eConnected with (1/2).
    if (p.connected + p.failed == p.entryDevices && p.connected > 0) {
        p.dialState = eConnected;
        p.setText(p.connectedText());
    } else if (p.failed >= p.entryDevices) {
        p.failed = 0;
        // Only a failure while opening the port or connecting the device is worth a redial; later
        // ones, such as a refused login, are final. These two states have set eDialing above,
        // which poll() needs to act on the phase.
        if (state == ras::kStateOpenPort || state == ras::kStateConnectDevice) {
            p.redialPhase = eHangUpAndRetry;
        } else {
            p.dialState = eFailed;
            if (error != ras::kErrorDisconnected)
                p.setText(errorText);
        }
    }
}

// Does at most one step per call: hang up, or redial once the old line is gone. It does not wait
// in between, so it has to be called repeatedly while the state is eDialing.
int CRasLink::poll()
{
    int phase = eNoRedial;
    {
        std::lock_guard<std::mutex> lock(m_progress->mutex);
        if (m_progress->dialState != eDialing)
            return m_progress->dialState;
        phase = m_progress->redialPhase;
        // The count drops only when a retry is due. Starting from 20, the values 20 to 2 allow 19
        // redials and the value 1 ends in eFailed, which makes 20 dials with the first one.
        if (phase == eHangUpAndRetry && m_progress->retriesLeft-- <= 1) {
            m_progress->dialState = eFailed;
            return eFailed;
        }
    }
    if (phase == eHangUpAndRetry) {
        m_api->hangUp(m_connection);
        std::lock_guard<std::mutex> lock(m_progress->mutex);
        m_progress->redialPhase = eWaitLineFree;
    } else if (phase == eWaitLineFree) {
        if (m_api->getConnectStatus(m_connection) == ras::kErrorInvalidHandle) {
            m_connection = 0;
            // Set before the dial: its first progress report may come
            // before dial() returns.
            {
                std::lock_guard<std::mutex> lock(m_progress->mutex);
                m_progress->redialPhase = eRedialStarted;
            }
            if (startDial() != ras::kSuccess) {
                std::lock_guard<std::mutex> lock(m_progress->mutex);
                // A redial that could not start uses up a retry too, so repeated failures here
                // also come to an end.
                m_progress->redialPhase = eHangUpAndRetry;
            }
        }
    }
    return dialState();
}

// Without force it gives back one use: after two connects the first release leaves the line up and
// the second hangs it up. With force the line goes down whatever the count.
bool CRasLink::release(bool force)
{
    if (!m_api)
        return false;
    if (force) {
        m_recorderName.clear();
        m_reserved = false;
        m_users = 0;
    } else if (--m_users < 0) {
        m_recorderName.clear();
        m_users = 0;
        m_reserved = false;
        return false;
    }
    if (m_reserved) {
        if (m_users > 0)
            return true;
        if (m_connection == 0) {
            m_recorderName.clear();
            m_reserved = false;
            m_users = 0;
            std::lock_guard<std::mutex> lock(m_progress->mutex);
            m_progress->dialState = eIdle;
            return true;
        }
    }
    if (m_users > 0 || m_connection == 0)
        return true;

    // Blocks the calling thread for the configured delay; the progress mutex is not held, so
    // call-backs can still report.
    oxp::sleepMs(m_timing.releaseDelayMs);
    const uint32_t result = m_api->hangUp(m_connection);
    // Remembered because hanging up may finish later; the destructor checks this handle until the
    // service no longer knows it.
    m_closing = m_connection;
    m_connection = 0;
    m_recorderName.clear();
    {
        std::lock_guard<std::mutex> lock(m_progress->mutex);
        m_progress->dialState = eIdle;
    }
    return result == ras::kSuccess;
}

// The flag starts out set, so the first call returns a text even before any dial, then an empty
// one.
std::optional<std::string> CRasLink::takeStatusText()
{
    std::lock_guard<std::mutex> lock(m_progress->mutex);
    if (!m_progress->statusChanged)
        return std::nullopt;
    m_progress->statusChanged = false;
    return m_progress->statusText;
}
