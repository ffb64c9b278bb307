// One filter instance and the handler that feeds a ContentSink: reads one
// document after another through the filter, on one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fieldsfilter.hpp"
#include "formats.h"

namespace fieldsdump {

class FilterSession {
public:
    // `bufferKb` above 0: the reader's buffer in KB for every open.
    explicit FilterSession(const fieldsfilter::Library& library, uint32_t bufferKb = 0)
        : library_(library), bufferKb_(bufferKb) {}

    // Reads the whole document on `stream` into `sink`. With `slice` N > 0
    // the tool answers stop code 1 to every Nth paragraph break, keeps the
    // save record, and resumes on a fresh instance. False with a message
    // when the filter could not be driven to the end break. Failures of
    // the stream itself are the caller's to look for.
    bool Read(HostStream* stream, ContentSink& sink, uint32_t slice, std::string& error);

private:
    class ToSink final : public fieldsfilter::Handler {
    public:
        ToSink(ContentSink& sink, uint32_t slice) : sink_(sink), slice_(slice) {}
        // Characters come in runs: one call per run, not per unit.
        bool TakesRuns() const override { return true; }
        void OnText(std::u16string_view units) override { sink_.OnText(units); }
        uint32_t OnParagraph() override;
        void OnFieldBegin(const fieldsfilter::Field& f) override { sink_.OnFieldBegin(f.seq, f.id97, f.id49); }
        void OnFieldEnd(uint32_t seq) override { sink_.OnFieldEnd(seq); }
        void OnEnd() override { sink_.OnEnd(0); }

    private:
        ContentSink& sink_;
        uint32_t slice_;
        uint64_t paragraphs_ = 0;
    };

    bool Drive(HostStream* stream, ToSink& handler, uint32_t slice, std::string& error);

    const fieldsfilter::Library& library_;
    uint32_t bufferKb_;
    std::optional<fieldsfilter::Instance> instance_;  // kept from one document to the next
};

}  // namespace fieldsdump
