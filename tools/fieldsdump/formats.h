// The output formats: what the tool makes of the calls the filter makes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fieldsfilter.hpp"

namespace fieldsdump {

enum class Format { kText, kEvents, kJson };

// A fixed-size output buffer. Bytes collect in it and go to `drain` each
// time it is full and at Flush, so a document's output never has to fit
// in memory. Once a drain fails, later bytes are dropped.
class OutBuffer {
public:
    // Hands a run of bytes on; false when they could not be written.
    using Drain = std::function<bool(std::string_view)>;
    static constexpr size_t kDefaultCapacity = 64 * 1024;

    explicit OutBuffer(Drain drain, size_t capacity = kDefaultCapacity);

    void Put(char c) {
        if (used_ == capacity_) Empty();
        data_[used_++] = c;
    }
    void Append(std::string_view s);
    OutBuffer& operator+=(char c) {
        Put(c);
        return *this;
    }
    OutBuffer& operator+=(std::string_view s) {
        Append(s);
        return *this;
    }

    // Writes at most `most` bytes in place: `write(char* at)` returns the
    // end of what it wrote. A buffer smaller than `most` takes them through
    // a copy.
    template <size_t most, class Write>
    void PutInPlace(Write write) {
        if (most > capacity_) {
            char bytes[most];
            Append(std::string_view(bytes, static_cast<size_t>(write(bytes) - bytes)));
            return;
        }
        if (capacity_ - used_ < most) Empty();
        char* at = data_.get() + used_;
        used_ = static_cast<size_t>(write(at) - data_.get());
    }

    // Free room to write into in place: at least one byte, `room` of them.
    // Used(end) keeps what was written up to `end`.
    char* Room(size_t& room) {
        if (used_ == capacity_) Empty();
        room = capacity_ - used_;
        return data_.get() + used_;
    }
    void Used(char* end) { used_ = static_cast<size_t>(end - data_.get()); }

    // Drains what is buffered. False once any drain failed.
    bool Flush();
    // Drops what is buffered and not yet drained.
    void Discard() { used_ = 0; }
    bool failed() const { return failed_; }
    size_t capacity() const { return capacity_; }

private:
    // Out of line, so that Put stays a few instructions without a frame.
    [[gnu::noinline]] void Empty();

    Drain drain_;
    std::unique_ptr<char[]> data_;
    size_t capacity_;
    size_t used_ = 0;
    bool failed_ = false;
};

// The content of one document as the filter delivers it, one call per
// output-routine call the tool cares about (routines 1, 5, 97 + 49, 50).
// The sink writes its format to the OutBuffer it was made with.
class ContentSink {
public:
    virtual ~ContentSink() = default;
    // A run of UTF-16 code units, in order. The filter hands them on one
    // at a time; the C++ API gathers them into runs, each ended before any
    // other call, so that a sink spends its per-call work once per run.
    virtual void OnText(std::u16string_view units) = 0;
    // `answer`: the stop code the tool gave the paragraph break.
    virtual void OnParagraph(uint32_t answer) = 0;
    virtual void OnFieldBegin(uint32_t seq, uint32_t id97, uint32_t id49) = 0;
    virtual void OnFieldEnd(uint32_t seq) = 0;
    virtual void OnEnd(uint32_t answer) = 0;
    // Writes what is left of the output. Called once, after OnEnd; the
    // caller flushes the buffer. False with a message when what the sink
    // kept aside could not be read back.
    virtual bool Finish(std::string& error) = 0;
};

// Copies the units from `u` on while `plain(unit)` holds, a byte each,
// into the free room of `out` (an OutBuffer or a Spool), as far as it
// goes; at least one when the first is plain. Returns the bytes written;
// `u` moves past the units copied.
// The units below 0x80, as `plain` for CopyPlain: copied eight at a time
// where SSE2 is there (most text is ASCII).
struct AsciiUnits {
    constexpr bool operator()(char16_t c) const { return c < 0x80; }
};

template <class Out, class Plain>
std::string_view CopyPlain(const char16_t*& u, const char16_t* end, Out& out, Plain plain) {
    size_t room = 0;
    char* const from = out.Room(room);
    char* at = from;
    char* const stop = at + std::min(room, static_cast<size_t>(end - u));
#if defined(__SSE2__)
    if constexpr (std::is_same_v<Plain, AsciiUnits>) {
        const __m128i high = _mm_set1_epi16(static_cast<int16_t>(0xFF80));
        while (stop - at >= 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u));
            const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128());
            if (_mm_movemask_epi8(ascii) != 0xFFFF) break;  // the rest one by one
            _mm_storel_epi64(reinterpret_cast<__m128i*>(at), _mm_packus_epi16(v, v));
            at += 8;
            u += 8;
        }
    }
#endif
    while (at != stop && plain(*u)) *at++ = static_cast<char>(*u++);
    out.Used(at);
    return std::string_view(from, static_cast<size_t>(at - from));
}

// text and events write as the calls come; json writes at Finish, from
// texts it keeps in scratch files.
std::unique_ptr<ContentSink> MakeSink(Format format, OutBuffer& out);

// The file-name extension of an output in this format ("txt", ...).
const char* Extension(Format format);

// Appends a code point as UTF-8 to a std::string or an OutBuffer.
template <class Out>
void AppendUtf8(uint32_t c, Out& out) {
    fieldsfilter::Utf8Writer::Append(c, out);
}

// Writes a code point as UTF-8 at `at` (room for four bytes); returns the
// end of what it wrote.
inline char* PutUtf8(char* at, uint32_t c) {
    struct Cursor {
        char* at;
        Cursor& operator+=(char b) {
            *at++ = b;
            return *this;
        }
    } cursor{at};
    AppendUtf8(c, cursor);
    return cursor.at;
}

// UTF-16 code units to UTF-8: a surrogate pair is joined into one
// character, a lone surrogate becomes U+FFFD.
class Utf8Writer {
public:
    template <class Out>
    void Put(uint16_t unit, Out& out) {
        if (high_ != 0) {
            if (IsLow(unit)) {
                AppendUtf8(0x10000 + ((high_ - 0xD800u) << 10) + (unit - 0xDC00u), out);
                high_ = 0;
                return;
            }
            AppendUtf8(kReplacement, out);
            high_ = 0;
        }
        if (IsHigh(unit)) high_ = unit;
        else if (IsLow(unit)) AppendUtf8(kReplacement, out);
        else AppendUtf8(unit, out);
    }
    // Ends the text: a high surrogate still waiting becomes U+FFFD.
    template <class Out>
    void Flush(Out& out) {
        if (high_ != 0) AppendUtf8(kReplacement, out);
        high_ = 0;
    }

    // True while a high surrogate waits for its second half.
    bool pending() const { return high_ != 0; }

    static constexpr uint32_t kReplacement = 0xFFFD;
    static bool IsHigh(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
    static bool IsLow(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
    static bool IsSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

private:
    uint16_t high_ = 0;
};

}  // namespace fieldsdump
