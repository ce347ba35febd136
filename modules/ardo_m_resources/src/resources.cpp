// The two exports over the files compiled into this library (kd_zrk_eds.cpp
// is generated at build time from the committed EDS).
#include <dlfcn.h>

#include <cstddef>

#include "kd_resources.h"
#include "resource_table.h"

extern const unsigned char kd_zrk_eds[];
extern const std::size_t kd_zrk_eds_size;

namespace {

const resources::Resource builtIn[] = {{"kd_zrk.eds", kd_zrk_eds, kd_zrk_eds_size}};
constexpr std::size_t builtInCount = sizeof builtIn / sizeof builtIn[0];

// The path of the shared object that holds this code, so a copy of the library
// under another file name serves nothing.
const char *ownModulePath() {
    static const int anchor = 0;
    Dl_info info{};
    if (::dladdr(&anchor, &info) == 0)
        return nullptr;
    return info.dli_fname;
}

}  // namespace

extern "C" {

int resources_fileSize(const char *name, int *size) {
    return resources::fileSize(builtIn, builtInCount, ownModulePath(), name, size);
}

int resources_loadResource(const char *name, void *dst, int *size) {
    return resources::load(builtIn, builtInCount, ownModulePath(), name, dst, size);
}

}  // extern "C"
