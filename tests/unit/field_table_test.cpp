// The field table through the exports: every one of the 82 property names
// opens its field with its two identifiers, in table order; names that
// differ in any byte open nothing. The public property header holds the
// same rows, and its lookups agree with the filter's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fieldsfilter_properties.h"

#include "memory_stream.h"
#include "recording_host.h"

using namespace fftest;

namespace {

#define EXPECT_CALLS(actual, expected) EXPECT_EQ(ToString(actual), ToString(expected))

struct Row {
    const char* name;
    uint32_t id97;
    uint32_t id49;
};

// The properties as hosts and stored files know them, in scan order.
const Row kRows[] = {
    {"MAIL_TO", 79466, 79466},
    {"MAIL_SUBJECT", 79469, 79469},
    {"MAIL_CC", 79467, 79467},
    {"MAIL_BCC", 79468, 79468},
    {"MAIL_IMPORTANCE", 79474, 79474},
    {"MAIL_SENSITIVITY", 79475, 79475},
    {"MAIL_MSGFLAG", 79470, 79470},
    {"MAIL_ALTERNATE_RECIPIENT_ALLOWED", 85644, 79493},
    {"MAIL_PRIORITY", 85645, 79529},
    {"MAIL_CLIENT_SUBMIT_TIME", 85646, 79494},
    {"MAIL_CREATION_TIME", 85647, 79495},
    {"MAIL_LAST_MODIFICATION_TIME", 79485, 79489},
    {"MAIL_SUBMIT_TIME", 79491, 79491},
    {"MAIL_CONVERSATION_INDEX", 85650, 79496},
    {"MAIL_CONVERSATION_TOPIC", 85651, 79497},
    {"MAIL_CC_ME", 79492, 79492},
    {"MAIL_RECEIVED", 79487, 79487},
    {"MAIL_FLAGSTS", 79471, 79471},
    {"MAIL_SIZE", 79488, 79488},
    {"MAIL_SUBMISSION_ID", 85656, 79498},
    {"MAIL_MESSAGE_CLASS", 85657, 79499},
    {"MAIL_ORIGINATOR_DELIVERY_REPORT_REQUESTED", 85658, 79500},
    {"MAIL_READ_RECEIPT_REQUESTED", 85659, 79501},
    {"MAIL_RCVD_REPRESENTING_ADDRTYPE", 85660, 79502},
    {"MAIL_RCVD_REPRESENTING_EMAIL_ADDRESS", 85661, 79503},
    {"MAIL_RCVD_REPRESENTING_ENTRYID", 85662, 79504},
    {"MAIL_RCVD_REPRESENTING_NAME", 85663, 79505},
    {"MAIL_RCVD_REPRESENTING_SEARCH_KEY", 85664, 79506},
    {"MAIL_RECEIVED_BY_ADDRTYPE", 85665, 79507},
    {"MAIL_RECEIVED_BY_EMAIL_ADDRESS", 85666, 79508},
    {"MAIL_RECEIVED_BY_ENTRYID", 85667, 79509},
    {"MAIL_RECEIVED_BY_NAME", 85668, 79510},
    {"MAIL_RECEIVED_BY_SEARCH_KEY", 85669, 79511},
    {"MAIL_RTF_IN_SYNC", 85670, 79512},
    {"MAIL_RTF_SYNC_BODY_COUNT", 85671, 79513},
    {"MAIL_RTF_SYNC_BODY_CRC", 85672, 79514},
    {"MAIL_RTF_SYNC_BODY_TAG", 85673, 79515},
    {"MAIL_RTF_SYNC_PREFIX_COUNT", 85674, 79516},
    {"MAIL_RTF_SYNC_TRAILING_COUNT", 85675, 79517},
    {"MAIL_SEARCH_KEY", 85676, 79518},
    {"MAIL_SENDER_ADDRTYPE", 85677, 79519},
    {"MAIL_SENDER_EMAIL_ADDRESS", 85678, 79525},
    {"MAIL_SENDER_ENTRYID", 85679, 79526},
    {"MAIL_SENDER_NAME", 85680, 79522},
    {"MAIL_SENDER_SEARCH_KEY", 85681, 79523},
    {"MAIL_SENT_REPRESENTING_ADDRTYPE", 85682, 79524},
    {"MAIL_SENT_REPRESENTING_EMAIL_ADDRESS", 85683, 79525},
    {"MAIL_SENT_REPRESENTING_ENTRYID", 85684, 79526},
    {"MAIL_FROM", 79484, 79484},
    {"MAIL_SENT_REPRESENTING_SEARCH_KEY", 85686, 79527},
    {"MAIL_TRANSPORT_MESSAGE_HEADERS", 85687, 79528},
    {"MAIL_AUTO_FORWARDED", 85688, 79530},
    {"MAIL_DEFERRED_DELIVERY_TIME", 85689, 79531},
    {"MAIL_EXPIRY_TIME", 85690, 79532},
    {"MAIL_LATEST_DELIVERY_TIME", 85691, 79533},
    {"MAIL_RECIPIENT_REASSIGNMENT_PROHIBITED", 85692, 79534},
    {"MAIL_REPLY_TIME", 85693, 79535},
    {"MAIL_REPORT_TAG", 85694, 79536},
    {"MAIL_RESPONSE_REQUESTED", 85695, 79537},
    {"MAIL_REPLY_REQUESTED", 85696, 79538},
    {"MAIL_DELETE_AFTER_SUBMIT", 85697, 79539},
    {"MAIL_MESSAGE_LOCALE_ID", 85698, 79540},
    {"MAIL_CREATOR_NAME", 85699, 79541},
    {"MAIL_CREATOR_ENTRYID", 85700, 79542},
    {"MAIL_LAST_MODIFIER_NAME", 85701, 79543},
    {"MAIL_LAST_MODIFIER_ENTRYID", 85702, 79544},
    {"MAIL_INTERNET_ARTICLE_NUMBER ", 85703, 79545},
    {"MAIL_NT_SECURITY_DESCRIPTOR", 85704, 79546},
    {"MAIL_TRUST_SENDER", 85705, 79547},
    {"MAIL_INTERNET_MESSAGE_ID", 85706, 79548},
    {"MAIL_ATTR_HIDDEN", 85707, 79549},
    {"MAIL_ATTR_SYSTEM", 85708, 79550},
    {"MAIL_ATTR_READONLY", 85709, 79551},
    {"MAIL_INTERNET_CPID", 85710, 79552},
    {"MAIL_MESSAGE_CODEPAGE", 85711, 79553},
    {"MAIL_SENDER_FLAGS", 85712, 79554},
    {"MAIL_SENT_REPRESENTING_FLAGS", 85713, 79555},
    {"MAIL_RCVD_BY_FLAGS", 85714, 79556},
    {"MAIL_RCVD_REPRESENTING_FLAGS", 85715, 79557},
    {"MAIL_INET_MAIL_OVERRIDE_FORMAT", 85716, 79558},
    {"MAIL_MSG_EDITOR_FORMAT", 85717, 79559},
    {"MAIL_PROFILE_CONNECT_FLAGS", 85718, 79560},};

std::vector<Call> ReadBody(const std::string& bytes) {
    MemoryStream stream(bytes);
    FilterProc* proc = VwAllocProc();
    RecordingHost host;
    host.Attach(proc);
    uint32_t rec[2] = {0, 0};
    VwStreamOpen(stream.host(), FF_FORMAT_FIELDS_FILE, nullptr, rec, proc);
    VwStreamRead(nullptr, proc);
    VwStreamClose(nullptr, proc);
    VwFreeProc(proc);
    EXPECT_EQ(host.badUserValues, 0);
    return RecordingHost::Content(host.calls);
}

// All 82 names in one file, in table order and then in reverse: each
// begin carries its row's identifiers and the running sequence number.
TEST(FieldTable, EveryNameOpensItsField) {
    std::string text;
    std::vector<Call> want;
    uint32_t seq = 0;
    auto add = [&](const Row& r) {
        text += "<begin_tag type='" + std::string(r.name) + "'>v<end_tag>";
        want.insert(want.end(), {FieldId(r.id97), FieldKind(), FieldBegin(seq, r.id49), Char('v'), FieldEnd(seq)});
        ++seq;
    };
    for (const Row& r : kRows) add(r);
    for (size_t i = std::size(kRows); i-- > 0;) add(kRows[i]);
    want.push_back(EndBreak());
    EXPECT_CALLS(ReadBody(text), want);
}

// Compared byte for byte over the whole name, case and blanks included.
TEST(FieldTable, NearMissesOpenNothing) {
    const char* const misses[] = {
        "MAIL_INTERNET_ARTICLE_NUMBER",    // row 67 wants its trailing blank
        "MAIL_INTERNET_ARTICLE_NUMBER  ",
        "mail_to",
        "Mail_To",
        "MAIL_TO ",
        " MAIL_TO",
        "MAIL_T",
        "MAIL_TOO",
        "MAIL_",
        "MAIL",
        "",
        "TO",
        "MAIL-TO",
        "MAIL_PROFILE_CONNECT_FLAGSX",
        "MAIL_ORIGINATOR_DELIVERY_REPORT_REQUESTE",
    };
    for (const char* m : misses) {
        SCOPED_TRACE(std::string("'") + m + "'");
        EXPECT_CALLS(ReadBody("<begin_tag type='" + std::string(m) + "'>v"),
                     (std::vector<Call>{Char('v'), EndBreak()}));
    }
}

TEST(FieldTable, TheLongestNameAndTheOneWithABlank) {
    EXPECT_CALLS(ReadBody("<begin_tag type=\"MAIL_ORIGINATOR_DELIVERY_REPORT_REQUESTED\">"),
                 (std::vector<Call>{FieldId(85658), FieldKind(), FieldBegin(0, 79500), EndBreak()}));
    EXPECT_CALLS(ReadBody("<begin_tag type='MAIL_INTERNET_ARTICLE_NUMBER '>"),
                 (std::vector<Call>{FieldId(85703), FieldKind(), FieldBegin(0, 79545), EndBreak()}));
}

// The header's rows are the rows stored files and hosts know, in order.
TEST(PropertyHeader, HoldsTheRowsInTableOrder) {
    ASSERT_EQ(std::size(kRows), size_t{FF_PROPERTY_COUNT});
    for (size_t i = 0; i < FF_PROPERTY_COUNT; ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        EXPECT_STREQ(ff_properties[i].name, kRows[i].name);
        EXPECT_EQ(ff_properties[i].id97, kRows[i].id97);
        EXPECT_EQ(ff_properties[i].id49, kRows[i].id49);
    }
}

// Row by row, the name from the header opens, through the shipped
// library, the field with that row's identifiers; and the header's own
// lookups lead back to the row.
TEST(PropertyHeader, EveryRowMatchesTheLibrarysLookup) {
    for (size_t i = 0; i < FF_PROPERTY_COUNT; ++i) {
        const FfProperty& row = ff_properties[i];
        SCOPED_TRACE(std::string("row ") + std::to_string(i + 1) + " '" + row.name + "'");
        EXPECT_CALLS(ReadBody("<begin_tag type='" + std::string(row.name) + "'>"),
                     (std::vector<Call>{FieldId(row.id97), FieldKind(), FieldBegin(0, row.id49), EndBreak()}));
        EXPECT_EQ(ff_property_by_id97(row.id97), &row);
        EXPECT_EQ(ff_property_by_name(row.name), &row);
    }
}

// Where the filter opens nothing, the header finds nothing; a name is
// compared whole, so a prefix or an extension of a row's name is no row.
TEST(PropertyHeader, LookupsMissWhereTheFilterDoes) {
    const char* const misses[] = {"MAIL_INTERNET_ARTICLE_NUMBER", "mail_to", "MAIL_TO ", "MAIL_T",
                                  "MAIL_TOO", "MAIL_", "", "MAIL_PROFILE_CONNECT_FLAGSX"};
    for (const char* m : misses) {
        SCOPED_TRACE(std::string("'") + m + "'");
        EXPECT_EQ(ff_property_by_name(m), nullptr);
        EXPECT_CALLS(ReadBody("<begin_tag type='" + std::string(m) + "'>"), (std::vector<Call>{EndBreak()}));
    }
    EXPECT_EQ(ff_property_by_name(nullptr), nullptr);
    for (uint32_t id : {0u, 79465u, 79525u + 100000u, 85719u, 0xFFFFFFFFu})
        EXPECT_EQ(ff_property_by_id97(id), nullptr) << id;
    // id49 is no key: 79525 is the id49 of two rows and the id97 of none.
    EXPECT_EQ(ff_property_by_id97(79525), nullptr);
    // Numbers that share their low byte, or all but a bit, with a row's
    // id97: the C++ index probes by the low byte and must still find only
    // the row that holds the number, as a search of the rows does.
    const auto search = [](uint32_t id) -> const FfProperty* {
        for (const FfProperty& row : ff_properties)
            if (row.id97 == id) return &row;
        return nullptr;
    };
    for (const FfProperty& row : ff_properties)
        for (const uint32_t id : {row.id97 + 256u, row.id97 - 256u, row.id97 + 65536u, row.id97 ^ 1u, row.id97 ^ 0x80000000u})
            EXPECT_EQ(ff_property_by_id97(id), search(id)) << id;
}

}  // namespace
