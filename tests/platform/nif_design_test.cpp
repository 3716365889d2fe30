/*
 * Design-note lookup: titles and aliases, note classes, private views, and
 * the design-flag patterns that tell design kinds apart.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/standin/nif.h"
#include "platform/standin/nsf.h"
#include "tests/platform/formula_fixtures.h"

namespace platform_nif_design_test {

using qxtest::NoteBuilder;
using qxtest::ScratchDb;

namespace {

// The $Flags each design kind is created with.
const char* const kForm = "";
// These strings serve twice: kFlagCases pairs them with patterns directly, and most of them are
// also written as the $Flags of real notes in EachKindIsFoundByItsOwnPattern. Changing one letter
// can therefore move expectations in both places.
const char* const kPage = "C34WQ";
const char* const kSubform = "CUA3";
const char* const kImage = "34CiQ";
// Same letters as kImage plus a trailing P. The table expects kImagePattern to take both and
// kFormExists to refuse both, so the extra letter must not change how an image is classified.
const char* const kImagePlain = "34CiQP";
const char* const kCss = "D34C=Q";
const char* const kHtml = "345Cg>Q";
const char* const kFile = "345CgQ";

// The patterns the lookups pass.
const char* const kFormPattern = "-U-W";
// Among the kinds in the table this accepts only the empty flags of a form; page, subform, image,
// style sheet and file flags are each refused. kFormPattern refuses just the page and the subform.
const char* const kFormExists = "-FQMUGXWy#i:|@0nK;g~%z^";
const char* const kPagePattern = "(+-*W";
const char* const kSubformPattern = "+U";
const char* const kSubformExists = "(+U-40n*";
const char* const kImagePattern = "+i";
const char* const kFileExists = "+g-K[];`,";
const char* const kFileOpen = "(+g=-/*";
const char* const kStyleSheet = "+=";

// One direct question to the matcher: do these flags satisfy this pattern? The pattern may be
// empty or null, and the last two rows expect either to match whatever the flags are.
struct FlagCase {
  const char* flags;
  const char* pattern;
  bool match;
};

// The refusing rows matter as much as the accepting ones, since a matcher that always said yes
// would pass the rest. Some rows work in pairs: "gK" satisfies "*gK" but "g" alone does not, so
// both letters are required; "s" passes "(+s-jh.*" while "sh" fails, so an excluded letter beats a
// required one that is present.
const FlagCase kFlagCases[] = {
    // Forms: the plain pattern also takes image and file resources (only
    // the title tells them apart); the long exclusion pattern takes forms only.
    {kForm, kFormPattern, true},     {kForm, kFormExists, true},
    {kPage, kFormPattern, false},    {kPage, kFormExists, false},
    {kSubform, kFormPattern, false}, {kSubform, kFormExists, false},
    {kImage, kFormPattern, true},    {kImage, kFormExists, false},
    {kImagePlain, kFormExists, false},
    {kCss, kFormPattern, true},      {kCss, kFormExists, false},
    {kHtml, kFormPattern, true},     {kHtml, kFormExists, false},
    {kFile, kFormPattern, true},     {kFile, kFormExists, false},
    // Pages.
    {kPage, kPagePattern, true},     {kForm, kPagePattern, false},
    {kSubform, kPagePattern, false}, {kImage, kPagePattern, false},
    {kFile, kPagePattern, false},
    // Subforms.
    {kSubform, kSubformPattern, true}, {kSubform, kSubformExists, true},
    {kForm, kSubformPattern, false},   {kPage, kSubformPattern, false},
    {kPage, kSubformExists, false},    {kImage, kSubformExists, false},
    {kFile, kSubformExists, false},
    // Image resources.
    {kImage, kImagePattern, true},   {kImagePlain, kImagePattern, true},
    {kForm, kImagePattern, false},   {kFile, kImagePattern, false},
    {kCss, kImagePattern, false},
    // File resources: the existence check takes the g kinds, the open takes
    // style sheets (=) as well; style sheets have their own pattern.
    {kHtml, kFileExists, true},      {kFile, kFileExists, true},
    {kCss, kFileExists, false},      {kImage, kFileExists, false},
    {kForm, kFileExists, false},     {kPage, kFileExists, false},
    {kCss, kFileOpen, true},         {kHtml, kFileOpen, true},
    {kFile, kFileOpen, true},        {kImage, kFileOpen, false},
    {kForm, kFileOpen, false},       {kSubform, kFileOpen, false},
    {kCss, kStyleSheet, true},       {kFile, kStyleSheet, false},
    // Views and the rest.
    {"", "-G40n^", true},            {"G", "-G40n^", false},
    {"F", "(+-04n*F", true},         {"", "(+-04n*F", false},
    {"#", "(+-*#", true},            {kPage, "(+-*#", false},
    {"", "*", true},                 {"gK", "*gK", true},
    {"g", "*gK", false},             {"s", "(+s-jh.*", true},
    {"sh", "(+s-jh.*", false},       {"x", "", true},
    {"x", nullptr, true},
};

// Holds no state; it exists to bind the parameter type, so each table row becomes a separate test.
class DesignFlags : public ::testing::TestWithParam<FlagCase> {};

// Calls the matcher without a database, so a failure here points at pattern handling and not at
// the note lookup. The message prints both strings because the generated test name carries only
// the row's index, and it substitutes text for the row whose pattern is null.
TEST_P(DesignFlags, PatternTellsKindsApart) {
  const FlagCase& c = GetParam();
  EXPECT_EQ(qxp::designFlagsMatch(c.flags, c.pattern), c.match)
      << "flags \"" << c.flags << "\" pattern \"" << (c.pattern ? c.pattern : "(null)") << "\"";
}

// Rows are numbered by position in the generated test names, so inserting a row in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, DesignFlags, ::testing::ValuesIn(kFlagCases));

// Saves one design note and returns its id. Null flags leave the $Flags item out altogether, while
// "" passes an empty item; the lookups are expected to treat both as a plain form. The title goes
// in unsplit, so a caller can put aliases in it with "|".
NOTEID design(DBHANDLE db, WORD noteClass, const char* title, const char* flags) {
  NoteBuilder n(db, noteClass);
  n.text("$TITLE", title);
  if (flags) n.text("$Flags", flags);
  return n.save();
}

// The order of creation is part of the test: where a pattern accepts several notes, the one saved
// first is expected. Saving the notes in another order would change the right answers below.
TEST(DesignLookup, EachKindIsFoundByItsOwnPattern) {
  ScratchDb db("kinds.nsf");
  // Every kind under one title: only the pattern can choose.
  NOTEID form = design(db, NOTE_CLASS_FORM, "Shared", nullptr);  // a form with no $Flags at all
  NOTEID page = design(db, NOTE_CLASS_FORM, "Shared", kPage);
  NOTEID subform = design(db, NOTE_CLASS_FORM, "Shared", kSubform);
  NOTEID image = design(db, NOTE_CLASS_FORM, "Shared", kImage);
  NOTEID css = design(db, NOTE_CLASS_FORM, "Shared", kCss);
  NOTEID html = design(db, NOTE_CLASS_FORM, "Shared", kHtml);
  // Same title and empty flags, but another class. The "*" lookup must return this note and not
  // one of the forms, which shows that the class is checked as well as the pattern.
  NOTEID field = design(db, NOTE_CLASS_FIELD, "Shared", kForm);
  // Some patterns accept more than one of these notes. kFileOpen matches both the style sheet and
  // the html file, and css is expected because it was saved before html; kFormPattern also matches
  // the image, css and html, but the form came first.
  struct {
    WORD noteClass;
    const char* pattern;
    NOTEID expected;
  } cases[] = {
      {NOTE_CLASS_FORM, kFormExists, form}, {NOTE_CLASS_FORM, kFormPattern, form},
      {NOTE_CLASS_FORM, kPagePattern, page}, {NOTE_CLASS_FORM, kSubformPattern, subform},
      {NOTE_CLASS_FORM, kSubformExists, subform}, {NOTE_CLASS_FORM, kImagePattern, image},
      {NOTE_CLASS_FORM, kFileOpen, css}, {NOTE_CLASS_FORM, kFileExists, html},
      {NOTE_CLASS_FORM, kStyleSheet, css}, {NOTE_CLASS_FIELD, "*", field},
  };
  for (const auto& c : cases) {
    // Reset for each case, so an id left by the previous lookup cannot pass for a result.
    NOTEID found = 0;
    EXPECT_EQ(NIFFindDesignNoteExt(db, "Shared", c.noteClass, c.pattern, &found, 0), NOERROR) << c.pattern;
    EXPECT_EQ(found, c.expected) << c.pattern;
  }
  // Without the form, the long exclusion pattern finds no resource in its place.
  ASSERT_EQ(NSFNoteDelete(db, form, 0), NOERROR);
  // Starts at a non-zero value so that the check for 0 proves the failed lookup cleared the
  // output.
  NOTEID found = 99;
  EXPECT_EQ(NIFFindDesignNoteExt(db, "Shared", NOTE_CLASS_FORM, kFormExists, &found, 0), ERR_NOT_FOUND);
  EXPECT_EQ(found, 0u);
  // Page and subform are refused by this pattern, which leaves image, css and html; image has the
  // earliest place among them.
  EXPECT_EQ(NIFFindDesignNoteExt(db, "Shared", NOTE_CLASS_FORM, kFormPattern, &found, 0), NOERROR);
  EXPECT_EQ(found, image);  // the plain pattern takes the first resource
}

// A name matches without regard to case or surrounding blanks, and it may be a title, an alias or
// the whole unsplit title string. Part of a title is not enough.
TEST(DesignLookup, TitlesAliasesAndClasses) {
  ScratchDb db("titles.nsf");
  NOTEID memo = design(db, NOTE_CLASS_FORM, "Main Memo | memo_alias|Other", "");
  NoteBuilder listed(db, NOTE_CLASS_FORM);
  // A $TITLE item with two entries, the second carrying its own alias. "first name", "second" and
  // "alias2" must all lead to this one note, so each entry is split at "|" separately.
  listed.list("$TITLE", {"First Name", "Second|alias2"});
  NOTEID twoTitles = listed.save();
  NOTEID view;
  ASSERT_EQ(qxp::createView(db, "($All)|All Documents", "SELECT @All", "Subject", &view), NOERROR);

  struct {
    const char* name;
    WORD noteClass;
    NOTEID expected;
  } found[] = {
      {"main memo", NOTE_CLASS_FORM, memo},        {"MEMO_ALIAS", NOTE_CLASS_FORM, memo},
      {" other ", NOTE_CLASS_FORM, memo},          {"Main Memo | memo_alias|Other", NOTE_CLASS_FORM, memo},
      {"second", NOTE_CLASS_FORM, twoTitles},      {"alias2", NOTE_CLASS_FORM, twoTitles},
      {"first name", NOTE_CLASS_FORM, twoTitles},  {"($all)", NOTE_CLASS_VIEW, view},
      {"all documents", NOTE_CLASS_VIEW, view},
  };
  for (const auto& f : found) {
    NOTEID id = 0;
    EXPECT_EQ(NIFFindDesignNote(db, f.name, f.noteClass, &id), NOERROR) << f.name;
    EXPECT_EQ(id, f.expected) << f.name;
  }
  // The alias has to work through the pattern lookup too, not only through the plain one used in
  // the loop.
  NOTEID id = 0;
  EXPECT_EQ(NIFFindDesignNoteExt(db, "All Documents", NOTE_CLASS_VIEW, "-G40n^", &id, 0), NOERROR);
  EXPECT_EQ(id, view);
  // "Main" and "memo" are only pieces of the title "Main Memo", "($All)x" has one character too
  // many, and the empty name must not match everything.
  for (const char* missing : {"Main", "memo", "($All)x", ""}) {
    EXPECT_EQ(NIFFindDesignNote(db, missing, NOTE_CLASS_FORM, &id), ERR_NOT_FOUND) << missing;
  }
  EXPECT_EQ(NIFFindDesignNote(db, "main memo", NOTE_CLASS_VIEW, &id), ERR_NOT_FOUND);  // another class
  EXPECT_EQ(NIFFindDesignNote(db, "($All)", NOTE_CLASS_FORM, &id), ERR_NOT_FOUND);
  // A null name and a handle this test never opened have status codes of their own, so callers can
  // tell misuse from a note that does not exist.
  EXPECT_EQ(NIFFindDesignNote(db, nullptr, NOTE_CLASS_FORM, &id), ERR_BAD_ARGUMENT);
  EXPECT_EQ(NIFFindDesignNote(0x7FFFFFF0u, "x", NOTE_CLASS_FORM, &id), ERR_BAD_HANDLE);
}

TEST(DesignLookup, PrivateViewsAreKeptApart) {
  ScratchDb db("private.nsf");
  NOTEID shared = design(db, NOTE_CLASS_VIEW, "Sales", "");
  // Privacy is a bit added to the class when the note is saved. The lookups below pass plain
  // NOTE_CLASS_VIEW, and the function called decides which of the two "Sales" views is returned.
  NOTEID mine = design(db, NOTE_CLASS_VIEW | NOTE_CLASS_PRIVATE, "Sales", "");
  design(db, NOTE_CLASS_VIEW | NOTE_CLASS_PRIVATE, "Mine Only", "");
  NOTEID id = 0;
  EXPECT_EQ(NIFFindPrivateDesignNote(db, "sales", NOTE_CLASS_VIEW, &id), NOERROR);
  EXPECT_EQ(id, mine);
  EXPECT_EQ(NIFFindDesignNoteExt(db, "sales", NOTE_CLASS_VIEW, "-G40n^", &id, 0), NOERROR);
  EXPECT_EQ(id, shared);
  // Neither lookup falls back to the other: a name held only by a private view is not found by the
  // shared lookup, and an unknown name is not found by the private one.
  EXPECT_EQ(NIFFindDesignNote(db, "Mine Only", NOTE_CLASS_VIEW, &id), ERR_NOT_FOUND);
  EXPECT_EQ(NIFFindPrivateDesignNote(db, "Other", NOTE_CLASS_VIEW, &id), ERR_NOT_FOUND);
  // A private view opens as a collection like a shared one.
  HCOLLECTION h;
  // ASSERT, because the id found here is what the next call opens; going on after a failure would
  // test the wrong note.
  ASSERT_EQ(NIFFindPrivateDesignNote(db, "Mine Only", NOTE_CLASS_VIEW, &id), NOERROR);
  ASSERT_EQ(NIFOpenCollection(db, db, id, 0, 0, &h, 0, 0, 0, 0), NOERROR);
  EXPECT_EQ(NIFCloseCollection(h), NOERROR);
}

}  // namespace

}  // namespace platform_nif_design_test
