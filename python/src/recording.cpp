#include "recording.h"

#include <algorithm>
#include <string>

#include "output/copy_plain.h"

namespace ffpy {

namespace {

// Takes the characters in runs and writes them through a cursor: a byte
// store per ASCII character, the log's bookkeeping once per run. Nothing
// is written once the source has failed: the filter took the failure for
// the end of input, so what it calls then (the end break above all, and
// a run that may end in a character cut short) is not the document's.
class Recorder final : public fieldsfilter::Handler {
public:
    Recorder(Log& log, size_t limit, const std::function<void(Log&)>& full, const Source& source)
        : log_(log), limit_(limit), full_(full), source_(source) {}

    bool TakesRuns() const override { return true; }
    void OnText(std::u16string_view units) override {
        if (source_.failed()) return;
        Reserve(units.size() * LogWriter::kMostPerUnit);
        const char16_t* u = units.data();
        const char16_t* const end = u + units.size();
        while (u != end) {
            // ASCII as it is, eight units at a time; the rest a unit each.
            if (*u < 0x80) {
                fieldsfilter::output::CopyPlain(u, end, *this, fieldsfilter::output::AsciiUnits{});
            } else {
                char* at = log_.data() + log_.size();
                Used(LogWriter::Unit(at, *u++));
            }
        }
        Done(log_.data() + log_.size());
    }
    // The free room CopyPlain writes into.
    char* Room(size_t& room) {
        room = log_.capacity() - log_.size();
        return log_.data() + log_.size();
    }
    void Used(char* end) { log_.resize(static_cast<size_t>(end - log_.data())); }
    uint32_t OnParagraph() override {
        if (source_.failed()) return 0;
        char* at = Reserve(1);
        *at++ = static_cast<char>(kLogParagraph);
        Done(at);
        return 0;  // never a stop: one read goes to the end
    }
    void OnFieldBegin(const fieldsfilter::Field& field) override {
        if (source_.failed()) return;
        char* at = Reserve(LogWriter::kMostPerCall);
        *at++ = static_cast<char>(kLogBegin);
        at = LogWriter::Varint(at, field.seq);
        at = LogWriter::Varint(at, field.id97);
        Done(LogWriter::Varint(at, field.id49));
    }
    void OnFieldEnd(uint32_t seq) override {
        if (source_.failed()) return;
        char* at = Reserve(LogWriter::kMostPerCall);
        *at++ = static_cast<char>(kLogFieldEnd);
        Done(LogWriter::Varint(at, seq));
    }
    void OnEnd() override {
        if (source_.failed()) return;
        char* at = Reserve(1);
        *at++ = static_cast<char>(kLogEnd);
        Done(at);
    }

private:
    // Where `most` bytes can be written at the end of the log.
    char* Reserve(size_t most) {
        const size_t used = log_.size();
        if (log_.capacity() - used < most) log_.reserve(std::max(2 * log_.capacity(), used + most + 4096));
        return log_.data() + used;
    }
    void Done(char* at) {
        log_.resize(static_cast<size_t>(at - log_.data()));
        if (full_ && log_.size() >= limit_) {
            full_(log_);
            log_.clear();
        }
    }

    Log& log_;
    size_t limit_;
    const std::function<void(Log&)>& full_;
    const Source& source_;
};

}  // namespace

void ReadDocument(const fieldsfilter::Library& library, Source& source, uint32_t bufferKb, Log& log,
                  size_t limit, const std::function<void(Log&)>& full) {
    // Most inputs give fewer bytes of record than they have; the pages
    // reserved and not written take no memory.
    log.reserve(std::min(source.size(), limit) + 64);
    Recorder recorder(log, limit, full, source);
    fieldsfilter::Instance instance(library);
    instance.Open(source, recorder, bufferKb);
    // The recorder never asks for a stop: one read goes to the end break.
    if (instance.Read() != fieldsfilter::ReadStatus::kEnded)
        throw fieldsfilter::Error("the filter returned " + std::to_string(instance.lastResult()) +
                                  " without the end break");
}

}  // namespace ffpy
