// A read of the filter into a Writer: a fieldsfilter::Handler that hands
// each call on as the writer's event.
#pragma once

#include <cstdint>
#include <string_view>

#include "fieldsfilter.hpp"
#include "writer.h"

namespace fieldsfilter::output {

class WriterHandler final : public Handler {
public:
    // `stopEvery` N > 0 answers FF_STOP to every Nth paragraph break, so
    // that the read suspends there; 0 never stops.
    explicit WriterHandler(Writer& writer, uint32_t stopEvery = 0) : writer_(writer), stopEvery_(stopEvery) {}

    // Characters come in runs: one call per run, not per unit.
    bool TakesRuns() const override { return true; }
    void OnText(std::u16string_view units) override { writer_.OnText(units); }
    uint32_t OnParagraph() override {
        ++paragraphs_;
        const uint32_t answer = stopEvery_ != 0 && paragraphs_ % stopEvery_ == 0 ? FF_STOP : 0;
        writer_.OnParagraph(answer);
        return answer;
    }
    void OnFieldBegin(const Field& f) override { writer_.OnFieldBegin(f.seq, f.id97, f.id49); }
    void OnFieldEnd(uint32_t seq) override { writer_.OnFieldEnd(seq); }
    void OnEnd() override { writer_.OnEnd(0); }

private:
    Writer& writer_;
    uint32_t stopEvery_;
    uint64_t paragraphs_ = 0;
};

}  // namespace fieldsfilter::output
