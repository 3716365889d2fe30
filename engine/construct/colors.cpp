/*
 * Colours as text and as the platform's values (colors.h): the palette, the
 * named colours beyond it, the parser and the writers.
 */
#include "engine/construct/colors.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/construct/lengths.h"
#include "engine/session/platform_access.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/nsfitem.h"
#include "platform/ods.h"
#include "platform/osmem.h"
#include "qxplenimar/lsxsessi.h"

// clang-format off
const DWORD RGB_TABLE[COLOR_PALETTE_SIZE + 1] = {
    /* 0-15: the standard colours as colour words. */
    0x000000, 0xffffff, 0x0000ff, 0x00ff00, 0xff0000, 0xff00ff, 0x00ffff, 0xffff00,
    0x000080, 0x008000, 0x800000, 0x800080, 0x008080, 0x808000, 0x808080, 0xc0c0c0,
    /* 16-239: the extended palette as stored. */
    0xffffff, 0xffefce, 0xffffc2, 0xffffd0, 0xe0ffbf, 0xe0ffdf, 0xe0ffff, 0xc2efff,
    0xe0f1ff, 0xe0e0ff, 0xe8e0ff, 0xf1e0ff, 0xffe0ff, 0xffe0f5, 0xffe0e6, 0xffffff,
    0xffe1dc, 0xffe1b0, 0xffff7f, 0xf1f1b4, 0xc2ff91, 0xc1ffd5, 0xa4ffff, 0xa1e2ff,
    0xc0e1ff, 0xbfbfff, 0xd2bfff, 0xe1bfff, 0xffc1fd, 0xffc0e4, 0xffc0ce, 0xf7f7f7,
    0xffc0b6, 0xffc281, 0xffff35, 0xf1f180, 0x7fff7f, 0x82ffca, 0x7fffff, 0x82e0ff,
    0x82c0ff, 0x9f9fff, 0xc29fff, 0xe29fff, 0xff9fff, 0xff9fcf, 0xff9fa9, 0xefefef,
    0xff9f9f, 0xff9f71, 0xffff00, 0xe0e074, 0x41ff32, 0x42ffc7, 0x42ffff, 0x00bfff,
    0x5291ef, 0x8080ff, 0xc082ff, 0xe081ff, 0xff7fff, 0xff82c2, 0xff82a0, 0xe1e1e1,
    0xff8080, 0xff8141, 0xffe118, 0xe1e140, 0x00ff00, 0x00ffb2, 0x00ffff, 0x00a1e0,
    0x2181ff, 0x6181ff, 0xa160ff, 0xc062ff, 0xff5fff, 0xff60af, 0xff6088, 0xd2d2d2,
    0xff4040, 0xff421e, 0xffbf18, 0xe1e100, 0x00e100, 0x00e1ad, 0x00e0e0, 0x0082bf,
    0x0080ff, 0x4181ff, 0x8242ff, 0xc140ff, 0xff42f9, 0xff40a0, 0xff4070, 0xc0c0c0,
    0xff1f35, 0xff1f10, 0xff8100, 0xbfbf00, 0x00c200, 0x00c196, 0x00c1c2, 0x4181c0,
    0x0062e1, 0x4141ff, 0x4200ff, 0xc200ff, 0xff22ff, 0xf52b97, 0xff2259, 0xb2b2b2,
    0xe01f25, 0xe12000, 0xe26200, 0xa1a100, 0x00a000, 0x009f82, 0x3f8080, 0x0060a0,
    0x0041c2, 0x0021bf, 0x4100c2, 0x8100ff, 0xff00ff, 0xff0080, 0xff0041, 0xa2a2a2,
    0xc20000, 0xff0000, 0xbf4100, 0x80803f, 0x3f803f, 0x008250, 0x006062, 0x004080,
    0x001fe2, 0x4040c2, 0x4000a2, 0x6000a1, 0xe000e0, 0xdf007f, 0xc20041, 0x8f8f8f,
    0xa00000, 0xe10000, 0xa13f00, 0x626200, 0x006000, 0x00603c, 0x004041, 0x002f80,
    0x0000ff, 0x2020a0, 0x2200a1, 0x400080, 0xa1009f, 0xc0007f, 0x9f000f, 0x808080,
    0x600000, 0xc21212, 0x824200, 0x424200, 0x004200, 0x004023, 0x00323f, 0x002060,
    0x0020c2, 0x2222c0, 0x000080, 0x1f007f, 0x800080, 0x820040, 0x800000, 0x5f5f5f,
    0x400000, 0xa11f12, 0x604200, 0x212100, 0x002100, 0x00201f, 0x002041, 0x00204f,
    0x0000e0, 0x0000a1, 0x000061, 0x1f0062, 0x40005f, 0x620042, 0x620012, 0x4f4f4f,
    0xd0b1a1, 0xe0a175, 0xd2b06a, 0xc0c27c, 0x82c168, 0x81c097, 0x7fc2bc, 0x71b2cf,
    0xb1b1d2, 0x9f9fe0, 0xc0a1e0, 0xe29fde, 0xef91eb, 0xe29fc8, 0xf18fbc, 0x2f2f2f,
    0x7f604f, 0xa16252, 0x806210, 0x82823f, 0x3f621f, 0x3c613e, 0x37605e, 0x104160,
    0x424282, 0x6260a1, 0x624181, 0x603181, 0x602162, 0x622152, 0x813f62, 0x000000,
    /* end */
    0};

// In ParseColorString these rows are tried after the sixteen colour words. The hex text must be
// exactly six digits, red first and without "#", because it is read in pairs at offsets 0, 2 and
// 4. The null row ends the loop, so it has to stay last.
const extendedcolor_info ExtendedColorChoices[EXTENDED_COLOR_COUNT + 1] = {
    {"AliceBlue", "F0F8FF"},
    {"AntiqueWhite", "FAEBD7"},
    {"Aqua", "00FFFF"},
    {"Aquamarine", "7FFFD4"},
    {"Azure", "F0FFFF"},
    {"Beige", "F5F5DC"},
    {"Bisque", "FFE4C4"},
    {"Black", "000000"},
    {"BlanchedAlmond", "FFEBCD"},
    {"Blue", "0000FF"},
    {"BlueViolet", "8A2BE2"},
    {"Brown", "A52A2A"},
    {"BurlyWood", "DEB887"},
    {"CadetBlue", "5F9EA0"},
    {"Chartreuse", "7FFF00"},
    {"Chocolate", "D2691E"},
    {"Coral", "FF7F50"},
    {"CornflowerBlue", "6495ED"},
    {"Cornsilk", "FFF8DC"},
    {"Crimson", "DC143C"},
    {"Cyan", "00FFFF"},
    {"DarkBlue", "00008B"},
    {"DarkCyan", "008B8B"},
    {"DarkGoldenRod", "B8860B"},
    {"DarkGray", "A9A9A9"},
    {"DarkGreen", "006400"},
    {"DarkKhaki", "BDB76B"},
    {"DarkMagenta", "8B008B"},
    {"DarkOliveGreen", "556B2F"},
    {"DarkOrange", "FF8C00"},
    {"DarkOrchid", "9932CC"},
    {"DarkRed", "8B0000"},
    {"DarkSalmon", "E9967A"},
    {"DarkSeaGreen", "8FBC8F"},
    {"DarkSlateBlue", "483D8B"},
    {"DarkSlateGray", "2F4F4F"},
    {"DarkTurquoise", "00CED1"},
    {"DarkViolet", "9400D3"},
    {"DeepPink", "FF1493"},
    {"DeepSkyBlue", "00BFFF"},
    {"DimGray", "696969"},
    {"DodgerBlue", "1E90FF"},
    {"Feldspar", "D19275"},
    {"FireBrick", "B22222"},
    {"FloralWhite", "FFFAF0"},
    {"ForestGreen", "228B22"},
    {"Fuchsia", "FF00FF"},
    {"Gainsboro", "DCDCDC"},
    {"GhostWhite", "F8F8FF"},
    {"Gold", "FFD700"},
    {"GoldenRod", "DAA520"},
    {"Gray", "808080"},
    {"Green", "008000"},
    {"GreenYellow", "ADFF2F"},
    {"HoneyDew", "F0FFF0"},
    {"HotPink", "FF69B4"},
    {"IndianRed", "CD5C5C"},
    {"Indigo", "4B0082"},
    {"Ivory", "FFFFF0"},
    {"Khaki", "F0E68C"},
    {"Lavender", "E6E6FA"},
    {"LavenderBlush", "FFF0F5"},
    {"LawnGreen", "7CFC00"},
    {"LemonChiffon", "FFFACD"},
    {"LightBlue", "ADD8E6"},
    {"LightCoral", "F08080"},
    {"LightCyan", "E0FFFF"},
    {"LightGoldenRodYellow", "FAFAD2"},
    {"LightGreen", "90EE90"},
    {"LightGrey", "D3D3D3"},
    {"LightPink", "FFB6C1"},
    {"LightSalmon", "FFA07A"},
    {"LightSeaGreen", "20B2AA"},
    {"LightSkyBlue", "87CEFA"},
    {"LightSlateBlue", "8470FF"},
    {"LightSlateGray", "778899"},
    {"LightSteelBlue", "B0C4DE"},
    {"LightYellow", "FFFFE0"},
    {"Lime", "00FF00"},
    {"LimeGreen", "32CD32"},
    {"Linen", "FAF0E6"},
    {"Magenta", "FF00FF"},
    {"Maroon", "800000"},
    {"MediumAquaMarine", "66CDAA"},
    {"MediumBlue", "0000CD"},
    {"MediumOrchid", "BA55D3"},
    {"MediumPurple", "9370D8"},
    {"MediumSeaGreen", "3CB371"},
    {"MediumSlateBlue", "7B68EE"},
    {"MediumSpringGreen", "00FA9A"},
    {"MediumTurquoise", "48D1CC"},
    {"MediumVioletRed", "C71585"},
    {"MidnightBlue", "191970"},
    {"MintCream", "F5FFFA"},
    {"MistyRose", "FFE4E1"},
    {"Moccasin", "FFE4B5"},
    {"NavajoWhite", "FFDEAD"},
    {"Navy", "000080"},
    {"OldLace", "FDF5E6"},
    {"Olive", "808000"},
    {"OliveDrab", "6B8E23"},
    {"Orange", "FFA500"},
    {"OrangeRed", "FF4500"},
    {"Orchid", "DA70D6"},
    {"PaleGoldenRod", "EEE8AA"},
    {"PaleGreen", "98FB98"},
    {"PaleTurquoise", "AFEEEE"},
    {"PaleVioletRed", "D87093"},
    {"PapayaWhip", "FFEFD5"},
    {"PeachPuff", "FFDAB9"},
    {"Peru", "CD853F"},
    {"Pink", "FFC0CB"},
    {"Plum", "DDA0DD"},
    {"PowderBlue", "B0E0E6"},
    {"Purple", "800080"},
    {"Red", "FF0000"},
    {"RosyBrown", "BC8F8F"},
    {"RoyalBlue", "4169E1"},
    {"SaddleBrown", "8B4513"},
    {"Salmon", "FA8072"},
    {"SandyBrown", "F4A460"},
    {"SeaGreen", "2E8B57"},
    {"SeaShell", "FFF5EE"},
    {"Sienna", "A0522D"},
    {"Silver", "C0C0C0"},
    {"SkyBlue", "87CEEB"},
    {"SlateBlue", "6A5ACD"},
    {"SlateGray", "708090"},
    {"Snow", "FFFAFA"},
    {"SpringGreen", "00FF7F"},
    {"SteelBlue", "4682B4"},
    {"Tan", "D2B48C"},
    {"Teal", "008080"},
    {"Thistle", "D8BFD8"},
    {"Tomato", "FF6347"},
    {"Turquoise", "40E0D0"},
    {"Violet", "EE82EE"},
    {"VioletRed", "D02090"},
    {"Wheat", "F5DEB3"},
    {"White", "FFFFFF"},
    {"WhiteSmoke", "F5F5F5"},
    {"Yellow", "FFFF00"},
    {"YellowGreen", "9ACD32"},
    {nullptr, nullptr}};
// clang-format on

namespace {

/* One standard colour: its writers' columns. */
struct standard_color {
  // Written, and read back, while global_client_preference is nonzero.
  const char* client_name;
  // Used while global_client_preference is zero. "Green" stands in row 9 of this column but in row
  // 3 of the client column, so a name has a fixed meaning only together with the preference.
  const char* web_name;
  // Red comes first here, the reverse of the byte order in the first sixteen RGB_TABLE words.
  const char* html;
  const char* css;
};

// Row order must match the first sixteen entries of RGB_TABLE and the numbers standardColorWord
// returns, since one index serves all three. Row 2 is Red, RGB_TABLE[2] is 0x0000ff (red in the
// low byte), and the word RED returns 2.
const standard_color STANDARD_COLORS[16] = {
    {"Black", "Black", "#000000", "rgb(0,0,0)"},
    {"White", "White", "#ffffff", "rgb(255,255,255)"},
    {"Red", "Red", "#ff0000", "rgb(255,0,0)"},
    {"Green", "Lime", "#00ff00", "rgb(0,255,0)"},
    {"Blue", "Blue", "#0000ff", "rgb(0,0,255)"},
    {"Magenta", "Fuchsia", "#ff00ff", "rgb(255,0,255)"},
    {"Yellow", "Yellow", "#ffff00", "rgb(255,255,0)"},
    {"Cyan", "Aqua", "#00ffff", "rgb(0,255,255)"},
    {"DarkRed", "Maroon", "#800000", "rgb(128,0,0)"},
    {"DarkGreen", "Green", "#008000", "rgb(0,128,0)"},
    {"DarkBlue", "Navy", "#000080", "rgb(0,0,128)"},
    {"DarkMagenta", "Purple", "#800080", "rgb(128,0,128)"},
    {"DarkYellow", "Olive", "#808000", "rgb(128,128,0)"},
    {"DarkCyan", "Teal", "#008080", "rgb(0,128,128)"},
    {"Gray", "Gray", "#808080", "rgb(128,128,128)"},
    {"LightGray", "Silver", "#C0C0C0", "rgb(192,192,192)"},
};

// No range check is made here: callers must have tested that index is below 16.
const char* standardName(WORD index) {
  return global_client_preference ? STANDARD_COLORS[index].client_name : STANDARD_COLORS[index].web_name;
}

// Only presence counts here. ParseColorString calls CheckAlphaToken directly where it needs the
// position of the word.
bool hasWord(const char* text, const char* word) { return CheckAlphaToken(text, word) != nullptr; }

/* The sixteen colour words in their fixed order; -1 when none is found. */
int standardColorWord(const char* text) {
  // The first test that hits wins, whatever the order of the words in the text: with both RED and
  // BLUE present the result is 2. The DARK forms are tested before the plain colours and LIGHTGRAY
  // before GRAY, so moving a line can change the result for a text that holds more than one word.
  if (hasWord(text, "BLACK")) return 0;
  if (hasWord(text, "WHITE")) return 1;
  if (hasWord(text, "DARKBLUE") || hasWord(text, "NAVY")) return 10;
  if (hasWord(text, "DARKCYAN") || hasWord(text, "TEAL")) return 13;
  // GREEN means index 9 (0x008000) when the preference is zero and index 3 (0x00ff00) otherwise.
  // This mirrors the two name columns of STANDARD_COLORS, so a name from standardName keeps its
  // index when read under the same preference. The two GREEN tests must stay opposite.
  if (hasWord(text, "DARKGREEN") || (global_client_preference == 0 && hasWord(text, "GREEN"))) return 9;
  if (hasWord(text, "DARKMAGENTA") || hasWord(text, "PURPLE")) return 11;
  if (hasWord(text, "DARKRED") || hasWord(text, "MAROON")) return 8;
  if (hasWord(text, "DARKYELLOW") || hasWord(text, "OLIVE")) return 12;
  if (hasWord(text, "RED")) return 2;
  if ((global_client_preference != 0 && hasWord(text, "GREEN")) || hasWord(text, "LIME")) return 3;
  if (hasWord(text, "BLUE")) return 4;
  if (hasWord(text, "MAGENTA") || hasWord(text, "FUCHSIA")) return 5;
  if (hasWord(text, "CYAN") || hasWord(text, "AQUA")) return 7;
  if (hasWord(text, "YELLOW")) return 6;
  if (hasWord(text, "LIGHTGRAY") || hasWord(text, "LIGHTGREY") || hasWord(text, "SILVER")) return 15;
  if (hasWord(text, "GRAY") || hasWord(text, "GREY")) return 14;
  return -1;
}

/* Lowest palette index whose stored word is the colour word, else 0. */
WORD paletteIndexOf(DWORD rgb) {
  // Some colours occur more than once. White is at 1, 16 and 31, and the upward search settles on
  // 1, which has a name.
  for (WORD i = 0; i < COLOR_PALETTE_SIZE; ++i)
    if (RGB_TABLE[i] == rgb) return i;
  // 0 is also the index of black, so a caller can't tell "not in the palette" from black by the
  // index alone and has to look at the colour word as well.
  return 0;
}

/* One pair of hex digits; strtoul stops at the first that is not one. */
DWORD hexPair(const char* at) {
  // The second character is read only if the first is not the terminator, so a pair starting at
  // the end of the text doesn't read past it. "1g" gives 1 and "g1" gives 0.
  char pair[3] = {at[0], at[0] != '\0' ? at[1] : '\0', '\0'};
  return (DWORD)strtoul(pair, nullptr, 16);
}

// Red sits in the lowest byte: 255, 128, 0 gives 255 + 32768 = 0x0080ff. Nothing is masked, so a
// component above 255 would carry into its neighbour.
DWORD colorWord(DWORD red, DWORD green, DWORD blue) { return red + 256 * green + 65536 * blue; }

/* A colour component held to 0-255: a larger number must not spill into
 * the next component. */
DWORD component(const char* at) {
  // strtol skips leading blanks and yields 0 where there is no number, so a missing component
  // counts as 0. "300" becomes 255 and "-5" becomes 0.
  long value = strtol(at, nullptr, 10);
  if (value < 0) return 0;
  if (value > 255) return 255;
  return (DWORD)value;
}

DWORD rgbWord(const char* text) {
  // The caller has already matched the three letters RGB. Blanks and one opening bracket are
  // optional, so both "rgb(255, 0, 0)" and the "RGB255,0,0" form of CalculateColorStringExt are
  // accepted.
  const char* p = text + 3;
  while (*p == ' ') ++p;
  if (*p == '(') ++p;
  // Components that are never reached stay 0: "RGB10,20" gives 10, 20, 0.
  DWORD parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    parts[i] = component(p);
    while (*p != '\0' && *p != ',' && *p != ' ') ++p;
    // Anything but a comma after a number ends the list. In "RGB255,0,0 GRADIENT0,0,255" the scan
    // halts at the blank after the third number, so the gradient part has no effect on the result.
    if (*p != ',') break;
    ++p;
    while (*p == ' ') ++p;
  }
  return colorWord(parts[0], parts[1], parts[2]);
}

}  // namespace

// Numeric spellings are decoded here and everything else goes to ParseColorString, which in turn
// calls back for numeric text. The recursion ends because each text it hands back is a spelling
// handled by a branch above that call; keep the tests of the two functions in step. NULL gives 0.
DWORD TranslateColorToDWORD(const char* text) {
  if (text == nullptr) return 0;
  size_t length = strlen(text);
  if (strncasecmp(text, "RGB", 3) == 0) return rgbWord(text);
  // Characters after the sixth digit are ignored. "#ff8000" is split into ff, 80 and 00 and
  // becomes 0x0080ff.
  if (text[0] == '#' && length >= 7) return colorWord(hexPair(text + 1), hexPair(text + 3), hexPair(text + 5));
  if (text[0] == '#' && length == 4) {
    // Each digit is doubled, as in CSS: "#f80" becomes "ff8800", that is 255, 136, 0.
    char doubled[7] = {text[1], text[1], text[2], text[2], text[3], text[3], '\0'};
    return colorWord(hexPair(doubled), hexPair(doubled + 2), hexPair(doubled + 4));
  }
  if (length == 6 && IsAllHex(text, 0)) return colorWord(hexPair(text), hexPair(text + 2), hexPair(text + 4));
  // The status is dropped, so text that can't be recognised returns 0, the same as black. The zero
  // index passed in also makes WINDOWTEXT come out as black here.
  WORD index = 0;
  DWORD rgb = 0;
  ParseColorString(text, &index, &rgb);
  return rgb;
}

// index is both input and output: its incoming value is the answer for WINDOWTEXT, so a caller
// must set it before the call. Either pointer may be NULL. Empty text succeeds with index 0 and
// colour 0; ERR_NOT_FOUND leaves both at 0 too.
STATUS ParseColorString(const char* text, WORD* index, DWORD* rgb) {
  WORD indexSlot = 0;
  DWORD rgbSlot = 0;
  // Pointing absent outputs at zeroed locals lets the rest of the function write through both
  // without further tests.
  if (index == nullptr) index = &indexSlot;
  if (rgb == nullptr) rgb = &rgbSlot;
  // Must be saved before the outputs are cleared, or WINDOWTEXT would lose the caller's index.
  WORD incoming = *index;
  *index = 0;
  *rgb = 0;
  if (text == nullptr || text[0] == '\0') return NOERROR;

  char expanded[8];
  // The short form is widened first so that it meets the length test for "#" colours below. "#abc"
  // becomes "#aabbcc", which fills the eight bytes exactly with its terminator. text then points
  // into this local buffer, so it must not be kept after return.
  if (strlen(text) == 4 && text[0] == '#') {
    expanded[0] = '#';
    for (int i = 0; i < 3; ++i) expanded[1 + 2 * i] = expanded[2 + 2 * i] = text[1 + i];
    expanded[7] = '\0';
    text = expanded;
  }
  size_t length = strlen(text);

  int found = -1;
  // Text with a blank, an RGB prefix or a "#" is searched for known words anywhere in it. Other
  // text is taken as one value, and only that branch looks at bare hex digits, WINDOWTEXT and the
  // extended names.
  if (strchr(text, ' ') != nullptr || strncasecmp(text, "RGB", 3) == 0 || text[0] == '#') {
    if (text[0] == '#' && length > 6) {
      *rgb = TranslateColorToDWORD(text);
      *index = paletteIndexOf(*rgb);
      return NOERROR;
    }
    // Colour words win over a COLOR or RGB word in the same text, since those are looked for only
    // when this finds nothing.
    found = standardColorWord(text);
    if (found < 0) {
      if (const char* color = CheckAlphaToken(text, "COLOR")) {
        const char* p = color + 5;
        while (*p == ' ') ++p;
        // The cast keeps the number from being negative, so it can't be mistaken for "not found".
        // A number beyond the palette is still returned as the index, with colour 0: "COLOR 20"
        // gives 20 and 0xe0ffbf, "COLOR 300" gives 300 and 0.
        found = (WORD)atoi(p);
      } else if (const char* word = CheckAlphaToken(text, "RGB")) {
        *rgb = TranslateColorToDWORD(word);
        *index = paletteIndexOf(*rgb);
        return NOERROR;
      } else {
        return ERR_NOT_FOUND;
      }
    }
  } else {
    // Three digits are doubled like the "#" short form, so "fed" is read as "ffeedd". The doubled
    // buffer lives only in this block, which is why the block returns instead of falling through.
    if ((length == 3 || length == 6) && IsAllHex(text, 0)) {
      char doubled[7];
      if (length == 3) {
        for (int i = 0; i < 3; ++i) doubled[2 * i] = doubled[2 * i + 1] = text[i];
        doubled[6] = '\0';
        text = doubled;
      }
      *rgb = TranslateColorToDWORD(text);
      *index = paletteIndexOf(*rgb);
      return NOERROR;
    }
    found = standardColorWord(text);
    // WINDOWTEXT names no colour of its own: the caller's incoming index is handed back, with the
    // palette colour that belongs to it.
    if (found < 0 && CheckAlphaToken(text, "WINDOWTEXT") != nullptr) found = incoming;
    if (found < 0) {
      for (const extendedcolor_info* row = ExtendedColorChoices; row->name != nullptr; ++row) {
        // The whole text must equal the name, ignoring case.
        if (strcasecmp(text, row->name) != 0) continue;
        *rgb = colorWord(hexPair(row->hex), hexPair(row->hex + 2), hexPair(row->hex + 4));
        // The index stays 0 for these names, so the caller must use the colour word. "Tomato"
        // (FF6347) gives index 0 and 0x4763ff.
        return NOERROR;
      }
      return ERR_NOT_FOUND;
    }
  }
  *index = (WORD)found;
  *rgb = *index < COLOR_PALETTE_SIZE ? RGB_TABLE[*index] : 0;
  return NOERROR;
}

// The output has no size argument: the longest result, "rgb(255,255,255)", needs 17 bytes with its
// terminator. An index outside the palette is written as black, and the status is NOERROR in every
// case.
STATUS CalculateColorString(WORD index, char* output, int form) {
  if (output == nullptr) return NOERROR;
  if (form == COLOR_FORM_NAME) {
    // Only the first sixteen colours have names; the others fall back to hex, so index 17 is
    // written as "#ffefce".
    if (index < 16)
      strcpy(output, standardName(index));
    else if (index < COLOR_PALETTE_SIZE)
      sprintf(output, "#%06x", (unsigned)(RGB_TABLE[index] & 0xFFFFFF));
    else
      strcpy(output, "#000000");
  } else if (form < COLOR_FORM_HTML) {
    // The first sixteen must come from the text columns. Their table words hold red in the low
    // byte, so RGB_TABLE[2], which is red, would print as blue if it were split like the later
    // entries.
    if (index < 16) {
      strcpy(output, STANDARD_COLORS[index].css);
    } else if (index < COLOR_PALETTE_SIZE) {
      // From index 16 on, the table word has red in the high byte: 0xffefce at index 17 becomes
      // "rgb(255,239,206)".
      DWORD word = RGB_TABLE[index];
      sprintf(output, "rgb(%u,%u,%u)", (unsigned)((word >> 16) & 0xFF), (unsigned)((word >> 8) & 0xFF),
              (unsigned)(word & 0xFF));
    } else {
      strcpy(output, "rgb(0,0,0)");
    }
  } else {
    if (index < 16)
      strcpy(output, STANDARD_COLORS[index].html);
    else if (index < COLOR_PALETTE_SIZE)
      sprintf(output, "#%06x", (unsigned)(RGB_TABLE[index] & 0xFFFFFF));
    else
      strcpy(output, "#000000");
  }
  return NOERROR;
}

// Describes a colour by its index, or by the record's own RGB value when the record carries one.
// colorRecord may be NULL. The longest result, an RGB with a GRADIENT part of three-digit numbers,
// takes 35 bytes with its terminator, and output must have that room.
STATUS CalculateColorStringExt(WORD index, const BYTE* colorRecord, char* output, int css) {
  if (output == nullptr) return NOERROR;
  /* A record too short for its colour is read as none. */
  BYTE recordLength = colorRecord != nullptr ? qxbytes::getU8(colorRecord, CD_BYTE_LENGTH) : 0;
  if (recordLength < CDCOLOR_SIZE) colorRecord = nullptr;
  WORD flags = 0;
  unsigned red = 0, green = 0, blue = 0;
  if (colorRecord != nullptr) {
    flags = qxbytes::getU16(colorRecord, CDCOLOR_VALUE + COLOR_VALUE_FLAGS);
    red = qxbytes::getU8(colorRecord, CDCOLOR_VALUE + COLOR_VALUE_RED);
    green = qxbytes::getU8(colorRecord, CDCOLOR_VALUE + COLOR_VALUE_GREEN);
    blue = qxbytes::getU8(colorRecord, CDCOLOR_VALUE + COLOR_VALUE_BLUE);
  }
  // The component bytes count only when the record's RGB flag is set; without it the index
  // decides.
  bool rgbValid = colorRecord != nullptr && (flags & COLOR_VALUE_FLAG_RGB) != 0;
  if (css) {
    if (rgbValid)
      sprintf(output, "rgb(%u,%u,%u)", red, green, blue);
    else
      strcpy(output, index >= 1 && index < 16 ? STANDARD_COLORS[index].css : "rgb(0,0,0)");
    return NOERROR;
  }
  // Tells whether the record merely repeats the standard colour that index already names. If so
  // the name is written instead of numbers: 255,0,0 with index 2 gives the name Red, but with
  // index 3 it gives "RGB255,0,0".
  bool named = false;
  // Only the exact plain length qualifies. A longer record may carry a gradient, which a bare name
  // would lose.
  if (colorRecord != nullptr && recordLength == CDCOLOR_SIZE) {
    DWORD word = colorWord(red, green, blue);
    for (WORD i = 0; i < 16; ++i) {
      if (RGB_TABLE[i] != word) continue;
      named = i == index;
      // The sixteen words are all different, so no later entry could match either.
      break;
    }
  }
  if (rgbValid && !named) {
    int n = sprintf(output, "RGB%u,%u,%u", red, green, blue);
    // Both the flag and the length are needed: the flag alone would allow a read beyond the end of
    // a plain record.
    if ((flags & COLOR_VALUE_FLAG_GRADIENT) != 0 && recordLength >= CDCOLOR_GRADIENT_SIZE)
      sprintf(output + n, " GRADIENT%u,%u,%u", (unsigned)qxbytes::getU8(colorRecord, CDCOLOR_GRADIENT + COLOR_VALUE_RED),
              (unsigned)qxbytes::getU8(colorRecord, CDCOLOR_GRADIENT + COLOR_VALUE_GREEN),
              (unsigned)qxbytes::getU8(colorRecord, CDCOLOR_GRADIENT + COLOR_VALUE_BLUE));
    return NOERROR;
  }
  if (index < 16)
    strcpy(output, standardName(index));
  else
    sprintf(output, "COLOR%u", (unsigned)index);
  return NOERROR;
}

// Writes "#rrggbb" (8 bytes with the terminator) for the note's paper colour. The stored RGB value
// is preferred, then the extended index, then the older paper index, and black if neither index is
// inside the palette.
void GetBackgroundFormColor(NOTEHANDLE note, char* output) {
  if (output == nullptr) return;
  // White is set first because each early return below leaves it as the answer.
  strcpy(output, "#ffffff");
  BLOCKID value{};
  DWORD valueLength = 0;
  if (NSFItemInfo(note, "$Info", 5, nullptr, nullptr, &value, &valueLength) != NOERROR) return;
  // The item's value starts with a data type WORD ahead of the record, so the length test adds its
  // size, and the read further down skips it.
  WORD diskSize = ODSLength(_CDDOCUMENT);
  /* A stored form can come inside a received mail: a value too short for
   * the record counts as none. */
  if (diskSize == 0 || valueLength < (DWORD)sizeof(WORD) + diskSize) return;
  void* base = OSLockObject(value.pool);
  if (base == nullptr) return;
  // The record is copied to a local buffer in host form, so the pool can be unlocked at once and
  // the fields are read afterwards without holding the lock.
  BYTE document[CDDOCUMENT_SIZE] = {};
  // ODSReadMemory moves the pointer it is given past what it has read, so it gets this separate
  // variable and base stays unchanged.
  void* source = static_cast<BYTE*>(base) + value.block + sizeof(WORD);
  ODSReadMemory(&source, _CDDOCUMENT, document, 1);
  OSUnlockObject(value.pool);

  unsigned red = qxbytes::getU8(document, CDDOCUMENT_PAPERCOLORVALUE + COLOR_VALUE_RED);
  unsigned green = qxbytes::getU8(document, CDDOCUMENT_PAPERCOLORVALUE + COLOR_VALUE_GREEN);
  unsigned blue = qxbytes::getU8(document, CDDOCUMENT_PAPERCOLORVALUE + COLOR_VALUE_BLUE);
  // All three components at zero is taken as "no RGB value stored", so a black paper is settled by
  // the indexes below.
  if (red != 0 || green != 0 || blue != 0) {
    // Each component is padded to two digits: 5, 0, 0 gives "#050000".
    sprintf(output, "#%.2x%.2x%.2x", red, green, blue);
    return;
  }
  // The extended index is used whenever it lies inside the palette, zero included. The paper index
  // matters only when the extended one is out of range.
  WORD extended = qxbytes::getU16(document, CDDOCUMENT_PAPERCOLOREXT);
  WORD paper = qxbytes::getU16(document, CDDOCUMENT_PAPERCOLOR);
  if (extended < COLOR_PALETTE_SIZE)
    CalculateColorString(extended, output, COLOR_FORM_HTML);
  else if (paper < COLOR_PALETTE_SIZE)
    CalculateColorString(paper, output, COLOR_FORM_HTML);
  else
    strcpy(output, "#000000");
}
