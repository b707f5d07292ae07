// A dial-up service in memory for tests of the dial-up link and its users.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lib_communication/net/RasLink.h"

namespace rastest {

// A dial-up service in memory. Its calls are recorded; dial() keeps the
// progress call-back so the test can report states, or runs a script of
// states at once.
class FakeService {
public:
    // One call of the progress call-back, with its two arguments in order.
    struct Progress {
        uint32_t state;
        uint32_t error;
    };

    std::vector<ras::Device> devices{{"modem", "Modem A"}};
    bool withSubEntries = true;
    uint32_t dialResult = ras::kSuccess;
    // Reported from inside dial() on every dial.
    std::vector<Progress> script;
    // Connections of the service: handle -> IP of its PPP projection.
    std::map<ras::ConnectionHandle, std::string> otherConnections;
    // Status polls a hung-up connection stays present for.
    int closeDelayPolls = 0;
    // Takes precedence over closeDelayPolls, but only for handles that were hung up.
    bool neverCloses = false;

    // Recorded.
    std::vector<std::string> calls;
    ras::Entry entry;
    std::vector<std::pair<int, ras::SubEntry>> subEntries;
    // Written by setEntryDialParams and handed out by getEntryDialParams. dial() expects the same
    // user name, so a test that dials without storing parameters has to preset it here.
    ras::DialParams stored;
    int dials = 0;
    std::vector<ras::ConnectionHandle> hungUp;
    ras::ProgressCallback callback;

    // Compares the whole text, so a deletion is found only with its entry name, as in "deleteEntry
    // AppEntry". Status polls, enumerations and the getters leave no record.
    int count(const std::string& call) const
    {
        int n = 0;
        for (const auto& c : calls)
            n += c == call ? 1 : 0;
        return n;
    }

    // The functions capture this object, so it must stay alive and in place while the table is in
    // use. Settings such as dialResult are read at call time; withSubEntries is read here and must
    // be set before.
    ras::Api api()
    {
        ras::Api a;
        a.hangUp = [this](ras::ConnectionHandle h) {
            calls.push_back("hangUp");
            hungUp.push_back(h);
            // Hanging up the same handle again restarts its countdown.
            m_closing[h] = closeDelayPolls;
            return ras::kSuccess;
        };
        a.dial = [this](const ras::DialParams& p, ras::ProgressCallback cb, ras::ConnectionHandle& h) {
            calls.push_back("dial");
            ++dials;
            EXPECT_EQ(p.entryName, "AppEntry");
            EXPECT_EQ(p.userName, stored.userName);
            callback = cb;
            // The handle is assigned before the script runs and also when dialResult is an error.
            // Numbers start at 100, clear of 0, which counts as invalid.
            h = m_nextHandle++;
            for (const Progress& s : script)
                cb(s.state, s.error);
            return dialResult;
        };
        a.deleteEntry = [this](const std::string& name) {
            calls.push_back("deleteEntry " + name);
            return ras::kSuccess;
        };
        a.setEntryProperties = [this](const std::string&, const ras::Entry& e) {
            calls.push_back("setEntryProperties");
            entry = e;
            return ras::kSuccess;
        };
        a.validateEntryName = [this](const std::string&) {
            calls.push_back("validateEntryName");
            return ras::kSuccess;
        };
        // Without sub-entries both functions stay unset, like a service that does not offer them.
        if (withSubEntries) {
            a.setSubEntryProperties = [this](const std::string&, int index, const ras::SubEntry& s) {
                calls.push_back("setSubEntryProperties");
                subEntries.emplace_back(index, s);
                return ras::kSuccess;
            };
            a.getSubEntryProperties = [](const std::string&, int, ras::SubEntry&) { return ras::kSuccess; };
        }
        a.getEntryDialParams = [this](const std::string&, ras::DialParams& p) {
            // Fills only user name and password; the other fields keep what the caller put there.
            p.userName = stored.userName;
            p.password = stored.password;
            return ras::kSuccess;
        };
        a.setEntryDialParams = [this](const ras::DialParams& p, bool removePassword) {
            calls.push_back("setEntryDialParams");
            EXPECT_FALSE(removePassword);
            stored = p;
            return ras::kSuccess;
        };
        a.enumDevices = [this](std::vector<ras::Device>& out) {
            out = devices;
            return ras::kSuccess;
        };
        a.getErrorString = [](uint32_t error, std::string& text) {
            text = "service error " + std::to_string(error);
            return ras::kSuccess;
        };
        // With closeDelayPolls at 2, a hung-up handle answers success twice and is invalid from
        // the third poll on. A handle that was never hung up counts as connected unless it is 0.
        a.getConnectStatus = [this](ras::ConnectionHandle h) {
            auto it = m_closing.find(h);
            if (it == m_closing.end())
                return h == 0 ? ras::kErrorInvalidHandle : ras::kSuccess;
            if (neverCloses || it->second-- > 0)
                return ras::kSuccess;
            return ras::kErrorInvalidHandle;
        };
        a.enumConnections = [this](std::vector<ras::ConnectionHandle>& out) {
            // Lists only otherConnections; handles given out by dial() do not appear.
            out.clear();
            for (const auto& [h, ip] : otherConnections)
                out.push_back(h);
            return ras::kSuccess;
        };
        a.getIpProjection = [this](ras::ConnectionHandle h, std::string& ip) {
            auto it = otherConnections.find(h);
            // An unknown handle yields an empty address, still with success.
            ip = it == otherConnections.end() ? "" : it->second;
            return ras::kSuccess;
        };
        return a;
    }

    // Calls the call-back of the latest dial, so a dial must have come first.
    void report(uint32_t state, uint32_t error = 0) { callback(state, error); }

private:
    ras::ConnectionHandle m_nextHandle = 100;
    std::map<ras::ConnectionHandle, int> m_closing; // hung-up handle -> polls left
};

}  // namespace rastest
