// OxlenME: reads its command line into the option store and reports its version.
#include <cstdio>

#include "core/FileVersion.h"
#include "core/OptionParser.h"

int main(int argc, char** argv)
{
    COptionParser& options = COptionParser::instance();
    options.parse(COptionParser::joinArguments(argc, argv).c_str());

    CFileVersion version;
    std::printf("OxlenME %s\n", version.productVersion());
    return 0;
}
