/*
 * ODS types of the CD records: the field layout of each record type's fixed
 * part, and its registration in the ODS registry (ods.h).
 *
 * Each layout is written as a field list. The canonical form packs the fields
 * back to back; the host form places them as a 32-bit x86 compiler would:
 * WORDs on 2, DWORDs, FONTIDs, doubles and LENGTH_VALUEs on 4, a structure
 * rounded up to its own alignment. Both forms are little-endian, so a
 * conversion moves runs of bytes between the two sets of offsets and zeroes
 * the host padding. Field list letters:
 *   b BYTE   w WORD   d DWORD   F FONTID (4)   f double (8, on 4)
 *   N NOTELINK (40, on 4)   C COLOR_VALUE {w b b b b}   V LENGTH_VALUE {w f b b}
 *   B byte header (b b)   W word header (w w)   L long header (w d)
 *   {...} a nested structure; a letter followed by a number repeats it.
 * The host size each layout gives is checked against the record table
 * (cdrecords.cpp) by the tests.
 */
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/standin/cdrecords.h"
#include "platform/standin/ods.h"

namespace {

struct TypeSpec {
  WORD type;
  const char* fields;
};

// One entry per ODS type of the record table, plus CDFACE.
constexpr TypeSpec kTypes[] = {
    {68, "W F w w"},                                   // CDKEYWORD
    {72, "W w"},                                       // CDLINK2, CDLINK
    {97, "W N"},                                       // CDLINKEXPORT2, CDLINKEXPORT
    {109, "B"},                                        // CDPARAGRAPH
    {110, "W w9 w20 w d w"},                           // CDPABDEFINITION
    {111, "B w"},                                      // CDPABREFERENCE
    {112, "W d8"},                                     // 0xFF84
    {113, "W F"},                                      // CDTEXT
    {114, "B w6 C w w"},                               // CDDOCUMENT
    {115, "W"},                                        // 0xFF87: no fields known
    {116, "W"},                                        // 0xFF88: no fields known
    {117, "W b b32 F w"},                              // CDHEADER
    {118, "W w w w b4 b4 F w7"},                       // CDFIELD
    {119, "W w"},                                      // CDFONTTABLE
    {120, "b b b32"},                                  // CDFACE
    {162, "L w6 d w8"},                                // CDBITMAPHEADER
    {163, "L d2 w w"},                                 // CDBITMAPSEGMENT
    {164, "L"},                                        // CDCOLORTABLE
    {165, "L"},                                        // CDPATTERNTABLE
    {166, "L w8 w b b w"},                             // CDGRAPHIC
    {167, "L w5 d w"},                                 // CDPMMETAHEADER
    {168, "L w5 d w"},                                 // CDWINMETAHEADER
    {169, "L w6"},                                     // CDMACMETAHEADER
    {170, "L w5"},                                     // CDCGMMETA
    {171, "L w w"},                                    // CDPMMETASEG
    {172, "L w w"},                                    // CDWINMETASEG
    {173, "L w w"},                                    // CDMACMETASEG
    {174, "W d71"},                                    // 0xFFA1
    {175, "W d"},                                      // 0xFFA2
    {176, "B w6"},                                     // CDTABLEBEGIN
    {177, "B b b w w w b b w b b w"},                  // CDTABLECELL
    {178, "B d"},                                      // CDTABLEEND
    {188, "B d w b36"},                                // CDSTYLENAME
    {218, "W w d w4"},                                 // CDOLEBEGIN
    {219, "W d"},                                      // CDOLEEND
    {230, "W w d w"},                                  // hotspot begin records
    {231, "B"},                                        // hotspot end records
    {237, "W w4 F"},                                   // CDBUTTON
    {308, "W d F"},                                    // CDBAR
    {340, "W w w d w w w d"},                          // CDACTION
    {342, "W d d w4"},                                 // CDEXTFIELD
    {343, "B w w w d w b14"},                          // CDLAYOUT
    {344, "B {w4 F b b7} d b16"},                      // CDLAYOUTTEXT
    {345, "B b16"},                                    // CDLAYOUTEND
    {346, "B {w4 F b b7} d b16"},                      // CDLAYOUTFIELD
    {350, "W d12"},                                    // 0xFFBF
    {358, "W w b8"},                                   // CDPABHIDE
    {359, "B w w"},                                    // CDPABFORMULAREF
    {360, "B w5 d d F w w"},                           // CDACTIONBAR
    {379, "W d11"},                                    // 0xFFC1
    {407, "B {w4 F b b7} d b16"},                      // CDLAYOUTBUTTON
    {466, "B {w4 F b b7} d b16"},                      // CDLAYOUTFRAME
    {482, "W d d"},                                    // 0xFFB1
    {492, "W w"},                                      // 0xFFB2
    {493, "W w"},                                      // 0xFFB3
    {508, "W F"},                                      // CDTEXTEFFECT
    {515, "W w6 d d"},                                 // CDSTORAGELINK
    {541, "L w w"},                                    // CDTRANSPARENTTABLE
    {554, "W d4"},                                     // 0xFFC6
    {555, "B w d"},                                    // 0x00C7
    {556, "W d"},                                      // 0xFFC8
    {559, "W w w d"},                                  // CDANCHOR
    {560, "W d w4"},                                   // CDHORIZONTALRULE
    {561, "W w w d"},                                  // CDALTTEXT
    {564, "W b4"},                                     // CDHTMLBEGIN
    {565, "W b4"},                                     // CDHTMLEND
    {566, "W w w d"},                                  // 0xFFCE
    {577, "B w w"},                                    // CDBEGIN
    {578, "B w w"},                                    // CDEND
    {579, "B w"},                                      // CDVERTICALALIGN
    {580, "B w"},                                      // CDFLOAT
    {581, "B w d d d"},                                // CDTIMERINFO
    {582, "B w"},                                      // CDTABLEROWHEIGHT
    {583, "W b128 w4"},                                // CDTABLELABEL
    {610, "W w5"},                                     // 0xFFE8
    {611, "W w w d w w F w4 F F w C C w7"},            // CDPLACEHOLDER
    {615, "W d F d5"},                                 // CDEMBEDDEDVIEW
    {620, "W d67"},                                    // 0xFFEC
    {621, "W w21"},                                    // 0xFFE6
    {622, "W w19"},                                    // 0xFFE7
    {623, "W b b d"},                                  // CDCELLBACKGROUNDDATA
    {626, "W d5"},                                     // 0xFFEF
    {627, "W d12"},                                    // 0xFFF0
    {628, "W d9"},                                     // 0xFFF1
    {629, "W w w d"},                                  // CDTARGET
    {631, "W d w5 b8"},                                // CDRESOURCE
    {632, "W d w5 b18"},                               // CDMAPELEMENT
    {633, "W d w4 b16"},                               // CDAREAELEMENT
    {636, "W d w8 d3"},                                // CDEMBEDDEDCTL
    {637, "W d w w d w b14"},                          // CDEVENT
    {640, "W d b b d d b b w w d d C w d"},            // CDPRETABLEBEGIN
    {645, "B C"},                                      // CDCOLOR
    {646, "W d w5 d w10 C w5"},                        // CDBORDERINFO
    {672, "W b b d3 w5 b3 d d w w d b d d b12 d3"},    // CDEXT2FIELD
    {674, "W d28"},                                    // 0xFFFD
    {695, "W w3 b8"},                                  // CDBLOBPART
    {705, "L w3 d4"},                                  // CDIMAGEHEADER
    {706, "L w w"},                                    // CDIMAGESEGMENT
    {708, "W w6 b10"},                                 // CDIDNAME
    {719, "W C4 w3 b b w w d F V d12"},                // CDACTIONBAREXT
    {722, "W d10"},                                    // 0xFF77
    {728, "W w b F C b11"},                            // CDCAPTION
    {742, "W w6"},                                     // 0xFFE9
    {756, "W d6"},                                     // 0xFF73
    {765, "W w"},                                      // 0xFF70
    {766, "B w3"},                                     // tagged text begin and end
    {767, "W d6"},                                     // 0xFF6D
    {808, "B w d4"},                                   // CDLAYER
    {809, "B b b d V4 f f"},                           // CDPOSITIONING
    {810, "B V6 d4"},                                  // CDBOXSIZE
    {816, "W d w w d13"},                              // CDEMBEDDEDEDITCTL
    {818, "W d39"},                                    // 0xFF69
    {822, "B w d12"},                                  // CDBACKGROUNDPROPERTIES
    {833, "W d38"},                                    // 0xFF80
    {834, "B w w d"},                                  // CDDATAFLAGS
    {835, "L w d4"},                                   // CDFILEHEADER
    {836, "L w w d d"},                                // CDFILESEGMENT
    {847, "W w4 d"},                                   // CDEVENTENTRY
    {848, "W d6"},                                     // 0xFF5E
    {849, "W d15"},                                    // 0xFF5D
    {857, "W d d w18"},                                // CDTABLEDATAEXTENSION
    {909, "W w4 d"},                                   // CDLARGEPARAGRAPH
    {912, "B w d7"},                                   // CDIGNORE
};

constexpr size_t kTypeCount = std::size(kTypes);

/* A run of bytes at one offset in each form. */
struct Piece {
  WORD host;
  WORD canonical;
  WORD size;
};

struct Layout {
  WORD hostPos = 0;  // while parsing: next free host offset
  WORD hostSize = 0;
  WORD canonicalSize = 0;
  WORD align = 1;
  std::vector<Piece> pieces;
};

WORD alignUp(WORD at, WORD align) { return (WORD)((at + align - 1) / align * align); }

void addPiece(Layout& l, WORD host, WORD canonical, WORD size) {
  if (!l.pieces.empty()) {
    Piece& last = l.pieces.back();
    if (last.host + last.size == host && last.canonical + last.size == canonical) {
      last.size = (WORD)(last.size + size);
      return;
    }
  }
  l.pieces.push_back(Piece{host, canonical, size});
}

void appendField(Layout& l, WORD size, WORD align) {
  l.hostPos = alignUp(l.hostPos, align);
  addPiece(l, l.hostPos, l.canonicalSize, size);
  l.hostPos = (WORD)(l.hostPos + size);
  l.canonicalSize = (WORD)(l.canonicalSize + size);
  l.align = std::max(l.align, align);
}

void appendStruct(Layout& l, const Layout& inner) {
  l.hostPos = alignUp(l.hostPos, inner.align);
  for (const Piece& p : inner.pieces)
    addPiece(l, (WORD)(l.hostPos + p.host), (WORD)(l.canonicalSize + p.canonical), p.size);
  l.hostPos = (WORD)(l.hostPos + inner.hostSize);
  l.canonicalSize = (WORD)(l.canonicalSize + inner.canonicalSize);
  l.align = std::max(l.align, inner.align);
}

void finish(Layout& l) { l.hostSize = alignUp(l.hostPos, l.align); }

void parseFields(const char*& s, Layout& l);

Layout parseStruct(const char* fields) {
  Layout inner;
  parseFields(fields, inner);
  finish(inner);
  return inner;
}

/* Parses fields up to the end of the text or a closing brace (consumed). */
void parseFields(const char*& s, Layout& l) {
  while (*s != '\0') {
    char c = *s++;
    if (c == ' ') continue;
    if (c == '}') return;
    Layout nested;
    bool isStruct = false;
    if (c == '{') {
      parseFields(s, nested);
      finish(nested);
      isStruct = true;
    }
    char* end = nullptr;
    long repeat = std::strtol(s, &end, 10);
    if (end == s) repeat = 1;
    s = end;
    for (long i = 0; i < repeat; ++i) {
      if (isStruct) {
        appendStruct(l, nested);
        continue;
      }
      switch (c) {
        case 'b': appendField(l, 1, 1); break;
        case 'w': appendField(l, 2, 2); break;
        case 'd':
        case 'F': appendField(l, 4, 4); break;
        case 'f': appendField(l, 8, 4); break;
        case 'N': appendField(l, 40, 4); break;
        case 'B':
          appendField(l, 1, 1);
          appendField(l, 1, 1);
          break;
        case 'W':
          appendField(l, 2, 2);
          appendField(l, 2, 2);
          break;
        case 'L':
          appendField(l, 2, 2);
          appendField(l, 4, 4);
          break;
        case 'C': appendStruct(l, parseStruct("w b b b b")); break;
        case 'V': appendStruct(l, parseStruct("w f b b")); break;
        default: std::abort();  // a typing error in kTypes
      }
    }
  }
}

const std::array<Layout, kTypeCount>& layouts() {
  static const std::array<Layout, kTypeCount> table = [] {
    std::array<Layout, kTypeCount> out;
    for (size_t i = 0; i < kTypeCount; ++i) out[i] = parseStruct(kTypes[i].fields);
    return out;
  }();
  return table;
}

/* The parsed layouts, set before the converters below are registered, so a
 * conversion reads them without the guard of a function-local static. */
const Layout* gLayouts = nullptr;

/* A layout without host padding: one run of bytes at the same offsets. */
bool isDense(const Layout& l) {
  return l.pieces.size() == 1 && l.pieces[0].host == 0 && l.pieces[0].canonical == 0 && l.pieces[0].size == l.hostSize;
}

/* Copies a run of a layout. Runs are short; fixed-size moves keep the
 * common ones out of a library call. */
inline void copyRun(BYTE* dst, const BYTE* src, WORD n) {
  if (n >= 8 && n <= 16) {
    std::memcpy(dst, src, 8);
    std::memcpy(dst + n - 8, src + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(dst, src, 4);
    std::memcpy(dst + n - 4, src + n - 4, 4);
  } else if (n >= 2 && n < 4) {
    std::memcpy(dst, src, 2);
    std::memcpy(dst + n - 2, src + n - 2, 2);
  } else if (n == 1) {
    *dst = *src;
  } else if (n > 16) {
    std::memcpy(dst, src, n);
  }
}

template <size_t I>
void toHost(const void* from, void* to) {
  const Layout& l = gLayouts[I];
  BYTE* dst = static_cast<BYTE*>(to);
  const BYTE* src = static_cast<const BYTE*>(from);
  if (!isDense(l)) std::memset(dst, 0, l.hostSize);
  for (const Piece& p : l.pieces) copyRun(dst + p.host, src + p.canonical, p.size);
}

template <size_t I>
void toCanonical(const void* from, void* to) {
  const Layout& l = gLayouts[I];
  BYTE* dst = static_cast<BYTE*>(to);
  const BYTE* src = static_cast<const BYTE*>(from);
  for (const Piece& p : l.pieces) copyRun(dst + p.canonical, src + p.host, p.size);
}

template <size_t... I>
void registerAll(std::index_sequence<I...>) {
  (qxp::registerOdsType(kTypes[I].type, layouts()[I].canonicalSize, layouts()[I].hostSize, &toHost<I>,
                        &toCanonical<I>),
   ...);
}

}  // namespace

namespace qxp {

void registerCdOdsTypes() {
  gLayouts = layouts().data();
  registerAll(std::make_index_sequence<kTypeCount>{});
}

}  // namespace qxp
