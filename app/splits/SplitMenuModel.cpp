/*
 * Decides which menu entries exist and which are enabled or ticked, without touching Qt or the
 * data tree. For the split menu, FoldSplitMenuFlags() first merges the selected splits into one
 * set of flags, and BuildSplitMenuModel() combines these with the context into nested entries.
 * SplitMenuNeedsLinkedTrack() is asked by the caller before the lookup and again while building,
 * so that both agree. The program menu is independent of this and depends only on rights and on
 * whether a split is busy.
 */
#include "app/splits/SplitMenuModel.h"

#include "core/tree/SplitState.h"
#include "ui/SplitOperationMode.h"
#include "protocol/DeviceInfoTables.h"

namespace ox {

namespace {

// Used for the feature bits when no selected split has a recorder.
constexpr int32_t kDefaultProtocol = 10;
constexpr int32_t kLinkedLayout = 9;
constexpr uint32_t kFeaturePictureContent = 0x200;

SplitMenuEntry item(int32_t id, const char* text, bool enabled, bool checked = false)
{
    SplitMenuEntry e;
    e.id = id;
    e.text = text;
    e.enabled = enabled;
    e.checked = checked;
    return e;
}

// A submenu is enabled as soon as one of its items is, or when extraEnabled asks for it regardless
// of the items.
SplitMenuEntry popup(const char* text, std::vector<SplitMenuEntry> items, bool extraEnabled = false)
{
    SplitMenuEntry e;
    e.text = text;
    e.items = std::move(items);
    e.enabled = extraEnabled;
    for (const SplitMenuEntry& i : e.items)
        e.enabled = e.enabled || i.enabled;
    return e;
}

} // namespace

// Most flags mean "at least one split does", so opposites can both be set: one playing and one
// live split give playback and notPlayback together. A condition for the whole selection is
// therefore written as the negated opposite, such as !unconnected.
SplitMenuFlags FoldSplitMenuFlags(const std::vector<SplitMenuSplit>& selected)
{
    SplitMenuFlags f;
    int32_t protocol = kDefaultProtocol;
    bool localSeen = false;
    for (const SplitMenuSplit& s : selected) {
        const bool on = s.state != 0;
        f.connected = f.connected || on;
        f.unconnected = f.unconnected || !on;
        f.playback = f.playback || (on && s.mode == kSplitModePlayback);
        // An unconnected split counts as not playing, whatever its mode says.
        f.notPlayback = f.notPlayback || s.mode != kSplitModePlayback || !on;
        if (s.state == kSplitStateZentrix) {
            f.zentrix = true;
            if (!s.zentrixSlave && s.zentrixVersion >= 6 && s.zentrixTankLogin)
                f.loginRestricted = true;
            if (s.zentrixViewMode > 1)
                f.multiView = true;
        }
        if (s.state == 1 || s.state == 2) {
            if (s.isMpeg || s.isH264)
                f.codedStream = true;
            if (!s.isMpeg)
                f.pictureStream = true;
            if (s.isH264)
                f.pictureStream = false;
        }
        if (s.state == 2 && s.isMpeg) {
            f.localMpeg = true;
            localSeen = true;
        }
        // Bit 1 without bit 2 clears localFlagsOk, which greys both "Zeitpunkt setzen" and
        // "Schnellsuche". Flags of 1 do this; 0, 2 and 3 do not.
        if (localSeen && (s.localTrackFlags & 1) && !(s.localTrackFlags & 2))
            f.localFlagsOk = false;
        f.tour = f.tour || s.operationMode == kModeTour;
        // One split outside search mode is enough to disable "Schwerpunktsuche", so centreSearch
        // matters only when all are searching.
        if (s.operationMode != kModeSearch)
            f.allSearch = false;
        else
            f.centreSearch = s.useCog;
        if (s.hasRecorder) {
            // Only bits shared by the recorders survive: flags 3 and 1 leave no bit 2, which greys
            // "Schnellsuche" for the selection. The protocol is not merged; the last recorder's
            // version decides the features.
            f.searchFlags &= static_cast<uint32_t>(s.searchFlags);
            protocol = s.protocolVersion;
        }
    }
    f.features = FeatureBitsForLevel(protocol);
    return f;
}

bool SplitMenuNeedsLinkedTrack(const SplitMenuFlags& f, const SplitMenuContext& c)
{
    return !c.borderless && !c.several && f.connected && f.playback && !f.zentrix && !f.codedStream;
}

// Builds the entries in display order. Unavailable ones are greyed instead of left out, so the
// menu keeps its shape, and borderless mode greys them throughout. The texts are keys that are
// translated when the Qt menu is filled.
std::vector<SplitMenuEntry> BuildSplitMenuModel(const SplitMenuFlags& f, const SplitMenuContext& c)
{
    const bool nb = !c.borderless;
    std::vector<SplitMenuEntry> menu;
    menu.push_back(popup("Oeffnen", {item(kCmdLocalTrack, "Lokale Spur", nb && c.rightLocalTrack)}));

    // "Spur_Menu".
    const bool setTime = nb && !f.unconnected && !f.notPlayback && (f.searchFlags & 1) && f.localFlagsOk;
    // Needs a selection that is playing throughout and bit 2 of the merged search flags; a
    // restricted login rules it out as well.
    const bool quick = nb && !f.unconnected && !f.notPlayback && (f.searchFlags & 2) && f.localFlagsOk &&
                       !(f.zentrix && f.loginRestricted);
    std::vector<SplitMenuEntry> track;
    track.push_back(item(kCmdSetTime, "Zeitpunkt setzen", setTime));
    track.push_back(item(kCmdQuickSearch, "Schnellsuche", quick));

    // Not built with popup(), which would enable the submenu for a single enabled item. When
    // ungrouped with syncState 0, "Diese Zeit in Synchronisation verwenden" is enabled, yet the
    // submenu has to stay greyed.
    SplitMenuEntry sync;
    sync.text = "Synchronisation";
    if (c.borderless || f.notPlayback || (f.codedStream && f.pictureStream) || c.multi) {
        sync.enabled = false;
    } else {
        // Several selected splits, or a current one that is already synchronised, count as a
        // group. With syncState 2, a group gets "Zeitversetzung beibehalten" ticked, the offset
        // editor enabled and the last item greyed.
        const bool grouped = c.several || c.currentSynced;
        sync.items.push_back(item(kCmdSyncToSplit, "Auf diesen Split", grouped, grouped && c.syncState == 1));
        sync.items.push_back(
            item(kCmdSyncKeepOffset, "Zeitversetzung beibehalten", grouped, grouped && c.syncState == 2));
        sync.items.push_back(item(kCmdSyncEditOffset, "Zeitversetzung editieren", grouped && c.syncState != 0));
        sync.items.push_back(item(kCmdSyncUseTime, "Diese Zeit in Synchronisation verwenden", !grouped));
        sync.enabled = grouped || (f.playback && c.syncState != 0);
        sync.checked = grouped && c.syncState != 0;
    }
    track.push_back(sync);

    // The lookup result is used only under the same condition that made the caller run it.
    const bool linked = SplitMenuNeedsLinkedTrack(f, c) && c.linkedTrack;
    if (linked && c.currentIsLow) {
        // Can be chosen only from the second split of the linked layout; its counterpart below is
        // ticked but greyed, since the first split is already the main one.
        track.push_back(item(kCmdToMainSplit, "Auf Hauptsplit", c.layoutType == kLinkedLayout && c.currentIndex == 1));
        // Both quality entries send the same command. The current quality is ticked and greyed, so
        // only the change to the other one can be triggered.
        track.push_back(item(kCmdLinkedQuality, "Hohe Qualitaet", true));
        track.push_back(item(kCmdLinkedQuality, "Niedrige Qualitaet", false, true));
    } else if (linked) {
        track.push_back(
            item(kCmdToMainSplit, "Auf Hauptsplit", false, c.layoutType == kLinkedLayout && c.currentIndex == 0));
        track.push_back(item(kCmdLinkedQuality, "Hohe Qualitaet", false, true));
        track.push_back(item(kCmdLinkedQuality, "Niedrige Qualitaet", true));
    } else {
        track.push_back(item(kCmdToMainSplit, "Auf Hauptsplit", false));
        track.push_back(item(kCmdLinkedQuality, "Hohe Qualitaet", false));
        track.push_back(item(kCmdLinkedQuality, "Niedrige Qualitaet", false));
    }
    const bool centre = nb && f.allSearch;
    // The tick is tied to the enabled state, so a value left from a mixed selection does not show.
    track.push_back(item(kCmdCentreSearch, "Schwerpunktsuche", centre, centre && f.centreSearch));
    menu.push_back(popup("Spur_Menu", std::move(track), linked));

    // "Bildinhalt".
    const bool contentExtra =
        nb && ((!f.unconnected && !c.several && f.playback && !f.zentrix) ||
               (!f.codedStream && f.playback && !f.zentrix && (f.features & kFeaturePictureContent)));
    // Printing and exporting need a right and a connection, and are off in multi-selection. The
    // ticks for picture processing and the sensor grid follow the current split, even when several
    // are selected.
    menu.push_back(popup(
        "Bildinhalt",
        {
            item(kCmdPrintPicture, "Drucken", c.rightPrint && nb && f.connected && !c.multi),
            item(kCmdExportPicture, "Exportieren", c.rightExport && nb && f.connected && !c.multi),
            item(kCmdPictureProcessing, "Bildbearbeitung", !c.several && nb && f.playback,
                 c.currentOperationMode == kModePictureProcessing),
            // Like every other item, greyed in full view.
            item(kCmdPictureInfo, "Bildinformation", nb && f.playback && (!f.zentrix || f.loginRestricted)),
            item(kCmdSensorGrid, "Sensorgrid anzeigen",
                 nb && f.connected && !f.codedStream && (!f.zentrix || (f.loginRestricted && !f.notPlayback)) &&
                     !f.localMpeg && !f.multiView,
                 c.currentSensorGrid),
        },
        contentExtra));

    // "Sicherung".
    const bool backup = nb && c.rightBackup && !f.unconnected && !c.several && f.playback && !f.zentrix;
    // The extra condition can open the submenu while its only item is greyed: without the backup
    // right, a connected current split with no coded stream in the selection still shows "Backup",
    // but disabled.
    menu.push_back(popup("Sicherung",
                         {item(kCmdBackup, "Backup", backup, c.currentOperationMode == kModeBackup)},
                         nb && c.currentState != 0 && c.currentState != kSplitStateZentrix && !f.codedStream));

    // A split in tour mode can be disconnected even while its state is 0.
    menu.push_back(item(kCmdDisconnect, "Trennen", nb && (f.connected || f.tour)));
    return menu;
}

bool NeedsIdleSplits(int32_t command)
{
    return command == kCmdConfiguration || command == kCmdUserManagement || command == kCmdVirtualWalk;
}

// Missing rights leave an entry out altogether, while a busy split only greys the entries that
// NeedsIdleSplits() names.
std::vector<SplitMenuEntry> BuildProgramMenuModel(const ProgramMenuContext& c)
{
    // The id must not be 0, which marks a submenu in the split menu's entries.
    const SplitMenuEntry separator = item(-1, "", false);
    std::vector<SplitMenuEntry> menu;
    // Greyed while a split is busy; the tooltip says why.
    auto idle = [&c](int32_t id, const char* text) {
        const bool refused = c.busy && NeedsIdleSplits(id);
        SplitMenuEntry e = item(id, text, !refused);
        // An enabled entry carries no tip, so the explanation appears only with the refusal.
        if (refused)
            e.tip = kBusySplitTip;
        return e;
    };
    menu.push_back(idle(kCmdConfiguration, "Konfiguration..."));
    if (c.rightUsers)
        menu.push_back(idle(kCmdUserManagement, "Benutzerverwaltung..."));
    if (c.rightTours)
        menu.push_back(idle(kCmdVirtualWalk, "Virtueller Rundgang..."));
    if (c.rightProtocol)
        menu.push_back(item(kCmdProtocol, "Protokoll...", true));
    menu.push_back(separator);
    if (c.rightSavePreset)
        menu.push_back(item(kCmdSavePreset, "Voreinstellung speichern...", true));
    // The preset entries end with one separator whichever of the two rights is held. With neither,
    // none is added, because the separator above already stands directly before "Beenden".
    if (c.rightDeletePreset) {
        menu.push_back(item(kCmdDeletePreset, "Voreinstellung loeschen...", true));
        menu.push_back(separator);
    } else if (c.rightSavePreset) {
        menu.push_back(separator);
    }
    menu.push_back(item(kCmdQuit, "Beenden", true));
    return menu;
}

} // namespace ox
