// The constant table of the 82 mail properties, in scan order: a
// "begin_tag" takes the first row whose name equals its "type" value.
// Row 67's name ends in one blank, and rows 42/47 and 43/48 share their
// id49: stored files and hosts rely on both.
#include "fields/field_table.h"

#include <cstring>

namespace ff {

extern constexpr FieldTable kFieldTable = {
    {
    {"MAIL_TO", 79466, 79466},  // 1
    {"MAIL_SUBJECT", 79469, 79469},  // 2
    {"MAIL_CC", 79467, 79467},  // 3
    {"MAIL_BCC", 79468, 79468},  // 4
    {"MAIL_IMPORTANCE", 79474, 79474},  // 5
    {"MAIL_SENSITIVITY", 79475, 79475},  // 6
    {"MAIL_MSGFLAG", 79470, 79470},  // 7
    {"MAIL_ALTERNATE_RECIPIENT_ALLOWED", 85644, 79493},  // 8
    {"MAIL_PRIORITY", 85645, 79529},  // 9
    {"MAIL_CLIENT_SUBMIT_TIME", 85646, 79494},  // 10
    {"MAIL_CREATION_TIME", 85647, 79495},  // 11
    {"MAIL_LAST_MODIFICATION_TIME", 79485, 79489},  // 12
    {"MAIL_SUBMIT_TIME", 79491, 79491},  // 13
    {"MAIL_CONVERSATION_INDEX", 85650, 79496},  // 14
    {"MAIL_CONVERSATION_TOPIC", 85651, 79497},  // 15
    {"MAIL_CC_ME", 79492, 79492},  // 16
    {"MAIL_RECEIVED", 79487, 79487},  // 17
    {"MAIL_FLAGSTS", 79471, 79471},  // 18
    {"MAIL_SIZE", 79488, 79488},  // 19
    {"MAIL_SUBMISSION_ID", 85656, 79498},  // 20
    {"MAIL_MESSAGE_CLASS", 85657, 79499},  // 21
    {"MAIL_ORIGINATOR_DELIVERY_REPORT_REQUESTED", 85658, 79500},  // 22
    {"MAIL_READ_RECEIPT_REQUESTED", 85659, 79501},  // 23
    {"MAIL_RCVD_REPRESENTING_ADDRTYPE", 85660, 79502},  // 24
    {"MAIL_RCVD_REPRESENTING_EMAIL_ADDRESS", 85661, 79503},  // 25
    {"MAIL_RCVD_REPRESENTING_ENTRYID", 85662, 79504},  // 26
    {"MAIL_RCVD_REPRESENTING_NAME", 85663, 79505},  // 27
    {"MAIL_RCVD_REPRESENTING_SEARCH_KEY", 85664, 79506},  // 28
    {"MAIL_RECEIVED_BY_ADDRTYPE", 85665, 79507},  // 29
    {"MAIL_RECEIVED_BY_EMAIL_ADDRESS", 85666, 79508},  // 30
    {"MAIL_RECEIVED_BY_ENTRYID", 85667, 79509},  // 31
    {"MAIL_RECEIVED_BY_NAME", 85668, 79510},  // 32
    {"MAIL_RECEIVED_BY_SEARCH_KEY", 85669, 79511},  // 33
    {"MAIL_RTF_IN_SYNC", 85670, 79512},  // 34
    {"MAIL_RTF_SYNC_BODY_COUNT", 85671, 79513},  // 35
    {"MAIL_RTF_SYNC_BODY_CRC", 85672, 79514},  // 36
    {"MAIL_RTF_SYNC_BODY_TAG", 85673, 79515},  // 37
    {"MAIL_RTF_SYNC_PREFIX_COUNT", 85674, 79516},  // 38
    {"MAIL_RTF_SYNC_TRAILING_COUNT", 85675, 79517},  // 39
    {"MAIL_SEARCH_KEY", 85676, 79518},  // 40
    {"MAIL_SENDER_ADDRTYPE", 85677, 79519},  // 41
    {"MAIL_SENDER_EMAIL_ADDRESS", 85678, 79525},  // 42
    {"MAIL_SENDER_ENTRYID", 85679, 79526},  // 43
    {"MAIL_SENDER_NAME", 85680, 79522},  // 44
    {"MAIL_SENDER_SEARCH_KEY", 85681, 79523},  // 45
    {"MAIL_SENT_REPRESENTING_ADDRTYPE", 85682, 79524},  // 46
    {"MAIL_SENT_REPRESENTING_EMAIL_ADDRESS", 85683, 79525},  // 47
    {"MAIL_SENT_REPRESENTING_ENTRYID", 85684, 79526},  // 48
    {"MAIL_FROM", 79484, 79484},  // 49
    {"MAIL_SENT_REPRESENTING_SEARCH_KEY", 85686, 79527},  // 50
    {"MAIL_TRANSPORT_MESSAGE_HEADERS", 85687, 79528},  // 51
    {"MAIL_AUTO_FORWARDED", 85688, 79530},  // 52
    {"MAIL_DEFERRED_DELIVERY_TIME", 85689, 79531},  // 53
    {"MAIL_EXPIRY_TIME", 85690, 79532},  // 54
    {"MAIL_LATEST_DELIVERY_TIME", 85691, 79533},  // 55
    {"MAIL_RECIPIENT_REASSIGNMENT_PROHIBITED", 85692, 79534},  // 56
    {"MAIL_REPLY_TIME", 85693, 79535},  // 57
    {"MAIL_REPORT_TAG", 85694, 79536},  // 58
    {"MAIL_RESPONSE_REQUESTED", 85695, 79537},  // 59
    {"MAIL_REPLY_REQUESTED", 85696, 79538},  // 60
    {"MAIL_DELETE_AFTER_SUBMIT", 85697, 79539},  // 61
    {"MAIL_MESSAGE_LOCALE_ID", 85698, 79540},  // 62
    {"MAIL_CREATOR_NAME", 85699, 79541},  // 63
    {"MAIL_CREATOR_ENTRYID", 85700, 79542},  // 64
    {"MAIL_LAST_MODIFIER_NAME", 85701, 79543},  // 65
    {"MAIL_LAST_MODIFIER_ENTRYID", 85702, 79544},  // 66
    {"MAIL_INTERNET_ARTICLE_NUMBER ", 85703, 79545},  // 67
    {"MAIL_NT_SECURITY_DESCRIPTOR", 85704, 79546},  // 68
    {"MAIL_TRUST_SENDER", 85705, 79547},  // 69
    {"MAIL_INTERNET_MESSAGE_ID", 85706, 79548},  // 70
    {"MAIL_ATTR_HIDDEN", 85707, 79549},  // 71
    {"MAIL_ATTR_SYSTEM", 85708, 79550},  // 72
    {"MAIL_ATTR_READONLY", 85709, 79551},  // 73
    {"MAIL_INTERNET_CPID", 85710, 79552},  // 74
    {"MAIL_MESSAGE_CODEPAGE", 85711, 79553},  // 75
    {"MAIL_SENDER_FLAGS", 85712, 79554},  // 76
    {"MAIL_SENT_REPRESENTING_FLAGS", 85713, 79555},  // 77
    {"MAIL_RCVD_BY_FLAGS", 85714, 79556},  // 78
    {"MAIL_RCVD_REPRESENTING_FLAGS", 85715, 79557},  // 79
    {"MAIL_INET_MAIL_OVERRIDE_FORMAT", 85716, 79558},  // 80
    {"MAIL_MSG_EDITOR_FORMAT", 85717, 79559},  // 81
    {"MAIL_PROFILE_CONNECT_FLAGS", 85718, 79560},  // 82
    },
    82,
};

namespace {

// FindField looks names up in a small open-addressing index over the rows
// instead of comparing against each: a hash of the name picks a slot, and
// one comparison confirms it. The rows go in in table order with linear
// probing, so a name held by several rows reaches the first of them first.
constexpr uint32_t kIndexSlots = 256;  // a power of two, over 3x the rows

constexpr size_t NameLength(const char* s) noexcept {
    size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

// No row's name is shorter: a shorter value is no name, and the hash may
// read the bytes it uses without a test.
constexpr size_t ShortestName() noexcept {
    size_t shortest = sizeof(kFieldTable.rows[0].name);
    for (uint16_t i = 0; i < kFieldTable.count; ++i) {
        const size_t n = NameLength(kFieldTable.rows[i].name);
        if (n < shortest) shortest = n;
    }
    return shortest;
}
constexpr size_t kShortestName = ShortestName();
static_assert(kShortestName >= 7, "the hash reads bytes 5 and 6");

// The names all begin with "MAIL_": the length, the two bytes after that
// and the last byte tell them apart, all but three on the first probe.
// `s` holds `n` bytes, n >= kShortestName.
constexpr uint32_t NameHash(const char* s, size_t n) noexcept {
    const auto at = [s](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[i])); };
    return static_cast<uint32_t>(n) * 12u + at(5) + at(6) * 11u + at(n - 1);
}

struct FieldIndex {
    uint8_t slot[kIndexSlots];  // row number + 1; 0 for an empty slot
    uint8_t length[kIndexSlots];
};

constexpr FieldIndex BuildIndex() noexcept {
    FieldIndex index{};
    static_assert(sizeof(kFieldTable.rows) / sizeof(kFieldTable.rows[0]) < kIndexSlots / 2,
                  "the index stays sparse");
    for (uint16_t i = 0; i < kFieldTable.count; ++i) {
        const size_t length = NameLength(kFieldTable.rows[i].name);
        uint32_t at = NameHash(kFieldTable.rows[i].name, length) & (kIndexSlots - 1);
        while (index.slot[at] != 0) at = (at + 1) & (kIndexSlots - 1);
        index.slot[at] = static_cast<uint8_t>(i + 1);
        index.length[at] = static_cast<uint8_t>(length);
    }
    return index;
}

// Built by the compiler: constant data, like the table itself.
constexpr FieldIndex kIndex = BuildIndex();

// Whether the `n` bytes at a and b agree (n >= 7, which every name is):
// compared eight at a time, the last eight (or four) overlapping the
// ones before, so that no byte past n is read.
template <class Word>
inline bool SameWord(const char* a, const char* b) noexcept {
    Word x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x == y;
}

inline bool SameName(const char* a, const char* b, size_t n) noexcept {
    if (n < 8) return SameWord<uint32_t>(a, b) && SameWord<uint32_t>(a + n - 4, b + n - 4);
    for (size_t i = 0; i + 8 < n; i += 8)
        if (!SameWord<uint64_t>(a + i, b + i)) return false;
    return SameWord<uint64_t>(a + n - 8, b + n - 8);
}
static_assert(kShortestName >= 4, "SameName compares at least four bytes");

// The probe from slot `at` on, past a first candidate that failed its
// comparison: rare, kept out of the common path.
[[gnu::noinline]] const FieldEntry* ProbeFrom(uint32_t at, const char* value, size_t length) noexcept {
    for (uint8_t row; (row = kIndex.slot[at]) != 0; at = (at + 1) & (kIndexSlots - 1)) {
        const FieldEntry& e = kFieldTable.rows[row - 1];
        if (kIndex.length[at] == length && SameName(e.name, value, length)) return &e;
    }
    return nullptr;
}

}  // namespace

const FieldEntry* FindField(const char* value, size_t length) noexcept {
    if (length < kShortestName) return nullptr;
    uint32_t at = NameHash(value, length) & (kIndexSlots - 1);
    uint8_t row;
    while ((row = kIndex.slot[at]) != 0 && kIndex.length[at] != length) at = (at + 1) & (kIndexSlots - 1);
    if (row == 0) return nullptr;
    // The first row of this length on the probe: mostly the one.
    const FieldEntry& e = kFieldTable.rows[row - 1];
    if (SameName(e.name, value, length)) return &e;
    return ProbeFrom((at + 1) & (kIndexSlots - 1), value, length);
}

const FieldEntry* FindField(const char* value) noexcept {
    return FindField(value, std::strlen(value));
}

const FieldEntry* FieldById97(uint32_t id97) noexcept {
    for (uint16_t i = 0; i < kFieldTable.count; ++i)
        if (kFieldTable.rows[i].id97 == id97) return &kFieldTable.rows[i];
    return nullptr;
}

}  // namespace ff
