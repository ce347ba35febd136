/*
 * Finds a compiled-in file in a table and reports its size or copies its bytes. fileSize() and
 * load() check their pointers, then share find(), which compares the module's file name, then the
 * requested name, and only then searches the table. The outputs are written after the last check.
 */
#include "resource_table.h"

#include <cerrno>
#include <cstring>

#include <log_helper.h>

namespace resources {

const char *const kServedName = "kd_zrk.eds";
const char *const kModuleFile = "libkd_resources.so";

namespace {

// The source name the records of this library carry.
const char *const kSource = "kd_resources_win";

// Only the part after the last slash counts: "/opt/lib/libkd_resources.so" passes,
// "/opt/lib/copy.so" does not. A null path, as when dladdr found nothing, is refused.
bool isOwnModule(const char *modulePath) {
    if (!modulePath)
        return false;
    const char *slash = std::strrchr(modulePath, '/');
    return std::strcmp(slash ? slash + 1 : modulePath, kModuleFile) == 0;
}

// The module check, the name check and the look-up shared by both exports.
const Resource *find(const Resource *table, std::size_t count, const char *modulePath, const char *name) {
    // This refusal writes no log record, unlike the two below.
    if (!isOwnModule(modulePath))
        return nullptr;
    if (std::strcmp(name, kServedName) != 0) {
        LOG_Helper("resources", 4, kSource, __LINE__).getSS() << "No such resource!";
        return nullptr;
    }
    for (std::size_t i = 0; i < count; ++i)
        if (std::strcmp(table[i].name, name) == 0)
            return &table[i];
    LOG_Helper("resources", 4, kSource, __LINE__).getSS() << "FindResource failed! Error:" << ENOENT;
    return nullptr;
}

}  // namespace

int fileSize(const Resource *table, std::size_t count, const char *modulePath, const char *name, int *size) {
    if (!name || !size)
        return kFailed;
    const Resource *r = find(table, count, modulePath, name);
    if (!r)
        return kFailed;
    *size = static_cast<int>(r->size);
    return kOk;
}

int load(const Resource *table, std::size_t count, const char *modulePath, const char *name, void *dst,
         int *size) {
    if (!name || !dst || !size)
        return kFailed;
    const Resource *r = find(table, count, modulePath, name);
    // An empty file is a failure here, although fileSize() reports its size 0 with kOk.
    if (!r || r->size == 0)
        return kFailed;
    if (!r->data) {
        LOG_Helper("resources", 4, kSource, __LINE__).getSS() << "LoadResource failed!";
        return kFailed;
    }
    std::memcpy(dst, r->data, r->size);
    *size = static_cast<int>(r->size);
    LOG_Helper("resources", 2, kSource, __LINE__).getSS() << "Success! Copied " << r->size << " bytes";
    return kOk;
}

}  // namespace resources
