// CAppStartup: the program's start-up and shut-down sequence around the
// management-server client, on the main thread.
//
// Start-up, in this order: the command line into the option store, the
// timer period, the trace log and logging, the environment's language (so
// that a message before the settings are read speaks it), a pending "ProgramData.new"
// taking the place of "ProgramData.bin", the settings tree from the built-in
// script with the settings file merged (COxlenNetClient::init and
// loadTree), the security defaults, the language and translation table.
// Shut-down, in this order: the settings stored, the client reset (which
// ends the connection and deletes the settings tree), the trace log stopped,
// the timer period ended. Shut-down copes with a start-up that stopped half
// way and runs once.
//
// Settings files live in the data folder (oxp::dataFolder).
#pragma once

#include <string>

#include "lib_communication/mgmt/OxlenNetClient.h"

class CAppStartup {
public:
    CAppStartup();
    // Runs the shut-down when start() ran and shutdown() did not.
    ~CAppStartup();
    CAppStartup(const CAppStartup&) = delete;
    CAppStartup& operator=(const CAppStartup&) = delete;

    // The start-up sequence. False when the program must end; the reason was
    // shown through the message presenter and is kept in errorText().
    bool start(int argc, const char* const* argv);
    // Saves the settings once (later calls repeat the first result). False
    // when they could not be saved; the user was told.
    bool saveSettings();
    // The shut-down sequence. False when the settings could not be saved
    // (the user was told through the message presenter and on stderr); the
    // program then ends with a non-zero status.
    bool shutdown();
    // For a caller that runs the shut-down steps itself (the settings saved,
    // the client reset): writes the last trace line, stops the trace log
    // and ends the timer period; shutdown() then has nothing left to do.
    void endTraceAndTimer();

    COxlenNetClient& netClient() { return m_netClient; }
    const std::string& errorText() const { return m_error; }

    // The language of the user's environment (LC_ALL, LC_MESSAGES, LANG) as
    // a table name, English when it is none of ours; dateStyle receives the
    // date style that goes with it (2 for English, 1 for the others).
    static std::string environmentLanguage(int* dateStyle = nullptr);
    // The date style of a language: 2 (month/day/year) for English, 1
    // (day.month.year) for the others.
    static int dateStyleOf(const std::string& language);
    // Makes the language's date style the process-wide one, so that every
    // date a user reads has one form per language in every session.
    static void applyDateStyle(const std::string& language);

    // The start's language: the saved one, else the environment's (then
    // saved); loads its table and sets its date style.
    static void loadLanguage();

    // Shows a text through the message presenter and writes it to stderr.
    static void tell(const std::string& text, const std::string& caption, int icon);
    // What the user is told when the settings file could not be written,
    // with the file and the reason of the space's last save.
    static std::string notSavedText(const CTreeSpace& space);
    // Tells it as an error (tell).
    static void tellNotSaved(const std::string& text);
    // What the user is told when the data folder cannot be used: `error` is
    // the errno of the look at it, 0 when it is there but no folder.
    static std::string dataFolderText(const std::string& folder, int error);
    // What the user is told about a settings file the load could not use.
    static std::string problemText(const CTreeSpace::FileProblem& problem);

private:
    bool fail(const char* text, const char* caption);
    // Tells the user about settings files the load could not use.
    void reportFileProblems();

    COxlenNetClient m_netClient;
    std::string m_error;
    bool m_timerStarted = false;
    bool m_traceStarted = false;
    bool m_started = false; // start() ran, shutdown() did not
    bool m_saveDone = false;
    bool m_saveOk = true;
};
