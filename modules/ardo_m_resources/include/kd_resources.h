#pragma once
// kd_resources: serves the text files compiled into the library, by name. The
// only one is the drive series' EDS, "kd_zrk.eds" (ASCII, CR LF, no
// terminating NUL). Results: 0 success, 100 failure of any kind; on failure
// the caller's buffer and *size are left alone.

#if defined(KD_RESOURCES_BUILD)
#define KD_RESOURCES_EXPORT __attribute__((visibility("default")))
#else
#define KD_RESOURCES_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Stores the size in bytes of the named file in *size.
KD_RESOURCES_EXPORT int resources_fileSize(const char *name, int *size);
// Copies the whole named file into dst, which holds at least the size that
// resources_fileSize reported, and stores the number of bytes copied in *size
// (its incoming value is not read).
KD_RESOURCES_EXPORT int resources_loadResource(const char *name, void *dst, int *size);

#ifdef __cplusplus
}
#endif
