// A scripted Zentrix client for the split session tests and the fuzz
// target: sessions answer from a script copied at open, and every call is
// logged as a line of text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib_communication/split/zentrix/ZentrixClient.h"

namespace zentrixtest {

// Lets session code run without a real server by playing the Zentrix client from a script. A test
// fills the client's script, open() copies it into a session with its own handle, and the queries
// that depend on a session answer from that copy. Most commands only append a line of text to one
// log. The stream settings write to the same log through a reference, so a test sees session and
// stream calls in the order they were made. Handles that are not open share one spare session
// instead of failing.
struct FakeSession {
    std::string address;
    int32_t state = 0;
    int32_t version = 4;
    bool loggedIn = false;
    bool slave = false;
    bool mpeg4 = false;
    int32_t upper = 100000;
    int32_t delay = 0;
    int32_t track = -1;
    std::vector<std::string> cameras;
    std::vector<ZentrixTrack> tracks;
    // tracks() returns this flag and not whether the list has entries, so a script can tell a
    // known but empty list from one that has not arrived.
    bool tracksKnown = false;
    std::string splitConfig;
    // setSplitCameras() logs its number and leaves this field alone, so splitCameras() keeps
    // giving the scripted value.
    int32_t splitCams = -1;
    std::vector<ZentrixRelay> relays;
    // A picture the session hands over once.
    bool hasPicture = false;
    int32_t width = 0;
    int32_t height = 0;
    // Handed over as they are; nothing here checks their count against width and height, so the
    // script has to keep the three in step.
    std::vector<uint8_t> pixels;
};

// Turns each logged setting into a word and a number, so setBitrate(500) becomes "bitrate 500". It
// holds only a reference to the log, which must outlive it.
class FakeStream : public IZentrixStreamSettings {
public:
    explicit FakeStream(std::vector<std::string>& log) : m_log(log) {}
    void setBitrate(int32_t v) override { put("bitrate", v); }
    void setQuality(int32_t v) override { put("quality", v); }
    void setFilter(int32_t v) override { put("filter", v); }
    void setContrast(int32_t v) override { put("contrast", v); }
    void setBrightness(int32_t v) override { put("brightness", v); }
    void setSaturation(int32_t v) override { put("saturation", v); }
    void setResolutionMode(int32_t v) override { put("resmode", v); }
    // Logged under a word of its own, so a test can tell the two resolution modes apart.
    void setAltResolutionMode(int32_t v) override { put("resmodesplit", v); }
    void setMaxResolution(int32_t w, int32_t h) override
    {
        m_log.push_back("maxres " + std::to_string(w) + "x" + std::to_string(h));
    }
    void setPostProcessing(int32_t, double) override {}
    int32_t elementValue() const override { return 7; }

private:
    void put(const char* what, int32_t v) { m_log.push_back(std::string(what) + " " + std::to_string(v)); }
    std::vector<std::string>& m_log;
};

class FakeClient : public IZentrixClient {
public:
    FakeClient() : stream(log) {}
    // Logs the line before failOpen is looked at, so refused attempts can be counted too. A
    // refusal returns -1 and uses up no handle. The three unnamed strings are left out of the log.
    int32_t open(const std::string& address, const std::string& name, const std::string& user, const std::string&,
                 const std::string&, const std::string&, void* picture, bool relay, int32_t bufferMs,
                 int32_t ready) override
    {
        log.push_back("open " + address + " " + name + " " + user + " " + std::to_string(relay) + " " +
                      std::to_string(bufferMs) + " " + std::to_string(ready) + (picture ? " pic" : " nopic"));
        if (failOpen)
            return -1;
        const int32_t h = nextHandle++;
        // A copy, so later changes to the script reach only sessions opened afterwards. The
        // address comes from the call and replaces the scripted one.
        sessions[h] = script;
        sessions[h].address = address;
        return h;
    }
    void bindIndex(int32_t h, int32_t index) override { log.push_back("bind " + std::to_string(h) + " " + std::to_string(index)); }
    // Erasing an unknown handle does nothing, so a second close is harmless and still returns
    // true, but it is logged again.
    bool close(int32_t h) override
    {
        log.push_back("close " + std::to_string(h));
        sessions.erase(h);
        return true;
    }
    int32_t state(int32_t h) override { return has(h) ? sessions[h].state : 4; }
    // Only logs the requested state; state() goes on returning the scripted one until a test
    // changes the session itself.
    void setState(int32_t h, int32_t s) override { log.push_back("endstate " + std::to_string(s)); (void)h; }
    void startStream(int32_t) override { log.push_back("startStream"); }
    void setDelay(int32_t h, int32_t ms) override
    {
        log.push_back("delay " + std::to_string(ms));
        s(h).delay = ms;
    }
    int32_t delay(int32_t h) override { return s(h).delay; }
    void setFrameRate(int32_t, int32_t fps) override { log.push_back("fps " + std::to_string(fps)); }
    void setPause(int32_t, int32_t on) override { log.push_back("pause " + std::to_string(on)); }
    void sendMouse(int32_t, int32_t, int32_t, int32_t) override {}
    void selectLiveCamera(int32_t, int32_t c) override { log.push_back("live " + std::to_string(c)); }
    void setSplitLayout(int32_t, int32_t mode, bool, int32_t cams, const char*) override
    {
        log.push_back("layout " + std::to_string(mode) + " " + std::to_string(cams));
    }
    void setSplitCameras(int32_t, int32_t cams) override { log.push_back("splitcams " + std::to_string(cams)); }
    int32_t splitCameras(int32_t h) override { return s(h).splitCams; }
    std::string splitConfig(int32_t h) override { return s(h).splitConfig; }
    void setRelay(int32_t, int32_t id, bool on) override
    {
        log.push_back("relay " + std::to_string(id) + " " + std::to_string(on));
    }
    void setPanel(int32_t, int32_t) override {}
    int32_t panel(int32_t) override { return 0; }
    bool searchTime(int32_t, int64_t) override { return true; }
    void setCameraMask(int32_t, int32_t) override {}
    void setPitch(int32_t, int32_t) override {}
    void setFastStepSize(int32_t, int32_t size) override { log.push_back("faststep " + std::to_string(size)); }
    // Accepts whatever id it is given, without looking it up in the scripted tracks, and track()
    // returns it from then on.
    bool openTrack(int32_t h, int32_t id) override
    {
        log.push_back("openTrack " + std::to_string(id));
        s(h).track = id;
        return true;
    }
    int32_t track(int32_t h) override { return s(h).track; }
    void key(int32_t, int32_t code) override { log.push_back("key " + std::to_string(code)); }
    void keyClose(int32_t) override { log.push_back("keyClose"); }
    void setPosition(int32_t, int32_t) override {}
    void startMirror(int32_t, const std::string&) override {}
    void stopMirror(int32_t key) override { log.push_back("stopMirror " + std::to_string(key)); }
    void mirrorNotice(int32_t, int) override {}
    void setStreamFlag(int32_t, int32_t) override {}
    void sendTransparentData(int32_t, int32_t, const std::vector<uint8_t>&) override {}
    void setStatusPicture(int32_t, const std::string&, int32_t) override {}
    void setOverlayFlags(int32_t, int32_t) override {}
    void setConnectionName(int32_t, const std::string&) override {}
    // One fixed pair: key 77 gives handle 2. Handles from open() start at 5, so this one never
    // collides with an opened session.
    int32_t sessionHandle(int32_t key) override { return key == 77 ? 2 : -1; }
    // Counted and not logged, so repeated polling does not bury the other lines.
    void pollAll() override { ++polls; }
    std::string address(int32_t h) override { return s(h).address; }
    bool loggedIn(int32_t h) override { return s(h).loggedIn; }
    bool slave(int32_t h) override { return s(h).slave; }
    bool mpeg4(int32_t h) override { return s(h).mpeg4; }
    bool audio(int32_t) override { return false; }
    bool splitFeasible(int32_t) override { return true; }
    int32_t cameraCount(int32_t) override { return 4; }
    bool tankLogin(int32_t) override { return false; }
    int32_t upperBoundBps(int32_t h) override { return s(h).upper; }
    bool recordingEnabled(int32_t) override { return false; }
    bool modelFlag(int32_t) override { return false; }
    bool pal(int32_t) override { return true; }
    int32_t version(int32_t h) override { return s(h).version; }
    std::vector<std::string> cameras(int32_t h) override { return s(h).cameras; }
    // The list is copied out even when the result is false.
    bool tracks(int32_t h, std::vector<ZentrixTrack>& out) override
    {
        out = s(h).tracks;
        return s(h).tracksKnown;
    }
    bool trackPosition(int32_t, int32_t&, int32_t&) override { return false; }
    bool trackEnded(int32_t) override { return false; }
    bool positionRequestPending(int32_t) override { return false; }
    bool relayTable(int32_t h, std::vector<ZentrixRelay>& out) override
    {
        out = s(h).relays;
        return !out.empty();
    }
    bool relayStates(int32_t, std::vector<int32_t>&) override { return false; }
    // Clears the flag on the way out, so a second call returns false until a test sets it again.
    // Without a picture the output arguments stay untouched.
    bool takePicture(int32_t h, int32_t& width, int32_t& height, std::vector<uint8_t>& pixels) override
    {
        FakeSession& session = s(h);
        if (!session.hasPicture)
            return false;
        session.hasPicture = false;
        width = session.width;
        height = session.height;
        pixels = session.pixels;
        return true;
    }
    // All open sessions share one settings object, so its log lines do not show which session they
    // were meant for. A handle that is not open gives null.
    IZentrixStreamSettings* streamSettings(int32_t h) override { return has(h) ? &stream : nullptr; }

    // Sessions opened from now on are connected and logged in to a server of
    // the version.
    void connected(int32_t version)
    {
        // Changes the script only; sessions already open keep their state.
        script.state = 3;
        script.loggedIn = true;
        script.version = version;
    }
    bool has(int32_t h) const { return sessions.count(h) != 0; }
    // Unknown handles get the shared spare session, and writes to it stay. After setDelay(98, 50)
    // with neither handle open, delay(99) returns 50 as well.
    FakeSession& s(int32_t h) { return has(h) ? sessions[h] : dead; }
    // Compares whole lines, so "key 1" does not match "key 12".
    bool logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }

    FakeSession script;
    FakeSession dead;
    std::map<int32_t, FakeSession> sessions;
    // Declared before stream, which is built with a reference to it; members are constructed in
    // the order of declaration.
    std::vector<std::string> log;
    FakeStream stream;
    bool failOpen = false;
    int32_t nextHandle = 5;
    int polls = 0;
};

} // namespace zentrixtest
