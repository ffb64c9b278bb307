/*
 * Registers a routine for each id with a filter instance and turns the calls that come back into a
 * list tests can compare. The first user value carries the host's address, so the static routines
 * find their host through it and pass their arguments to Record, which checks the user values,
 * logs the call and then runs the test's hook. Only the break routine returns something, taken
 * from the scripted answers. The rest builds expected calls and prints lists as text.
 */
#include "recording_host.h"

#include <array>
#include <sstream>
#include <utility>

namespace fftest {

namespace {

int g_cookie;  // the address is the second user value

RecordingHost* HostOf(void* u1) { return static_cast<RecordingHost*>(u1); }

void FF_CALL OnChar(uint32_t ch, void* u1, void* u2) { HostOf(u1)->Record(1, {ch}, u1, u2); }
void FF_CALL OnKind(uint32_t v, void* u1, void* u2) { HostOf(u1)->Record(2, {v}, u1, u2); }
uint32_t FF_CALL OnBreak(uint32_t kind, uint32_t zero, void* u1, void* u2) {
    // Logged before the answer is chosen, so an onCall hook can still change what this very break
    // returns.
    HostOf(u1)->Record(5, {kind, zero}, u1, u2);
    return HostOf(u1)->NextAnswer(kind);
}
void FF_CALL OnSectionStart(uint32_t a, uint32_t b, uint32_t c, void* u1, void* u2) {
    HostOf(u1)->Record(18, {a, b, c}, u1, u2);
}
void FF_CALL OnFieldBegin(uint32_t m, uint32_t seq, const uint32_t* id49, void* u1, void* u2) {
    // The id is copied out during the call, so the log does not depend on the pointer afterwards.
    HostOf(u1)->Record(49, {m, seq, *id49}, u1, u2);
}
void FF_CALL OnFieldEnd(uint32_t m, uint32_t seq, void* u1, void* u2) {
    HostOf(u1)->Record(50, {m, seq}, u1, u2);
}
void FF_CALL OnReadStart(uint32_t a, uint32_t b, void* u1, void* u2) {
    HostOf(u1)->Record(88, {a, b}, u1, u2);
}
void FF_CALL OnSectionType(uint32_t v, void* u1, void* u2) { HostOf(u1)->Record(90, {v}, u1, u2); }
void FF_CALL OnFieldId(uint32_t v, void* u1, void* u2) { HostOf(u1)->Record(97, {v}, u1, u2); }

// Ids the filter never calls get a routine that logs the id with a marker
// argument, so that a stray call shows up in the log.
thread_local RecordingHost* g_unexpectedSink = nullptr;
template <int Id>
void FF_CALL OnOther() {
    // This routine takes no arguments, so the host comes from the sink that the last Attach on
    // this thread set. It passes the expected user values itself, so a stray call does not raise
    // badUserValues.
    if (g_unexpectedSink) g_unexpectedSink->Record(Id, {0xDEADu}, g_unexpectedSink, g_unexpectedSink->user2());
}

template <int... Ids>
constexpr auto MakeOthers(std::integer_sequence<int, Ids...>) {
    // The sequence starts at 0 and ids at 1, so element 0 handles id 1; Attach therefore looks up
    // id - 1.
    return std::array<FfRoutine, sizeof...(Ids)>{&OnOther<Ids + 1>...};
}

const auto kOthers = MakeOthers(std::make_integer_sequence<int, FF_RTN_MAX>{});

}  // namespace

RecordingHost::RecordingHost() = default;

void* RecordingHost::user2() { return &g_cookie; }

void RecordingHost::Attach(FilterProc* proc) {
    void* out = nullptr;
    VwLocalUp(proc, &out, proc);
    for (int id = FF_RTN_MIN; id <= FF_RTN_MAX; ++id) VwSetSoRtn(id, kOthers[static_cast<size_t>(id - 1)], proc);
    // These must follow the loop, which would otherwise replace them with the stray-call routines.
    // The casts hide the real signatures from the compiler, so each routine's parameters must
    // match what the filter passes for that id.
    VwSetSoRtn(1, reinterpret_cast<FfRoutine>(&OnChar), proc);
    VwSetSoRtn(2, reinterpret_cast<FfRoutine>(&OnKind), proc);
    VwSetSoRtn(5, reinterpret_cast<FfRoutine>(&OnBreak), proc);
    VwSetSoRtn(18, reinterpret_cast<FfRoutine>(&OnSectionStart), proc);
    VwSetSoRtn(49, reinterpret_cast<FfRoutine>(&OnFieldBegin), proc);
    VwSetSoRtn(50, reinterpret_cast<FfRoutine>(&OnFieldEnd), proc);
    VwSetSoRtn(88, reinterpret_cast<FfRoutine>(&OnReadStart), proc);
    VwSetSoRtn(90, reinterpret_cast<FfRoutine>(&OnSectionType), proc);
    VwSetSoRtn(97, reinterpret_cast<FfRoutine>(&OnFieldId), proc);
    VwSetUser(user1(), user2(), proc);
    g_unexpectedSink = this;
}

void RecordingHost::Record(int id, std::vector<uint32_t> args, void* u1, void* u2) {
    if (u1 != this || u2 != &g_cookie) ++badUserValues;
    calls.push_back({id, std::move(args)});
    // The hook gets a reference into calls, which is valid only until the list grows or is
    // cleared.
    if (onCall) onCall(calls.back());
}

uint32_t RecordingHost::NextAnswer(uint32_t kind) {
    // Counts breaks of every kind. The answer function comes first and leaves the queue untouched;
    // with only answers = {0, 11} set, the first break gets 0, the second 11 and later ones
    // defaultAnswer.
    ++breaks_;
    if (answer) return answer(kind, breaks_);
    if (!answers.empty()) {
        const uint32_t a = answers.front();
        answers.pop_front();
        return a;
    }
    return defaultAnswer;
}

std::u16string RecordingHost::Text() const {
    std::u16string s;
    for (const Call& c : calls)
        if (c.id == 1) s.push_back(static_cast<char16_t>(c.args[0]));
    return s;
}

std::vector<Call> RecordingHost::Content(const std::vector<Call>& calls) {
    std::vector<Call> out;
    for (const Call& c : calls)
        if (c.id != 88) out.push_back(c);
    return out;
}

std::string ToString(const Call& c) {
    std::ostringstream o;
    o << c.id << "(";
    // The id is already written in decimal when std::hex takes effect, so Para() prints as 5(0x1,
    // 0x0).
    for (size_t i = 0; i < c.args.size(); ++i) o << (i ? ", " : "") << "0x" << std::hex << c.args[i];
    o << ")";
    return o.str();
}

std::string ToString(const std::vector<Call>& calls) {
    std::string s;
    for (const Call& c : calls) s += ToString(c) + "\n";
    return s;
}

Call Char(uint32_t ch) { return {1, {ch}}; }
Call Para() { return {5, {1, 0}}; }
Call EndBreak() { return {5, {2, 0}}; }
Call ReadStart() { return {88, {1, 0}}; }
Call FieldId(uint32_t id97) { return {97, {id97}}; }
Call FieldKind() { return {2, {1}}; }
Call FieldBegin(uint32_t seq, uint32_t id49) { return {49, {FF_FIELD_MARKER, seq, id49}}; }
Call FieldEnd(uint32_t seq) { return {50, {FF_FIELD_MARKER, seq}}; }

std::vector<Call> Chars(const std::u16string& text) {
    std::vector<Call> out;
    // One call per UTF-16 unit: U+1F600 becomes two, 0xD83D and 0xDE00.
    for (char16_t ch : text) out.push_back(Char(ch));
    return out;
}

}  // namespace fftest
