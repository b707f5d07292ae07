#include "core/text/EventTypeName.h"

#include "core/text/TranslationTable.h"

namespace ox {

namespace {

enum EventType : int32_t {
    kEventContact = 0,
    kEventRecordingStart = 1,
    kEventMotion = 10,
    kEventBookmark = 11,
    kEventFieldContact = 18,
};

// The contact number of each type 0 to 18, 0 where the type is no contact
// pair (contacts 5 to 7 follow the bookmark).
constexpr int kContactOf[19] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 0, 0, 5, 5, 6, 6, 7, 7, 0};

} // namespace

std::string EventTypeName(int32_t type)
{
    if (type < 0 || type > kEventFieldContact)
        type = kEventContact;
    switch (type) {
    case kEventRecordingStart: return Translate("Aufnahme Start");
    case kEventMotion: return Translate("Motion");
    case kEventBookmark: return Translate("Lesezeichen");
    case kEventFieldContact: return Translate("Feldkontakt");
    default: break;
    }
    std::string text = Translate("Kontakt ");
    if (const int contact = kContactOf[type]) {
        text += std::to_string(contact) + " ";
        text += Translate(type % 2 == 0 ? "On" : "Off");
    }
    return text;
}

} // namespace ox
