/* A library that fills the entry table like a filter but reports another
 * format number: the tool must refuse it. */
#include <string.h>

#include "fieldsfilter.h"

#if defined(_WIN32)
#define FAKE_EXPORT __declspec(dllexport)
#else
#define FAKE_EXPORT __attribute__((visibility("default")))
#endif

static void Nothing(void) {}

static uint32_t GetInfo(void *buffer, uint32_t id) {
    uint16_t v;
    if (id == FF_INFO_FORMAT) v = 1300;
    else if (id == FF_INFO_SAVE_SIZE) v = 16;
    else return 0;
    memcpy(buffer, &v, sizeof v);
    return 1;
}

FAKE_EXPORT void VwGetRtns(FilterEntryTable *table, uint32_t version) {
    int i;
    (void)version;
    for (i = 0; i < FF_ENTRY_COUNT; ++i) table->entries[i] = (FfRoutine)Nothing;
    table->entries[FF_ENTRY_GET_INFO] = (FfRoutine)GetInfo;
}
