// The reserved two-way audio: the stand-in phone program started and ended
// per split, and the mixer, a recording fake, set up for the calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include <QWidget>
#include <string>
#include <vector>

#include <signal.h>

#include "Panel/Main/OxP03AudioPhone.h"
#include "Panel/Main/OxP03MainPanel.h"
#include "Panel/SubPanels/OxP03SubPanelPopupSlider.h"
#include "PanelTreeSupport.h"
#include "app/SplitTreeSupport.h"
#include "platform/sound/Mixer.h"
#include "support/FakePanelHost.h"
#include "support/TestSupport.h"

namespace ox_p03_audio_phone_test {

using namespace paneltest;
using oxtest::SplitPath;
using oxtest::TreeValue;
namespace fs = std::filesystem;

namespace {

// Records each call; the master line runs from -10 to 100.
class RecordingMixer : public ox::IMixer {
public:
    // The attempt is recorded even when it fails. With present set to false the fake stays closed
    // and returns false, which is how a test plays a machine without a mixer device.
    bool Open() override
    {
        calls.push_back("open");
        open = present;
        return present;
    }
    void Close() override
    {
        calls.push_back("close");
        open = false;
    }
    bool IsOpen() const override { return open; }
    // The span is 110 steps from a negative minimum, so a fraction f maps to -10 + f * 110: 0.5
    // gives 45 and 1.0 gives 100. A mapping that forgot the minimum would show at once.
    bool MasterRange(long& minimum, long& maximum) override
    {
        minimum = -10;
        maximum = 100;
        return true;
    }
    bool SetMasterValue(long value) override
    {
        calls.push_back("master(" + std::to_string(value) + ")");
        master = value;
        return true;
    }
    bool MasterValue(long& value) override
    {
        value = master;
        return true;
    }
    // Only the text of the call is kept; the lines member stays as it was. ReadLines therefore
    // goes on returning 0.3, 0.6 and false, and a test can tell values read from the mixer from
    // values written to it.
    bool WriteLines(const ox::MixerLines& l) override
    {
        char text[96];
        std::snprintf(text, sizeof text, "lines(%.2f,%.2f,%d)", l.wave, l.recording, l.microphone ? 1 : 0);
        calls.push_back(text);
        return true;
    }
    bool ReadLines(ox::MixerLines& l) override
    {
        l = lines;
        return true;
    }
    bool present = true;
    bool open = false;
    long master = 0;
    ox::MixerLines lines{0.3, 0.6, false};
    std::vector<std::string> calls;
};

// The lock is held over both the lookup and the read. A missing node gives -99.0, which no volume
// fraction between 0 and 1 can equal, so a wrong path fails the comparison instead of passing as
// zero.
double treeDouble(const char* path)
{
    CDataTree& tree = CDataTree::instance();
    oxp::ScopedLock<CDataTree> lock(tree);
    CTreeNode* n = findNodeByPath(tree.root(), path);
    return n ? n->getDouble() : -99.0;
}

// The phone is a process of its own and writes its file some time after Start has returned, so the
// file is read again and again until the text appears. After ten seconds without it the result is
// false.
bool fileShows(const std::string& path, const std::string& text)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end)
        if (oxtest::readFileString(path).find(text) != std::string::npos)
            return true;
    return false;
}

class AudioPhoneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadTree());
        fs::create_directories(dir.path() / "phone");
        fs::create_symlink(OXLEN_PHONE_PROGRAM, dir.path() / "phone" / "oxlen-phone");
        setText("Runtime/General/ProgramPath", dir.path().string().c_str());
        setText(SplitPath(3, "Connection/IP"), "10.1.2.3");
        setText(SplitPath(5, "Connection/IP"), "10.1.2.5");
        phone = std::make_unique<ox::COxP03AudioPhone>(fake);
        phone->SetMixer(&mixer);
        phone->SetOutputPath(out);
        phone->SetVolumeSink([this](double v) { sunk.push_back(v); });
    }

    // The order of these members matters: out is built from dir, and phone comes last so that it
    // is destroyed first. Its destructor still ends phones and closes the mixer, so the host,
    // mixer and sink vector must outlive it.
    oxtest::TempDir dir;
    std::string out = dir.file("phone.txt");
    oxtest::FakePanelHost fake;
    RecordingMixer mixer;
    std::vector<double> sunk;
    std::unique_ptr<ox::COxP03AudioPhone> phone;
};

TEST_F(AudioPhoneTest, StartsThePhoneWithTheParameterFilesFirstLine)
{
    // The temporary stream is closed at the end of this statement, so the parameter file is
    // complete on disk before Start reads it. The first line is longer than 511 characters to
    // reach the cut.
    std::ofstream(dir.file("phone/oxlen-phone.par")) << "--opt " << std::string(600, 'o') << " cut\nsecond line\n";
    ASSERT_TRUE(phone->Start(3));
    EXPECT_TRUE(phone->Running(3));
    EXPECT_EQ(phone->Address(3), "10.1.2.3");
    // The address is the last line written at the start. Once it is there the options line is
    // complete too, and the whole file can be compared exactly.
    ASSERT_TRUE(fileShows(out, "address 10.1.2.3\n")) << oxtest::readFileString(out);
    // The line is cut at 511 characters: "--opt " and 505 letters.
    EXPECT_EQ(oxtest::readFileString(out), "options --opt " + std::string(505, 'o') + "\naddress 10.1.2.3\n");
    EXPECT_EQ(TreeValue(SplitPath(3, "Zentrix/isAudioOn")), 1);
    // The first phone sets the mixer up from the stored values.
    EXPECT_EQ(mixer.calls, (std::vector<std::string>{"open", "lines(0.75,0.75,1)", "master(45)"}));
    EXPECT_EQ(sunk, std::vector<double>{0.5});

    phone->Stop(3);
    EXPECT_FALSE(phone->Running(3));
    EXPECT_EQ(phone->Address(3), "");
    // There is no waiting here, unlike after Start: Stop may return only when the program has
    // written its last line.
    EXPECT_NE(oxtest::readFileString(out).find("ended\n"), std::string::npos);
    // The last phone puts the mixer back and keeps what it read.
    EXPECT_EQ(mixer.calls, (std::vector<std::string>{"open", "lines(0.75,0.75,1)", "master(45)", "lines(0.75,0.60,0)",
                                                     "master(73)", "close"}));
    // The wave and recording values are those the fake's ReadLines returns. The master fraction
    // comes from the line value 45: (45 + 10) / 110 = 0.5. The 73 written afterwards is what 0.75
    // maps to, 72.5 rounded away from zero.
    EXPECT_DOUBLE_EQ(treeDouble("Programm/Mixer/WaveVolume"), 0.3);
    EXPECT_DOUBLE_EQ(treeDouble("Programm/Mixer/RecordingVolume"), 0.6);
    EXPECT_DOUBLE_EQ(treeDouble("Programm/Mixer/MasterVolume"), 0.5);
    EXPECT_EQ(TreeValue("Programm/Mixer/MicrophoneFlag"), 0);
}

TEST_F(AudioPhoneTest, DefaultOptionsWithoutAParameterFileAndOneMixerForAllPhones)
{
    ASSERT_TRUE(phone->Start(3));
    ASSERT_TRUE(phone->Start(5));
    // Two processes append to one file and either may come first, so each address is waited for
    // separately, and the options are then checked as a pair with their own address line.
    ASSERT_TRUE(fileShows(out, "address 10.1.2.5\n"));
    ASSERT_TRUE(fileShows(out, "address 10.1.2.3\n"));
    EXPECT_NE(oxtest::readFileString(out).find("options --gsm -n -e -f\naddress 10.1.2.3\n"), std::string::npos);
    EXPECT_EQ(std::count(mixer.calls.begin(), mixer.calls.end(), "open"), 1);
    phone->Stop(3);
    EXPECT_TRUE(mixer.open) << "a phone still runs";
    // Without mixer control the lines are left alone.
    phone->Stop(5);
    setI("Programm/Configuration/Misc/Zentrix/MixerControl", 0);
    mixer.calls.clear();
    ASSERT_TRUE(phone->Start(3));
    // Opening the mixer and setting the master line do not depend on MixerControl; only the
    // lines(...) call drops out.
    EXPECT_EQ(mixer.calls, (std::vector<std::string>{"open", "master(45)"}));
    const double stored = treeDouble("Programm/Mixer/WaveVolume");
    phone->Stop(3);
    EXPECT_DOUBLE_EQ(treeDouble("Programm/Mixer/WaveVolume"), stored) << "not read, kept";
    // Without a mixer device the phone still runs.
    mixer.present = false;
    mixer.calls.clear();
    ASSERT_TRUE(phone->Start(3));
    EXPECT_FALSE(phone->MixerOpen());
    // The sink is called once for each successful mixer setup: for the first phone and again for
    // the restart without mixer control. The second parallel phone and the start without a device
    // add nothing.
    EXPECT_TRUE(sunk.size() == 2u);
}

TEST_F(AudioPhoneTest, MasterVolumeMapsBothWays)
{
    // The flag is set directly, without Open, because the volume calls need only an open mixer and
    // no running phone.
    mixer.open = true;
    ASSERT_TRUE(phone->SetMasterVolume(0.5));
    EXPECT_EQ(mixer.master, 45);
    double f = 0;
    ASSERT_TRUE(phone->MasterVolume(f));
    EXPECT_DOUBLE_EQ(f, 0.5);
    // Halves round away from zero.
    const struct {
        double fraction;
        long minimum, maximum, value;
        double back;
    } cases[] = {{0.5, 0, 3, 2, 2.0 / 3},        {0.5, -3, 0, -2, 1.0 / 3},          {0.0, -10, 100, -10, 0.0},
                 {1.0, -10, 100, 100, 1.0}, {0.25, 0, 65535, 16384, 16384.0 / 65535}};
    // Half of 0..3 is 1.5 and becomes 2; half of -3..0 is -1.5 and becomes -2. The way back starts
    // from the rounded value, so it need not return the original fraction: (-2 + 3) / 3 is 1/3,
    // not 0.5.
    for (const auto& c : cases) {
        EXPECT_EQ(ox::MasterValueOf(c.fraction, c.minimum, c.maximum), c.value) << c.fraction << " " << c.minimum;
        EXPECT_DOUBLE_EQ(ox::MasterFractionOf(c.value, c.minimum, c.maximum), c.back);
    }
    // An empty range, with minimum equal to maximum, must give 0.0 and not divide by zero.
    EXPECT_EQ(ox::MasterFractionOf(5, 5, 5), 0.0);
    mixer.open = false;
    EXPECT_FALSE(phone->SetMasterVolume(0.5)) << "a closed mixer";
}

TEST_F(AudioPhoneTest, TheDestructorEndsEveryPhone)
{
    // An empty table: nothing happens.
    phone.reset();
    EXPECT_TRUE(mixer.calls.empty());
    phone = std::make_unique<ox::COxP03AudioPhone>(fake);
    phone->SetMixer(&mixer);
    phone->SetOutputPath(out);
    ASSERT_TRUE(phone->Start(3));
    ASSERT_TRUE(fileShows(out, "address 10.1.2.3\n"));
    phone.reset();
    EXPECT_NE(oxtest::readFileString(out).find("ended\n"), std::string::npos);
    EXPECT_EQ(mixer.calls.back(), "close");
}

// In audio mode 1 (which no state update enters) AUDIOON ends and starts
// the current split's phone and the AUDIO slider drives the master line.
TEST_F(AudioPhoneTest, TheAudioButtonOfThePhoneMode)
{
    // The panel has an audio phone of its own, so the fixture's is dropped and its mixer and
    // output path are handed to the panel's. That must happen before the first click, since the
    // first phone opens the mixer.
    phone.reset();
    fake.current = 3;
    QWidget hostWindow;
    hostWindow.resize(1100, 200);
    ox::COxP03MainPanel main(fake);
    ASSERT_TRUE(main.CreateOnHost(&hostWindow, nullptr));
    main.AudioPhone().SetMixer(&mixer);
    main.AudioPhone().SetOutputPath(out);
    main.SetAudioMode(1);
    ox::COxPButton& audio = main.Button(ox::kBtnAudioOn);
    // Going off starts the phone and going on ends it, the reverse of what the handler names
    // suggest.
    main.OnSwitchedOff(audio.GetDlgCtrlID(), &audio, {});
    EXPECT_TRUE(main.AudioPhone().Running(3));
    ASSERT_TRUE(fileShows(out, "address 10.1.2.3\n"));
    main.PopupSlider(ox::COxP03MainPanel::kPopAudio).Slider().SetPos(1000, false);
    // Position 1000 is the full fraction 1.0, so the master line goes to its maximum of 100.
    // Position 300 further down is 0.3 in the same way.
    main.OnSliderChanged(3004, 1000, &main.PopupSlider(ox::COxP03MainPanel::kPopAudio).Slider());
    EXPECT_EQ(mixer.master, 100);
    main.OnSwitchedOn(audio.GetDlgCtrlID(), &audio, {});
    EXPECT_FALSE(main.AudioPhone().Running(3));
    EXPECT_EQ(TreeValue(SplitPath(3, "Zentrix/isAudioOn")), 0);
    // With the mixer closed the slider's volume is stored.
    main.OnSliderChanged(3004, 300, &main.PopupSlider(ox::COxP03MainPanel::kPopAudio).Slider());
    EXPECT_DOUBLE_EQ(treeDouble("Programm/Mixer/MasterVolume"), 0.3);
}

} // namespace

}  // namespace ox_p03_audio_phone_test
