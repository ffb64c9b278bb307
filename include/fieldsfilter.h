/*
 * fieldsfilter.h - the public interface of the fields-file stream filter.
 *
 * The filter is a plug-in library that reads one input format, the fields
 * file, for a document-conversion host. The host drives every step:
 *
 *   1. VwAllocProc                      allocate an instance (the handle)
 *   2. VwLocalUp, VwSetSoRtn..., VwSetUser   register output routines
 *   3. VwStreamOpen, VwStreamSection    open the host's stream
 *   4. VwStreamRead ... (repeat)        pull content; a stop code suspends,
 *                                       VwGetData/VwSetData + VwStreamSeek resume
 *   5. VwStreamClose, VwFreeProc        release the reader, then the instance
 *
 * Every entry point that works on an instance takes the instance (the
 * FilterProc returned by VwAllocProc) as its LAST argument. No entry point
 * tests its pointer arguments: a null or stale pointer is outside the
 * contract. One instance is used by one thread at a time; separate
 * instances are independent (the library keeps no global state).
 *
 * Ownership: the host owns the HostStream, its output routines, the entry
 * table and every buffer it passes in. The filter owns the instance block
 * (freed by VwFreeProc) and the stream reader inside it (created by
 * VwStreamOpen, freed by VwStreamClose, or by VwFreeProc when still open).
 *
 * Integer widths at the boundary: entry points whose result is a 16-bit
 * value return it in a uint32_t, zero-extended. 16-bit arguments (routine
 * ids, info ids, table versions, format numbers) are passed in 32-bit
 * integers of which only the low 16 bits count.
 *
 * Usable from C (C99 and later) and from C++. Companions, header-only:
 * fieldsfilter_properties.h (the 82 property names with their ids) and
 * fieldsfilter.hpp (a C++17 host API); <fieldsfilter/hostutil.h> declares
 * the utility library that holds option 112. docs/host-guide.md tells how
 * they fit together.
 */
#ifndef FIELDSFILTER_H
#define FIELDSFILTER_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
/* The DLL's exports come from its module-definition file; __cdecl is the
 * only convention on x86-64 and is spelled out for 32-bit compilers.
 * Users of the DLL import the entry points, so that taking the address of
 * one (e.g. &SODummy) gives its address in the DLL, the one the routine
 * cells and the entry table hold, not a stub in the calling module.
 * FIELDSFILTER_STATIC: the filter's code is linked in, not the DLL. */
#define FF_CALL __cdecl
#if defined(FIELDSFILTER_BUILDING) || defined(FIELDSFILTER_STATIC)
#define FF_API
#else
#define FF_API __declspec(dllimport)
#endif
#elif defined(FIELDSFILTER_BUILDING)
#define FF_CALL
#define FF_API __attribute__((visibility("default")))
#else
#define FF_CALL
#define FF_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Generic routine address.
 *
 * Routine cells, HostStream entries and FilterEntryTable positions hold
 * untyped routine addresses; the caller converts one to the signature of
 * its use (the typedefs below) before calling it.
 * ---------------------------------------------------------------------- */
typedef void(FF_CALL *FfRoutine)(void);

/* ------------------------------------------------------------------------
 * The save record: 16 bytes, little-endian, no gaps.
 *
 * It is the one part of an instance that leaves the filter: VwGetData
 * copies it out, VwSetData copies it back unchecked. It tells the next
 * VwStreamRead where and how to go on.
 * ---------------------------------------------------------------------- */
typedef struct ProcSaveData {
    uint32_t streamPos;     /* 0: offset at which the next VwStreamRead resumes */
    uint32_t tagPos;        /* 4: offset just past the name of the last tag read */
    uint16_t textFlags;     /* 8: bit 0 set = text output on; other bits ignored */
    uint16_t tagTableIndex; /* 10: tag table: 0 the standard one, 1 the empty one,
                                   any other value none (every tag unrecognised) */
    uint32_t fieldSeq;      /* 12: sequence number of the current field; +1 at
                                   each end_tag */
} ProcSaveData;

#define FF_SAVE_DATA_SIZE 16

/* The record's layout is part of the contract: checked at compile time. */
#if defined(__cplusplus)
#define FF_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define FF_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
/* C99: an array type whose size is negative when the condition fails. */
#define FF_STATIC_ASSERT_JOIN2(a, b) a##b
#define FF_STATIC_ASSERT_JOIN(a, b) FF_STATIC_ASSERT_JOIN2(a, b)
#define FF_STATIC_ASSERT(cond, msg) \
    typedef char FF_STATIC_ASSERT_JOIN(ff_static_assert_, __LINE__)[(cond) ? 1 : -1]
#endif
FF_STATIC_ASSERT(sizeof(ProcSaveData) == FF_SAVE_DATA_SIZE, "save record is 16 bytes");
FF_STATIC_ASSERT(offsetof(ProcSaveData, streamPos) == 0, "streamPos at 0");
FF_STATIC_ASSERT(offsetof(ProcSaveData, tagPos) == 4, "tagPos at 4");
FF_STATIC_ASSERT(offsetof(ProcSaveData, textFlags) == 8, "textFlags at 8");
FF_STATIC_ASSERT(offsetof(ProcSaveData, tagTableIndex) == 10, "tagTableIndex at 10");
FF_STATIC_ASSERT(offsetof(ProcSaveData, fieldSeq) == 12, "fieldSeq at 12");

/* ------------------------------------------------------------------------
 * Output-routine ids. Every id from 1 to 145 has a cell except 119 and
 * 120. The filter calls only the ids below; others are stored and kept.
 * Every call passes userValue1 and userValue2 (from VwSetUser) last.
 * ---------------------------------------------------------------------- */
enum {
    FF_RTN_CHAR = 1,          /* FfCharRoutine: one UTF-16 code unit */
    FF_RTN_FIELD_KIND = 2,    /* FfValueRoutine: 1, right after FF_RTN_FIELD_ID */
    FF_RTN_BREAK = 5,         /* FfBreakRoutine: kind 1 paragraph, 2 end; answers a stop code */
    FF_RTN_SECTION_START = 18,/* FfSectionStartRoutine: 0, 0, 0 */
    FF_RTN_FIELD_BEGIN = 49,  /* FfFieldBeginRoutine: 0x290004, fieldSeq, &id49 */
    FF_RTN_FIELD_END = 50,    /* FfFieldEndRoutine: 0x290004, fieldSeq */
    FF_RTN_READ_START = 88,   /* FfPairRoutine: 1, 0 at the start of every read */
    FF_RTN_SECTION_TYPE = 90, /* FfValueRoutine: 0x14B00000, after FF_RTN_SECTION_START */
    FF_RTN_FIELD_ID = 97,     /* FfValueRoutine: the property's id97 */
    FF_RTN_MIN = 1,
    FF_RTN_MAX = 145,
    FF_RTN_CELLS = 143        /* 1..145 without 119 and 120 */
};

/* Arguments the filter passes that have fixed values. */
#define FF_BREAK_PARAGRAPH 1u
#define FF_BREAK_END 2u
#define FF_FIELD_MARKER 0x290004u
/* Routine 90's argument, which VwStreamOpen also writes into the second
 * word of the host's open record. */
#define FF_SECTION_TYPE 0x14B00000u

/* Stop codes a break routine may answer after a paragraph break: 1 and 11
 * suspend the read (VwStreamRead returns that code), 0xFFFF ends it as the
 * end of input does; any other value lets the read go on. Only the low 16
 * bits of the answer count. After the end break the answer becomes the
 * result of VwStreamRead unchanged. */
#define FF_STOP 1u
#define FF_STOP_ALT 11u
#define FF_STOP_END 0xFFFFu

/* Signatures of the routines the filter calls, by id. */
typedef void(FF_CALL *FfCharRoutine)(uint32_t ch, void *user1, void *user2);
typedef uint32_t(FF_CALL *FfBreakRoutine)(uint32_t kind, uint32_t zero, void *user1, void *user2);
typedef void(FF_CALL *FfPairRoutine)(uint32_t one, uint32_t zero, void *user1, void *user2);
typedef void(FF_CALL *FfValueRoutine)(uint32_t value, void *user1, void *user2);
typedef void(FF_CALL *FfFieldBeginRoutine)(uint32_t marker, uint32_t fieldSeq,
                                           const uint32_t *id49, void *user1, void *user2);
typedef void(FF_CALL *FfFieldEndRoutine)(uint32_t marker, uint32_t fieldSeq, void *user1,
                                         void *user2);
typedef void(FF_CALL *FfSectionStartRoutine)(uint32_t a, uint32_t b, uint32_t c, void *user1,
                                             void *user2);

/* ------------------------------------------------------------------------
 * The instance block. Its address is the handle. Hosts treat it as opaque
 * apart from the save record at its start, which they reach through
 * VwGetData / VwSetData.
 * ---------------------------------------------------------------------- */
struct StreamReader;

typedef struct FilterProc {
    ProcSaveData save;               /* the save record, at offset 0 */
    uint16_t formatId;               /* low 16 bits of VwStreamOpen's format number */
    struct StreamReader *reader;     /* the open stream's reader, or null */
    FfRoutine routines[FF_RTN_CELLS];/* output routines, see FF_RTN_* */
    void *userValue1;                /* passed to every routine call */
    void *userValue2;
    void *allocBlock;                /* the heap block holding this instance */
} FilterProc;

FF_STATIC_ASSERT(offsetof(FilterProc, save) == 0, "save record starts the instance");

/* ------------------------------------------------------------------------
 * The host's stream. The record begins with nine routine entries; the
 * filter uses entries 2, 4, 5, 6, 8 and 9 and nothing beyond them. Every
 * routine takes the stream first and returns 0 for success.
 * ---------------------------------------------------------------------- */
typedef struct HostStream HostStream;

/* Read at most `capacity` bytes at the current offset into `buffer` and store
 * their number in *filled; 0 bytes mean the end. On a non-zero result the
 * filter counts 0 bytes whatever was stored. */
typedef int32_t(FF_CALL *HostStreamRead)(HostStream *s, uint8_t *buffer, uint32_t capacity,
                                         uint32_t *filled);
/* Set the current offset, counted from the start (origin is always 0). */
typedef int32_t(FF_CALL *HostStreamSeek)(HostStream *s, int32_t origin, uint32_t offset);
/* Store the current offset; the result is not looked at. */
typedef int32_t(FF_CALL *HostStreamTell)(HostStream *s, uint32_t *offset);
/* Answer a query; an answer 0 to code 24 (FF_STREAM_INFO_64BIT) with both
 * 64-bit entries present makes the filter use Seek64/Tell64. */
typedef int32_t(FF_CALL *HostStreamGetInfo)(HostStream *s, int32_t code, int32_t zero);
typedef int32_t(FF_CALL *HostStreamSeek64)(HostStream *s, int32_t origin, int64_t offset);
typedef int32_t(FF_CALL *HostStreamTell64)(HostStream *s, int64_t *offset);

#define FF_STREAM_INFO_64BIT 24

struct HostStream {
    FfRoutine reserved1;       /* entry 1: not used */
    HostStreamRead Read;       /* entry 2 */
    FfRoutine reserved3;       /* entry 3: not used */
    HostStreamSeek Seek;       /* entry 4 */
    HostStreamTell Tell;       /* entry 5 */
    HostStreamGetInfo GetInfo; /* entry 6 */
    FfRoutine reserved7;       /* entry 7: not used */
    HostStreamSeek64 Seek64;   /* entry 8, may be null */
    HostStreamTell64 Tell64;   /* entry 9, may be null */
    /* the host's own data may follow */
};

FF_STATIC_ASSERT(offsetof(HostStream, Tell64) == 8 * sizeof(void *), "nine entries");

/* ------------------------------------------------------------------------
 * The host's entry-point table, filled by VwGetRtns. 36 positions.
 *
 * The host owns the table and hands it over with a version number (low
 * 16 bits). The version says how much of the table the host knows: each
 * step below writes more positions, and a position whose step the
 * version does not reach keeps what the host had put there.
 * ---------------------------------------------------------------------- */
enum {
    /* Positions 0-14: the entry points of the same names, written for
     * every version but FF_ENTRY_VERSION_NONE. */
    FF_ENTRY_STREAM_OPEN = 0,
    FF_ENTRY_STREAM_SECTION = 1,
    FF_ENTRY_STREAM_READ = 2,
    FF_ENTRY_STREAM_TELL = 3,
    FF_ENTRY_STREAM_SEEK = 4,
    FF_ENTRY_GET_INFO = 5,
    FF_ENTRY_GET_DATA = 6,
    FF_ENTRY_SET_DATA = 7,
    FF_ENTRY_LOCAL_UP = 8,
    FF_ENTRY_LOCAL_DOWN = 9,
    FF_ENTRY_ALLOC_PROC = 10,
    FF_ENTRY_FREE_PROC = 11,
    FF_ENTRY_SET_USER = 12,
    FF_ENTRY_SET_SO_RTN = 13,
    FF_ENTRY_STREAM_CLOSE = 14,
    /* Positions 15-16: the gap. Null, written with positions 0-14. */
    FF_ENTRY_GAP_FIRST = 15,
    FF_ENTRY_GAP_LAST = 16,
    /* Position 17: SODummy, written with positions 0-14. */
    FF_ENTRY_DUMMY = 17,
    /* Position 18: VwDoSpecial, from FF_ENTRY_VERSION_SPECIAL on. */
    FF_ENTRY_DO_SPECIAL = 18,
    /* Positions 19-22: the middle block. Null from FF_ENTRY_VERSION_MIDDLE
     * on; the filter has no routine for them. */
    FF_ENTRY_MIDDLE_FIRST = 19,
    FF_ENTRY_MIDDLE_LAST = 22,
    /* Positions 23-33: the upper block. Null from FF_ENTRY_TABLE_VERSION
     * on; the filter has no routine for them either. */
    FF_ENTRY_UPPER_FIRST = 23,
    FF_ENTRY_UPPER_LAST = 33,
    /* Positions 34-35: the tail. Null for every version, 0 included. */
    FF_ENTRY_TAIL_FIRST = 34,
    FF_ENTRY_TAIL_LAST = 35,
    /* The number of positions a host's table has room for, whatever the
     * version it passes. */
    FF_ENTRY_COUNT = 36
};

/* The versions at which VwGetRtns writes more, in order. A version
 * between two of them gives what the lower one gives.
 *
 * FF_ENTRY_VERSION_NONE: only the tail (34-35) is written.
 * Any other version: also positions 0-17 (the entry points, the gap and
 *   SODummy).
 * FF_ENTRY_VERSION_SPECIAL (19) and later: also position 18, VwDoSpecial.
 * FF_ENTRY_VERSION_MIDDLE (23) and later: also the middle block (19-22),
 *   set to null.
 * FF_ENTRY_TABLE_VERSION (30) and later: also the upper block (23-33),
 *   set to null; every position is then written. */
#define FF_ENTRY_VERSION_NONE 0u
#define FF_ENTRY_VERSION_SPECIAL 19u
#define FF_ENTRY_VERSION_MIDDLE 23u
#define FF_ENTRY_TABLE_VERSION 30u

typedef struct FilterEntryTable {
    FfRoutine entries[FF_ENTRY_COUNT];
} FilterEntryTable;

/* The signature of each position, for a host that loads the library and
 * calls through the table: convert the position to its type, e.g.
 *     FfStreamReadEntry read = (FfStreamReadEntry)t.entries[FF_ENTRY_STREAM_READ];
 * Each does what the entry point of the same name below does. */
typedef uint32_t(FF_CALL *FfStreamOpenEntry)(HostStream *stream, uint32_t format, void *unused,
                                             uint32_t *openRecord, FilterProc *proc);
typedef int32_t(FF_CALL *FfStreamSectionEntry)(void *unused, FilterProc *proc);
typedef uint32_t(FF_CALL *FfStreamReadEntry)(void *unused, FilterProc *proc);
typedef int32_t(FF_CALL *FfStreamTellEntry)(void *unused, FilterProc *proc);
typedef int32_t(FF_CALL *FfStreamSeekEntry)(void *unused, FilterProc *proc);
typedef uint32_t(FF_CALL *FfGetInfoEntry)(void *buffer, uint32_t id);
typedef void(FF_CALL *FfGetDataEntry)(void *destination, FilterProc *proc);
typedef void(FF_CALL *FfSetDataEntry)(const void *source, FilterProc *proc);
typedef void(FF_CALL *FfLocalUpEntry)(void *handle, void **out, FilterProc *proc);
typedef void(FF_CALL *FfLocalDownEntry)(void *handle, void **out);
typedef FilterProc *(FF_CALL *FfAllocProcEntry)(void);
typedef void(FF_CALL *FfFreeProcEntry)(FilterProc *proc);
typedef void(FF_CALL *FfSetUserEntry)(void *user1, void *user2, FilterProc *proc);
typedef void(FF_CALL *FfSetSoRtnEntry)(int32_t id, FfRoutine routine, FilterProc *proc);
typedef int32_t(FF_CALL *FfStreamCloseEntry)(void *unused, FilterProc *proc);
typedef void(FF_CALL *FfDummyEntry)(void);
typedef int32_t(FF_CALL *FfDoSpecialEntry)(void);
/* VwGetRtns itself, as a host finds it by name (dlsym, GetProcAddress). */
typedef void(FF_CALL *FfGetRtnsFunction)(FilterEntryTable *table, uint32_t version);

/* ------------------------------------------------------------------------
 * Information ids of VwGetInfo and the bytes each writes.
 *
 * Every value is written at the start of the host's buffer, in the
 * machine's byte order, with exactly the bytes shown; the same on every
 * call. Ids 1 to 13 are known; VwGetInfo answers 0 to any other id.
 * ---------------------------------------------------------------------- */
enum {
    /* u16 16, FF_SAVE_DATA_SIZE: the bytes VwGetData and VwSetData copy.
     * A host checks it before it keeps save records. */
    FF_INFO_SAVE_SIZE = 1,
    /* Ids 2 to 6: u16 values that the host's contract fixes (40, 10332,
     * 400, 440 and 1, in id order). What the host makes of them is its
     * own business; nothing in the filter depends on them. Each is named
     * by its fixed value, so that a host's check reads as what it
     * expects. */
    FF_INFO_FIXED_40 = 2,
    FF_INFO_FIXED_10332 = 3,
    FF_INFO_FIXED_400 = 4,
    FF_INFO_FIXED_440 = 5,
    FF_INFO_FIXED_1 = 6,
    /* u16 1301, FF_FORMAT_FIELDS_FILE: the format this filter reads. A
     * host checks it to know that it loaded the fields-file filter. */
    FF_INFO_FORMAT = 7,
    /* 12 bytes: the build date, "Mmm dd yyyy" (English month, day padded
     * with a blank) and a zero byte. */
    FF_INFO_BUILD_DATE = 8,
    /* 9 bytes: the build time, "hh:mm:ss" and a zero byte. */
    FF_INFO_BUILD_TIME = 9,
    /* Ids 10 to 13, fixed as well and of no use to the filter: a u16 0,
     * another u16 0, the u32 0x12345678 (a pattern whose bytes, as
     * written, show the machine's byte order) and a u32 0. */
    FF_INFO_ZERO_WORD = 10,
    FF_INFO_ZERO_WORD_2 = 11,
    FF_INFO_BYTE_ORDER = 12,
    FF_INFO_ZERO_LONG = 13,
    /* The lowest and the highest id VwGetInfo knows. */
    FF_INFO_FIRST = FF_INFO_SAVE_SIZE,
    FF_INFO_LAST = FF_INFO_ZERO_LONG
};

/* The names of ids 2 to 6 and 10 to 13 in version 1.0.0, kept so that
 * hosts written against it still build; new code uses the names above. */
#define FF_INFO_2 FF_INFO_FIXED_40
#define FF_INFO_3 FF_INFO_FIXED_10332
#define FF_INFO_4 FF_INFO_FIXED_400
#define FF_INFO_5 FF_INFO_FIXED_440
#define FF_INFO_6 FF_INFO_FIXED_1
#define FF_INFO_10 FF_INFO_ZERO_WORD
#define FF_INFO_11 FF_INFO_ZERO_WORD_2
#define FF_INFO_12 FF_INFO_BYTE_ORDER
#define FF_INFO_13 FF_INFO_ZERO_LONG

#define FF_FORMAT_FIELDS_FILE 1301u
/* The most bytes any id writes (FF_INFO_BUILD_DATE). */
#define FF_INFO_MAX_BYTES 12

/* The host's global option that sets the reader's buffer in kilobytes. */
#define FF_OPTION_BUFFER_KB 112

/* VwStreamOpen's result when no reader could be had (no memory). */
#define FF_OPEN_NO_MEMORY 1u

/* VwStreamRead's result when the instance was closed, opened again or
 * freed from inside a routine during that read. Its low 16 bits are
 * FF_STOP_END: a host that keeps 16 bits sees the read ended. */
#define FF_READ_CLOSED 0xFFFFFFFFu

/* ------------------------------------------------------------------------
 * Instance entry points.
 * ---------------------------------------------------------------------- */

/* VwAllocProc: take a new instance from the process heap, every field
 * zero and every routine cell empty. Result: the handle, or null when no
 * memory could be had (nothing stays allocated then). */
FF_API FilterProc *FF_CALL VwAllocProc(void);

/* VwFreeProc: give the instance back to the heap; the handle is dead from
 * then on. A reader still open is released first. No result.
 * From inside a routine of this instance (or of its host stream): the
 * running entry points end at once, no routine is called after the one
 * that freed it returns, and the block goes back when the outermost of
 * them returns (see "Calls from inside a routine" below). */
FF_API void FF_CALL VwFreeProc(FilterProc *proc);

/* VwSetUser: store the two values passed last to every routine call. They
 * are opaque to the filter. No result.
 * From inside a routine: routine 1 and routine 5 for line ends get the new
 * values from the next VwStreamRead on (a read takes them at its start);
 * every other call gets them at once. */
FF_API void FF_CALL VwSetUser(void *user1, void *user2, FilterProc *proc);

/* VwSetSoRtn: store `routine` in the cell of routine id `id` (low 16 bits,
 * signed). A null routine stores SODummy. Ids 0, negative, 119, 120 and
 * above 145 change nothing. A cell holding SODummy (or empty) is never
 * called; a break routine so left answers 0. No result.
 * From inside a routine: routine 1, and routine 5 for line ends, are taken
 * by each VwStreamRead at its start, so a new one is called from the next
 * read on; every other call (88, 97, 2, 49, 50, 18, 90, and 5 for a "</p>"
 * and the end break) uses the cell as it stands, so at once. After a
 * close, open or free from inside, at the next entry point. */
FF_API void FF_CALL VwSetSoRtn(int32_t id, FfRoutine routine, FilterProc *proc);

/* VwLocalUp: write `handle` to *out, then set every routine cell to
 * SODummy, forgetting earlier registrations. No result. Call it once
 * after VwAllocProc and register routines after it, never before.
 *
 * `handle` is a pointer-sized value of the host's choosing, the name by
 * which the host knows this instance; the filter does not look at it,
 * keep it or pass it anywhere. Hosts commonly pass the instance itself.
 *
 * `out` is the address of a pointer variable of the host; the filter
 * writes `handle` there unchanged. It must be valid (it is not tested);
 * the value written is of no use to the filter afterwards.
 *
 * From inside a routine: as VwSetSoRtn for every id (the running read
 * still calls its routines 1 and 5 for line ends). */
FF_API void FF_CALL VwLocalUp(void *handle, void **out, FilterProc *proc);

/* VwLocalDown: write `handle` to *out, as VwLocalUp does, and nothing
 * else: no routine cell changes. No result. */
FF_API void FF_CALL VwLocalDown(void *handle, void **out);

/* VwGetData: copy the 16-byte save record to `destination` (any alignment).
 * From inside a routine: the record as the running read left it; its
 * streamPos is written when a read ends. */
FF_API void FF_CALL VwGetData(void *destination, FilterProc *proc);

/* VwSetData: copy 16 bytes from `source` (any alignment) over the save
 * record, unchecked. Allowed from inside an output routine: the running
 * read sees textFlags, tagTableIndex and fieldSeq anew, at once; its
 * streamPos counts from the next read (the running one stores its own
 * position when it ends). */
FF_API void FF_CALL VwSetData(const void *source, FilterProc *proc);

/* SODummy: the no-op routine; takes any arguments, returns nothing.
 * Also exported as VwStreamReadRecord, VwGetSectionDataFunc and
 * VwSetSectionDataFunc: one routine at one address. */
FF_API void FF_CALL SODummy(void);
FF_API void FF_CALL VwStreamReadRecord(void);
FF_API void FF_CALL VwGetSectionDataFunc(void);
FF_API void FF_CALL VwSetSectionDataFunc(void);

/* ------------------------------------------------------------------------
 * Entry table and information.
 * ---------------------------------------------------------------------- */

/* VwGetRtns: fill the host's table according to `version` (low 16 bits),
 * step by step as the FF_ENTRY_VERSION_* paragraph above says: the tail
 * always; for a version other than 0 positions 0-17; from
 * FF_ENTRY_VERSION_SPECIAL position 18; from FF_ENTRY_VERSION_MIDDLE the
 * middle block; from FF_ENTRY_TABLE_VERSION the upper block. Other
 * positions keep what the host had. No result. */
FF_API void FF_CALL VwGetRtns(FilterEntryTable *table, uint32_t version);

/* VwGetInfo: write the value of info id `id` (low 16 bits) at the start of
 * `buffer` (room for FF_INFO_MAX_BYTES). Result: 1 for ids 1-13, 0 for any
 * other id, with the buffer untouched. */
FF_API uint32_t FF_CALL VwGetInfo(void *buffer, uint32_t id);

/* VwDoSpecial: takes any arguments, does nothing, returns 0. */
FF_API int32_t FF_CALL VwDoSpecial(void);

/* ------------------------------------------------------------------------
 * Stream entry points.
 *
 * Calls from inside a routine: while VwStreamRead, VwStreamSection or
 * VwStreamOpen runs on an instance, a routine it calls (or an operation of
 * its host stream) may call any entry point on that instance.
 * VwStreamClose, VwStreamOpen and VwFreeProc then take effect at once for
 * the running calls: they end without calling any further routine (not
 * even the end break), a read answers FF_READ_CLOSED and leaves streamPos
 * alone, and every read or section started before the outermost returns
 * does the same. What they let go of (the reader, the block) goes back,
 * and a reader opened meanwhile takes its place, when the outermost
 * returns. The other entry points act as between calls; what they change
 * takes effect as each one says.
 *
 * After such a close, open or free, and until the outermost returns, the
 * instance has no reader in use: VwStreamTell answers 1 and VwStreamSeek
 * -1, a read answers FF_READ_CLOSED and a section 0, both calling no
 * routine. The same holds for calls from inside an operation of the host
 * stream, VwStreamOpen's own Seek included.
 * ---------------------------------------------------------------------- */

/* VwStreamOpen: reset the save record (streamPos 0, tagPos 0, textFlags 1,
 * tagTableIndex 0, fieldSeq 0), create the reader over `stream` with the
 * buffer size of global option 112 (2 KB when unset, 0 meaning 2 KB, more
 * than 1 GiB taken as 1 GiB), seek the stream to 0, set the second 32-bit
 * word of `openRecord` to 0x14B00000 and keep the low 16 bits of `format`.
 * A reader still open on this instance is released first. `unused` is not
 * looked at. Result: 0; FF_OPEN_NO_MEMORY when no reader could be had:
 * the instance then has no reader, the save record is reset, formatId and
 * the open record are not written. The filter does not own `stream`.
 * From inside a routine: the running calls end as for a close; the record
 * is reset, option 112 read, `stream` sought to 0 and the open record
 * written at once, and the new reader is in place when the outermost entry
 * point returns (until then VwStreamTell answers 1 and VwStreamSeek -1).
 * Without memory for the reader, from inside too: FF_OPEN_NO_MEMORY, the
 * running calls end all the same, and no reader is in place afterwards.
 * When the host's Seek called here closes or frees this instance, the open
 * still answers 0 and writes the open record, and the close or free wins:
 * no reader is in place afterwards (after a free, the handle is dead). */
FF_API uint32_t FF_CALL VwStreamOpen(HostStream *stream, uint32_t format, void *unused,
                                     uint32_t *openRecord, FilterProc *proc);

/* VwStreamSection: declare the single section: routine 18 (0, 0, 0), then
 * routine 90 (0x14B00000). Result: 0, always. After a close, open or free
 * from inside routine 18, routine 90 is not called; a section started from
 * inside a routine after such a call calls no routine. */
FF_API int32_t FF_CALL VwStreamSection(void *unused, FilterProc *proc);

/* VwStreamRead: resume at streamPos, send routine 88 (1, 0), deliver
 * content until a paragraph break is answered with 1 or 11 (the result),
 * or the input ends: then the end break (routine 5 with 2) goes out and
 * its answer is the result. streamPos then holds where the next call goes
 * on. Without a reader: routine 88 and the end break only.
 * FF_READ_CLOSED when the instance was closed, opened again or freed from
 * inside a routine during the read. From inside a routine, a read of its
 * own: it resumes at streamPos, and the running read goes on from where
 * that one left the reader. */
FF_API uint32_t FF_CALL VwStreamRead(void *unused, FilterProc *proc);

/* VwStreamTell: store the reader's position in streamPos. Result: 0, or 1
 * when the instance has no reader (the save record is then untouched).
 * From inside a routine: the running read's position, just past what it
 * has handled; the read stores its own position again when it ends. After
 * a close from inside: 1 (no reader), then and after the outermost returns,
 * until an open. */
FF_API int32_t FF_CALL VwStreamTell(void *unused, FilterProc *proc);

/* VwStreamSeek: move the reader to streamPos; no host call when that
 * offset is buffered. Result: 0, or -1 when the host's Seek failed or the
 * instance has no reader. From inside a routine: the running read goes on
 * from there, at once. After a close from inside: -1 (no reader), then and
 * after the outermost returns, until an open. */
FF_API int32_t FF_CALL VwStreamSeek(void *unused, FilterProc *proc);

/* VwStreamClose: release the reader (buffer, then block); the host stream
 * is not touched. Result: non-zero when the reader's block went back to
 * the heap, 0 when it did not; 0 when there was no reader.
 * From inside a routine: the running read ends at once (no routine is
 * called after the one that closed it returns) and answers FF_READ_CLOSED;
 * the reader goes back when the outermost entry point returns; result 1,
 * or 0 when nothing was open (a section on an instance never opened, a read
 * without a reader, a second close): the running calls end all the same.
 * The host may destroy its stream at once. */
FF_API int32_t FF_CALL VwStreamClose(void *unused, FilterProc *proc);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* FIELDSFILTER_H */
