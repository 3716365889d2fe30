/*
 * Tests of the name tables: target types, target properties, content types,
 * quote choice, JavaScript names, case conversion, the sorted-row lookup and
 * the default form of a database.
 */
#include <gtest/gtest.h>

#include <strings.h>

#include <cstring>
#include <string>

#include "engine/session/name_tables.h"
#include "support/test_env.h"

namespace session_name_tables_test {

namespace {

// The two lookups differ on purpose. The prefix lookup accepts a name that merely begins with a
// table entry, so Tables gives 1, and TextParagraph stops at row 9 before its own row 40. The
// exact lookup wants the whole name. Both ignore case and give 0 when nothing fits.
TEST(NameTables, TargetTypeLookups) {
  struct Case {
    const char* name;
    WORD prefix;
    WORD exact;
  };
  for (Case c : {Case{"Tables", 1, 0}, Case{"TextParagraph", 9, 40}, Case{"GraphicHotspot", 15, 33},
                 Case{"ParagraphList", 21, 36}, Case{"table", 1, 1}, Case{"RTField", 46, 46},
                 Case{"Nothing", 0, 0}, Case{"", 0, 0}, Case{nullptr, 0, 0}}) {
    EXPECT_EQ(LookupTargetType(c.name), c.prefix) << (c.name ? c.name : "NULL");
    EXPECT_EQ(LookupTargetTypeExact(c.name), c.exact) << (c.name ? c.name : "NULL");
  }
  EXPECT_STREQ(LookupTargetTypeName(40, "?"), "TextParagraph");
  // A number past the table gives the caller's default text.
  EXPECT_STREQ(LookupTargetTypeName(47, "?"), "?");
}

TEST(NameTables, EveryTargetTypeNameReadsBackItsNumber) {
  for (WORD t = 0; t < QX_TARGET_TYPE_COUNT; ++t) {
    EXPECT_EQ(LookupTargetTypeExact(target_type_table[t]), t);
    // The property table is indexed by target type, so its rows must keep the same order as the
    // type names.
    EXPECT_EQ(property_parameter_table[t].target_type, t);
  }
}

TEST(NameTables, PropertyLookups) {
  EXPECT_EQ(LookupPropertyID(TARGET_TABLE, "BorderColor"), 10);
  EXPECT_EQ(LookupPropertyID(TARGET_TABLE, "bordercolor"), 10);
  // An unknown, empty or null name gives a number that depends on the target type: 29 for a table,
  // whose last real property is 28, but 1 for an image map and 17 for a graphic. Callers must
  // compare with the value for their type.
  EXPECT_EQ(LookupPropertyID(TARGET_TABLE, "Unknown"), 29);
  EXPECT_EQ(LookupPropertyID(TARGET_TABLE, ""), 29);
  EXPECT_EQ(LookupPropertyID(TARGET_TABLE, nullptr), 29);
  EXPECT_EQ(LookupPropertyID(TARGET_IMAGEMAP, "Anything"), 1);
  EXPECT_EQ(LookupPropertyID(TARGET_GRAPHICHOTSPOT, "Anything"), 8);
  EXPECT_EQ(LookupPropertyID(TARGET_SECTION, "SectionHTMLName"), 16);
  // Property numbers count within one target type, so Height is 16 for a layer and 11 for a rule.
  EXPECT_EQ(LookupPropertyID(TARGET_LAYER, "Height"), 16);
  EXPECT_EQ(LookupPropertyID(TARGET_HR, "Height"), 11);
  EXPECT_EQ(LookupPropertyID(TARGET_GRAPHIC, ""), 17);
  EXPECT_EQ(LookupPropertyID(TARGET_FIELD, "x"), 0);
  // A target type outside the table gives 0 here and null from LookupPropertyString.
  EXPECT_EQ(LookupPropertyID(200, "x"), 0);

  EXPECT_STREQ(LookupPropertyString(TARGET_TABLE, 28), "TabFont");
  EXPECT_STREQ(LookupPropertyString(TARGET_GRAPHIC, 7), "GraphicHTMLName");
  EXPECT_EQ(LookupPropertyString(TARGET_GRAPHIC, 8), nullptr);
  EXPECT_EQ(LookupPropertyString(TARGET_TABLE, 29), nullptr);
  EXPECT_EQ(LookupPropertyString(TARGET_IMAGEMAP, 0), nullptr);
  EXPECT_EQ(LookupPropertyString(200, 0), nullptr);
}

TEST(NameTables, ContentTypes) {
  struct Case {
    const char* name;
    const char* type;
  };
  // The text after the last dot counts, so a.b.docx is looked up as docx, and a name without a dot
  // is itself the extension. Case is ignored. An empty or unknown extension and a null name fall
  // back to application/octet-stream.
  for (Case c : {Case{"report.PDF", "application/pdf"}, Case{"pdf", "application/pdf"},
                 Case{"a.b.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
                 Case{"x.cdf", "application/x-cdf"}, Case{"x.t", "application/x-troff"},
                 Case{"x.xof", "x-world/x-vrml"}, Case{"x.acx", "application/internet-property-stream"},
                 Case{"archive.", "application/octet-stream"}, Case{"x.unknown", "application/octet-stream"},
                 Case{nullptr, "application/octet-stream"}})
    EXPECT_STREQ(LookupContentType(c.name), c.type) << (c.name ? c.name : "NULL");
}

TEST(NameTables, ContentTypeTableIsSortedAndComplete) {
  size_t rows = 0;
  for (const content_type_info* row = content_type_table; row->extension != nullptr; ++row, ++rows) {
    if (rows > 0) {
      // Neighbours may be equal, because cdf stands in the table twice; a row out of order would
      // fail here.
      EXPECT_LE(strcasecmp(row[-1].extension, row->extension), 0) << row->extension;
    }
    ASSERT_NE(row->mime_type, nullptr);
    // Every row is reachable, except the second cdf.
    if (strcmp(row->mime_type, "application/x-netcdf") != 0 || strcmp(row->extension, "cdf") != 0) {
      EXPECT_STREQ(LookupContentType(row->extension), row->mime_type) << row->extension;
    }
  }
  // Adding or removing a row means changing this count too.
  EXPECT_EQ(rows, 225u);
}

/* A signature, a calendar and a message kept as files leave with their
 * own types. */
TEST(NameTables, SignaturesAndCalendarsKeepTheirTypes) {
  EXPECT_STREQ("application/pgp-signature", LookupContentType("asc"));
  EXPECT_STREQ("text/calendar", LookupContentType("ics"));
  EXPECT_STREQ("message/rfc822", LookupContentType("eml"));
}

TEST(NameTables, ChooseDelimiterTakesTheFirstQuoteTheTextLacks) {
  struct Case {
    const char* text;
    char expected;
  };
  // The candidates are tried in the order ' then \" then | then ~. The last is given without a
  // check, so text holding all four still gets ~ and the caller must cope with it.
  for (Case c : {Case{"plain", '\''}, Case{"it's", '"'}, Case{"it's \"so\"", '|'}, Case{"' \" |", '~'},
                 Case{"' \" | ~", '~'}, Case{"", '\''}})
    EXPECT_EQ(ChooseDelimiter(c.text, strlen(c.text)), c.expected) << c.text;
  EXPECT_EQ(ChooseDelimiter("ab'", 2), '\'');  // only the first length bytes count
  EXPECT_EQ(ChooseDelimiter(nullptr, 5), '\'');
}

// Reserved words match with exact case, as JavaScript itself does: class is refused and Class is
// allowed.
TEST(NameTables, JavaScriptNames) {
  EXPECT_EQ(ValidJSVarname("class"), 0);
  EXPECT_EQ(ValidJSVarname("Class"), 1);
  EXPECT_EQ(ValidJSVarname("NaN"), 0);
  EXPECT_EQ(ValidJSVarname("yield"), 0);
  EXPECT_EQ(ValidJSVarname("myVar"), 1);
  EXPECT_EQ(ValidJSVarname(nullptr), 0);
  for (const char* const* w = javascript_restricted_table; *w != nullptr; ++w) EXPECT_EQ(ValidJSVarname(*w), 0) << *w;
}

TEST(NameTables, CaseConversionInPlace) {
  // A writable array, because the conversion changes the text itself and returns the same pointer.
  // The byte 0x82 must come through unchanged.
  char text[] = "MiXeD 1\x82";
  EXPECT_EQ(strlwr(text), text);
  EXPECT_STREQ(text, "mixed 1\x82");
  EXPECT_STREQ(strupr(text), "MIXED 1\x82");
  EXPECT_EQ(strupr(nullptr), nullptr);
}

// The lookup works on row types like this one, with a name to search by; a row with a null name
// ends the table.
struct Row {
  const char* name;
  int value;
};

TEST(NameTables, NamedRowLookupStopsAtTheFirstLaterName) {
  // The search stops once a row sorts after the wanted name, ignoring case. For aaa that is
  // already Alpha, so the table must be sorted or later rows are lost.
  const Row table[] = {{"Alpha", 1}, {"beta", 2}, {"Gamma", 3}, {"aaa", 4}, {nullptr, 0}};
  EXPECT_EQ(LookupNamedRow(table, "BETA")->value, 2);
  EXPECT_EQ(LookupNamedRow(table, "gamma")->value, 3);
  EXPECT_EQ(LookupNamedRow(table, "aaa"), nullptr);  // out of order: never reached
  EXPECT_EQ(LookupNamedRow(table, "zeta"), nullptr);
  EXPECT_EQ(LookupNamedRow(table, static_cast<const char*>(nullptr)), nullptr);
}

TEST(NameTables, DefaultFormArgumentsAreChecked) {
  char form[QX_FORM_NAME_SIZE];
  // Each call is refused for its arguments, so form is never filled and never read.
  EXPECT_EQ(GetDefaultFormName(NULLHANDLE, form), ERR_GENERAL);
  EXPECT_EQ(GetDefaultFormNameByPath(nullptr, "", form), ERR_GENERAL);
  EXPECT_EQ(GetDefaultFormNameByPath(nullptr, nullptr, form), ERR_GENERAL);
  EXPECT_EQ(GetDefaultFormNameByPath(nullptr, "x.nsf", nullptr), ERR_GENERAL);
}

}  // namespace

}  // namespace session_name_tables_test
