/* Reads the version resource back from a built DLL, as Windows' file
 * properties do, and compares every field with the project's version.
 * Usage: version_resource_test DLL DESCRIPTION */
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

/* Expect and main both read from one loaded copy of the resource: main checks the fixed binary
   block itself, then hands each string field to Expect. A difference is counted in `failures` and
   the run goes on, so that one run shows every field that differs. Only a wrong argument count, an
   unreadable resource or missing fixed information ends it early. */
static int failures = 0;

/* The query names the single string table 040904B0, so strings stored under another language or
   code page count as missing. `value` points into `info` and needs no freeing. */
static void Expect(const void *info, const wchar_t *field, const char *want) {
    wchar_t query[128];
    wchar_t wanted[256];
    wchar_t *value = NULL;
    UINT length = 0;
    swprintf(query, 128, L"\\StringFileInfo\\040904B0\\%ls", field);
    /* The length -1 converts the terminating null too, which wcscmp relies on. */
    MultiByteToWideChar(CP_UTF8, 0, want, -1, wanted, 256);
    if (!VerQueryValueW(info, query, (void **)&value, &length) || value == NULL) {
        fwprintf(stderr, L"%ls: missing\n", field);
        ++failures;
    } else if (wcscmp(value, wanted) != 0) {
        fwprintf(stderr, L"%ls: '%ls', not '%ls'\n", field, value, wanted);
        ++failures;
    } else {
        wprintf(L"%ls: %ls\n", field, value);
    }
}

int main(int argc, char **argv) {
    wchar_t path[MAX_PATH];
    DWORD ignored = 0;
    DWORD size;
    static unsigned char info[65536];
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT length = 0;
    /* Packed as the resource holds it: 1.2.3 gives ms 0x00010002 and ls 0x00030000, so the fourth
       part must be 0. */
    const DWORD ms = (FF_VERSION_MAJOR << 16) | FF_VERSION_MINOR, ls = (DWORD)FF_VERSION_PATCH << 16;
    if (argc != 3) {
        fprintf(stderr, "usage: version_resource_test DLL DESCRIPTION\n");
        return 2;
    }
    MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, path, MAX_PATH);
    size = GetFileVersionInfoSizeW(path, &ignored);
    /* The size is tested before the read because the buffer is fixed at 65536 bytes. */
    if (size == 0 || size > sizeof info || !GetFileVersionInfoW(path, 0, size, info)) {
        fprintf(stderr, "%s: no version resource (error %lu)\n", argv[1], (unsigned long)GetLastError());
        return 1;
    }
    if (!VerQueryValueW(info, L"\\", (void **)&fixed, &length) || fixed == NULL ||
        fixed->dwSignature != 0xFEEF04BD) {
        fprintf(stderr, "no fixed file information\n");
        return 1;
    }
    if (fixed->dwFileVersionMS != ms || fixed->dwFileVersionLS != ls || fixed->dwProductVersionMS != ms ||
        fixed->dwProductVersionLS != ls || fixed->dwFileType != VFT_DLL) {
        fprintf(stderr, "fixed version %lx.%lx, product %lx.%lx, type %lu\n", (unsigned long)fixed->dwFileVersionMS,
                (unsigned long)fixed->dwFileVersionLS, (unsigned long)fixed->dwProductVersionMS,
                (unsigned long)fixed->dwProductVersionLS, (unsigned long)fixed->dwFileType);
        ++failures;
    }
    Expect(info, L"FileVersion", FF_VERSION);
    Expect(info, L"ProductVersion", FF_VERSION);
    Expect(info, L"ProductName", "fieldsfilter");
    Expect(info, L"FileDescription", argv[2]);
    Expect(info, L"LegalCopyright", FF_COPYRIGHT);
    return failures == 0 ? 0 : 1;
}
