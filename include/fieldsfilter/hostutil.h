/*
 * fieldsfilter/hostutil.h - the host's utility library, as the filter
 * and its hosts see it. The filter links to `hostutil` as it would to the
 * host's own library; the project ships a stand-in of it (libhostutil.so,
 * hostutil.dll) so that a host or a test can set options. A real host's
 * library can take the stand-in's place: the filter needs only
 * UTGetGlobalOption.
 *
 * A host sets option 112 (FF_OPTION_BUFFER_KB of fieldsfilter.h), the
 * reader's buffer in KB, before VwStreamOpen:
 *
 *     uint32_t kb = 64;
 *     UTSetGlobalOption(112, &kb, sizeof kb);
 *
 * and links the library: CMake target fieldsfilter::hostutil, pkg-config
 * package fieldsfilter-hostutil, or -lhostutil.
 */
#ifndef FIELDSFILTER_HOSTUTIL_H
#define FIELDSFILTER_HOSTUTIL_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(HOSTUTIL_BUILDING)
#define UT_API __declspec(dllexport)
#else
#define UT_API __declspec(dllimport)
#endif
#define UT_CALL __cdecl
#else
#if defined(HOSTUTIL_BUILDING)
#define UT_API __attribute__((visibility("default")))
#else
#define UT_API
#endif
#define UT_CALL
#endif

#define UT_OPTION_AREA_SIZE 16u

#ifdef __cplusplus
extern "C" {
#endif

/* UTGetGlobalOption: deliver the value of global option `id` into the
 * value area `area` whose size in bytes is *size (16 as the filter asks).
 * Result: 0 when the value was delivered: the first min(stored, *size)
 * bytes of the area are written and *size is set to the number written;
 * non-zero when the option is unset or the arguments are unusable (null
 * area or size), with the area untouched. */
UT_API int32_t UT_CALL UTGetGlobalOption(int32_t id, void *area, uint32_t *size);

/* UTSetGlobalOption: store `size` bytes (at most 16) from `value` as the
 * value of option `id`, for every later UTGetGlobalOption in the process.
 * A null value or a size of 0 unsets the option. Result: 0 on success,
 * non-zero when the size is above 16 or the option table (64 options) is
 * full. Thread-safe. */
UT_API int32_t UT_CALL UTSetGlobalOption(int32_t id, const void *value, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif /* FIELDSFILTER_HOSTUTIL_H */
