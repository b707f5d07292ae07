/*
 * Runs one child process per split and shares a single mixer among them. Start reads the address
 * and program folder from the data tree, builds the argument list from the parameter file and
 * opens the mixer if it is still closed; Stop ends a process and closes the mixer once none is
 * running. The mixer levels travel the same way round: openMixer takes them from the tree, and
 * closeMixer reads them back from the device and stores them.
 */
#include "Panel/Main/OxP03AudioPhone.h"

#include <cstdio>
#include <sstream>
#include <vector>

#include "Panel/Host/OxP03PanelHost.h"
#include "core/tree/TreeValues.h"
#include "core/tree/DataTree.h"
#include "core/log/Trace.h"
#include "lib_communication/split/zentrix/ZentrixSessions.h"
#include "platform/kernel/Mutex.h"

namespace ox {

namespace {

constexpr size_t kMaxOptions = 511;
constexpr char kMixerFolder[] = "Programm/Mixer";

} // namespace

// The defaults apply only when the file cannot be opened; an empty file gives empty options. A
// first line "-n -e" followed by CR LF comes back as "-n -e", because fgets keeps the line end and
// it is cut off here.
std::string PhoneOptions(const std::string& parameterFile)
{
    FILE* f = std::fopen(parameterFile.c_str(), "r");
    if (!f)
        return COxP03AudioPhone::kDefaultOptions;
    char line[kMaxOptions + 1] = {};
    if (!std::fgets(line, sizeof line, f))
        line[0] = 0;
    std::fclose(f);
    std::string options = line;
    const size_t end = options.find_first_of("\r\n");
    if (end != std::string::npos)
        options.resize(end);
    return options;
}

COxP03AudioPhone::COxP03AudioPhone(IOxPPanelHost& host) : m_host(host) {}

// Stop reaches closeMixer only after it has ended a running phone itself. The second call covers
// phones that ended on their own or do not end; it does nothing when the mixer is already closed.
COxP03AudioPhone::~COxP03AudioPhone()
{
    StopAll();
    closeMixer();
}

bool COxP03AudioPhone::Running(int split) const
{
    return split >= 0 && split < kSplitCount && m_phones[static_cast<size_t>(split)].process.Running();
}

const std::string& COxP03AudioPhone::Address(int split) const
{
    // The function returns a reference, so the empty answer needs an object that outlives the
    // call.
    static const std::string none;
    return split >= 0 && split < kSplitCount ? m_phones[static_cast<size_t>(split)].address : none;
}

bool COxP03AudioPhone::Start(int split)
{
    if (split < 0 || split >= kSplitCount)
        return false;
    Stop(split);
    std::string address, folder;
    {
        // The tree is locked just for these reads and the audio flag, not while the file is read
        // and the process starts.
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* node = m_host.GetSplitNode(split);
        address = textAt(node, "Connection/IP");
        folder = textAt(tree.root(), "Runtime/General/ProgramPath");
        CTreeNode* audioOn = nodeAt(node, "Zentrix/isAudioOn");
        if (audioOn && intOf(audioOn) == 0) {
            audioOn->setInt(1);
            // The table call works on the current recorder entry, which belongs to this split only
            // when it is the current one.
            if (split == m_host.GetCurrentIndex())
                ApplyResModeTable(nodeAt(m_host.GetCurrentRecorderEntry(), "Zentrix"), nodeAt(node, "Zentrix"), false,
                                  &tree);
        }
    }
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    std::vector<std::string> args;
    std::istringstream options(PhoneOptions(folder + kParameterFile));
    // Words are split at white space without regard to quotes: "--gsm -n -e -f" gives four
    // arguments, and the address follows as the fifth.
    for (std::string word; options >> word;)
        args.push_back(word);
    args.push_back(address);
    Phone& phone = m_phones[static_cast<size_t>(split)];
    if (!phone.process.Start(folder + kProgram, args, m_outputPath))
        return false;
    phone.address = address;
    Trace("Start Audio Process to %s\n", address.c_str());
    // A failed open leaves m_mixerOpen false, so the next Start tries again; this call still
    // returns true, since the phone runs.
    if (!m_mixerOpen)
        openMixer();
    return true;
}

void COxP03AudioPhone::openMixer()
{
    if (!m_mixer->Open())
        return;
    m_mixerOpen = true;
    MixerLines lines;
    double master = 0.5;
    {
        CDataTree& tree = CDataTree::instance();
        oxp::ScopedLock<CDataTree> lock(tree);
        CTreeNode* mixer = nodeAt(tree.root(), kMixerFolder);
        lines.wave = doubleAt(mixer, "WaveVolume", 0.75);
        lines.recording = doubleAt(mixer, "RecordingVolume", 0.75);
        master = doubleAt(mixer, "MasterVolume", 0.5);
        lines.microphone = intAt(mixer, "MicrophoneFlag", 1) != 0;
        m_mixerControl = intAt(tree.root(), "Programm/Configuration/Misc/Zentrix/MixerControl", 1) != 0;
    }
    // With MixerControl 0 the wave, recording and microphone lines stay untouched; the master
    // volume is set either way.
    if (m_mixerControl)
        m_mixer->WriteLines(lines);
    SetMasterVolume(master);
    if (m_volumeSink)
        m_volumeSink(master);
}

void COxP03AudioPhone::Stop(int split)
{
    if (split < 0 || split >= kSplitCount)
        return;
    Phone& phone = m_phones[static_cast<size_t>(split)];
    if (!phone.process.Running())
        return;
    if (phone.process.Stop() == oxp::CChildProcess::kStillRunning) {
        // It stays in the table: a later stop asks it again.
        Trace("Audio Process to %s does not end\n", phone.address.c_str());
        return;
    }
    Trace("Terminate Audio Process to %s\n", phone.address.c_str());
    phone.address.clear();
    // The mixer is shared, so one phone still running keeps it open.
    for (const Phone& p : m_phones)
        if (p.process.Running())
            return;
    closeMixer();
}

void COxP03AudioPhone::StopAll()
{
    for (int i = 0; i < kSplitCount; ++i)
        Stop(i);
}

void COxP03AudioPhone::closeMixer()
{
    if (!m_mixerOpen)
        return;
    double master = -1.0;
    // The levels must be read before the rest volume is written, otherwise 0.75 would be stored as
    // the user's setting.
    const bool masterRead = MasterVolume(master);
    MixerLines lines;
    bool linesRead = false;
    if (m_mixerControl) {
        linesRead = m_mixer->ReadLines(lines);
        MixerLines rest = lines;
        rest.wave = kRestVolume;
        m_mixer->WriteLines(rest);
    }
    SetMasterVolume(kRestVolume);
    m_mixer->Close();
    m_mixerOpen = false;
    // Only values read are kept: a line not found keeps the stored one.
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* mixer = nodeAt(tree.root(), kMixerFolder);
    // Nodes that do not exist are not created, and a negative value counts as not read.
    auto keep = [mixer](const char* key, double value) {
        if (CTreeNode* n = nodeAt(mixer, key); n && value >= 0.0)
            n->setDouble(value);
    };
    if (linesRead) {
        keep("WaveVolume", lines.wave);
        keep("RecordingVolume", lines.recording);
        if (CTreeNode* n = nodeAt(mixer, "MicrophoneFlag"))
            n->setInt(lines.microphone ? 1 : 0);
    }
    if (masterRead)
        keep("MasterVolume", master);
}

bool COxP03AudioPhone::SetMasterVolume(double fraction)
{
    // The qualifier is needed because the member of the same name hides the free function.
    return ox::SetMasterVolume(*m_mixer, fraction);
}

bool COxP03AudioPhone::MasterVolume(double& fraction)
{
    return GetMasterVolume(*m_mixer, fraction);
}

} // namespace ox
