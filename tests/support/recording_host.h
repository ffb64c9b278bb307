// A host for tests: a routine for every routine id, a log of every call
// with its arguments (user values left out, but checked), and scripted
// answers for the break routine.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "fieldsfilter.h"

namespace fftest {

struct Call {
    int id = 0;
    std::vector<uint32_t> args;  // routine 49: the id49 read through its pointer
    bool operator==(const Call&) const = default;
};

std::string ToString(const Call& c);
std::string ToString(const std::vector<Call>& calls);

// Shorthands for expected calls.
Call Char(uint32_t ch);
Call Para();                       // 5 (1, 0)
Call EndBreak();                   // 5 (2, 0)
Call ReadStart();                  // 88 (1, 0)
Call FieldId(uint32_t id97);       // 97
Call FieldKind();                  // 2 (1)
Call FieldBegin(uint32_t seq, uint32_t id49);
Call FieldEnd(uint32_t seq);
std::vector<Call> Chars(const std::u16string& text);

class RecordingHost {
public:
    RecordingHost();
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

    // VwLocalUp, then every routine id registered, then VwSetUser.
    void Attach(FilterProc* proc);

    std::vector<Call> calls;
    // Answers of routine 5, taken in turn; once used up, `defaultAnswer`.
    std::deque<uint32_t> answers;
    uint32_t defaultAnswer = 0;
    // Answer by the break's kind and its count (1-based), when set.
    std::function<uint32_t(uint32_t kind, size_t nth)> answer;
    // Runs after each call is logged (for instance to call VwSetData).
    std::function<void(const Call&)> onCall;
    int badUserValues = 0;

    // The characters of routine-1 calls, in order.
    std::u16string Text() const;
    // The calls without 88 and the stops: what a slice-wise read must match.
    static std::vector<Call> Content(const std::vector<Call>& calls);

    void* user1() { return this; }
    void* user2();

    // internal: used by the routines
    void Record(int id, std::vector<uint32_t> args, void* u1, void* u2);
    uint32_t NextAnswer(uint32_t kind);

private:
    size_t breaks_ = 0;
};

}  // namespace fftest
