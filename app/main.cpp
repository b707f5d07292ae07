// OxlenME: reads its command line into the option store and reports its version.
#include <cstdio>

#include "core/DataTree.h"
#include "core/FileVersion.h"
#include "core/OptionParser.h"
#include "core/TreeScriptBuiltIn.h"

int main(int argc, char** argv)
{
    COptionParser& options = COptionParser::instance();
    options.parse(COptionParser::joinArguments(argc, argv).c_str());

    // The settings tree comes from the built-in script.
    if (ox::loadBuiltInTreeScript(CDataTree::instance()) < 0) {
        std::fprintf(stderr, "OxlenME: the built-in settings tree could not be built\n");
        return 1;
    }

    CFileVersion version;
    std::printf("OxlenME %s\n", version.productVersion());
    return 0;
}
