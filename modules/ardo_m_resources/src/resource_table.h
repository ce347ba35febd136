#pragma once
// The look-up behind the two exports, over a table of compiled-in files and
// the path of the module that holds them, so each failure path can be tested
// with a table of its own.
#include <cstddef>

namespace resources {

struct Resource {
    const char *name;
    const unsigned char *data;
    std::size_t size;
};

// The only name served, and the file name the library must carry to serve it.
extern const char *const kServedName;
extern const char *const kModuleFile;

constexpr int kOk = 0;
constexpr int kFailed = 100;

// Both repeat every step on each call; nothing is cached.
int fileSize(const Resource *table, std::size_t count, const char *modulePath, const char *name, int *size);
int load(const Resource *table, std::size_t count, const char *modulePath, const char *name, void *dst,
         int *size);

}  // namespace resources
