/* Colours: the parser, the colour words and the writers. */
#include "engine/construct/colors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/session/record_fixture.h"
#include "platform/standin/bytes.h"
#include "platform/standin/cdrecords.h"
#include "qxplenimar/lsxsessi.h"

namespace construct_colors_test {

namespace {

/* Runs with the given client preference and puts the old one back. */
class Preference {
 public:
  // saved_ takes the old value in the initialiser list, before the body overwrites the global. The
  // guard must be a named local: an unnamed temporary would put the old value back at the end of
  // its own statement.
  explicit Preference(DWORD value) : saved_(global_client_preference) { global_client_preference = value; }
  ~Preference() { global_client_preference = saved_; }

 private:
  DWORD saved_;
};

struct Parsed {
  STATUS status;
  WORD index;
  DWORD rgb;
};

// The index is both input and output of ParseColorString, so the caller chooses its starting
// value. The 0xDEADBEEF start makes an rgb that the parser leaves unwritten stand out from black.
Parsed parse(const char* text, WORD incoming = 0) {
  Parsed p{0, incoming, 0xDEADBEEF};
  p.status = ParseColorString(text, &p.index, &p.rgb);
  return p;
}

// Values hold red in the low byte, so "#ff0000" is 0x000000FF and "#ceefff" is 0x00FFEFCE. Three
// digits are doubled: "#abc" reads as aa, bb, cc and gives 0x00CCBBAA. A colour outside the
// palette reports index 0, as black does, and only its rgb tells the two apart. Without commas
// "RGB 255 128 0" yields just the red part, hence index 2. "white on black" comes out as black,
// while "Times DarkOrange" is refused.
TEST(ParseColorString, ReadsEachForm) {
  Preference web(0);
  struct Case {
    const char* text;
    STATUS status;
    WORD index;
    DWORD rgb;
  } cases[] = {
      {"", 0, 0, 0},
      {"COLOR 17", 0, 17, 0x00FFEFCE},
      {"COLOR17", ERR_NOT_FOUND, 0, 0},
      {"COLOR 240", 0, 240, 0},
      {"#ceefff", 0, 17, 0x00FFEFCE},
      {"#ffefce", 0, 0, 0x00CEEFFF},
      {"#ffffff", 0, 1, 0x00FFFFFF},
      {"#ff0000", 0, 2, 0x000000FF},
      {"#abc", 0, 0, 0x00CCBBAA},
      {"abc", 0, 0, 0x00CCBBAA},
      {"ceefff", 0, 17, 0x00FFEFCE},
      {"#12345", ERR_NOT_FOUND, 0, 0},
      {"RGB(255, 128, 0)", 0, 104, 0x000080FF},
      {"rgb 255,128,0", 0, 104, 0x000080FF},
      {"RGB 255 128 0", 0, 2, 0x000000FF},
      {"white on black", 0, 0, 0},
      {"Red", 0, 2, 0x000000FF},
      {"DarkRed", 0, 8, 0x00000080},
      {"Maroon", 0, 8, 0x00000080},
      {"LightGrey", 0, 15, 0x00C0C0C0},
      {"fuchsia", 0, 5, 0x00FF00FF},
      {"LightBlue", 0, 0, 0x00E6D8AD},
      {"DarkOrange", 0, 0, 0x00008CFF},
      {"feldspar", 0, 0, 0x007592D1},
      {"Times DarkOrange", ERR_NOT_FOUND, 0, 0},
      {"LightGray", 0, 15, 0x00C0C0C0},
      {"nonsense", ERR_NOT_FOUND, 0, 0},
      {"Arial Black", 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Starting from index 33 proves that the parser writes the index itself, to 0 even for a text
    // it refuses.
    Parsed p = parse(c.text, 33);
    EXPECT_EQ(c.status, p.status) << c.text;
    EXPECT_EQ(c.index, p.index) << c.text;
    EXPECT_EQ(c.rgb, p.rgb) << c.text;
  }
}

TEST(ParseColorString, NullTextIsBlack) {
  Parsed p = parse(nullptr, 5);
  EXPECT_EQ(0, p.status);
  EXPECT_EQ(0, p.index);
  EXPECT_EQ(0u, p.rgb);
}

// The inner blocks end one guard before the next begins, so the second starts from the restored
// value. With 0, "Green" is palette entry 9 and "Lime" is 3; with 1, "Green" moves to 3 and
// "DarkGreen" names 9.
TEST(ParseColorString, GreenFollowsTheClientPreference) {
  {
    Preference web(0);
    EXPECT_EQ(9, parse("Green").index);
    EXPECT_EQ(0x00008000u, parse("Green").rgb);
    EXPECT_EQ(3, parse("Lime").index);
  }
  {
    Preference client(1);
    EXPECT_EQ(3, parse("Green").index);
    EXPECT_EQ(9, parse("DarkGreen").index);
  }
}

// This word leaves the index that came in and sets only the rgb: 17 yields that entry's colour,
// while 300 yields 0 and is still kept.
TEST(ParseColorString, WindowTextKeepsTheCallersIndex) {
  Parsed p = parse("WINDOWTEXT", 17);
  EXPECT_EQ(17, p.index);
  EXPECT_EQ(0x00FFEFCEu, p.rgb);
  p = parse("windowtext", 300);
  EXPECT_EQ(300, p.index);
  EXPECT_EQ(0u, p.rgb);
}

// Only a value comes back, so a text that is not understood and a null pointer both look like
// black. Missing components count as 0: "rgb(1)" gives 0x00000001.
TEST(TranslateColorToDWORD, ReadsEachForm) {
  EXPECT_EQ(0x000080FFu, TranslateColorToDWORD("RGB(255, 128, 0)"));
  EXPECT_EQ(0x00030201u, TranslateColorToDWORD("rgb1,2,3"));
  EXPECT_EQ(0x00000001u, TranslateColorToDWORD("rgb(1)"));
  EXPECT_EQ(0x00FFEFCEu, TranslateColorToDWORD("#ceefff trailing"));
  EXPECT_EQ(0x00CCBBAAu, TranslateColorToDWORD("#abc"));
  EXPECT_EQ(0x00FFEFCEu, TranslateColorToDWORD("ceefff"));
  EXPECT_EQ(0x000000FFu, TranslateColorToDWORD("red"));
  EXPECT_EQ(0u, TranslateColorToDWORD("nothing"));
  EXPECT_EQ(0u, TranslateColorToDWORD(nullptr));
  EXPECT_EQ(0x0000000Fu, TranslateColorToDWORD("#0fzz00"));  // strtoul stops at the first bad digit
}

TEST(TranslateColorToDWORD, ComponentsAreHeldToAByte) {
  // Unclamped, 300 would spill into green (0x0000012C).
  EXPECT_EQ(0x000000FFu, TranslateColorToDWORD("RGB(300,0,0)"));
  // Each component is limited by itself: -5 becomes 0 and 99999 becomes 255, which in the blue
  // byte gives 0x00FF0000.
  EXPECT_EQ(0x00FF0000u, TranslateColorToDWORD("RGB(-5,0,99999)"));
  // The limit applies before the palette lookup, so 300 ends as 255 and finds red, index 2.
  Parsed p = parse("RGB(300,0,0)");
  EXPECT_EQ(0x000000FFu, p.rgb);
  EXPECT_EQ(2, p.index);
}

// Forms 1 and -3 write rgb(...), 2 and 7 write hex digits. Form 0 prefers a name, chosen by the
// client preference, and falls back to hex where the index has none, as with 17.
TEST(CalculateColorString, WritesEachForm) {
  struct Case {
    WORD index;
    int form;
    DWORD preference;
    const char* text;
  } cases[] = {
      {17, 0, 0, "#ffefce"},
      {17, 2, 0, "#ffefce"},
      {17, 1, 0, "rgb(255,239,206)"},
      {17, -3, 0, "rgb(255,239,206)"},
      {240, 0, 0, "#000000"},
      {240, 1, 0, "rgb(0,0,0)"},
      {240, 7, 0, "#000000"},
      {8, 0, 0, "Maroon"},
      {8, 0, 1, "DarkRed"},
      {3, 0, 0, "Lime"},
      {3, 0, 1, "Green"},
      {15, 2, 0, "#C0C0C0"},
      {15, 1, 0, "rgb(192,192,192)"},
      {15, 0, 0, "Silver"},
      {15, 0, 1, "LightGray"},
      {2, 2, 0, "#ff0000"},
      {239, 0, 0, "#000000"},
      {168, 1, 0, "rgb(0,0,255)"},
  };
  for (const Case& c : cases) {
    Preference p(c.preference);
    char out[COLOR_STRING_ROOM];
    EXPECT_EQ(0, CalculateColorString(c.index, out, c.form));
    EXPECT_STREQ(c.text, out) << c.index << " form " << c.form;
  }
}

// The vector has room for the gradient even when length says less, and the gradient bytes are
// filled in any case. A reader that ignores the length byte therefore shows up as a wrong text and
// not as a read past the buffer.
std::vector<BYTE> colorRecord(BYTE length, WORD flags, BYTE r, BYTE g, BYTE b, BYTE r2 = 0, BYTE g2 = 0, BYTE b2 = 0) {
  std::vector<BYTE> rec(CDCOLOR_GRADIENT_SIZE, 0);
  rec[CD_SIGNATURE] = (BYTE)SIG_CDCOLOR;
  rec[CD_BYTE_LENGTH] = length;
  qxp::putU16(rec.data(), CDCOLOR_VALUE + COLOR_VALUE_FLAGS, flags);
  rec[CDCOLOR_VALUE + COLOR_VALUE_RED] = r;
  rec[CDCOLOR_VALUE + COLOR_VALUE_GREEN] = g;
  rec[CDCOLOR_VALUE + COLOR_VALUE_BLUE] = b;
  rec[CDCOLOR_GRADIENT + COLOR_VALUE_RED] = r2;
  rec[CDCOLOR_GRADIENT + COLOR_VALUE_GREEN] = g2;
  rec[CDCOLOR_GRADIENT + COLOR_VALUE_BLUE] = b2;
  rec.resize(length < CDCOLOR_GRADIENT_SIZE ? CDCOLOR_GRADIENT_SIZE : length);
  return rec;
}

std::string ext(WORD index, const std::vector<BYTE>* rec, int css) {
  char out[COLOR_STRING_EXT_ROOM];
  EXPECT_EQ(0, CalculateColorStringExt(index, rec ? rec->data() : nullptr, out, css));
  return out;
}

// Flag 0x0001 makes the RGB bytes count and 0x0010 adds the gradient; with flags 0 the bytes 1, 2,
// 3 are ignored and the index decides. A gradient forces the RGB form, so index 2 no longer gives
// "Red". With css set the gradient is left out.
TEST(CalculateColorStringExt, WritesNamesRGBAndGradients) {
  Preference web(0);
  std::vector<BYTE> red = colorRecord(8, 0x0001, 255, 0, 0);
  EXPECT_EQ("Red", ext(2, &red, 0));
  EXPECT_EQ("RGB255,0,0", ext(0, &red, 0));
  std::vector<BYTE> gradient = colorRecord(14, 0x0011, 255, 0, 0, 1, 2, 3);
  EXPECT_EQ("RGB255,0,0 GRADIENT1,2,3", ext(2, &gradient, 0));
  std::vector<BYTE> noRgb = colorRecord(8, 0x0000, 1, 2, 3);
  EXPECT_EQ("Maroon", ext(8, &noRgb, 0));
  EXPECT_EQ("COLOR17", ext(17, nullptr, 0));
  EXPECT_EQ("COLOR17", ext(17, &noRgb, 0));
  EXPECT_EQ("rgb(255,0,0)", ext(0, &red, 1));
  EXPECT_EQ("rgb(255,0,0)", ext(2, &gradient, 1));
  EXPECT_EQ("rgb(128,0,0)", ext(8, &noRgb, 1));
  EXPECT_EQ("rgb(0,0,0)", ext(0, nullptr, 1));
  EXPECT_EQ("rgb(0,0,0)", ext(17, nullptr, 1));
}

TEST(CalculateColorStringExt, ShortRecordsAreReadAsNone) {
  Preference web(0);
  // A 4-byte record announces flags 0x0011 and a gradient that it does not
  // hold: it counts as no record.
  std::vector<BYTE> shortRecord = colorRecord(4, 0x0011, 9, 9, 9, 7, 7, 7);
  // Had the 9s been read, the text would be RGB9,9,9; the palette index is used instead.
  EXPECT_EQ("Red", ext(2, &shortRecord, 0));
  EXPECT_EQ("rgb(255,0,0)", ext(2, &shortRecord, 1));
  // Ten bytes: the colour is there, the gradient is not.
  std::vector<BYTE> tenBytes = colorRecord(10, 0x0011, 9, 9, 9, 7, 7, 7);
  // Ten lies between the 8 bytes of a plain colour and the 14 of one with a gradient, so the
  // gradient flag alone must not be enough.
  EXPECT_EQ("RGB9,9,9", ext(2, &tenBytes, 0));
}

class BackgroundColorTest : public qxrecords::RecordFixture {
 protected:
  // An old $Info is deleted first because NSFItemAppend adds an item and does not replace one of
  // the same name. cut drops bytes from the end of the stored form, which makes the value shorter
  // than its record. ASSERT_EQ returns from this helper only, so the calling test goes on after a
  // failure.
  void putInfo(WORD paper, WORD paperExt, BYTE r, BYTE g, BYTE b, size_t cut = 0) {
    qxcdkit::HostImage doc(SIG_CDDOCUMENT, CDDOCUMENT_SIZE);
    doc.u16(CDDOCUMENT_PAPERCOLOR, paper).u16(CDDOCUMENT_PAPERCOLOREXT, paperExt);
    doc.u8(CDDOCUMENT_PAPERCOLORVALUE + COLOR_VALUE_RED, r)
        .u8(CDDOCUMENT_PAPERCOLORVALUE + COLOR_VALUE_GREEN, g)
        .u8(CDDOCUMENT_PAPERCOLORVALUE + COLOR_VALUE_BLUE, b);
    std::vector<BYTE> value = qxcdkit::toCanonical(doc);
    if (cut) value.resize(value.size() - cut);
    NSFItemDelete(note, "$Info", 5);
    ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "$Info", 5, TYPE_COMPOSITE, value.data(), (DWORD)value.size()));
  }
  std::string background() {
    // "#rrggbb" and its terminating zero fill the 8 bytes exactly.
    char out[8];
    GetBackgroundFormColor(note, out);
    return out;
  }
};

// Extended index 2 is looked up in the palette, while 17 takes the RGB bytes of the document
// record. Extended index 240 falls back to the plain paper index, 4 for blue; with 240 in both the
// result is black.
TEST_F(BackgroundColorTest, ReadsThePaperColour) {
  EXPECT_EQ("#ffffff", background());  // no $Info
  putInfo(0, 2, 0, 0, 0);
  EXPECT_EQ("#ff0000", background());
  putInfo(0, 17, 0x12, 0xab, 0x05);
  EXPECT_EQ("#12ab05", background());
  putInfo(4, 240, 0, 0, 0);
  EXPECT_EQ("#0000ff", background());
  putInfo(240, 240, 0, 0, 0);
  EXPECT_EQ("#000000", background());
  // Nothing is compared here: the call only has to accept a null buffer and return.
  GetBackgroundFormColor(note, nullptr);
}

TEST_F(BackgroundColorTest, AShortInfoValueCountsAsAbsent) {
  putInfo(0, 2, 0, 0, 0, 1);
  EXPECT_EQ("#ffffff", background());
  NSFItemDelete(note, "$Info", 5);
  BYTE tiny[2] = {(BYTE)SIG_CDDOCUMENT, 6};
  ASSERT_EQ(NOERROR, NSFItemAppend(note, 0, "$Info", 5, TYPE_COMPOSITE, tiny, sizeof tiny));
  EXPECT_EQ("#ffffff", background());
}

}  // namespace

}  // namespace construct_colors_test
