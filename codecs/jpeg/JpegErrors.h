// The error manager shared by the JPEG wrappers: the library's standard
// manager whose error exit prints the message and jumps back to a recovery
// point. Every library call that may fail runs inside one plain function
// that sets the recovery point, with no C++ object alive across the jump.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace ox {

struct JpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf recovery;
};

// Installs the manager into cinfo's error field.
void InstallJpegErrorManager(jpeg_common_struct* cinfo, JpegErrorManager* manager);

} // namespace ox
