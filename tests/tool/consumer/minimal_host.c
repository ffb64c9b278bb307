/* minimal_host.c: a complete host of the fields filter in C.
 *
 * Prints the text of a fields file as UTF-8, a newline for each paragraph
 * break. It reads in slices of one paragraph (the break routine answers
 * FF_STOP) and resumes each slice from the save record, as a host that
 * interleaves documents would. Build: cc minimal_host.c -lfieldsfilter */
#include <stdio.h>
#include <string.h>

#include "fieldsfilter.h"

/* The host's stream: the nine operation entries first, then the host's own
 * data. The filter calls only Read, Seek, Tell and GetInfo here. */
typedef struct FileStream {
    HostStream ops;
    FILE *file;
    int failed; /* the filter reads a failure as the end of input */
} FileStream;

static int32_t FF_CALL Read(HostStream *s, uint8_t *buffer, uint32_t capacity, uint32_t *filled) {
    FileStream *f = (FileStream *)s;
    *filled = (uint32_t)fread(buffer, 1, capacity, f->file);
    if (*filled < capacity && ferror(f->file)) {
        f->failed = 1;
        return 1;
    }
    return 0;
}

static int32_t FF_CALL Seek(HostStream *s, int32_t origin, uint32_t offset) {
    FileStream *f = (FileStream *)s;
    (void)origin; /* always 0: from the start */
    if (fseek(f->file, (long)offset, SEEK_SET) != 0) {
        f->failed = 1;
        return 1;
    }
    return 0;
}

static int32_t FF_CALL Tell(HostStream *s, uint32_t *offset) {
    long at = ftell(((FileStream *)s)->file);
    if (at < 0) return 1;
    *offset = (uint32_t)at;
    return 0;
}

static int32_t FF_CALL GetInfo(HostStream *s, int32_t code, int32_t zero) {
    (void)s, (void)code, (void)zero;
    return 1; /* not 0 to code 24: the filter uses the 32-bit Seek and Tell */
}

/* The host's state, handed to every routine as the first user value. */
typedef struct Output {
    FILE *out;
    uint32_t high; /* a high surrogate waiting for its low half */
    int ended;     /* the end break has come */
} Output;

static void PutUtf8(FILE *out, uint32_t c) {
    if (c < 0x80) {
        fputc((int)c, out);
    } else if (c < 0x800) {
        fputc((int)(0xC0 | (c >> 6)), out);
        fputc((int)(0x80 | (c & 0x3F)), out);
    } else if (c < 0x10000) {
        fputc((int)(0xE0 | (c >> 12)), out);
        fputc((int)(0x80 | ((c >> 6) & 0x3F)), out);
        fputc((int)(0x80 | (c & 0x3F)), out);
    } else {
        fputc((int)(0xF0 | (c >> 18)), out);
        fputc((int)(0x80 | ((c >> 12) & 0x3F)), out);
        fputc((int)(0x80 | ((c >> 6) & 0x3F)), out);
        fputc((int)(0x80 | (c & 0x3F)), out);
    }
}

static void FlushHalf(Output *o) {
    if (o->high != 0) PutUtf8(o->out, 0xFFFD); /* a lone surrogate */
    o->high = 0;
}

/* Routine 1: one UTF-16 code unit. */
static void FF_CALL OnChar(uint32_t unit, void *user1, void *user2) {
    Output *o = (Output *)user1;
    (void)user2;
    if (unit >= 0xDC00 && unit <= 0xDFFF && o->high != 0) {
        PutUtf8(o->out, 0x10000 + ((o->high - 0xD800) << 10) + (unit - 0xDC00));
        o->high = 0;
        return;
    }
    FlushHalf(o);
    if (unit >= 0xD800 && unit <= 0xDBFF) o->high = unit;
    else PutUtf8(o->out, unit >= 0xDC00 && unit <= 0xDFFF ? 0xFFFD : unit);
}

/* Routine 5: a paragraph break (kind 1) or the end break (kind 2). The
 * answer to a paragraph break is a stop code: FF_STOP suspends the read. */
static uint32_t FF_CALL OnBreak(uint32_t kind, uint32_t zero, void *user1, void *user2) {
    Output *o = (Output *)user1;
    (void)zero, (void)user2;
    FlushHalf(o);
    if (kind == FF_BREAK_END) {
        o->ended = 1;
        return 0;
    }
    fputc('\n', o->out);
    return FF_STOP;
}

int main(int argc, char **argv) {
    FileStream stream;
    Output output = {NULL, 0, 0};
    FilterProc *proc;
    void *handle;
    uint32_t openRecord[2] = {0, 0};
    unsigned char info[FF_INFO_MAX_BYTES];
    uint16_t format = 0;

    if (argc != 2) {
        fprintf(stderr, "usage: minimal_host FILE\n");
        return 2;
    }
    if (VwGetInfo(info, FF_INFO_FORMAT) == 1) memcpy(&format, info, sizeof format);
    if (format != FF_FORMAT_FIELDS_FILE) {
        fprintf(stderr, "minimal_host: the library is not a fields filter\n");
        return 1;
    }

    memset(&stream, 0, sizeof stream); /* unused entries stay null */
    stream.ops.Read = Read;
    stream.ops.Seek = Seek;
    stream.ops.Tell = Tell;
    stream.ops.GetInfo = GetInfo;
    stream.file = fopen(argv[1], "rb");
    if (stream.file == NULL) {
        perror(argv[1]);
        return 1;
    }
    output.out = stdout;

    proc = VwAllocProc();
    if (proc == NULL) {
        fprintf(stderr, "minimal_host: no memory\n");
        fclose(stream.file);
        return 1;
    }
    VwLocalUp(proc, &handle, proc); /* every routine cell to the no-op */
    VwSetSoRtn(FF_RTN_CHAR, (FfRoutine)OnChar, proc);
    VwSetSoRtn(FF_RTN_BREAK, (FfRoutine)OnBreak, proc);
    VwSetUser(&output, NULL, proc);

    if (VwStreamOpen(&stream.ops, FF_FORMAT_FIELDS_FILE, NULL, openRecord, proc) != 0) {
        fprintf(stderr, "minimal_host: the filter has no memory for its reader\n");
        VwFreeProc(proc);
        fclose(stream.file);
        return 1;
    }
    VwStreamSection(NULL, proc);
    for (;;) {
        unsigned char saved[FF_SAVE_DATA_SIZE];
        VwStreamRead(NULL, proc); /* FF_STOP after each paragraph */
        if (output.ended) break;
        /* Suspended: the 16-byte record is all a resume needs. A host may
         * keep it, read something else, and come back on any instance. */
        VwGetData(saved, proc);
        VwSetData(saved, proc);
        if (VwStreamSeek(NULL, proc) != 0) {
            stream.failed = 1;
            break;
        }
    }
    VwStreamClose(NULL, proc);
    VwFreeProc(proc);
    fclose(stream.file);
    if (stream.failed) {
        fprintf(stderr, "minimal_host: cannot read %s\n", argv[1]);
        return 1;
    }
    return 0;
}
