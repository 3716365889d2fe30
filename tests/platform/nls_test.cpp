/*
 * Character sets of the stand-in: LMBCS through ICU with the platform's own
 * bytes, the character-set ids, measuring, case mapping and collation.
 */
#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/standin/handles.h"
#include "platform/standin/nls.h"

namespace platform_nls_test {

namespace {

using Bytes = std::string;

// UTF-8 -> LMBCS through NLS_translate with a loaded UTF-8 set.
Bytes toLmbcs(const std::string& utf8, NLS_STATUS* status = nullptr) {
  // The set is loaded and unloaded within each call, so a caller has no handle to manage and
  // several threads can use this helper at once.
  NLS_PINFO utf = 0;
  EXPECT_EQ(NLS_load_charset(NLS_CS_UTF8, &utf), NLS_SUCCESS);
  // Three bytes per source byte covers the worst cases: a stray byte turns into U+FFFD, written 14
  // FF FD, and a four-byte emoji turns into two surrogates of three bytes each. The size must also
  // fit a WORD, which limits the source to roughly 21,800 bytes.
  std::vector<BYTE> out(utf8.size() * 3 + 8);
  WORD size = static_cast<WORD>(out.size());
  NLS_STATUS st = NLS_translate(reinterpret_cast<const BYTE*>(utf8.data()), static_cast<WORD>(utf8.size()), out.data(),
                                &size, NLS_TARGETISLMBCS, utf);
  // A caller that passes status judges the outcome itself. Otherwise a failed translation is
  // reported here, and the bytes written so far are still returned.
  if (status) {
    *status = st;
  } else {
    EXPECT_EQ(st, NLS_SUCCESS);
  }
  NLS_unload_charset(utf);
  // size went in as the room available and came back as the number of bytes written, so it is the
  // length of the result.
  return Bytes(reinterpret_cast<char*>(out.data()), size);
}

// The way back. csid picks the target set, so the result is UTF-8 only by default, and extraFlags
// adds options such as NLS_STRIPUNKNOWN to the direction flags. A translation that fails is always
// reported, so this helper suits only input that is expected to convert.
Bytes fromLmbcs(const Bytes& lmbcs, WORD csid = NLS_CS_UTF8, WORD extraFlags = 0) {
  NLS_PINFO cs = 0;
  EXPECT_EQ(NLS_load_charset(csid, &cs), NLS_SUCCESS);
  std::vector<BYTE> out(lmbcs.size() * 4 + 8);
  WORD size = static_cast<WORD>(out.size());
  EXPECT_EQ(NLS_translate(reinterpret_cast<const BYTE*>(lmbcs.data()), static_cast<WORD>(lmbcs.size()), out.data(), &size,
                          NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM | extraFlags, cs),
            NLS_SUCCESS);
  NLS_unload_charset(cs);
  return Bytes(reinterpret_cast<char*>(out.data()), size);
}

// ICU's own reading of LMBCS, the reference for measuring.
std::u16string icuDecode(const Bytes& lmbcs) {
  // The one error code runs through opening and decoding, because ICU calls do nothing once it
  // holds a failure. The single check after closing therefore covers both steps.
  UErrorCode e = U_ZERO_ERROR;
  UConverter* c = ucnv_open("LMBCS-1", &e);
  std::u16string u(lmbcs.size() * 2 + 4, u'\0');
  int32_t n = ucnv_toUChars(c, u.data(), static_cast<int32_t>(u.size()), lmbcs.data(), static_cast<int32_t>(lmbcs.size()), &e);
  ucnv_close(c);
  EXPECT_TRUE(U_SUCCESS(e));
  // Drops the unused tail of the buffer, so that size() is the number of UTF-16 units. The
  // measuring tests compare against that number.
  u.resize(n);
  return u;
}

// Only a view of the string's own bytes. The pointer is valid as long as the string lives, so a
// temporary may be passed only within the same expression.
const BYTE* B(const Bytes& s) { return reinterpret_cast<const BYTE*>(s.data()); }

// UTF-8 samples, taken singly for the round trip and joined together for the measuring and thread
// tests. None may contain NUL: the pointer would end there, and the round-trip test also expects
// no NUL in the LMBCS. The Latin sample is split before "d" because a hex escape would otherwise
// take that letter as one more digit.
const char* const kScripts[] = {
    "Plain ASCII, with TAB\tand CRLF\r\n",
    ("Fran\xC3\xA7ois d\xC3\xA9j\xC3\xA0 \xC3\xBC\xC3\x9F \xC5\x93uvre \xC5\x81\xC3\xB3" "d\xC5\xBA"),  // Latin
    "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1",                           // Greek
    "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",                                           // Cyrillic
    "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",                                                           // Hebrew
    "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7",                                                   // Arabic
    "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5",                   // Thai
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88",  // Japanese
    "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4",                                                       // Korean
    "\xE4\xB8\xAD\xE6\x96\x87\xE7\xB9\x81\xE9\xAB\x94",                                           // Chinese
    "emoji \xF0\x9F\x98\x80 and \xF0\x9F\x8C\x8D",                                                // beyond the BMP
    "\xE2\x82\xAC 5 \xE2\x80\x94 \xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x84\xA2",                    // platform-preferred bytes
};

}  // namespace

// Comparing the bytes after a full round trip catches a character that was dropped, replaced or
// given another form on either leg.
TEST(Lmbcs, ScriptsRoundTripByteIdentical) {
  for (const char* text : kScripts) {
    SCOPED_TRACE(text);
    Bytes lmbcs = toLmbcs(text);
    EXPECT_EQ(fromLmbcs(lmbcs), text);
    EXPECT_EQ(lmbcs.find('\0'), Bytes::npos);  // no NUL inside LMBCS characters
  }
}

// Pins exact bytes, which a round trip alone cannot do, since two matching mistakes would cancel
// out. Other C0 controls are written as 0F and the value plus 20 hex: 01 becomes 0F 21 and 1B
// becomes 0F 3B, while the C1 control 85 keeps its value. Rows holding NUL give their length,
// because a plain literal would stop at it.
TEST(Lmbcs, KnownByteForms) {
  struct Case {
    Bytes utf8;
    Bytes lmbcs;
  } cases[] = {
      {"\xC3\xA9", "\x82"},                                       // group 1 without its group byte
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\x10\x93\xFA\x10\x96\x7B"},   // Japanese group
      {"\xE2\x82\xAC", "\x14\x20\xAC"},                           // the platform's euro, not ICU's 03 80
      {"\xCE\xB1", "\x02\xD6"},
      {"\xED\x95\x9C", "\x11\xC7\xD1"},
      {"\t\n\r\x19", "\t\n\r\x19"},                               // single-byte controls
      {Bytes("a\0b", 3), Bytes("a\0b", 3)},
      {"\x01\x1B", "\x0F\x21\x0F\x3B"},                           // other C0 controls: 0F + byte
      {"\xC2\x85", "\x0F\x85"},                                   // C1 control
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(toLmbcs(c.utf8), c.lmbcs);
    EXPECT_EQ(fromLmbcs(c.lmbcs), c.utf8);
  }
}

// Forms the encoder never writes: decoded, they would carry NUL or markup
// past a scan of the bytes.
TEST(Lmbcs, FormsTheEncoderNeverWritesDecodeToTheReplacementCharacter) {
  const Bytes fffd = "\xEF\xBF\xBD";
  // The refused control rows follow from the 20 hex offset: 0F 5C would stand for 3C, which is
  // '<', and 0F 20 for NUL. Each refused sequence gives one replacement character, as does a
  // character cut off after two of its three bytes. Text around it must survive, as "ok" does
  // after the lone surrogate.
  struct Case {
    const char* what;
    Bytes lmbcs;
    Bytes utf8;
  } cases[] = {
      {"NUL as a control", Bytes("\x0F\x20", 2), fffd},
      {"'<' as a control", "\x0F\x5C", fffd},
      {"'>' as a control", "\x0F\x5E", fffd},
      {"'&' in the Unicode group", Bytes("\x14\x00\x26", 3), fffd},
      {"'\"' in the Unicode group", Bytes("\x14\x00\x22", 3), fffd},
      {"'A' in the Unicode group", Bytes("\x14\x00\x41", 3), fffd},
      {"NUL by the zero-byte escape", Bytes("\x14\xF6\x00", 3), fffd},
      {"e-acute in the Unicode group", Bytes("\x14\x00\xE9", 3), fffd},
      {"lone high surrogate", Bytes("\x14\xD8\x00", 3), fffd},
      {"lone low surrogate then text", Bytes("\x14\xDC\x00", 3) + "ok", fffd + "ok"},
      {"cut character", "x\x10\x93", "x" + fffd},
      {"markup between text", "a\x0F\x5C" "b\x0F\x5E", "a" + fffd + "b" + fffd},
      // The encoder's own forms, and other group forms of characters past
      // U+009F, read as they always did.
      {"control in its own form", "\x0F\x21", "\x01"},
      {"platform euro", "\x14\x20\xAC", "\xE2\x82\xAC"},
      {"ICU's euro", "\x03\x80", "\xE2\x82\xAC"},
      {"markup in its own form", "<a href=\"x\">&amp;</a>", "<a href=\"x\">&amp;</a>"},
      {"NUL in its own form", Bytes("a\0b", 3), Bytes("a\0b", 3)},
      {"surrogate pair", toLmbcs("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fromLmbcs(c.lmbcs), c.utf8);
    // The same rows go through OSTranslate, so both entry points must agree on what is refused.
    // The buffer has to hold the longest row with room to spare, or a short result would look like
    // a decoding error.
    char out[64];
    WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, c.lmbcs.data(), static_cast<WORD>(c.lmbcs.size()), out,
                         sizeof out);
    EXPECT_EQ(Bytes(out, n), c.utf8);
  }
  // Stripping unknown characters drops them instead.
  EXPECT_EQ(fromLmbcs("a\x0F\x5C" "b", NLS_CS_UTF8, NLS_STRIPUNKNOWN), "ab");
  // Case mapping reads the same way.
  char upper[16];
  // Three bytes in, four out: 'a' becomes 'A', and the refused pair 0F 5C becomes U+FFFD, written
  // back in the Unicode group as 14 FF FD.
  WORD n = OSTranslate(OS_TRANSLATE_LOWER_TO_UPPER, "a\x0F\x5C", 3, upper, sizeof upper);
  EXPECT_EQ(Bytes(upper, n), "A\x14\xFF\xFD");
}

// The renderer's entity table: every character with LMBCS bytes, as name, code
// and the platform's bytes.
TEST(Lmbcs, EntityCharactersTakeThePlatformBytes) {
  // bytes is read as a NUL-terminated string, so no row may contain a zero byte. code must fit in
  // 16 bits, because the loop builds a single UTF-16 unit from it.
  struct Row {
    const char* name;
    uint32_t code;
    const char* bytes;
  } rows[] = {
    {"iexcl", 161, "\xad"}, {"cent", 162, "\xbd"}, {"pound", 163, "\x9c"},
    {"curren", 164, "\xcf"}, {"yen", 165, "\xbe"}, {"brvbar", 166, "\xdd"},
    {"sect", 167, "\xf5"}, {"uml", 168, "\xf9"}, {"copy", 169, "\xb8"},
    {"ordf", 170, "\xa6"}, {"laquo", 171, "\xae"}, {"not", 172, "\xaa"},
    {"shy", 173, "\xf0"}, {"reg", 174, "\xa9"}, {"macr", 175, "\xee"},
    {"deg", 176, "\xf8"}, {"plusmn", 177, "\xf1"}, {"sup2", 178, "\xfd"},
    {"sup3", 179, "\xfc"}, {"acute", 180, "\xef"}, {"micro", 181, "\xe6"},
    {"para", 182, "\xf4"}, {"middot", 183, "\xfa"}, {"cedil", 184, "\xf7"},
    {"sup1", 185, "\xfb"}, {"ordm", 186, "\xa7"}, {"raquo", 187, "\xaf"},
    {"frac14", 188, "\xac"}, {"frac12", 189, "\xab"}, {"frac34", 190, "\xf3"},
    {"iquest", 191, "\xa8"}, {"Agrave", 192, "\xb7"}, {"Aacute", 193, "\xb5"},
    {"Acirc", 194, "\xb6"}, {"Atilde", 195, "\xc7"}, {"Auml", 196, "\x8e"},
    {"Aring", 197, "\x8f"}, {"AElig", 198, "\x92"}, {"Ccedil", 199, "\x80"},
    {"Egrave", 200, "\xd4"}, {"Eacute", 201, "\x90"}, {"Ecirc", 202, "\xd2"},
    {"Euml", 203, "\xd3"}, {"Igrave", 204, "\xde"}, {"Iacute", 205, "\xd6"},
    {"Icirc", 206, "\xd7"}, {"Iuml", 207, "\xd8"}, {"ETH", 208, "\xd1"},
    {"Ntilde", 209, "\xa5"}, {"Ograve", 210, "\xe3"}, {"Oacute", 211, "\xe0"},
    {"Ocirc", 212, "\xe2"}, {"Otilde", 213, "\xe5"}, {"Ouml", 214, "\x99"},
    {"times", 215, "\x9e"}, {"Oslash", 216, "\x9d"}, {"Ugrave", 217, "\xeb"},
    {"Uacute", 218, "\xe9"}, {"Ucirc", 219, "\xea"}, {"Uuml", 220, "\x9a"},
    {"Yacute", 221, "\xed"}, {"THORN", 222, "\xe8"}, {"szlig", 223, "\xe1"},
    {"agrave", 224, "\x85"}, {"aacute", 225, "\xa0"}, {"acirc", 226, "\x83"},
    {"atilde", 227, "\xc6"}, {"auml", 228, "\x84"}, {"aring", 229, "\x86"},
    {"aelig", 230, "\x91"}, {"ccedil", 231, "\x87"}, {"egrave", 232, "\x8a"},
    {"eacute", 233, "\x82"}, {"ecirc", 234, "\x88"}, {"euml", 235, "\x89"},
    {"igrave", 236, "\x8d"}, {"iacute", 237, "\xa1"}, {"icirc", 238, "\x8c"},
    {"iuml", 239, "\x8b"}, {"eth", 240, "\xd0"}, {"ntilde", 241, "\xa4"},
    {"ograve", 242, "\x95"}, {"oacute", 243, "\xa2"}, {"ocirc", 244, "\x93"},
    {"otilde", 245, "\xe4"}, {"ouml", 246, "\x94"}, {"divide", 247, "\xf6"},
    {"oslash", 248, "\x9b"}, {"ugrave", 249, "\x97"}, {"uacute", 250, "\xa3"},
    {"ucirc", 251, "\x96"}, {"uuml", 252, "\x81"}, {"yacute", 253, "\xec"},
    {"thorn", 254, "\xe7"}, {"yuml", 255, "\x98"}, {"fnof", 402, "\x9f"},
    {"Alpha", 913, "\x02\xa4"}, {"Beta", 914, "\x02\xa5"}, {"Gamma", 915, "\x02\xa6"},
    {"Delta", 916, "\x02\xa7"}, {"Epsilon", 917, "\x02\xa8"}, {"Zeta", 918, "\x02\xa9"},
    {"Eta", 919, "\x02\xaa"}, {"Theta", 920, "\x02\xac"}, {"Iota", 921, "\x02\xad"},
    {"Kappa", 922, "\x02\xb5"}, {"Lambda", 923, "\x02\xb6"}, {"Mu", 924, "\x02\xb7"},
    {"Nu", 925, "\x02\xb8"}, {"Xi", 926, "\x02\xbd"}, {"Omicron", 927, "\x02\xbe"},
    {"Pi", 928, "\x02\xc6"}, {"Rho", 929, "\x02\xc7"}, {"Sigma", 931, "\x02\xcf"},
    {"Tau", 932, "\x02\xd0"}, {"Upsilon", 933, "\x02\xd1"}, {"Phi", 934, "\x02\xd2"},
    {"Chi", 935, "\x02\xd3"}, {"Psi", 936, "\x02\xd4"}, {"Omega", 937, "\x02\xd5"},
    {"alpha", 945, "\x02\xd6"}, {"beta", 946, "\x02\xd7"}, {"gamma", 947, "\x02\xd8"},
    {"delta", 948, "\x02\xdd"}, {"epsilon", 949, "\x02\xde"}, {"zeta", 950, "\x02\xe0"},
    {"eta", 951, "\x02\xe1"}, {"theta", 952, "\x02\xe2"}, {"iota", 953, "\x02\xe3"},
    {"kappa", 954, "\x02\xe4"}, {"lambda", 955, "\x02\xe5"}, {"mu", 956, "\x02\xe6"},
    {"nu", 957, "\x02\xe7"}, {"xi", 958, "\x02\xe8"}, {"omicron", 959, "\x02\xe9"},
    {"pi", 960, "\x02\xea"}, {"rho", 961, "\x02\xeb"}, {"sigmaf", 962, "\x02\xed"},
    {"sigma", 963, "\x02\xec"}, {"tau", 964, "\x02\xee"}, {"upsilon", 965, "\x02\xf2"},
    {"phi", 966, "\x02\x6d"}, {"chi", 967, "\x02\xf4"}, {"psi", 968, "\x02\xf6"},
    {"omega", 969, "\x02\xfa"}, {"thetasym", 977, "\x14\x03\xd1"}, {"upsih", 978, "\x14\x03\xd2"},
    {"piv", 982, "\x14\x03\xd6"}, {"bull", 8226, "\x01\x07"}, {"hellip", 8230, "\x01\x28"},
    {"prime", 8242, "\x02\x69"}, {"Prime", 8243, "\x02\x6a"}, {"oline", 8254, "\x02\x09"},
    {"frasl", 8260, "\x02\x78"}, {"weierp", 8472, "\x14\x21\x18"}, {"image", 8465, "\x02\x52"},
    {"real", 8476, "\x02\x53"}, {"trade", 8482, "\x01\x76"}, {"alefsym", 8501, "\x02\x51"},
    {"larr", 8592, "\x01\x1b"}, {"uarr", 8593, "\x01\x18"}, {"rarr", 8594, "\x01\x1a"},
    {"darr", 8595, "\x01\x19"}, {"harr", 8596, "\x01\x1d"}, {"crarr", 8629, "\x14\x21\xb5"},
    {"lArr", 8656, "\x02\x1b"}, {"uArr", 8657, "\x02\x18"}, {"rArr", 8658, "\x02\x1a"},
    {"dArr", 8659, "\x02\x19"}, {"hArr", 8660, "\x02\x1d"}, {"forall", 8704, "\x02\x66"},
    {"part", 8706, "\x02\x50"}, {"exist", 8707, "\x02\x67"}, {"empty", 8709, "\x02\x7d"},
    {"nabla", 8711, "\x02\x41"}, {"isin", 8712, "\x02\x5c"}, {"notin", 8713, "\x02\x5d"},
    {"ni", 8715, "\x02\x5b"}, {"prod", 8719, "\x11\xa2\xb3"}, {"sum", 8721, "\x10\x87\x94"},
    {"minus", 8722, "\x14\x22\x12"}, {"lowast", 8727, "\x14\x22\x17"}, {"radic", 8730, "\x02\x7b"},
    {"prop", 8733, "\x02\x6c"}, {"infin", 8734, "\x02\x6b"}, {"ang", 8736, "\x02\x40"},
    {"and", 8743, "\x10\x81\xc8"}, {"or", 8744, "\x10\x81\xc9"}, {"cap", 8745, "\x02\x6f"},
    {"cup", 8746, "\x02\x6e"}, {"int", 8747, "\x02\x65"}, {"there4", 8756, "\x10\x81\x88"},
    {"sim", 8764, "\x11\xa1\xad"}, {"cong", 8773, "\x02\x71"}, {"asymp", 8776, "\x02\x77\xc9"},
    {"ne", 8800, "\x02\x76"}, {"equiv", 8801, "\x02\x70"}, {"le", 8804, "\x02\x73"},
    {"ge", 8805, "\x02\x72"}, {"sub", 8834, "\x02\x7e"}, {"sup", 8835, "\x02\x7f"},
    {"nsub", 8836, "\x14\x22\x84"}, {"sube", 8838, "\x02\x5e"}, {"supe", 8839, "\x02\x5f"},
    {"oplus", 8853, "\x02\x61"}, {"otimes", 8855, "\x02\x60"}, {"perp", 8869, "\x10\x81\xdb"},
    {"sdot", 8901, "\x14\x22\xc5"}, {"lceil", 8968, "\x14\x23\x08"}, {"rceil", 8969, "\x14\x23\x09"},
    {"lfloor", 8970, "\x14\x23\x0a"}, {"rfloor", 8971, "\x14\x23\x0b"}, {"lang", 9001, "\x14\x23\x29"},
    {"rang", 9002, "\x14\x23\x2a"}, {"loz", 9674, "\x01\x4a"}, {"spades", 9824, "\x01\x06"},
    {"clubs", 9827, "\x01\x05"}, {"hearts", 9829, "\x01\x03"}, {"diams", 9830, "\x01\x04"},
    {"OElig", 338, "\x01\x40"}, {"oelig", 339, "\x01\x41"}, {"Scaron", 352, "\x06\xe6"},
    {"scaron", 353, "\x06\xe7"}, {"Yuml", 376, "\x01\x42"}, {"circ", 710, "\x03\x88"},
    {"tilde", 732, "\x03\x98"}, {"ensp", 8194, "\x14\x20\x02"}, {"emsp", 8195, "\x14\x20\x03"},
    {"thinsp", 8201, "\x14\x20\x09"}, {"zwnj", 8204, "\x04\x9d"}, {"zwj", 8205, "\x04\x9e"},
    {"lrm", 8206, "\x03\xfd"}, {"rlm", 8207, "\x03\xfe"}, {"ndash", 8211, "\x01\x29"},
    {"mdash", 8212, "\x01\x2a"}, {"lsquo", 8216, "\x01\x2b"}, {"rsquo", 8217, "\x01\x2c"},
    {"sbquo", 8218, "\x01\x37"}, {"ldquo", 8220, "\x01\x26"}, {"rdquo", 8221, "\x01\x38"},
    {"bdquo", 8222, "\x01\x36"}, {"dagger", 8224, "\x01\x70"}, {"Dagger", 8225, "\x01\x71"},
    {"permil", 8240, "\x02\x7a"}, {"lsaquo", 8249, "\x01\x2e"}, {"rsaquo", 8250, "\x01\x2f"},
    {"euro", 8364, "\x14\x20\xac"},
  };
  // Guards against a row being lost or added by accident while the table is edited.
  ASSERT_EQ(std::size(rows), 247u);
  NLS_PINFO unicode = 0;
  ASSERT_EQ(NLS_load_charset(NLS_CS_UNICODE, &unicode), NLS_SUCCESS);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The table's third byte of asymp is not part of the character.
    const Bytes expected = std::strcmp(r.name, "asymp") == 0 ? Bytes("\x02\x77") : Bytes(r.bytes);
    // Low byte first: the euro, 8364 or 20AC hex, becomes AC 20.
    BYTE utf16[2] = {static_cast<BYTE>(r.code), static_cast<BYTE>(r.code >> 8)};
    BYTE out[8];
    WORD size = sizeof out;
    ASSERT_EQ(NLS_translate(utf16, 2, out, &size, NLS_TARGETISLMBCS, unicode), NLS_SUCCESS);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), size), expected);

    // Only the forward direction applies to this row. Its listed bytes hold one byte more than the
    // character, so neither decoding nor measuring them could give a single character.
    if (std::strcmp(r.name, "asymp") == 0) continue;
    // The previous call replaced size with the length it wrote, so the full room has to be
    // restored before the buffer is used again.
    size = sizeof out;
    // Going from LMBCS to Unicode needs no loaded set, so 0 is passed for it.
    ASSERT_EQ(NLS_translate(reinterpret_cast<const BYTE*>(r.bytes), static_cast<WORD>(std::strlen(r.bytes)), out, &size,
                            NLS_SOURCEISLMBCS | NLS_TARGETISUNICODE, 0),
              NLS_SUCCESS);
    ASSERT_EQ(size, 2);
    EXPECT_EQ(out[0] | (out[1] << 8), r.code);
    WORD len = 0;
    // Asks for the length of one character. The answer must span the whole row, which shows that
    // measuring and translating agree on where the character ends.
    EXPECT_EQ(NLS_string_bytes(reinterpret_cast<const BYTE*>(r.bytes), 1, &len, OSGetLMBCSCLS()), NLS_SUCCESS);
    EXPECT_EQ(len, std::strlen(r.bytes));
  }
  NLS_unload_charset(unicode);
  EXPECT_EQ(qxp::lmbcsPreferredCount(), 53u);
}

// Tries all 256 first bytes with four different second bytes and takes the ICU converter's own
// advance as the right length.
TEST(Lmbcs, LengthOfEveryLeadByteMatchesTheConverter) {
  UErrorCode e = U_ZERO_ERROR;
  UConverter* icu = ucnv_open("LMBCS-1", &e);
  ASSERT_TRUE(U_SUCCESS(e));
  for (int lead = 0; lead < 256; ++lead) {
    for (BYTE trail : {0x41, 0xA4, 0x88, 0x07}) {
      // The two bytes after the trail are there so that a three-byte character is complete inside
      // the buffer and the converter does not stop early for lack of input.
      const char in[4] = {static_cast<char>(lead), static_cast<char>(trail), '\xA1', 'A'};
      const char* p = in;
      e = U_ZERO_ERROR;
      // An earlier combination may have been invalid, so both the error code and the converter's
      // state are cleared first. The error code is not checked afterwards: for invalid sequences
      // too, what counts is how far the converter moved p.
      ucnv_reset(icu);
      ucnv_getNextUChar(icu, &p, in + 4, &e);
      WORD len = 0;
      EXPECT_EQ(NLS_string_bytes(reinterpret_cast<const BYTE*>(in), 1, &len, OSGetLMBCSCLS()), NLS_SUCCESS);
      EXPECT_EQ(len, p - in) << "lead " << lead << " trail " << int(trail);
      // NLS_isleadbyte sees only the first byte, so whether a character is longer than one byte
      // must come out the same for every trail tried.
      EXPECT_EQ(NLS_isleadbyte(static_cast<BYTE>(lead), OSGetLMBCSCLS()), len > 1) << "lead " << lead;
    }
  }
  ucnv_close(icu);
}

TEST(Lmbcs, MeasuringAgreesWithTheConverterOnMixedText) {
  std::string utf8;
  for (const char* t : kScripts) utf8 += t;
  // The added 10 93 is the start of a three-byte Japanese character without its last byte, so the
  // end of the text exercises the case where a character claims more than is left.
  const Bytes lmbcs = toLmbcs(utf8) + Bytes("\x10\x93", 2);  // ends in a cut character
  const std::u16string units = icuDecode(lmbcs);
  const NLS_PINFO info = OSGetLMBCSCLS();

  WORD chars = 0;
  ASSERT_EQ(NLS_string_chars(B(lmbcs), static_cast<WORD>(lmbcs.size()), &chars, info), NLS_SUCCESS);
  // Characters are counted as UTF-16 units, so an emoji beyond the BMP counts as two.
  EXPECT_EQ(chars, units.size());

  // Walking one character at a time covers the text exactly, and each step
  // decodes to exactly one unit.
  size_t at = 0, steps = 0;
  while (at < lmbcs.size()) {
    WORD len = 0;
    ASSERT_EQ(NLS_string_bytes(B(lmbcs) + at, 1, &len, info), NLS_SUCCESS);
    // A length of zero would keep this loop from ever ending, hence ASSERT and not EXPECT.
    ASSERT_GT(len, 0);
    // The cut character claims three bytes where two remain. Without the limit, the position would
    // end one past the text and the check after the loop would fail.
    const size_t take = std::min<size_t>(len, lmbcs.size() - at);
    EXPECT_EQ(icuDecode(lmbcs.substr(at, take)).size(), 1u) << "at " << at;
    at += take;  // the cut character at the end claims its full length
    ++steps;
  }
  EXPECT_EQ(at, lmbcs.size());
  EXPECT_EQ(steps, units.size());

  WORD bytes = 0;
  // Measures a run of several characters in one call; decoding just that prefix must give the same
  // number of units.
  ASSERT_EQ(NLS_string_bytes(B(lmbcs), 10, &bytes, info), NLS_SUCCESS);
  EXPECT_EQ(icuDecode(lmbcs.substr(0, bytes)).size(), 10u);
}

TEST(Lmbcs, NulTerminatedMeasures) {
  // Ten bytes: one one-byte character, one of three bytes, 'z', NUL and "tail". Up to the NUL that
  // makes 5 bytes and 3 characters. Asking for 4 characters includes the NUL and gives 1 + 3 + 1 +
  // 1 = 6 bytes.
  const Bytes text("\x82\x10\x93\xFAz\0tail", 10);
  const NLS_PINFO info = OSGetLMBCSCLS();
  WORD n = 0;
  EXPECT_EQ(NLS_string_bytes(B(text), NLS_NULLTERM, &n, info), NLS_SUCCESS);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(NLS_string_chars(B(text), NLS_NULLTERM, &n, info), NLS_SUCCESS);
  EXPECT_EQ(n, 3);
  // With a count, NUL is an ordinary one-byte character.
  EXPECT_EQ(NLS_string_bytes(B(text), 4, &n, info), NLS_SUCCESS);
  EXPECT_EQ(n, 6);
  // A length of zero is valid and counts no characters.
  EXPECT_EQ(NLS_string_chars(B(text), 0, &n, info), NLS_SUCCESS);
  EXPECT_EQ(n, 0);

  // Longer than a WORD counts: whole characters up to the limit, and a status.
  std::vector<BYTE> huge(70000);
  // Fills the buffer with 23333 three-byte characters, 69999 bytes in all, and leaves the last
  // byte for the terminator. That is more than a WORD can report.
  for (size_t i = 0; i + 2 < huge.size(); i += 3) huge[i] = 0x14, huge[i + 1] = 0x26, huge[i + 2] = 0x3A;
  huge.back() = 0;
  EXPECT_EQ(NLS_string_bytes(huge.data(), NLS_NULLTERM, &n, info), NLS_BUFFERTOOSMALL);
  // 65535 divides evenly by three, so 21845 whole characters reach the limit exactly.
  EXPECT_EQ(n, 65535 / 3 * 3);
  // The limit also applies when the characters are counted: 23000 of them need 69000 bytes.
  EXPECT_EQ(NLS_string_bytes(huge.data(), 23000, &n, info), NLS_BUFFERTOOSMALL);
  EXPECT_EQ(n, 65535 / 3 * 3);
}

TEST(CharSets, EveryIdLoadsOrFailsClearly) {
  struct Case {
    WORD csid;
    bool loads;
  } cases[] = {
      {0xAB, true},   {0x20, true},   {0x1F, true},   {0xAA, true},   {0xCE3, false}, {0xCE7, true},  {0x17, true},
      {0x19, false},  {0x1A, true},   {0x1B, true},   {0x1C, true},   {0x21, true},   {0x22, true},   {0x23, true},
      {0x24, true},   {0x25, true},   {0x26, true},   {0x27, true},   {0x28, true},   {0x40, true},   {0x50, true},
      {0x51, true},   {0x52, true},   {0x55, true},   {0x90, true},   {0xA0, true},   {0x100, true},  {0x101, true},
      {0x102, true},  {0xB00, false}, {0xB01, true},  {0xB10, false}, {0xC00, true},  {0xCCB, false}, {0xCCC, true},
      {0xCCD, true},  {0xCCE, false}, {0xCE4, true},  {0xCE5, true},  {0xCE6, true},  {0xCE8, true},  {0xCE9, true},
      {0xCEA, true},  {0xCEB, true},  {0xCEC, true},  {0xCED, true},  {0xCEE, true},  {0xCEF, true},  {0xCF0, false},
      {0xCF1, false}, {0xCF2, false}, {0xCF3, false}, {0xCF4, false}, {0xD0A, false}, {0xD1C, true},  {0xD1D, true},
      {0xD1E, true},  {0x1234, false}, {0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.csid);
    // A non-zero start, so the check for 0 shows that a failed load overwrites the handle instead
    // of leaving an old value in it.
    NLS_PINFO info = 0xDEAD;
    const NLS_STATUS st = NLS_load_charset(c.csid, &info);
    if (!c.loads) {
      EXPECT_EQ(st, NLS_CHARSETNOTFOUND);
      EXPECT_EQ(info, 0u);
      continue;
    }
    ASSERT_EQ(st, NLS_SUCCESS);
    EXPECT_EQ(qxp::handleKind(info), qxp::HandleKind::CharSet);
    // Plain letters go out and come back through the set.
    const Bytes hello = "Hello";
    // The intermediate bytes are not compared, because they differ by set and need not be ASCII.
    // Only the text that comes back is checked.
    BYTE out[64];
    WORD size = sizeof out;
    ASSERT_EQ(NLS_translate(B(hello), 5, out, &size, NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM, info), NLS_SUCCESS);
    BYTE back[64];
    WORD backSize = sizeof back;
    // Passes the size the first call returned and not 5, since a set may use more than one byte
    // for a letter.
    ASSERT_EQ(NLS_translate(out, size, back, &backSize, NLS_TARGETISLMBCS, info), NLS_SUCCESS);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(back), backSize), hello);
    EXPECT_EQ(NLS_unload_charset(info), NLS_SUCCESS);
    // A handle that has been unloaded is recognised and refused, not released a second time.
    EXPECT_EQ(NLS_unload_charset(info), NLS_BADPARM);  // already unloaded
  }
  EXPECT_EQ(NLS_load_charset(NLS_CS_UTF8, nullptr), NLS_BADPARM);
}

TEST(CharSets, UnmappableCharacterBecomesQuestionMark) {
  // The literal is split because 'b' is a hex digit and would be swallowed by the escape before
  // it.
  const Bytes lmbcs = toLmbcs("a\xE6\x97\xA5\xE2\x82\xAC" "b");  // a, a Han character, the euro, b
  EXPECT_EQ(fromLmbcs(lmbcs, NLS_CS_ISO8859_1), "a??b");
  EXPECT_EQ(fromLmbcs(lmbcs, NLS_CS_ISO8859_1, NLS_STRIPUNKNOWN), "ab");
  EXPECT_EQ(fromLmbcs(lmbcs, 0x52), "a?\x80" "b");   // windows-1252 holds the euro
  // 81 and 82 are 'a' and 'b' in this set and 6F is its question mark. The substitute has to come
  // from the target set; an ASCII 3F would be a different character here.
  EXPECT_EQ(fromLmbcs(lmbcs, 0x40), "\x81\x6F\x6F\x82");  // EBCDIC: its own question mark
  // Bytes that are not UTF-8 become U+FFFD on the way in.
  EXPECT_EQ(fromLmbcs(toLmbcs("x\xFFy")), "x\xEF\xBF\xBDy");
}

TEST(CharSets, SmallBufferKeepsWholeCharactersAndNeverOverflows) {
  const Bytes lmbcs = toLmbcs("ab\xE6\x97\xA5\xE6\x9C\xAC");  // 2 + 3 + 3 bytes
  // The characters end at bytes 1, 2, 5 and 8. Room for 7 therefore keeps 5 bytes, and room for 4
  // keeps only "ab". With NLS_NULLTERMINATE one byte is set aside for the terminator, so room for
  // 8 acts like 7 and the full text needs 9.
  struct Case {
    WORD room;
    WORD flags;
    NLS_STATUS status;
    Bytes written;
  } cases[] = {
      {8, NLS_TARGETISLMBCS, NLS_SUCCESS, lmbcs},
      {7, NLS_TARGETISLMBCS, NLS_BUFFERTOOSMALL, lmbcs.substr(0, 5)},
      {4, NLS_TARGETISLMBCS, NLS_BUFFERTOOSMALL, "ab"},
      {0, NLS_TARGETISLMBCS, NLS_BUFFERTOOSMALL, ""},
      {9, NLS_TARGETISLMBCS | NLS_NULLTERMINATE, NLS_SUCCESS, lmbcs},
      {8, NLS_TARGETISLMBCS | NLS_NULLTERMINATE, NLS_BUFFERTOOSMALL, lmbcs.substr(0, 5)},
      {0, NLS_TARGETISLMBCS | NLS_NULLTERMINATE, NLS_BUFFERTOOSMALL, ""},
  };
  NLS_PINFO utf = 0;
  ASSERT_EQ(NLS_load_charset(NLS_CS_UTF8, &utf), NLS_SUCCESS);
  const std::string utf8 = "ab\xE6\x97\xA5\xE6\x9C\xAC";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room);
    // Eight extra bytes past the stated room, all preset to EE, show whether anything was written
    // beyond it.
    std::vector<BYTE> buf(c.room + 8, 0xEE);
    WORD size = c.room;
    EXPECT_EQ(NLS_translate(B(utf8), static_cast<WORD>(utf8.size()), buf.data(), &size, c.flags, utf), c.status);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(buf.data()), size), c.written);
    // size never includes the terminator, so the NUL is checked at the position just after the
    // text. With no room at all, none may be written.
    size_t end = size;
    if ((c.flags & NLS_NULLTERMINATE) && c.room > 0) {
      EXPECT_EQ(buf[end++], 0);
    }
    for (size_t i = end; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE) << "byte " << i << " overwritten";
  }
  // A surrogate pair is never split.
  const std::string emoji = "a\xF0\x9F\x98\x80";
  BYTE out[6];
  // 'a' takes one byte and the pair takes two groups of three, 7 in total. Six bytes would hold
  // the first half of the pair, but only 'a' may be kept.
  WORD size = 6;
  EXPECT_EQ(NLS_translate(B(emoji), 5, out, &size, NLS_TARGETISLMBCS, utf), NLS_BUFFERTOOSMALL);
  EXPECT_EQ(size, 1);
  NLS_unload_charset(utf);
}

TEST(CharSets, BadArgumentsGiveStatus) {
  const Bytes text = "abc";
  BYTE out[16];
  WORD size = sizeof out;
  // The direction needs a set and none is given.
  EXPECT_EQ(NLS_translate(B(text), 3, out, &size, NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM, 0), NLS_BADPARM);
  // A refused call reports nothing written, so a caller that reads size bytes reads none. That is
  // also why size is set again before the calls that follow.
  EXPECT_EQ(size, 0);
  // A handle that was valid once and has been unloaded; the checks below reuse it wherever a dead
  // set is needed.
  NLS_PINFO stale = 0;
  ASSERT_EQ(NLS_load_charset(NLS_CS_UTF8, &stale), NLS_SUCCESS);
  ASSERT_EQ(NLS_unload_charset(stale), NLS_SUCCESS);
  size = sizeof out;
  EXPECT_EQ(NLS_translate(B(text), 3, out, &size, 0x90, stale), NLS_BADPARM);
  size = sizeof out;
  EXPECT_EQ(NLS_translate(B(text), 3, out, &size, 0, OSGetLMBCSCLS()), NLS_BADPARM);  // no direction
  size = sizeof out;
  // Two targets at once are as wrong as none, even though the set itself is valid.
  EXPECT_EQ(NLS_translate(B(text), 3, out, &size, NLS_TARGETISLMBCS | NLS_TARGETISUNICODE, OSGetLMBCSCLS()), NLS_BADPARM);
  size = sizeof out;
  EXPECT_EQ(NLS_translate(nullptr, 3, out, &size, NLS_SOURCEISLMBCS | NLS_TARGETISUNICODE, 0), NLS_BADPARM);
  EXPECT_EQ(NLS_translate(B(text), 3, out, nullptr, NLS_SOURCEISLMBCS | NLS_TARGETISUNICODE, 0), NLS_BADPARM);
  // A memory handle is not a character set.
  WORD n = 0;
  EXPECT_EQ(NLS_string_bytes(B(text), 1, &n, stale), NLS_BADPARM);
  EXPECT_EQ(NLS_string_chars(B(text), 3, &n, 0), NLS_BADPARM);
  EXPECT_EQ(NLS_string_bytes(nullptr, 1, &n, OSGetLMBCSCLS()), NLS_BADPARM);
  // NLS_isalpha answers 0 for a letter, so a non-zero result means that even 'a' is not accepted
  // as one through a dead set.
  EXPECT_NE(NLS_isalpha(B(text), stale), 0);
  EXPECT_FALSE(NLS_isleadbyte(0x10, stale));
  // The process's own LMBCS information cannot be unloaded.
  EXPECT_EQ(NLS_unload_charset(OSGetLMBCSCLS()), NLS_BADPARM);
  // Repeated calls must return the same handle, and the refused unload above must have left it a
  // working character set.
  EXPECT_EQ(OSGetLMBCSCLS(), OSGetLMBCSCLS());
  EXPECT_EQ(qxp::handleKind(OSGetLMBCSCLS()), qxp::HandleKind::CharSet);
}

TEST(CharSets, LmbcsToUtf16ForNumericReferences) {
  // Three characters of one, three and three bytes. Each becomes one UTF-16 unit with the low byte
  // first: E9 00, AC 20 and E5 65.
  const Bytes lmbcs("\x82\x14\x20\xAC\x10\x93\xFA", 7);
  BYTE out[16];
  WORD size = sizeof out;
  ASSERT_EQ(NLS_translate(B(lmbcs), 7, out, &size, NLS_SOURCEISLMBCS | NLS_TARGETISUNICODE | NLS_NULLTERMINATE, 0),
            NLS_SUCCESS);
  // The terminator is not counted: 6 bytes of text, then a two-byte zero, which is why the
  // comparison takes 8 bytes.
  ASSERT_EQ(size, 6);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), 8), Bytes("\xE9\x00\xAC\x20\xE5\x65\x00\x00", 8));
  // NUL-terminated source.
  size = sizeof out;
  // Relies on the NUL that std::string keeps after its data. The temporary lives until the call
  // has returned, and two characters give 4 bytes.
  ASSERT_EQ(NLS_translate(B(Bytes("\x82z")), NLS_NULLTERM, out, &size, NLS_SOURCEISLMBCS | NLS_TARGETISUNICODE, 0),
            NLS_SUCCESS);
  EXPECT_EQ(size, 4);
}

TEST(CharSets, LeadBytesAndLettersInOtherSets) {
  NLS_PINFO sjis = 0;
  ASSERT_EQ(NLS_load_charset(0x1C, &sjis), NLS_SUCCESS);
  EXPECT_TRUE(NLS_isleadbyte(0x88, sjis));
  EXPECT_FALSE(NLS_isleadbyte('A', sjis));
  // Two double-byte characters and an 'A': 5 bytes make 3 characters, and the first 2 characters
  // take 4 bytes. The literal is split because 'A' would otherwise be read as a hex digit.
  const Bytes text = "\x93\xFA\x96\x7B" "A";
  WORD n = 0;
  EXPECT_EQ(NLS_string_chars(B(text), 5, &n, sjis), NLS_SUCCESS);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(NLS_string_bytes(B(text), 2, &n, sjis), NLS_SUCCESS);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(NLS_isalpha(B(text), sjis), 0);
  NLS_unload_charset(sjis);

  struct Case {
    Bytes lmbcs;
    bool letter;
  } cases[] = {{"a", true}, {"\x82", true}, {"\x02\xD6", true}, {"\x10\x93\xFA", true},
               {"1", false}, {" ", false}, {"\x14\x20\xAC", false}, {Bytes("\0", 1), false}};
  // Compared with 0 because 0 is the answer for a letter. A Han character counts as one; a digit,
  // a blank, the euro sign and NUL do not.
  for (const Case& c : cases) EXPECT_EQ(NLS_isalpha(B(c.lmbcs), OSGetLMBCSCLS()) == 0, c.letter) << c.lmbcs;
}

TEST(OSTranslateModes, NativeAndCaseMapping) {
  // The last row is a mode that does not exist; it must give an empty, terminated result. In the
  // accented row 43 and 63 are written as escapes, since a plain C or c after the previous escape
  // would be read as a hex digit.
  struct Case {
    WORD mode;
    Bytes in;
    Bytes out;
  } cases[] = {
      {OS_TRANSLATE_LMBCS_TO_NATIVE, "caf\x82 \x10\x93\xFA", "caf\xC3\xA9 \xE6\x97\xA5"},
      {OS_TRANSLATE_NATIVE_TO_LMBCS, "caf\xC3\xA9 \xE2\x82\xAC", "caf\x82 \x14\x20\xAC"},
      {OS_TRANSLATE_UPPER_TO_LOWER, "REPORT.NDL", "report.ndl"},
      {OS_TRANSLATE_UPPER_TO_LOWER, "\x90\x43OLE \x02\xA4", "\x82\x63ole \x02\xD6"},  // accented and Greek letters
      {OS_TRANSLATE_LOWER_TO_UPPER, "stra\xE1" "e", "STRASSE"},                           // sharp s grows
      {99, "abc", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    char out[64];
    const WORD n = OSTranslate(c.mode, c.in.data(), static_cast<WORD>(c.in.size()), out, sizeof out);
    EXPECT_EQ(Bytes(out, n), c.out);
    // The terminator follows the text and is not part of the returned length. Each result must
    // leave room for it in out, or this check would read a byte that was never set.
    EXPECT_EQ(out[n], '\0');
  }
  // Whole characters only, and the NUL only when it fits.
  char small[4] = {'x', 'x', 'x', 'x'};
  // With room for 3, 'a' fits but the three-byte character after it does not. One byte is
  // returned, the NUL goes to the second place, and the last two bytes stay 'x'.
  EXPECT_EQ(OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, "a\xE6\x97\xA5", 4, small, 3), 1);
  EXPECT_EQ(Bytes(small, 4), Bytes("a\0xx", 4));
  // The text fills the room exactly, so no NUL is written. Callers must therefore go by the
  // returned length and not look for a terminator.
  EXPECT_EQ(OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, "abc", 3, small, 3), 3);
  EXPECT_EQ(small[3], 'x');
  EXPECT_EQ(OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, nullptr, 3, small, 3), 0);
}

// With no flags, case and accents are both ignored; each flag brings back only its own difference.
// With INTL_CASE_SENSITIVE alone, the accented word still equals the plain one, and where case
// does count, lower case sorts before upper case.
TEST(IntlCompare, CaseAndAccentsByFlags) {
  struct Case {
    Bytes a, b;
    DWORD flags;
    int sign;
  } cases[] = {
      {"resume", "R\x90SUM\x90", 0, 0},
      {"resume", "R\x90SUM\x90", INTL_ACCENT_SENSITIVE, -1},
      {"resume", "RESUME", INTL_CASE_SENSITIVE, -1},
      {"r\x82sum\x82", "resume", INTL_CASE_SENSITIVE, 0},
      {"r\x82sum\x82", "r\x82sum\x82", 3, 0},
      {"Apple", "apple", 3, 1},
      {"apple", "banana", 0, -1},
      {"zeta", "\x02\xD6", 0, -1},  // Latin before Greek
      {"", "a", 0, -1},
      {"abc", "abc", 0x100, 0},     // other bits are ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    const int r = IntlTextCompare(c.a.data(), static_cast<WORD>(c.a.size()), c.b.data(), static_cast<WORD>(c.b.size()),
                                  c.flags);
    // Reduces the result to -1, 0 or 1, since only its sign is part of the expectation.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
  // A null text compares equal to an empty one, whatever length is given for it.
  EXPECT_EQ(IntlTextCompare(nullptr, 5, "", 0, 0), 0);
}

TEST(CharSets, ThreadsTranslateIndependently) {
  std::string utf8;
  for (const char* t : kScripts) utf8 += t;
  // Computed before any thread starts and only read afterwards, so the threads can share it
  // without a lock.
  const Bytes expected = toLmbcs(utf8);
  std::vector<std::thread> threads;
  // One counter for each thread. A thread touches only its own element and the vector is not
  // resized, so no lock is needed here either.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it; the other captures are
    // references, which stay valid because the threads are joined before the test returns.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        NLS_STATUS st;
        // Passing a status pointer keeps a failed translation from being reported inside the
        // helper. It shows up as a wrong text instead and is counted.
        if (toLmbcs(utf8, &st) != expected || fromLmbcs(expected) != utf8) ++failures[t];
      }
    });
  }
  // All threads must have finished before the counters are read.
  for (std::thread& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace platform_nls_test
