/*
 * Tests of the item's font table: loading $Fonts, face lookups and lists,
 * the RTF font table, adding faces by name, merging foreign tables with the
 * face-id translation, and the style mappings.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "cdkit/cdkit.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/lsxsessi.h"
#include "platform/standin/bytes.h"
#include "platform/standin/nls.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osmem.h"

namespace rtitem_font_table_test {

namespace {

using qxcdkit::Face;

// Exercises the font table an item builds from its note's $Fonts value, from loading and lookups
// to merges, and the style mappings kept beside it. A test plants a table with putFonts, acts
// through the item, then reads the note's stored bytes back with fontsOf and the item's loaded
// table with faceName, so the two views can be compared. Merges leave their id translation in the
// session's internal state, which sess() reaches. Most tests rely on DefineFont or a merge to load
// the table. The item is built on the session and borrows the database and note, so it has to go
// first at tear-down.
class FontTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path = std::string("rtitem/") + info->test_suite_name() + "_" + info->name() + ".nsf";
    // A database left by an earlier run is removed first, so the test starts without a $Fonts
    // item. The suite and test names in the path keep tests from sharing a file.
    NSFDbDelete(path.c_str());
    ASSERT_EQ(NOERROR, qxp::createDatabase(path.c_str(), "Fonts", &db));
    ASSERT_EQ(NOERROR, NSFNoteCreate(db, &note));
    session = std::make_unique<LSXLsiSession>();
    item = new OmbryRTItem(session.get());
    // Bound to the test's note, which the item borrows (the test closes it).
    item->database = db;
    item->note = note;
    // With the handles marked as borrowed, TearDown can close the note and the database itself
    // after the item is deleted. A test may also point item->note at another note, as long as it
    // closes that one itself.
    item->internal->borrowed_handles = 1;
    item->IsConnected = 1;
  }
  void TearDown() override {
    // The item goes before the session it was constructed with, and the note before its database.
    // The null checks matter when a fatal assertion ends SetUp early, because TearDown still runs
    // then.
    delete item;
    session.reset();
    if (note) NSFNoteClose(note);
    if (db) NSFDbClose(db);
  }

  // The caller closes the returned note. TearDown knows only the fixture's own.
  NOTEHANDLE newNote() {
    NOTEHANDLE n = NULLHANDLE;
    EXPECT_EQ(NOERROR, NSFNoteCreate(db, &n));
    return n;
  }
  // Stores the faces as a composite $Fonts item, in the given order and with the given ids,
  // without going through the item under test. A failed assertion leaves only this helper, and the
  // calling test goes on.
  static void putFonts(NOTEHANDLE n, const std::vector<Face>& faces) {
    std::vector<BYTE> value = qxcdkit::fontTableValue(faces);
    ASSERT_EQ(NOERROR, NSFItemAppend(n, 0, "$Fonts", 6, TYPE_COMPOSITE, value.data(), (DWORD)value.size()));
  }
  /* The faces of $Fonts as "id:name" texts, from the note's own value. */
  static std::vector<std::string> fontsOf(NOTEHANDLE n, WORD* retType = nullptr) {
    WORD type = 0;
    BLOCKID value;
    DWORD length = 0;
    std::vector<std::string> out;
    // A note without $Fonts gives an empty list and leaves retType untouched.
    if (NSFItemInfo(n, "$Fonts", 6, nullptr, &type, &value, &length) != NOERROR) return out;
    if (retType) *retType = type;
    // The stored value begins with a two-byte type word, so the record starts 2 bytes in and is
    // length - 2 bytes long.
    const BYTE* p = static_cast<const BYTE*>(OSLockObject(value.pool)) + value.block + 2;
    WORD count = qxp::getU16(p, CDFONTTABLE_FONTS);
    EXPECT_EQ(length - 2, qxp::getU16(p, CD_WORD_LENGTH));
    // The loop is bounded by the stored count and by the bytes present. The header takes 6 bytes
    // and a face 34, so two faces need 6 + 2 * 34 = 74 bytes.
    for (WORD i = 0; i < count && 6u + (i + 1) * 34u <= length - 2; ++i) {
      const BYTE* f = p + 6 + i * 34;
      // A face holds its id in byte 0 and its name in the 32 bytes from byte 2. strnlen stops at
      // 32 in case the name has no terminator.
      out.push_back(std::to_string(f[0]) + ":" +
                    std::string(reinterpret_cast<const char*>(f + 2), strnlen((const char*)f + 2, 32)));
    }
    OSUnlockObject(value.pool);
    return out;
  }
  static std::vector<Face> numbered(int from, int to) {
    std::vector<Face> faces;
    // The id is cut to a byte while the name keeps the full number: 256 gives id 0 with the name
    // "Face256".
    for (int id = from; id <= to; ++id) faces.push_back({(BYTE)id, 0, "Face" + std::to_string(id)});
    return faces;
  }
  std::string faceName(BYTE id) {
    char name[QX_FACE_NAME_ROOM];
    return item->FindFaceByID(id, name) ? name : "<none>";
  }
  _internal_SESS* sess() { return session->internal; }

  std::string path;
  DBHANDLE db = NULLHANDLE;
  NOTEHANDLE note = NULLHANDLE;
  std::unique_ptr<LSXLsiSession> session;
  OmbryRTItem* item = nullptr;
};

TEST_F(FontTableTest, GenericFamiliesGiveBuiltinFacesWithoutTouchingFonts) {
  struct Case {
    const char* name;
    BYTE id;
  } cases[] = {{"monospace", 4}, {"sans-serif", 1}, {"serif", 0}, {"cursive", 0}, {"fantasy", 0},
               {"Sans-Serif", 1}};
  // The generic names map to built-in ids below 5, in any case, so no entry has to be written to
  // the note.
  for (const Case& c : cases) EXPECT_EQ(c.id, item->DefineFont(c.name)) << c.name;
  EXPECT_FALSE(NSFItemIsPresent(note, "$Fonts", 6));
}

TEST_F(FontTableTest, DefineFontNeedsAConnectedItem) {
  // The name is a good one, so the 0 comes from the missing connection alone. The calls after
  // reconnecting then test the name itself.
  item->IsConnected = 0;
  EXPECT_EQ(0, item->DefineFont("Verdana"));
  EXPECT_FALSE(NSFItemIsPresent(note, "$Fonts", 6));
  item->IsConnected = 1;
  EXPECT_EQ(0, item->DefineFont(""));
  EXPECT_EQ(0, item->DefineFont(nullptr));
  // Nothing before the line end: no face.
  EXPECT_EQ(0, item->DefineFont("\nArial"));
  EXPECT_FALSE(NSFItemIsPresent(note, "$Fonts", 6));
}

/* UTF-8 text in the platform's set. */
std::string lmbcs(const std::string& utf8) {
  // Three output bytes for each input byte, plus 8, leave room for text that grows in translation.
  // The result is built from the returned length, not from a terminator.
  std::vector<char> out(utf8.size() * 3 + 8);
  const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8.data(), (WORD)utf8.size(), out.data(), (WORD)out.size());
  return std::string(out.data(), n);
}

TEST_F(FontTableTest, NamesInOtherScriptsKeepTheirLettersWholeAndStayDifferentFaces) {
  const std::string yahei = lmbcs("\xE5\xBE\xAE\xE8\xBD\xAF\xE9\x9B\x85\xE9\xBB\x91");  // 微软雅黑
  const std::string gothic = lmbcs("\xEF\xBC\xAD\xEF\xBC\xB3 \xEF\xBC\xB0\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF");
  const std::string accented = lmbcs("Caf\xC3\xA9 Sans");
  EXPECT_EQ(5, item->DefineFont(yahei.c_str()));
  EXPECT_EQ(6, item->DefineFont(gothic.c_str()));
  EXPECT_EQ(7, item->DefineFont(accented.c_str()));
  // Asking again after two other faces were added gives the first id back, so the lookup covers
  // the stored faces and does not append a duplicate.
  EXPECT_EQ(5, item->DefineFont(yahei.c_str()));
  // Marks are part of a name: with them it is another face.
  const std::string marked = gothic + lmbcs("!\xE3\x80\x82");
  EXPECT_EQ(8, item->DefineFont(marked.c_str()));
  EXPECT_EQ((std::vector<std::string>{"5:" + yahei, "6:" + gothic, "7:" + accented, "8:" + marked}), fontsOf(note));
}

TEST_F(FontTableTest, ANameKeepsEveryCharacterButControlsUpToItsLineEnd) {
  struct Case {
    const char* utf8;
    const char* stored;  // UTF-8
  } cases[] = {
      {"\xC2\xAB" "F20" "\xC2\xBB Sans", "\xC2\xAB" "F20" "\xC2\xBB Sans"},  // «F20» Sans
      {"Fira Code (Retina)", "Fira Code (Retina)"},
      {"Brand\xE2\x84\xA2 Mono", "Brand\xE2\x84\xA2 Mono"},  // ™
      {"\xE2\x80\x9CQuoted\xE2\x80\x9D & Co.", "\xE2\x80\x9CQuoted\xE2\x80\x9D & Co."},
      {"Tab\tbed", "Tabbed"},
      {"Times-New_Roman!\nArial", "Times-New_Roman!"},
      {"Line\rEnd", "Line"},
  };
  // Every case is a new face, so the ids run from 5 to 11 in step with the table. A name wrongly
  // matched to an earlier one would shift the ids after it.
  BYTE id = 5;
  for (const Case& c : cases) {
    EXPECT_EQ(id, item->DefineFont(lmbcs(c.utf8).c_str())) << c.utf8;
    EXPECT_EQ(lmbcs(c.stored), faceName(id)) << c.utf8;
    ++id;
  }
}

TEST_F(FontTableTest, NamesAreComparedByCharacterWithoutRegardToCase) {
  // Two letters whose stored bytes differ only where a trail byte is an
  // ASCII letter in another case are two faces; a name in another case is
  // the same face.
  const std::string a = lmbcs("\xE3\x82\xA2"), di = lmbcs("\xE3\x83\x82");  // ア, ヂ
  ASSERT_EQ(a.size(), di.size());
  // Guards the test's own premise: strcasecmp must call the two names equal although their bytes
  // differ. Otherwise a byte-wise comparison would pass unnoticed.
  ASSERT_TRUE(strcasecmp(a.c_str(), di.c_str()) == 0 && a != di) << "the pair no longer shows the fault";
  EXPECT_EQ(5, item->DefineFont(a.c_str()));
  EXPECT_EQ(6, item->DefineFont(di.c_str()));
  EXPECT_EQ(7, item->DefineFont(lmbcs("\xC3\x89" "cole").c_str()));  // École
  EXPECT_EQ(7, item->DefineFont(lmbcs("\xC3\xA9" "COLE").c_str()));  // éCOLE
  EXPECT_EQ((std::vector<std::string>{"5:" + a, "6:" + di, "7:" + lmbcs("\xC3\x89" "cole")}), fontsOf(note));

  // The foreign ids are chosen to differ from the note's: foreign 5 is the note's 6, and foreign 6
  // is the note's 7 in another case. Both names are found, so the table stays at three faces.
  std::vector<BYTE> foreign = qxcdkit::fontTableValue({{5, 0, di}, {6, 0, lmbcs("\xC3\x89" "COLE")}});
  ASSERT_EQ(NOERROR, item->MergeWithCDFONTTABLE(foreign.data(), SIG_CDFONTTABLE, (DWORD)foreign.size()));
  EXPECT_EQ(6, (BYTE)sess()->font_merge_name2[0]);
  EXPECT_EQ(7, (BYTE)sess()->font_merge_name2[1]);
  EXPECT_EQ(3u, fontsOf(note).size());
}

TEST_F(FontTableTest, ALongNameIsCutBetweenWholeCharacters) {
  // Forty Cyrillic letters: the name keeps whole characters within the
  // face's 31 bytes and reads back as the first of them.
  std::string utf8;
  for (int i = 0; i < 40; ++i) utf8 += "\xD0\x96";  // Ж
  const std::string name = lmbcs(utf8);
  EXPECT_EQ(5, item->DefineFont(name.c_str()));
  const std::vector<std::string> fonts = fontsOf(note);
  ASSERT_EQ(1u, fonts.size());
  // Drops the "5:" that fontsOf puts before the name.
  const std::string stored = fonts[0].substr(2);
  EXPECT_LE(stored.size(), 31u);
  EXPECT_GT(stored.size(), 0u);
  // The length is left open up to 31 bytes, but what is stored must be an exact beginning of the
  // full name.
  EXPECT_EQ(name.substr(0, stored.size()), stored);
  char back[128] = {};
  const WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, stored.data(), (WORD)stored.size(), back, sizeof back);
  const std::string text(back, n);
  // The letter takes two bytes in UTF-8, so an odd length after translating back would mean that a
  // character was split.
  EXPECT_EQ(0u, text.size() % 2);
  EXPECT_EQ(utf8.substr(0, text.size()), text);
}

TEST_F(FontTableTest, FirstNewFaceCreatesFontsWithId5AndIsFoundAgainInAnyCase) {
  EXPECT_EQ(5, item->DefineFont("Verdana"));
  WORD type = 0;
  EXPECT_EQ(std::vector<std::string>{"5:Verdana"}, fontsOf(note, &type));
  EXPECT_EQ(TYPE_COMPOSITE, type);
  // The count includes eight built-in entries, so one stored face gives 8 + 1 = 9.
  EXPECT_EQ(9, item->internal->face_count);
  EXPECT_EQ("Verdana", faceName(5));

  EXPECT_EQ(5, item->DefineFont("verdana"));
  EXPECT_EQ(std::vector<std::string>{"5:Verdana"}, fontsOf(note));
}

TEST_F(FontTableTest, NewFaceTakesTheIdAboveTheHighest) {
  putFonts(note, {{5, 0, "Arial"}, {9, 0x20, "Tahoma"}, {7, 0, "Impact"}});
  // The highest id is 9, although it is not the last entry, so the new face gets 10 and goes to
  // the end of the table. The stored order is not sorted. The item had not loaded $Fonts before,
  // and the count of 8 + 3 + 1 = 12 shows that the three faces already there were loaded too.
  EXPECT_EQ(10, item->DefineFont("Georgia"));
  EXPECT_EQ((std::vector<std::string>{"5:Arial", "9:Tahoma", "7:Impact", "10:Georgia"}), fontsOf(note));
  EXPECT_EQ(12, item->internal->face_count);
}

TEST_F(FontTableTest, NamesAreCleanedCutAndSpelledAsTheWebFontList) {
  struct Case {
    const char* given;
    const char* stored;
  } cases[] = {
      {"ms sans serif", "MS Sans Serif"},
      {"Times-New_Roman!\nArial", "Times-New_Roman!"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde"},
  };
  BYTE id = 5;
  for (const Case& c : cases) {
    EXPECT_EQ(id, item->DefineFont(c.given)) << c.given;
    EXPECT_EQ(c.stored, faceName(id)) << c.given;
    ++id;
  }
}

TEST_F(FontTableTest, NewIdsStayBetween5And254) {
  // Highest id 254: the lowest free id is taken; 255 is never given out.
  putFonts(note, {{5, 0, "A"}, {254, 0, "B"}});
  // One above the highest would be 255, so the search falls back to the first gap from 5 upwards.
  // Id 5 is taken, which leaves 6.
  EXPECT_EQ(6, item->DefineFont("Verdana"));

  // Every id from 5 to 254 taken: the default face, and $Fonts unchanged.
  NOTEHANDLE full = newNote();
  putFonts(full, numbered(5, 254));
  item->note = full;
  // With no id left the call still returns a usable face, the item's default, and the stored table
  // keeps its 250 entries.
  EXPECT_EQ(item->default_font_face, item->DefineFont("Verdana"));
  EXPECT_EQ(250u, fontsOf(full).size());
  NSFNoteClose(full);
}

TEST_F(FontTableTest, LoadingKeepsAtMost246Faces) {
  putFonts(note, numbered(5, 304));  // ids wrap past 255 as bytes; only the count matters here
  ASSERT_EQ(NOERROR, item->InitialFontTable());
  // 300 faces are stored and 246 of them loaded: 8 built-in entries + 246 = 254.
  EXPECT_EQ(254, item->internal->face_count);
  EXPECT_EQ("Face5", faceName(5));
}

TEST_F(FontTableTest, LoadingRefusesFontsThatAreNotRichText) {
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "$Fonts", "x", 1));
  // A $Fonts item of the wrong type is an error, while a missing one is a normal state that leaves
  // just the eight built-in entries.
  EXPECT_EQ(ERR_GENERAL, item->InitialFontTable());
  NOTEHANDLE bare = newNote();
  item->note = bare;
  EXPECT_EQ(NOERROR, item->InitialFontTable());
  EXPECT_EQ(8, item->internal->face_count);
  NSFNoteClose(bare);
}

TEST_F(FontTableTest, RecordFontFacesNeverReadsPastTheTable) {
  std::vector<BYTE> value = qxcdkit::fontTableValue({{5, 0, "Arial"}, {6, 0, "Impact"}});
  // The record claims 1000 faces but holds the bytes of two, so the load must stop at 8 + 2 = 10.
  qxp::putU16(value.data(), CDFONTTABLE_FONTS, 1000);
  EXPECT_EQ(NOERROR, item->RecordFontFaces(value.data(), (DWORD)value.size()));
  EXPECT_EQ(10, item->internal->face_count);
  // A face needs 6 + 34 = 40 bytes. With 20 not even the first is complete, and the earlier two
  // are dropped rather than kept.
  EXPECT_EQ(NOERROR, item->RecordFontFaces(value.data(), 20));
  EXPECT_EQ(8, item->internal->face_count);
}

TEST_F(FontTableTest, FindsFacesByIdWithoutLeadingBlanks) {
  item->RecordFontFaces(qxcdkit::fontTableValue({{7, 0, "  Padded"}}).data(), 6 + 34);
  EXPECT_EQ("Default Monospace", faceName(4));
  EXPECT_EQ("Default Serif", faceName(0));
  EXPECT_EQ("Padded", faceName(7));
  EXPECT_EQ("<none>", faceName(200));
  // The buffer starts with other text to show that a failed lookup empties it, so a caller that
  // ignores the result reads no stale name.
  char name[QX_FACE_NAME_ROOM] = "junk";
  EXPECT_EQ(0, item->FindFaceByID(200, name));
  EXPECT_STREQ("", name);
}

/* The stamp a renderer keeps face names by: it stays while only lookups
 * and lists read the table, and every load, merge or reset of the table,
 * and every other item, has one of its own. */
TEST_F(FontTableTest, TheFaceTableStampChangesWithTheFacesAndNamesOneTable) {
  std::vector<uint64_t> seen = {item->FaceTableStamp()};
  char text[512];
  faceName(4);
  item->ListFontFaces(text, sizeof text);
  EXPECT_EQ(seen.back(), item->FaceTableStamp()) << "reading the table keeps its stamp";
  const std::vector<BYTE> value = qxcdkit::fontTableValue({{5, 0, "Arial"}, {6, 0, "Tahoma"}});
  item->RecordFontFaces(value.data(), (DWORD)value.size());
  seen.push_back(item->FaceTableStamp());
  // Loading the same bytes again still has to change the stamp: it marks the load, not the
  // content.
  item->RecordFontFaces(value.data(), (DWORD)value.size());
  seen.push_back(item->FaceTableStamp());
  item->RecordFontFaces(nullptr, 0);
  seen.push_back(item->FaceTableStamp());
  std::vector<BYTE> foreign = qxcdkit::fontTableValue({{9, 0, "Georgia"}});
  ASSERT_EQ(NOERROR, item->MergeWithCDFONTTABLE(foreign.data(), SIG_CDFONTTABLE, (DWORD)foreign.size()));
  seen.push_back(item->FaceTableStamp());
  RTItemReleaseWorkState(item);
  seen.push_back(item->FaceTableStamp());
  // The two items live one after the other and may get the same address, so a stamp taken from the
  // address could repeat here.
  for (int i = 0; i < 2; ++i) {
    auto* other = new OmbryRTItem(session.get());
    seen.push_back(other->FaceTableStamp());
    delete other;
  }
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_NE(0u, seen[i]) << i;
    // Each stamp is compared with all earlier ones, not just its neighbour, so a return to an old
    // value is caught as well. Zero is never a stamp.
    for (size_t j = 0; j < i; ++j) EXPECT_NE(seen[j], seen[i]) << j << " and " << i;
  }
}

TEST_F(FontTableTest, RtfFontTableNamesFamiliesAndWingdings) {
  std::vector<BYTE> value = qxcdkit::fontTableValue({{5, 0x30, "Courier New"}, {6, 0x20, "Arial"}});
  item->RecordFontFaces(value.data(), (DWORD)value.size());
  char rtf[1024];
  WORD wingdings = 0;
  ASSERT_EQ(1, item->ListFontFacesAsRTF(rtf, sizeof rtf, &wingdings));
  // The table has no Wingdings face, so the list adds one under the free number 3 and reports that
  // number.
  EXPECT_EQ(3, wingdings);
  EXPECT_STREQ(
      "{\\fonttbl{\\f0\\froman Tms Rmn;}{\\f1\\fswiss Helv;}{\\f2\\fmodern Courier;}"
      "{\\f3\\fnil\\fcharset2 \nWingdings;}"
      "{\\f5\\fmodern \\fcharset0 \nCourier New;}{\\f6\\fswiss \\fcharset0 \nArial;}}",
      rtf);

  value = qxcdkit::fontTableValue({{5, 0x40, "Brush"}, {6, 0x50, "wingdings"}, {7, 0x60, "Odd"}});
  item->RecordFontFaces(value.data(), (DWORD)value.size());
  ASSERT_EQ(1, item->ListFontFacesAsRTF(rtf, sizeof rtf, &wingdings));
  // Here the table has the face itself, in another case, so its own id 6 is reported and no extra
  // entry is added under 3.
  EXPECT_EQ(6, wingdings);
  EXPECT_NE(nullptr, strstr(rtf, "{\\f5\\fscript \\fcharset0 \nBrush;}{\\f6\\fnil\\fcharset2 \nWingdings;}"
                                 "{\\f7\\fnil \\fcharset0 \nOdd;}}"));
  EXPECT_EQ(nullptr, strstr(rtf, "{\\f3"));

  // Without a place for the Wingdings number the face is listed like any other, with its own
  // family and spelling.
  ASSERT_EQ(1, item->ListFontFacesAsRTF(rtf, sizeof rtf, nullptr));
  EXPECT_NE(nullptr, strstr(rtf, "{\\f6\\fdecor \\fcharset0 \nwingdings;}"));

  // A name's RTF marks are escaped, by whole character.
  const std::string so = lmbcs("\xE3\x82\xBD");  // its last byte is '\\'
  // The last byte of this letter equals a backslash. Escaping byte by byte would add a second one
  // and break the character.
  ASSERT_EQ('\\', so.back());
  value = qxcdkit::fontTableValue({{5, 0x20, "A{b}\\c;d"}, {6, 0x20, so + "}"}});
  item->RecordFontFaces(value.data(), (DWORD)value.size());
  ASSERT_EQ(1, item->ListFontFacesAsRTF(rtf, sizeof rtf, nullptr));
  // Braces and backslashes get a backslash before them. The semicolon ends a name in an RTF font
  // table, so it is written as the hex escape 3b.
  EXPECT_NE(nullptr, strstr(rtf, "{\\f5\\fswiss \\fcharset0 \nA\\{b\\}\\\\c\\'3bd;}")) << rtf;
  EXPECT_NE(nullptr, strstr(rtf, ("{\\f6\\fswiss \\fcharset0 \n" + so + "\\};}").c_str())) << rtf;

  char small[16];
  // A buffer that is too small gives 0 but still holds terminated text: 15 characters and the
  // closing zero.
  EXPECT_EQ(0, item->ListFontFacesAsRTF(small, sizeof small, nullptr));
  EXPECT_EQ(15u, strlen(small));
}

TEST_F(FontTableTest, MergeIntoANoteWithoutFontsTakesTheForeignTable) {
  std::vector<BYTE> foreign = qxcdkit::fontTableValue({{5, 0, "Arial"}, {6, 0, "Tahoma"}});
  // A stale count is planted so that the 0 below proves a reset. The table is taken over with its
  // ids, so there is nothing to translate.
  sess()->font_merge_count = 9;
  ASSERT_EQ(NOERROR, item->MergeWithCDFONTTABLE(foreign.data(), SIG_CDFONTTABLE, (DWORD)foreign.size()));
  EXPECT_EQ((std::vector<std::string>{"5:Arial", "6:Tahoma"}), fontsOf(note));
  EXPECT_EQ(0, sess()->font_merge_count);
  EXPECT_EQ("Tahoma", faceName(6));
}

TEST_F(FontTableTest, MergeMapsFacesByNameAndAppendsTheMissingOnes) {
  putFonts(note, {{5, 0, "Arial"}, {6, 0, "Verdana"}});
  std::vector<BYTE> foreign = qxcdkit::fontTableValue({{5, 0, "VERDANA"}, {6, 0x10, "Georgia"}, {7, 0, "arial"}});
  ASSERT_EQ(NOERROR, item->MergeWithCDFONTTABLE(foreign.data(), SIG_CDFONTTABLE, (DWORD)foreign.size()));
  EXPECT_EQ((std::vector<std::string>{"5:Arial", "6:Verdana", "7:Georgia"}), fontsOf(note));
  EXPECT_EQ(3, sess()->font_merge_count);
  // Foreign 5 (VERDANA) becomes 6, foreign 6 (Georgia) is new and gets 7, the id above the
  // highest, and foreign 7 (arial) becomes 5. The two session arrays are read in parallel, source
  // id and target id at the same index.
  const BYTE sources[] = {5, 6, 7}, targets[] = {6, 7, 5};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sources[i], (BYTE)sess()->font_merge_name1[i]) << i;
    EXPECT_EQ(targets[i], (BYTE)sess()->font_merge_name2[i]) << i;
  }
  EXPECT_EQ("Georgia", faceName(7));
}

TEST_F(FontTableTest, MergeOfAMatchingTableChangesNothing) {
  putFonts(note, {{5, 0, "Arial"}, {6, 0, "Verdana"}});
  std::vector<BYTE> foreign = qxcdkit::fontTableValue({{5, 0, "Arial"}, {6, 0, "Verdana"}});
  ASSERT_EQ(NOERROR, item->MergeWithCDFONTTABLE(foreign.data(), SIG_CDFONTTABLE, (DWORD)foreign.size()));
  // Same names under the same ids need no translation, so the count stays 0.
  EXPECT_EQ(0, sess()->font_merge_count);
  EXPECT_EQ((std::vector<std::string>{"5:Arial", "6:Verdana"}), fontsOf(note));
}

TEST_F(FontTableTest, MergeBoundsTheForeignCountAndNeverGivesOut255) {
  // A count beyond the record's bytes reads only the faces that are there.
  putFonts(note, {{5, 0, "Arial"}});
  std::vector<BYTE> foreign = qxcdkit::fontTableValue({{5, 0, "Impact"}, {6, 0, "Arial"}});
  qxp::putU16(foreign.data(), CDFONTTABLE_FONTS, 5000);
  ASSERT_EQ(NOERROR, item->MergeWithCDFONTTABLE(foreign.data(), SIG_CDFONTTABLE, (DWORD)foreign.size()));
  // Impact comes under id 5, which Arial holds in the note, so it is appended as 6.
  EXPECT_EQ((std::vector<std::string>{"5:Arial", "6:Impact"}), fontsOf(note));

  // Every id taken: the new face stays untranslated and $Fonts is not written.
  NOTEHANDLE full = newNote();
  putFonts(full, numbered(5, 254));
  item->note = full;
  foreign = qxcdkit::fontTableValue({{9, 0, "Face9"}, {30, 0, "Brand New"}});
  ASSERT_EQ(NOERROR, item->MergeWithCDFONTTABLE(foreign.data(), SIG_CDFONTTABLE, (DWORD)foreign.size()));
  EXPECT_EQ(250u, fontsOf(full).size());
  EXPECT_EQ(30, (BYTE)sess()->font_merge_name1[1]);
  EXPECT_EQ(RTITEM_NO_FACE, (BYTE)sess()->font_merge_name2[1]);
  // The pairs are filled in, yet the count is 0: Face9 keeps its id and the other face has no
  // target, so no id is to be replaced.
  EXPECT_EQ(0, sess()->font_merge_count);
  NSFNoteClose(full);

  // A foreign table of 300 faces maps only as many as the arrays hold.
  NOTEHANDLE other = newNote();
  putFonts(other, {{5, 0, "Face5"}});
  item->note = other;
  std::vector<Face> many = numbered(5, 304);
  // With one name for all 300 faces, the first is appended as 6 and the later ones match it, so
  // the note gains a single entry.
  for (Face& f : many) f.name = "Same";
  foreign = qxcdkit::fontTableValue(many);
  ASSERT_EQ(NOERROR, item->MergeWithCDFONTTABLE(foreign.data(), SIG_CDFONTTABLE, (DWORD)foreign.size()));
  EXPECT_EQ((std::vector<std::string>{"5:Face5", "6:Same"}), fontsOf(other));
  EXPECT_LE(sess()->font_merge_count, 255);
  NSFNoteClose(other);
}

TEST_F(FontTableTest, MergeRefusesDamagedOrWrongItems) {
  std::vector<BYTE> notATable = {0x85, 0xFF, 8, 0, 1, 0, 0, 10};
  EXPECT_EQ(ERR_CD_STRUCTURE, item->MergeWithCDFONTTABLE(notATable.data(), 0, (DWORD)notATable.size()));
  std::vector<BYTE> foreign = qxcdkit::fontTableValue({{5, 0, "Arial"}});
  // Ten bytes hold the header but not the face it announces, since a table of one face needs 40.
  EXPECT_EQ(ERR_CD_STRUCTURE, item->MergeWithCDFONTTABLE(foreign.data(), 0, 10));
  ASSERT_EQ(NOERROR, NSFItemSetText(note, "$Fonts", "x", 1));
  // The foreign table is whole this time. The refusal comes from the note's own $Fonts, which is
  // text.
  EXPECT_EQ(ERR_GENERAL, item->MergeWithCDFONTTABLE(foreign.data(), 0, (DWORD)foreign.size()));
}

TEST_F(FontTableTest, MergeFontTablesOfAnotherNote) {
  NOTEHANDLE source = newNote();
  // A source without $Fonts: nothing to do.
  EXPECT_EQ(NOERROR, item->MergeFontTables(source));
  EXPECT_FALSE(NSFItemIsPresent(note, "$Fonts", 6));

  // A note without $Fonts takes a copy of the source's.
  putFonts(source, {{5, 0, "Arial"}, {6, 0, "Tahoma"}});
  EXPECT_EQ(NOERROR, item->MergeFontTables(source));
  EXPECT_EQ((std::vector<std::string>{"5:Arial", "6:Tahoma"}), fontsOf(note));
  EXPECT_EQ("Tahoma", faceName(6));

  // Equal tables: nothing changes.
  EXPECT_EQ(NOERROR, item->MergeFontTables(source));
  EXPECT_EQ(0, sess()->font_merge_count);

  // A differing table is merged by name.
  NOTEHANDLE other = newNote();
  putFonts(other, {{5, 0, "Tahoma"}, {6, 0, "Impact"}});
  EXPECT_EQ(NOERROR, item->MergeFontTables(other));
  EXPECT_EQ((std::vector<std::string>{"5:Arial", "6:Tahoma", "7:Impact"}), fontsOf(note));
  EXPECT_EQ(2, sess()->font_merge_count);
  // Tahoma is 5 in the source and 6 here, and Impact is added as 7, so both source ids need
  // translating.
  EXPECT_EQ(6, (BYTE)sess()->font_merge_name2[0]);
  EXPECT_EQ(7, (BYTE)sess()->font_merge_name2[1]);

  ASSERT_EQ(NOERROR, NSFItemSetText(other, "$Fonts", "x", 1));
  // The source's $Fonts is checked as well as the note's own: text is refused, whereas a missing
  // item, as above, is accepted.
  EXPECT_EQ(ERR_GENERAL, item->MergeFontTables(other));
  NSFNoteClose(other);
  NSFNoteClose(source);
}

TEST_F(FontTableTest, StyleMappingsByFontId) {
  EXPECT_EQ(nullptr, item->GetStyleMappingByFontID(0x0A000001, 0));
  std::string longStyle(200, 's');
  std::string longFont(50, 'f');
  item->CreateInternalStyleMapping(longStyle.c_str(), longFont.c_str(), 0x0A000001);
  item->CreateInternalStyleMapping("second", "</b>", 0x0C000002);
  EXPECT_EQ(200u, longStyle.size());  // the caller's texts stay whole

  stylemapping_info* m = item->GetStyleMappingByFontID(0x0A000001, 1);
  ASSERT_NE(nullptr, m);
  // The texts are cut to what the mapping's fields hold beside the terminator: 127 of 200
  // characters and 31 of 50.
  EXPECT_EQ(127u, strlen(m->style_name));
  EXPECT_EQ(31u, strlen(m->font_name));
  EXPECT_EQ(STYLEMAPPING_FONTID, m->flags);
  // New mappings go to the end of the list, so next follows the order in which they were made.
  ASSERT_NE(nullptr, m->next);
  EXPECT_STREQ("second", m->next->style_name);
  EXPECT_EQ(m->next, item->GetStyleMappingByFontID(0x0C000002, 1));
  EXPECT_EQ(nullptr, item->GetStyleMappingByFontID(0x0A000001, 0));
  // This key differs from the first one only in its top byte, so the whole key has to match.
  EXPECT_EQ(nullptr, item->GetStyleMappingByFontID(0x0B000001, 1));

  EXPECT_EQ(nullptr, item->ClearStyleMappings(1));
  EXPECT_EQ(nullptr, item->GetStyleMappingByFontID(0x0A000001, 1));

  // A text that does not fit keeps its whole characters (\u30de is three
  // bytes in the platform's set).
  const std::string style = std::string(126, 's') + "\x10\x83\x7D";
  const std::string font = std::string(30, 'f') + "\x10\x83\x7D";
  item->CreateInternalStyleMapping(style.c_str(), font.c_str(), 0x0A000003);
  m = item->GetStyleMappingByFontID(0x0A000003, 1);
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(std::string(126, 's'), m->style_name);
  EXPECT_EQ(std::string(30, 'f'), m->font_name);
}

TEST_F(FontTableTest, StyleMappingsMadeAfterAClearAreFresh) {
  // More than a clear keeps for the next ones, full texts, then cleared:
  // the mappings made next hold nothing of them.
  const std::string longStyle(200, 's'), longFont(50, 'f');
  // Later rounds start from mappings that earlier rounds filled and cleared, so leftovers from
  // reuse would show up here.
  for (int round = 0; round < 3; ++round) {
    for (DWORD i = 0; i < 40; ++i) item->CreateInternalStyleMapping(longStyle.c_str(), longFont.c_str(), 0x0A000000 + i);
    EXPECT_EQ(nullptr, item->ClearStyleMappings(1));
    for (DWORD i = 0; i < 40; ++i)
      item->CreateInternalStyleMapping(i % 2 ? nullptr : "s", i % 3 ? nullptr : "</i>", 0x0B000000 + i);
    // The lookup gives the first of the new mappings, and from there the list is walked through
    // next. A null text must read back as an empty one.
    stylemapping_info* m = item->GetStyleMappingByFontID(0x0B000000, 1);
    for (DWORD i = 0; i < 40; ++i, m = m->next) {
      ASSERT_NE(nullptr, m) << i;
      EXPECT_EQ(0x0B000000 + i, m->key);
      EXPECT_EQ(STYLEMAPPING_FONTID, m->flags);
      EXPECT_STREQ(i % 2 ? "" : "s", m->style_name) << i;
      EXPECT_STREQ(i % 3 ? "" : "</i>", m->font_name) << i;
      // Copies the whole field, including the bytes after the terminator. The search starts at
      // index 1 because index 0 may hold the mapping's own "s".
      const std::string rest(m->style_name, sizeof m->style_name);
      EXPECT_EQ(std::string::npos, rest.find('s', 1)) << "no byte of an earlier mapping is left";
    }
    // After forty steps the list must end, so no cleared mapping is still linked behind the new
    // ones.
    EXPECT_EQ(nullptr, m);
    EXPECT_EQ(nullptr, item->GetStyleMappingByFontID(0x0A000000, 1));
    EXPECT_EQ(nullptr, item->ClearStyleMappings(1));
  }
}

}  // namespace

}  // namespace rtitem_font_table_test
