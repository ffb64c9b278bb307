#include "recording.h"

#include <algorithm>
#include <string>

namespace ffpy {

namespace {

// Takes the characters in runs and writes them through a cursor: a byte
// store per ASCII character, the log's bookkeeping once per run.
class Recorder final : public fieldsfilter::Handler {
public:
    Recorder(Log& log, size_t limit, const std::function<void(Log&)>& full)
        : log_(log), limit_(limit), full_(full) {}

    bool TakesRuns() const override { return true; }
    void OnText(std::u16string_view units) override {
        char* at = Room(units.size() * LogWriter::kMostPerUnit);
        for (const char16_t u : units) {
            if (u < 0x80 && u != '\n') *at++ = static_cast<char>(u);
            else at = LogWriter::Unit(at, u);
        }
        Done(at);
    }
    uint32_t OnParagraph() override {
        char* at = Room(1);
        *at++ = '\n';
        Done(at);
        return 0;  // never a stop: one read goes to the end
    }
    void OnFieldBegin(const fieldsfilter::Field& field) override {
        char* at = Room(LogWriter::kMostPerCall);
        *at++ = static_cast<char>(kLogBegin);
        at = LogWriter::Varint(at, field.seq);
        at = LogWriter::Varint(at, field.id97);
        Done(LogWriter::Varint(at, field.id49));
    }
    void OnFieldEnd(uint32_t seq) override {
        char* at = Room(LogWriter::kMostPerCall);
        *at++ = static_cast<char>(kLogFieldEnd);
        Done(LogWriter::Varint(at, seq));
    }
    void OnEnd() override {
        char* at = Room(1);
        *at++ = static_cast<char>(kLogEnd);
        Done(at);
    }

private:
    // Where `most` bytes can be written at the end of the log.
    char* Room(size_t most) {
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
};

}  // namespace

void ReadDocument(const fieldsfilter::Library& library, Source& source, uint32_t bufferKb, Log& log,
                  size_t limit, const std::function<void(Log&)>& full) {
    // Most inputs give fewer bytes of record than they have; the pages
    // reserved and not written take no memory.
    log.reserve(std::min(source.size(), limit) + 64);
    Recorder recorder(log, limit, full);
    fieldsfilter::Instance instance(library);
    instance.Open(source, recorder, bufferKb);
    // The recorder never asks for a stop: one read goes to the end break.
    if (instance.Read() != fieldsfilter::ReadStatus::kEnded)
        throw fieldsfilter::Error("the filter returned " + std::to_string(instance.lastResult()) +
                                  " without the end break");
}

}  // namespace ffpy
