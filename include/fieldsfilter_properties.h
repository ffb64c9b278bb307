/*
 * fieldsfilter_properties.h - the 82 mail properties a fields file can
 * name, with the two host identifiers the filter passes for each.
 *
 * A "begin_tag" whose "type" value equals a row's name opens a field: the
 * filter calls routine 97 with the row's id97, routine 2, then routine 49
 * with the address of a u32 holding the row's id49. This header is the
 * one source of the table: the library's own lookup is built from it, so
 * a name found here is the name the filter matches.
 *
 * Header-only (C99 and C++); it adds nothing to the library's exports.
 *
 * The rows, in table order: the filter takes the first row whose name
 * equals the value, byte for byte over the whole string, case included.
 * Row 67's name ends in one blank ("MAIL_INTERNET_ARTICLE_NUMBER "); a
 * value matches it only with that blank. id97 differs in every row; id49
 * does not: rows 42 and 47 share 79525, rows 43 and 48 share 79526.
 * Stored files and hosts rely on these names and numbers as they are.
 */
#ifndef FIELDSFILTER_PROPERTIES_H
#define FIELDSFILTER_PROPERTIES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One row: a zero-terminated ASCII name (at most 41 characters) and the
 * identifiers routine 97 (by value) and routine 49 (by address) receive. */
typedef struct FfProperty {
    const char *name;
    uint32_t id97;
    uint32_t id49;
} FfProperty;

#define FF_PROPERTY_COUNT 82

#ifdef __cplusplus
}
#endif

/* C++ sees one constant table for the whole program, usable at compile
 * time; C gets a constant copy per translation unit that uses it. */
#if defined(__cplusplus) && __cplusplus >= 201703L
#define FF_PROPERTIES_TABLE inline constexpr
#elif defined(__cplusplus)
#define FF_PROPERTIES_TABLE static constexpr
#else
#define FF_PROPERTIES_TABLE static const
#endif

/* ff_properties[i] is row i + 1 of the table. */
FF_PROPERTIES_TABLE FfProperty ff_properties[FF_PROPERTY_COUNT] = {
    {"MAIL_TO", 79466u, 79466u}, /* 1 */
    {"MAIL_SUBJECT", 79469u, 79469u}, /* 2 */
    {"MAIL_CC", 79467u, 79467u}, /* 3 */
    {"MAIL_BCC", 79468u, 79468u}, /* 4 */
    {"MAIL_IMPORTANCE", 79474u, 79474u}, /* 5 */
    {"MAIL_SENSITIVITY", 79475u, 79475u}, /* 6 */
    {"MAIL_MSGFLAG", 79470u, 79470u}, /* 7 */
    {"MAIL_ALTERNATE_RECIPIENT_ALLOWED", 85644u, 79493u}, /* 8 */
    {"MAIL_PRIORITY", 85645u, 79529u}, /* 9 */
    {"MAIL_CLIENT_SUBMIT_TIME", 85646u, 79494u}, /* 10 */
    {"MAIL_CREATION_TIME", 85647u, 79495u}, /* 11 */
    {"MAIL_LAST_MODIFICATION_TIME", 79485u, 79489u}, /* 12 */
    {"MAIL_SUBMIT_TIME", 79491u, 79491u}, /* 13 */
    {"MAIL_CONVERSATION_INDEX", 85650u, 79496u}, /* 14 */
    {"MAIL_CONVERSATION_TOPIC", 85651u, 79497u}, /* 15 */
    {"MAIL_CC_ME", 79492u, 79492u}, /* 16 */
    {"MAIL_RECEIVED", 79487u, 79487u}, /* 17 */
    {"MAIL_FLAGSTS", 79471u, 79471u}, /* 18 */
    {"MAIL_SIZE", 79488u, 79488u}, /* 19 */
    {"MAIL_SUBMISSION_ID", 85656u, 79498u}, /* 20 */
    {"MAIL_MESSAGE_CLASS", 85657u, 79499u}, /* 21 */
    {"MAIL_ORIGINATOR_DELIVERY_REPORT_REQUESTED", 85658u, 79500u}, /* 22 */
    {"MAIL_READ_RECEIPT_REQUESTED", 85659u, 79501u}, /* 23 */
    {"MAIL_RCVD_REPRESENTING_ADDRTYPE", 85660u, 79502u}, /* 24 */
    {"MAIL_RCVD_REPRESENTING_EMAIL_ADDRESS", 85661u, 79503u}, /* 25 */
    {"MAIL_RCVD_REPRESENTING_ENTRYID", 85662u, 79504u}, /* 26 */
    {"MAIL_RCVD_REPRESENTING_NAME", 85663u, 79505u}, /* 27 */
    {"MAIL_RCVD_REPRESENTING_SEARCH_KEY", 85664u, 79506u}, /* 28 */
    {"MAIL_RECEIVED_BY_ADDRTYPE", 85665u, 79507u}, /* 29 */
    {"MAIL_RECEIVED_BY_EMAIL_ADDRESS", 85666u, 79508u}, /* 30 */
    {"MAIL_RECEIVED_BY_ENTRYID", 85667u, 79509u}, /* 31 */
    {"MAIL_RECEIVED_BY_NAME", 85668u, 79510u}, /* 32 */
    {"MAIL_RECEIVED_BY_SEARCH_KEY", 85669u, 79511u}, /* 33 */
    {"MAIL_RTF_IN_SYNC", 85670u, 79512u}, /* 34 */
    {"MAIL_RTF_SYNC_BODY_COUNT", 85671u, 79513u}, /* 35 */
    {"MAIL_RTF_SYNC_BODY_CRC", 85672u, 79514u}, /* 36 */
    {"MAIL_RTF_SYNC_BODY_TAG", 85673u, 79515u}, /* 37 */
    {"MAIL_RTF_SYNC_PREFIX_COUNT", 85674u, 79516u}, /* 38 */
    {"MAIL_RTF_SYNC_TRAILING_COUNT", 85675u, 79517u}, /* 39 */
    {"MAIL_SEARCH_KEY", 85676u, 79518u}, /* 40 */
    {"MAIL_SENDER_ADDRTYPE", 85677u, 79519u}, /* 41 */
    {"MAIL_SENDER_EMAIL_ADDRESS", 85678u, 79525u}, /* 42 */
    {"MAIL_SENDER_ENTRYID", 85679u, 79526u}, /* 43 */
    {"MAIL_SENDER_NAME", 85680u, 79522u}, /* 44 */
    {"MAIL_SENDER_SEARCH_KEY", 85681u, 79523u}, /* 45 */
    {"MAIL_SENT_REPRESENTING_ADDRTYPE", 85682u, 79524u}, /* 46 */
    {"MAIL_SENT_REPRESENTING_EMAIL_ADDRESS", 85683u, 79525u}, /* 47 */
    {"MAIL_SENT_REPRESENTING_ENTRYID", 85684u, 79526u}, /* 48 */
    {"MAIL_FROM", 79484u, 79484u}, /* 49 */
    {"MAIL_SENT_REPRESENTING_SEARCH_KEY", 85686u, 79527u}, /* 50 */
    {"MAIL_TRANSPORT_MESSAGE_HEADERS", 85687u, 79528u}, /* 51 */
    {"MAIL_AUTO_FORWARDED", 85688u, 79530u}, /* 52 */
    {"MAIL_DEFERRED_DELIVERY_TIME", 85689u, 79531u}, /* 53 */
    {"MAIL_EXPIRY_TIME", 85690u, 79532u}, /* 54 */
    {"MAIL_LATEST_DELIVERY_TIME", 85691u, 79533u}, /* 55 */
    {"MAIL_RECIPIENT_REASSIGNMENT_PROHIBITED", 85692u, 79534u}, /* 56 */
    {"MAIL_REPLY_TIME", 85693u, 79535u}, /* 57 */
    {"MAIL_REPORT_TAG", 85694u, 79536u}, /* 58 */
    {"MAIL_RESPONSE_REQUESTED", 85695u, 79537u}, /* 59 */
    {"MAIL_REPLY_REQUESTED", 85696u, 79538u}, /* 60 */
    {"MAIL_DELETE_AFTER_SUBMIT", 85697u, 79539u}, /* 61 */
    {"MAIL_MESSAGE_LOCALE_ID", 85698u, 79540u}, /* 62 */
    {"MAIL_CREATOR_NAME", 85699u, 79541u}, /* 63 */
    {"MAIL_CREATOR_ENTRYID", 85700u, 79542u}, /* 64 */
    {"MAIL_LAST_MODIFIER_NAME", 85701u, 79543u}, /* 65 */
    {"MAIL_LAST_MODIFIER_ENTRYID", 85702u, 79544u}, /* 66 */
    {"MAIL_INTERNET_ARTICLE_NUMBER ", 85703u, 79545u}, /* 67 */
    {"MAIL_NT_SECURITY_DESCRIPTOR", 85704u, 79546u}, /* 68 */
    {"MAIL_TRUST_SENDER", 85705u, 79547u}, /* 69 */
    {"MAIL_INTERNET_MESSAGE_ID", 85706u, 79548u}, /* 70 */
    {"MAIL_ATTR_HIDDEN", 85707u, 79549u}, /* 71 */
    {"MAIL_ATTR_SYSTEM", 85708u, 79550u}, /* 72 */
    {"MAIL_ATTR_READONLY", 85709u, 79551u}, /* 73 */
    {"MAIL_INTERNET_CPID", 85710u, 79552u}, /* 74 */
    {"MAIL_MESSAGE_CODEPAGE", 85711u, 79553u}, /* 75 */
    {"MAIL_SENDER_FLAGS", 85712u, 79554u}, /* 76 */
    {"MAIL_SENT_REPRESENTING_FLAGS", 85713u, 79555u}, /* 77 */
    {"MAIL_RCVD_BY_FLAGS", 85714u, 79556u}, /* 78 */
    {"MAIL_RCVD_REPRESENTING_FLAGS", 85715u, 79557u}, /* 79 */
    {"MAIL_INET_MAIL_OVERRIDE_FORMAT", 85716u, 79558u}, /* 80 */
    {"MAIL_MSG_EDITOR_FORMAT", 85717u, 79559u}, /* 81 */
    {"MAIL_PROFILE_CONNECT_FLAGS", 85718u, 79560u}, /* 82 */
};

#undef FF_PROPERTIES_TABLE

/* ff_property_by_id97: the row whose id97 is `id97`; NULL when none is.
 * A host calls it for every field, so C++17 looks it up in an index that
 * the compiler builds from the table (a slot per low byte of id97, the
 * next slot on a clash: one probe for every row of this table); C and
 * older C++ search the rows. */
#if defined(__cplusplus) && __cplusplus >= 201703L
namespace fieldsfilter_properties_detail {
struct Id97Index {
    unsigned char slot[256]; /* row number + 1; 0 for an empty slot */
};
constexpr Id97Index MakeId97Index() {
    Id97Index index{};
    static_assert(FF_PROPERTY_COUNT < 256, "an index slot is always free");
    for (size_t i = 0; i < FF_PROPERTY_COUNT; ++i) {
        size_t at = ff_properties[i].id97 & 255u;
        while (index.slot[at] != 0) at = (at + 1) & 255u;
        index.slot[at] = static_cast<unsigned char>(i + 1);
    }
    return index;
}
inline constexpr Id97Index kId97Index = MakeId97Index();
}  // namespace fieldsfilter_properties_detail

static inline const FfProperty *ff_property_by_id97(uint32_t id97) {
    for (size_t at = id97 & 255u;; at = (at + 1) & 255u) {
        const unsigned row = fieldsfilter_properties_detail::kId97Index.slot[at];
        if (row == 0) return NULL;
        if (ff_properties[row - 1].id97 == id97) return &ff_properties[row - 1];
    }
}
#else
static inline const FfProperty *ff_property_by_id97(uint32_t id97) {
    size_t i;
    for (i = 0; i < FF_PROPERTY_COUNT; ++i)
        if (ff_properties[i].id97 == id97) return &ff_properties[i];
    return NULL;
}
#endif

/* ff_property_by_name: the first row, in table order, whose name equals
 * the zero-terminated `name` byte for byte, as the filter matches a
 * "type" value; NULL when none does, and for a NULL name. */
static inline const FfProperty *ff_property_by_name(const char *name) {
    size_t i, k;
    if (name == NULL) return NULL;
    for (i = 0; i < FF_PROPERTY_COUNT; ++i) {
        const char *row = ff_properties[i].name;
        for (k = 0; row[k] != '\0' && row[k] == name[k]; ++k) {
        }
        if (row[k] == name[k]) return &ff_properties[i];
    }
    return NULL;
}

#endif /* FIELDSFILTER_PROPERTIES_H */
