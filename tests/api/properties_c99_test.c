/* The property header from C99: it compiles with the project's warnings
 * and pedantic C99, and its lookups answer as they do from C++. */
#include <stdio.h>
#include <string.h>

#include "fieldsfilter_properties.h"

static int failures = 0;

/* Counts a failure and goes on, so one run reports each failed check; the do/while makes it a
   single statement, also after an unbraced if. */
#define CHECK(cond)                                                   \
    do {                                                              \
        if (!(cond)) {                                                \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                               \
        }                                                             \
    } while (0)

int main(void) {
    size_t i;
    const FfProperty *row;
    /* Comparing addresses, not contents, also proves names and id97 values unique: of two rows
       sharing one, at least one would fail. */
    for (i = 0; i < FF_PROPERTY_COUNT; ++i) {
        CHECK(ff_property_by_name(ff_properties[i].name) == &ff_properties[i]);
        CHECK(ff_property_by_id97(ff_properties[i].id97) == &ff_properties[i]);
    }
    /* The trailing blank belongs to this name; lookups match exactly, neither trimming nor
       padding. */
    row = ff_property_by_name("MAIL_INTERNET_ARTICLE_NUMBER ");
    CHECK(row == &ff_properties[66] && row->id97 == 85703u && row->id49 == 79545u);
    CHECK(ff_property_by_name("MAIL_INTERNET_ARTICLE_NUMBER") == NULL);
    CHECK(ff_property_by_name("MAIL_TO ") == NULL);
    CHECK(ff_property_by_name(NULL) == NULL);
    /* 79525 is the id49 of MAIL_SENDER_EMAIL_ADDRESS, whose id97 is 85678, so this lookup must not
       find it. */
    CHECK(ff_property_by_id97(79525u) == NULL);
    /* Two rows share an id49, so that number alone cannot identify a row. */
    CHECK(ff_properties[41].id49 == ff_properties[46].id49);
    CHECK(strcmp(ff_properties[FF_PROPERTY_COUNT - 1].name, "MAIL_PROFILE_CONNECT_FLAGS") == 0);
    if (failures == 0) printf("%d properties\n", FF_PROPERTY_COUNT);
    return failures == 0 ? 0 : 1;
}
