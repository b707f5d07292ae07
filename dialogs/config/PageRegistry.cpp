// The pages creatable by class name.
#include <functional>
#include <map>

#include "dialogs/config/NewRecorderSheet.h"
#include "dialogs/config/PageConfigCamera.h"
#include "dialogs/config/PageConfigCommon.h"
#include "dialogs/config/PageConfigFurther.h"
#include "dialogs/config/PageConfigCompressTimer.h"
#include "dialogs/config/PageConfigLocalTrack.h"
#include "dialogs/config/PageConfigRecorder.h"
#include "dialogs/config/PropertySheet.h"

namespace ox {

// Creates a property page from its class name by running the matching factory in a fixed table.
// Every successful call builds a new page with no constructor arguments and hands it out as a raw
// pointer, so the caller has to see to its lifetime. An unlisted name gives nullptr, which callers
// must check.
CPropertyPage* CreatePageByName(const std::string& className)
{
    // Built once on the first call and only read after that; no page is constructed until its
    // factory runs. Keys are compared exactly, case and spelling included, so
    // "CPageRecorderAdress" must be asked for just as written. A new page class needs its own
    // entry here.
    static const std::map<std::string, std::function<CPropertyPage*()>> kPages = {
        {"CPageConfigCommon", [] { return new CPageConfigCommon; }},
        {"CPageConfigLocalTrack", [] { return new CPageConfigLocalTrack; }},
        {"CPageConfigCompressTimer", [] { return new CPageConfigCompressTimer; }},
        {"CPageConfigRecorder", [] { return new CPageConfigRecorder; }},
        {"CPageConfigCamera", [] { return new CPageConfigCamera; }},
        {"CPageConfigForeignProgramms", [] { return new CPageConfigForeignProgramms; }},
        {"CPageConfigHotKey", [] { return new CPageConfigHotKey; }},
        {"CPageConfigLogin", [] { return new CPageConfigLogin; }},
        {"CPageConfigurateRecorderLight", [] { return new CPageConfigurateRecorderLight; }},
        {"CPageConfigVMSServer", [] { return new CPageConfigVMSServer; }},
        {"CPageRecorderName", [] { return new CPageRecorderName; }},
        {"CPageRecorderAdress", [] { return new CPageRecorderAdress; }},
        {"CPageRecorderConnection", [] { return new CPageRecorderConnection; }},
        {"CPageRecorderPassword", [] { return new CPageRecorderPassword; }},
        {"CPageRecorderSettings", [] { return new CPageRecorderSettings; }},
        {"CPageRecorderRelais", [] { return new CPageRecorderRelais; }},
        {"CPageRecorderFinish", [] { return new CPageRecorderFinish; }},
        {"CPageRecorderTracks", [] { return new CPageRecorderTracks; }},
    };
    const auto it = kPages.find(className);
    return it != kPages.end() ? it->second() : nullptr;
}

} // namespace ox
