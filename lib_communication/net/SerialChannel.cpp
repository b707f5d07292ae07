/*
 * Carries bytes between a local serial port and the split folders of the data tree. ThreadLoop
 * applies changed settings, waits, lets readAndForward pass received bytes to forward, which
 * writes them into the tree as a command, and lets writeAnswers send the selected split's answers
 * back. onSettingsChanged runs on the thread that delivers a change, so it only sets two atomic
 * flags and signals; the loop takes them up. Tree nodes are looked up afresh under each tree lock,
 * since a pointer kept across an unlock could be stale.
 */
#include "lib_communication/net/TextFormat.h"
#include "lib_communication/net/SerialChannel.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <string>

#include <log4cxx/logger.h>

#include "core/tree/DataTree.h"
#include "core/log/Logging.h"
#include "core/services/MessagePresenter.h"
#include "core/tree/SplitFolders.h"
#include "core/data/TimeStamp.h"
#include "core/log/Trace.h"
#include "core/text/TranslationTable.h"
#include "core/tree/TreeNode.h"
#include "platform/kernel/DeviceConfig.h"
#include "core/tree/TreeValues.h"
#include "protocol/SplitCommands.h"

namespace {

std::atomic<int> g_serialSleepMs{80};

constexpr char kPanelPath[] = "Programm/Configuration/ExternControlPanel";
constexpr char kTransChanPath[] = "Runtime/General/isTransChan";

// Source location carried by the log records of the channel.
constexpr const char* kLocationFile = "SerialThread";


} // namespace

int SerialSleepMs()
{
    return g_serialSleepMs.load(std::memory_order_relaxed);
}

void SetSerialSleepMs(int ms)
{
    // Without the lower bound, -1 would turn into 4294967295 ms in ThreadLoop's cast to unsigned.
    g_serialSleepMs.store(std::max(ms, 0), std::memory_order_relaxed);
}

// forcedLog skips the level test, so callers ask for the level first, which also saves formatting
// the text. It has to stay a macro for __func__ and __LINE__ to name the calling place.
#define SERIAL_LOG(level, text)                                                                                  \
    m_logger->forcedLog(level, text, log4cxx::spi::LocationInfo(kLocationFile, kLocationFile, __func__, __LINE__))

CSerialThread::CSerialThread(CDataTree& tree, ISplitFolders* folders)
    : m_tree(tree), m_folders(folders), m_observer(*this), m_logger(ox::serialLogger()), m_clock([] { return NowMs(); })
{
}

CSerialThread::CSerialThread() : CSerialThread(CDataTree::instance()) {}

CSerialThread::~CSerialThread()
{
    m_stopWake.set();
    StopAndWait(kStopTimeoutMs);
    // The split communication may have attached the observer while the
    // thread was not running.
    oxp::ScopedLock<CDataTree> lock(m_tree);
    // Call-backs run under the tree lock, so none is in progress while the observer is removed;
    // one coming later would reach a destroyed object.
    m_tree.removeInterface(&m_observer);
}

bool CSerialThread::Stop(unsigned timeoutMs)
{
    // Set before the base class waits, because the thread may sit in m_port.write, which otherwise
    // gives up only after kWriteStallMs without progress.
    m_stopWake.set();
    return CWorkerThread::Stop(timeoutMs);
}

void CSerialThread::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock([] { return NowMs(); });
}

ISplitFolders& CSerialThread::folders()
{
    return m_folders ? *m_folders : splitFolders();
}

// ---------------------------------------------------------------------------
// Thread body

void CSerialThread::Run()
{
    ThreadLoop();
}

void CSerialThread::ThreadLoop()
{
    // A wake-up left from an earlier stop would end the first write of a restarted thread.
    m_stopWake.clear();
    {
        oxp::ScopedLock<CDataTree> lock(m_tree);
        if (CTreeNode* panel = findNodeByPath(m_tree.root(), kPanelPath))
            m_tree.attachObserver(panel, &m_observer, true, nullptr, kObserverName);
        else
            Trace("Serial channel: %s is missing; settings changes are not seen.\n", kPanelPath);
    }
    // Set after the observer is attached: the first pass reads the settings, and a change made in
    // between is not lost.
    m_settingsChanged.store(true, std::memory_order_release);
    // Otherwise the first updateRate would count all time since clock value 0 as elapsed.
    m_lastUpdateMs = m_clock();
    SetAlive(true);

    bool readLastPass = false;
    while (!IsStopRequested()) {
        // The flag is cleared before the settings are read, so a change arriving during
        // applySettings sets it again for the next pass.
        if (m_settingsChanged.exchange(false, std::memory_order_acq_rel))
            applySettings();
        if (!m_port.isOpen()) {
            readLastPass = false;
            // A port that failed to open or hung up is not retried by time; only another settings
            // change brings applySettings back.
            WaitSignal(kInfinite);
            continue;
        }
        // After a read the full sleep, 80 ms by default, lets further bytes gather for the next
        // command. On a quiet line the wait is at most 10 ms, and the signal for a new answer cuts
        // it short.
        if (readLastPass)
            sleepUnlessStopped(static_cast<unsigned>(SerialSleepMs()));
        else
            WaitSignal(kPassWaitMs);
        if (IsStopRequested())
            break;

        const int got = readAndForward();
        readLastPass = got > 0;
        // The port is asked again because a hang-up in readAndForward closes it. Without a
        // selected unit the flag stays set until one is chosen.
        if (m_port.isOpen() && m_answerFlag.load(std::memory_order_acquire)) {
            const int unit = selectedUnit();
            if (unit >= 0)
                writeAnswers(unit);
        }
    }

    SetAlive(false);
    closePort();
    oxp::ScopedLock<CDataTree> lock(m_tree);
    m_tree.removeInterface(&m_observer);
}

void CSerialThread::sleepUnlessStopped(unsigned ms)
{
    // A signal ends WaitSignal early, so the rest is measured against a fixed end: after a signal
    // at 30 of 80 ms the next wait is 50. NowMs is used rather than m_clock, because a clock from
    // setClock that stands still would make this endless.
    const int64_t end = NowMs() + ms;
    for (int64_t left = ms; left > 0 && !IsStopRequested(); left = end - NowMs())
        WaitSignal(static_cast<unsigned>(left));
}

void CSerialThread::onSettingsChanged(const std::vector<CTreeNode*>& changed)
{
    // Runs under the tree lock on the thread that delivers the change: only
    // note what changed and wake the serial thread.
    bool answers = false;
    bool settings = changed.empty();
    for (const CTreeNode* node : changed) {
        if (node->name() == "SerialAnswer")
            answers = true;
        else
            settings = true;
    }
    if (settings)
        m_settingsChanged.store(true, std::memory_order_release);
    // With a unit selected, any change raises this flag too, so answers already waiting get sent;
    // if there are none, writeAnswers returns after one count.
    if (answers || ox::intAt(m_tree.root(), kTransChanPath, -1) != -1)
        m_answerFlag.store(true, std::memory_order_release);
    Signal();
}

void CSerialThread::applySettings()
{
    const bool active = readSettings();
    if (!active) {
        if (m_port.isOpen()) {
            if (m_logger->isInfoEnabled())
                SERIAL_LOG(log4cxx::Level::getInfo(), formatText("COM%d closed, channel switched off", m_openCom));
            closePort();
        }
        return;
    }
    // Unchanged port settings keep the port and what it has received.
    if (m_port.isOpen() && m_openCom == comNumber() && m_openBaud == m_baudRate)
        return;
    openPort();
}

// ---------------------------------------------------------------------------
// Port

bool CSerialThread::readSettings()
{
    oxp::ScopedLock<CDataTree> lock(m_tree);
    CTreeNode* panel = findNodeByPath(m_tree.root(), kPanelPath);
    if (!panel)
        return false;
    const int port = ox::intAt(panel, "ComPort", 0);
    // The setting counts from 0, so 2 means COM3. INT_MAX + 1 would overflow and becomes 0
    // instead.
    m_comNumber.store(port < INT_MAX ? port + 1 : 0, std::memory_order_relaxed);
    m_baudRate = ox::intAt(panel, "Baudrate", 0);
    return ox::intAt(panel, "isActive", 0) != 0;
}

bool CSerialThread::openPort()
{
    // Closing first keeps isPortOpen false during the attempt and after each failure below.
    closePort();
    const int com = comNumber();
    const oxp::DeviceConfig devices = oxp::DeviceConfig::load();
    if (!devices.error().empty() && m_logger->isWarnEnabled())
        SERIAL_LOG(log4cxx::Level::getWarn(), "Device file not read: " + devices.error());
    for (const std::string& problem : devices.problems())
        if (m_logger->isWarnEnabled())
            SERIAL_LOG(log4cxx::Level::getWarn(), std::string(oxp::kDeviceConfigFile) + ", " + problem);
    const std::string path = devices.serialPortPath(com);

    if (!m_port.open(path, oxp::SerialAccess::eExclusive)) {
        if (m_logger->isErrorEnabled())
            SERIAL_LOG(log4cxx::Level::getError(),
                       formatText("COM%d (%s) cannot be opened: %s", com, path.empty() ? "no device" : path.c_str(),
                              m_port.errorText().c_str()));
        // No lock is held here; the presenter does not block.
        ox::showMessage(Translate("Requested Com-Port is not available!"), Translate("Fehler"), ox::MsgButtons::eOk,
                        ox::MsgIcon::eError);
        return false;
    }
    int actualRate = 0;
    if (!m_port.configure(m_baudRate, oxp::SerialFlow::eRtsCts, &actualRate)) {
        if (m_logger->isErrorEnabled())
            SERIAL_LOG(log4cxx::Level::getError(), formatText("COM%d (%s) cannot be set to %d bit/s: %s", com, path.c_str(),
                                                          m_baudRate, m_port.errorText().c_str()));
        m_port.close();
        return false;
    }
    if (actualRate != m_baudRate && m_logger->isWarnEnabled())
        SERIAL_LOG(log4cxx::Level::getWarn(),
                   formatText("COM%d: %d bit/s is no standard rate; using %d bit/s", com, m_baudRate, actualRate));
    m_port.purge();
    m_openCom = com;
    // Holds the requested rate, not actualRate: applySettings compares it with the setting, and a
    // setting that was replaced by a standard rate would otherwise reopen the port at each
    // settings change.
    m_openBaud = m_baudRate;
    m_portOpen.store(true, std::memory_order_release);
    if (m_logger->isInfoEnabled())
        SERIAL_LOG(log4cxx::Level::getInfo(), formatText("COM%d (%s) open at %d bit/s", com, path.c_str(), actualRate));
    return true;
}

void CSerialThread::closePort()
{
    m_portOpen.store(false, std::memory_order_release);
    m_port.close();
}

int CSerialThread::bytesWaiting()
{
    if (!m_port.isOpen())
        return 0;
    const int n = m_port.bytesWaiting();
    return n < 0 ? 0 : n;
}

void CSerialThread::handleHangUp(const char* where)
{
    const std::string text =
        formatText("COM%d (%s) hung up while %s; port closed", m_openCom, m_port.path().c_str(), where);
    if (m_logger->isWarnEnabled())
        SERIAL_LOG(log4cxx::Level::getWarn(), text);
    Trace("Serial channel: %s.\n", text.c_str());
    m_hangUps.fetch_add(1, std::memory_order_relaxed);
    closePort();
}

// ---------------------------------------------------------------------------
// Rate

void CSerialThread::updateRate(int bytes)
{
    const int64_t now = m_clock();
    // A clock that steps back counts as no time.
    const int64_t dt = std::max<int64_t>(0, now - m_lastUpdateMs);
    m_lastUpdateMs = now;
    // Both sums shrink by the same factor, so recent traffic weighs most. From empty sums, 100
    // bytes after 100 ms give f = 0.5, 800 bits and 100 ms, so 8000 bit/s; another 100 ms without
    // bytes gives 400 bits and 150 ms, about 2667 bit/s. From 200 ms on f is 0 and the past no
    // longer counts.
    const double f = std::max(0.0, 1.0 - 0.005 * static_cast<double>(dt));
    m_decayedBits = f * m_decayedBits + 8.0 * bytes;
    m_decayedMs = f * m_decayedMs + static_cast<double>(dt);
    // Without elapsed time the rate is undefined; it keeps its value.
    if (m_decayedMs > 0)
        m_rate.store(1000.0 * m_decayedBits / m_decayedMs, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Reading and forwarding

int CSerialThread::selectedUnit()
{
    oxp::ScopedLock<CDataTree> lock(m_tree);
    return ox::intAt(m_tree.root(), kTransChanPath, -1);
}

int CSerialThread::readAndForward()
{
    if (!m_port.isOpen())
        return 0;
    if (m_port.check() == oxp::SerialIo::eHangUp) {
        handleHangUp("waiting");
        return -1;
    }
    uint8_t buffer[kMaxReadBytes];
    int got = 0;
    const int n = bytesWaiting();
    if (n > 0) {
        if (m_logger->isDebugEnabled())
            SERIAL_LOG(log4cxx::Level::getDebug(), formatText("Bytes read : %d", n));
        // Asking for no more than is waiting keeps the read from blocking. Of 1500 waiting bytes
        // 1000 are taken now and 500 are left for the next pass.
        got = m_port.read(buffer, static_cast<size_t>(std::min(n, kMaxReadBytes)));
        if (got < 0) {
            if (m_port.hungUp()) {
                handleHangUp("reading");
                return -1;
            }
            got = 0; // other read errors are passed over
        }
    }
    if (got > 0) {
        updateRate(got + kRateOverheadBytes);
        if (m_logger->isDebugEnabled())
            for (int i = 0; i < got; ++i)
                SERIAL_LOG(log4cxx::Level::getDebug(), formatText("rcv : 0x%02X", buffer[i]));
        forward(buffer, got);
    } else {
        // Quiet passes count too, or the rate would stay at its last value when the panel falls
        // silent.
        updateRate(0);
    }

    const double rate = m_rate.load(std::memory_order_relaxed);
    const int rateValue = rate >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(std::lround(rate));
    oxp::ScopedLock<CDataTree> lock(m_tree);
    // Read again under this lock, because the unit may have changed since forward released its
    // own.
    const int unit = ox::intAt(m_tree.root(), kTransChanPath, -1);
    if (unit != -1)
        if (CTreeNode* node = findNodeByPath(folders().GetSplitNode(unit), "Zentrix/TransChanRate"))
            node->setInt(rateValue);
    return got;
}

void CSerialThread::forward(const uint8_t* bytes, int count)
{
    // Held from the choice of the target to the flush, so no other thread that takes the lock sees
    // half a command.
    oxp::ScopedLock<CDataTree> lock(m_tree);
    CTreeNode* root = m_tree.root();
    const int unit = ox::intAt(root, kTransChanPath, -1);
    CTreeNode* target = nullptr;
    int recorderPort = -1;
    if (unit == -1) {
        // No unit selected: the current split, when its recorder takes the
        // channel one way.
        target = folders().GetCurrentSplitNode();
        CTreeNode* entry = folders().GetCurrentRecorderEntry(false);
        if (entry && ox::intAt(entry, "isTransChannel", 0) != 0 && ox::intAt(entry, "isTransChanBack", 0) == 0)
            recorderPort = ox::intAt(entry, "TransChanComPort", -1);
    } else {
        target = folders().GetSplitNode(unit);
        recorderPort = ox::intAt(root, "Programm/Configuration/ExternControlPanel/ComPortRecorder", -1);
    }
    // Bytes that nobody takes are discarded here, not kept for a unit selected later.
    if (recorderPort == -1 || !target)
        return;

    CTreeNode* command = target->findChild("Command");
    CTreeNode* commandFlag = target->findChild("CommandFlag");
    CTreeNode* data = findNodeByPath(target, "MoxialData/SerialData");
    CTreeNode* comPort = findNodeByPath(target, "MoxialData/SerialComPort");
    // All four keys are checked before the first write, so an incomplete folder is left untouched.
    if (!command || !commandFlag || !data || !comPort) {
        Trace("Serial channel: split folder %s lacks a serial command key; %d bytes not sent.\n",
              target->name().c_str(), count);
        return;
    }
    command->setInt(moxial::eCmdSerialData);
    commandFlag->setInt(0);
    command->notifyChanged();
    data->setRaw(bytes, count);
    data->notifyChanged();
    comPort->setInt(recorderPort);
    comPort->notifyChanged();
    m_tree.flushChanges();
}

// ---------------------------------------------------------------------------
// Answers

void CSerialThread::writeAnswers(int unit)
{
    // Answers that arrive from now on set the flag again.
    m_answerFlag.store(false, std::memory_order_release);
    // To be called under the tree lock, and anew after each unlock, since the node may be gone by
    // then.
    auto answersOf = [this](int u) { return findNodeByPath(folders().GetSplitNode(u), "MoxialData/SerialAnswer"); };

    int count = 0;
    {
        oxp::ScopedLock<CDataTree> lock(m_tree);
        const CTreeNode* answers = answersOf(unit);
        count = answers ? answers->childCount() : 0;
    }
    // After a write that made no progress, the rest of the batch is dropped
    // rather than waited for answer by answer.
    bool portTakesBytes = true;
    std::vector<uint8_t> bytes;
    // Each round sends the first count answers, removes them from the front and counts again. With
    // 3 answers waiting and 2 appended during the sending, the first round handles 3 and the
    // second 2.
    while (count > 0) {
        int done = 0;
        bool unitCleared = false;
        for (int i = 0; i < count; ++i) {
            {
                oxp::ScopedLock<CDataTree> lock(m_tree);
                if (ox::intAt(m_tree.root(), kTransChanPath, -1) == -1) {
                    unitCleared = true;
                    break;
                }
                // Index i stays right only while others append at the end and leave removing to
                // this thread.
                const CTreeNode* answers = answersOf(unit);
                const CTreeNode* answer = answers ? answers->childAt(i) : nullptr;
                if (!answer)
                    break;
                // Copied so that the write below can run without the tree lock.
                bytes.assign(answer->value(), answer->value() + answer->valueLength());
            }
            // Counted before the write, so an answer that is empty, dropped or fails is removed as
            // well and not tried again.
            ++done;
            if (m_logger->isDebugEnabled())
                for (uint8_t b : bytes)
                    SERIAL_LOG(log4cxx::Level::getDebug(), formatText("send : 0x%02X", b));
            if (bytes.empty())
                continue;
            if (!portTakesBytes || !m_port.isOpen()) {
                if (m_logger->isWarnEnabled())
                    SERIAL_LOG(log4cxx::Level::getWarn(), formatText("Answer of %zu bytes dropped", bytes.size()));
                continue;
            }
            size_t written = 0;
            switch (m_port.write(bytes.data(), bytes.size(), kWriteStallMs, &m_stopWake, &written)) {
            case oxp::SerialIo::eOk:
                break;
            case oxp::SerialIo::eWoken:
                return; // stopping; what is left stays in the tree
            case oxp::SerialIo::eTimeout:
                if (m_logger->isWarnEnabled())
                    SERIAL_LOG(log4cxx::Level::getWarn(),
                               formatText("COM%d takes no bytes; %zu of %zu answer bytes dropped", m_openCom,
                                      bytes.size() - written, bytes.size()));
                portTakesBytes = false;
                break;
            case oxp::SerialIo::eHangUp:
                handleHangUp("writing");
                // The loop still runs on, which takes the remaining answers of the batch out of
                // the tree.
                portTakesBytes = false;
                break;
            case oxp::SerialIo::eError:
                // portTakesBytes stays as it is here, so the next answer is still tried.
                if (m_logger->isWarnEnabled())
                    SERIAL_LOG(log4cxx::Level::getWarn(),
                               formatText("COM%d write failed: %s", m_openCom, m_port.errorText().c_str()));
                break;
            }
        }

        oxp::ScopedLock<CDataTree> lock(m_tree);
        CTreeNode* answers = answersOf(unit);
        // Answers already sent are removed even when the unit was cleared
        // meanwhile, so they are never sent twice; the others stay.
        for (int i = 0; answers && i < done && answers->childCount() > 0; ++i)
            answers->removeChildAt(0, &m_observer);
        if (done > 0)
            m_tree.flushChanges();
        // unitCleared is remembered because a unit may have been selected again by now; the second
        // test sees a clearing after the last answer.
        if (unitCleared || ox::intAt(m_tree.root(), kTransChanPath, -1) == -1)
            return;
        count = answers ? answers->childCount() : 0;
    }
}
