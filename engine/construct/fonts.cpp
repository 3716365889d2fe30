/*
 * Font specifications (fonts.h): the parser, applying a specification to a
 * font, font filters, and writing a font as a specification text.
 */
#include "engine/construct/fonts.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "engine/construct/colors.h"
#include "engine/construct/lengths.h"
#include "engine/session/bytes.h"
#include "qxplenimar/rtitem.h"

namespace {

/* Longest part of a specification text that is looked at. */
constexpr size_t SPEC_TEXT_MAX = 99;

WORD valueFlags(const BYTE* colorValue) { return qxbytes::getU16(colorValue, COLOR_VALUE_FLAGS); }
void setValueFlags(BYTE* colorValue, WORD flags) { qxbytes::putU16(colorValue, COLOR_VALUE_FLAGS, flags); }

// Red sits in the low byte of the colour word, so 0x804020 is stored as red 0x20, green 0x40 and
// blue 0x80. The top byte of rgb is dropped. The flags are not touched; callers set them with
// setValueFlags.
void putValueRGB(BYTE* colorValue, DWORD rgb) {
  qxbytes::putU8(colorValue, COLOR_VALUE_RED, (BYTE)(rgb & 0xFF));
  qxbytes::putU8(colorValue, COLOR_VALUE_GREEN, (BYTE)((rgb >> 8) & 0xFF));
  qxbytes::putU8(colorValue, COLOR_VALUE_BLUE, (BYTE)((rgb >> 16) & 0xFF));
}

// Inverse of putValueRGB. The top byte of the result is 0, so it can equal a colour word only if
// that word's top byte is 0 too.
DWORD valueRGB(const BYTE* colorValue) {
  return (DWORD)qxbytes::getU8(colorValue, COLOR_VALUE_RED) | ((DWORD)qxbytes::getU8(colorValue, COLOR_VALUE_GREEN) << 8) |
         ((DWORD)qxbytes::getU8(colorValue, COLOR_VALUE_BLUE) << 16);
}

// Tests, ignoring case, whether word stands directly before at. The length test comes first so
// that at - n never points before start; a word that begins before start does not count.
bool endsWith(const char* start, const char* at, const char* word) {
  size_t n = strlen(word);
  return (size_t)(at - start) >= n && strncasecmp(at - n, word, n) == 0;
}

/* One attribute word of a specification and what each of its kinds does. */
enum word_kind { WORD_ATTRIBUTE, WORD_POSITION, WORD_COLOR_FLAG, WORD_SYSTEM_COLOR };
struct attribute_word {
  const char* word;
  bool whole; /* matched as a whole word, else as a word start */
  word_kind kind;
  // FONT_ATTRIB_* bits for WORD_ATTRIBUTE and WORD_POSITION, which fit a BYTE; COLOR_VALUE_FLAG_*
  // bits for the two colour kinds, which need the full WORD.
  WORD bits;
};
// Entries matched as a word start also accept longer forms. CalculateFontStringInternal writes
// "Strikethrough", "Shadowed", "Embossed" and "Extruded", and these are found again through
// STRIKE, SHADOW, EMBOSS and EXTRUDE.
const attribute_word ATTRIBUTE_WORDS[] = {
    {"BOLD", true, WORD_ATTRIBUTE, FONT_ATTRIB_BOLD},
    {"ITALIC", false, WORD_ATTRIBUTE, FONT_ATTRIB_ITALIC},
    {"UNDERLINE", false, WORD_ATTRIBUTE, FONT_ATTRIB_UNDERLINE},
    {"STRIKE", false, WORD_ATTRIBUTE, FONT_ATTRIB_STRIKE},
    {"SUPERSCRIPT", true, WORD_POSITION, FONT_ATTRIB_SUPERSCRIPT},
    {"SUBSCRIPT", true, WORD_POSITION, FONT_ATTRIB_SUBSCRIPT},
    {"EMBOSS", false, WORD_ATTRIBUTE, FONT_ATTRIB_EMBOSS},
    {"EXTRUDE", false, WORD_ATTRIBUTE, FONT_ATTRIB_EXTRUDE},
    {"SHADOW", false, WORD_ATTRIBUTE, FONT_ATTRIB_SHADOW},
    {"HIGHLIGHTYELLOW", false, WORD_COLOR_FLAG, COLOR_VALUE_FLAG_HIGHLIGHT_YELLOW},
    {"HIGHLIGHTPINK", false, WORD_COLOR_FLAG, COLOR_VALUE_FLAG_HIGHLIGHT_PINK},
    {"HIGHLIGHTBLUE", false, WORD_COLOR_FLAG, COLOR_VALUE_FLAG_HIGHLIGHT_BLUE},
    {"SYSTEMCOLOR", false, WORD_SYSTEM_COLOR, COLOR_VALUE_FLAG_SYSTEM | COLOR_VALUE_FLAG_RGB},
};

// Files one found word under add, remove or exact, chosen by the character directly before it:
// '+', '-' or anything else. Bits are ORed in, so several words accumulate and their order does
// not matter; the spec must start out zeroed.
void applyAttributeWord(const attribute_word& w, char sign, fontspec_info* spec, fontspec_mask* mask) {
  bool colorFlag = w.kind == WORD_COLOR_FLAG || w.kind == WORD_SYSTEM_COLOR;
  if (!colorFlag) {
    BYTE bits = (BYTE)w.bits;
    if (sign == '+') {
      spec->attrib_add |= bits;
      mask->attrib_add = 1;
      // A position bit together with 0x80 would mean emboss or extrude, so adding a position also
      // asks for the effect bit to go. In ApplyFontOverride a shadowed font (0x80) with
      // +SUPERSCRIPT becomes 0x90 and then 0x10.
      if (w.kind == WORD_POSITION) {
        spec->attrib_remove |= FONT_ATTRIB_EFFECT;
        mask->attrib_remove = 1;
      }
    } else if (sign == '-') {
      spec->attrib_remove |= bits;
      mask->attrib_remove = 1;
    } else {
      spec->attrib |= bits;
      mask->attrib = 1;
    }
    return;
  }
  if (sign == '-') {
    spec->color_flags_remove |= w.bits;
    // SYSTEMCOLOR carries two bits, but only the SYSTEM bit is taken out of the colour value;
    // color_flags_remove above still receives both.
    WORD cleared = w.kind == WORD_SYSTEM_COLOR ? (WORD)COLOR_VALUE_FLAG_SYSTEM : w.bits;
    setValueFlags(spec->color_value, (WORD)(valueFlags(spec->color_value) & ~cleared));
    mask->color_flags_remove = 1;
    return;
  }
  // The bits go into both color_flags_add and the colour value, whether or not a '+' was given.
  // Only the mask set below tells the two forms apart, so readers have to test the mask before
  // using either.
  spec->color_flags_add |= w.bits;
  setValueFlags(spec->color_value, (WORD)(valueFlags(spec->color_value) | w.bits));
  if (sign == '+')
    mask->color_flags_add = 1;
  else
    mask->color_flags = 1;
}

// Fills one spec and mask pair from one text, in stages that all search the same copy: generic
// family names, the item's faces, digit runs, a colour text, attribute words and last PLAIN. Later
// stages may overwrite earlier ones, so their order matters. Both structures must be zeroed
// beforehand, because only what is found gets set.
void parseOne(const char* text, OmbryRTItem* item, fontspec_info* spec, fontspec_mask* mask) {
  char copy[SPEC_TEXT_MAX + 1];
  strncpy(copy, text, SPEC_TEXT_MAX);
  // strncpy writes no terminator when the text has SPEC_TEXT_MAX characters or more.
  copy[SPEC_TEXT_MAX] = '\0';

  // This must be tested before "serif", which it contains. The family names are compared in lower
  // case, so this has to run before the copy is turned to upper case; a face from the item's table
  // found later replaces the choice made here.
  if (strstr(copy, "sans-serif") != nullptr) {
    spec->face = 1;
    mask->face = 1;
  } else if (strstr(copy, "serif") != nullptr || strstr(copy, "cursive") != nullptr ||
             strstr(copy, "fantasy") != nullptr) {
    spec->face = 0;
    mask->face = 1;
  } else if (strstr(copy, "monospace") != nullptr) {
    spec->face = 4;
    mask->face = 1;
  }

  // The item's face names are raised to upper case as well, which makes the face search
  // case-blind. The words in ATTRIBUTE_WORDS are already in upper case.
  for (char* p = copy; *p != '\0'; ++p) *p = (char)toupper((unsigned char)*p);

  /* The longest face name found anywhere in the text wins. */
  size_t longest = 0;
  BYTE faceId = 0;
  char name[QX_FACE_NAME_ROOM];
  for (WORD slot = 0; item != nullptr && item->GetFaceBySlot(slot, &faceId, name); ++slot) {
    size_t n = strlen(name);
    // Skips empty names, since longest starts at 0, and names no longer than the best match so
    // far. With both "Arial" and "Arial Narrow" in the table, the text "Arial Narrow 12" picks the
    // latter whatever their slot order; between equal lengths the first slot stays.
    if (n <= longest) continue;
    for (char* p = name; *p != '\0'; ++p) *p = (char)toupper((unsigned char)*p);
    if (strstr(copy, name) == nullptr) continue;
    longest = n;
    spec->face = faceId;
    mask->face = 1;
  }

  /* Digit runs: a colour's numbers, a COLOR index or the point size. */
  bool sizeFound = false;
  // End of the previous digit run. It limits how far back endsWith looks, so a keyword applies
  // only to the run that directly follows it: in "COLOR5 10" the 5 is the colour index and the 10
  // the point size.
  const char* previousEnd = copy;
  for (const char* p = copy; *p != '\0';) {
    if (!isdigit((unsigned char)*p)) {
      ++p;
      continue;
    }
    const char* run = p;
    BYTE number = 0;
    while (isdigit((unsigned char)*p)) number = (BYTE)(number * 10 + (*p++ - '0'));
    // Numbers that belong to a colour are left for ParseColorString. In "RGB255,0,0" the first run
    // follows RGB and the others follow a comma, so none of them becomes a size. The run >
    // previousEnd test keeps run[-1] inside the copy.
    bool colorDigits = endsWith(previousEnd, run, "RGB") || (run > previousEnd && (run[-1] == ',' || run[-1] == '#'));
    if (!colorDigits) {
      if (endsWith(previousEnd, run, "COLOR")) {
        spec->color = number;
        mask->color = 1;
      } else {
        spec->size = number;
        // A number outside 1 to 200 stays in spec->size but is not marked as given, so mask->size
        // has to be tested before the size is used. sizeFound also stays false, which still allows
        // the colour parse below.
        if (number >= 1 && number <= 200) {
          mask->size = 1;
          sizeFound = true;
        }
      }
    }
    previousEnd = p;
  }

  // Runs only when no usable point size was found. On success it replaces an index taken from a
  // COLOR run and supplies rgb, which otherwise keeps the 0 it was cleared to.
  if (!sizeFound) {
    WORD index = 0;
    DWORD rgb = 0;
    if (ParseColorString(copy, &index, &rgb) == NOERROR) {
      spec->color = (BYTE)index;
      spec->rgb = rgb;
      mask->color = 1;
    }
  }

  for (const attribute_word& w : ATTRIBUTE_WORDS) {
    const char* at = w.whole ? CheckAlphaToken(copy, w.word) : CheckAlphaStart(copy, w.word);
    if (at == nullptr) continue;
    // The sign is the character before the word. A word at the very start of the copy has none and
    // counts as exact, without reading before the buffer.
    applyAttributeWord(w, at > copy ? at[-1] : '\0', spec, mask);
  }

  // Handled after the attribute words so that it overrides exact ones: "BOLD PLAIN" ends with
  // attrib 0. Signed words keep their add and remove bits, so "PLAIN +BOLD" gives exact 0 and then
  // adds bold.
  if (CheckAlphaToken(copy, "PLAIN") != nullptr) {
    spec->attrib = 0;
    mask->attrib = 1;
    setValueFlags(spec->color_value, (WORD)(valueFlags(spec->color_value) & 0x1FFF));
    mask->color_flags = 1;
    // The exact flags alone would not clear anything in ApplyFontOverrideExt, which only ORs them
    // into the text's flags. The removal is what takes the top three bits off.
    spec->color_flags_remove |= 0xE000;
    mask->color_flags_remove = 1;
  }
}

/* Keeps out of a removal the bits that an effect or position still present
 * in the font shares with the one removed. */
BYTE reducedRemoval(BYTE font, BYTE remove) {
  // An effect is present only if both of its bits are. A plain bit test would take shadow (0x80)
  // or superscript (0x10) for emboss (0x90).
  auto has = [](BYTE bits, BYTE what) { return (bits & what) == what; };
  bool fontSub = (font & 0x20) && !(font & 0x80);
  bool fontSuper = (font & 0x10) && !(font & 0x80);
  bool fontShadow = (font & 0x80) && !(font & 0x30);
  bool fontEmboss = has(font, FONT_ATTRIB_EMBOSS);
  bool fontExtrude = has(font, FONT_ATTRIB_EXTRUDE);
  bool removeSuper = (remove & 0x10) && !(remove & 0x80);
  bool removeSub = (remove & 0x20) && !(remove & 0x80);
  bool removeShadow = (remove & 0x80) && !(remove & 0x30);
  bool removeEmboss = has(remove, FONT_ATTRIB_EMBOSS);
  bool removeExtrude = has(remove, FONT_ATTRIB_EXTRUDE);
  // The first matching pair decides, and only the effect and position bits named there are spared.
  // Removing 0xA1 (extrude and bold) from a subscript font 0x20 leaves a removal of 0x01, so the
  // subscript stays and bold still goes. Where no pair matches, as when emboss is removed from an
  // embossed font, the removal applies in full.
  if (fontSub && removeExtrude) return (BYTE)(remove & ~0xA0);
  if (fontSuper && removeEmboss) return (BYTE)(remove & ~0x90);
  if (fontShadow && removeEmboss) return (BYTE)(remove & ~0x90);
  if (fontShadow && removeExtrude) return (BYTE)(remove & ~0xA0);
  if (fontEmboss && removeSuper) return (BYTE)(remove & ~0x10);
  if (fontEmboss && removeShadow) return (BYTE)(remove & ~0x80);
  if (fontEmboss && removeExtrude) return (BYTE)(remove & ~0xA0);
  if (fontExtrude && removeSub) return (BYTE)(remove & ~0x20);
  if (fontExtrude && removeShadow) return (BYTE)(remove & ~0x80);
  if (fontExtrude && removeEmboss) return (BYTE)(remove & ~0x90);
  return remove;
}

/* A host-form CDCOLOR long enough to hold its colour, else NULL. */
const BYTE* usableColorRecord(const BYTE* record) {
  if (record == nullptr || qxbytes::getU8(record, CD_BYTE_LENGTH) < CDCOLOR_SIZE) return nullptr;
  return record;
}

}  // namespace

STATUS ParseFontString(const char* text, const char* text2, OmbryRTItem* item, fontspec_info* spec,
                       fontspec_mask* mask) {
  if (text == nullptr) return ERR_NOT_FOUND;
  if (spec == nullptr || mask == nullptr) return NOERROR;
  // Two elements are cleared whether or not text2 is given, so spec and mask must point to arrays
  // of two even for a single text. parseOne relies on these zeros.
  memset(spec, 0, 2 * sizeof(fontspec_info));
  memset(mask, 0, 2 * sizeof(fontspec_mask));
  parseOne(text, item, &spec[0], &mask[0]);
  if (text2 != nullptr && text2[0] != '\0') parseOne(text2, item, &spec[1], &mask[1]);
  return NOERROR;
}

STATUS ApplyFontOverride(BYTE* fontId, DWORD* rgb, WORD* colorFlags, const fontspec_info* spec,
                         const fontspec_mask* mask) {
  if (fontId == nullptr || spec == nullptr || mask == nullptr) return NOERROR;
  if (mask->face) qxbytes::putU8(fontId, FONTID_FACE, spec->face);
  if (mask->size) qxbytes::putU8(fontId, FONTID_SIZE, spec->size);
  if (mask->color) {
    qxbytes::putU8(fontId, FONTID_COLOR, spec->color);
    if (rgb != nullptr) *rgb = spec->rgb;
  }
  if (mask->color_flags && colorFlags != nullptr) *colorFlags = (WORD)(valueFlags(spec->color_value) & 0xF000);
  // The order is exact value, then additions, then removals, so a bit both added and removed ends
  // up off. Font 0x01 with "+ITALIC -BOLD" goes through 0x03 to 0x02. Here the removal is taken
  // literally: removing 0x10 from an embossed 0x90 leaves 0x80, a shadow.
  BYTE attrib = qxbytes::getU8(fontId, FONTID_ATTRIB);
  if (mask->attrib) attrib = spec->attrib;
  if (mask->attrib_add) attrib |= spec->attrib_add;
  if (mask->attrib_remove) attrib &= (BYTE)~spec->attrib_remove;
  qxbytes::putU8(fontId, FONTID_ATTRIB, attrib);
  return NOERROR;
}

STATUS ApplyFontOverrideExt(BYTE* fontId, BYTE* colorValue, DWORD* hasColor, DWORD* hasEffect, fontspec_info* spec,
                            const fontspec_mask* mask) {
  // The results are cleared before the argument checks, so the caller reads 0 for both even when
  // nothing is applied.
  if (hasColor != nullptr) *hasColor = 0;
  if (hasEffect != nullptr) *hasEffect = 0;
  if (fontId == nullptr || spec == nullptr || mask == nullptr) return NOERROR;
  if (mask->face) qxbytes::putU8(fontId, FONTID_FACE, spec->face);
  if (mask->size) qxbytes::putU8(fontId, FONTID_SIZE, spec->size);

  WORD specFlags = valueFlags(spec->color_value);
  // Updates the flags of the text's own colour value by the same order of exact, add and remove.
  // Exact flags are ORed in here, whereas ApplyFontOverride replaces *colorFlags. Setting SYSTEM
  // brings the RGB flag with it; the separate SYSTEM line under removal does not name RGB.
  if (colorValue != nullptr) {
    WORD flags = valueFlags(colorValue);
    if (mask->color_flags) {
      flags |= (WORD)(specFlags & 0xF000);
      if (specFlags & COLOR_VALUE_FLAG_SYSTEM) flags |= COLOR_VALUE_FLAG_SYSTEM | COLOR_VALUE_FLAG_RGB;
    }
    if (mask->color_flags_add) {
      flags |= (WORD)(spec->color_flags_add & 0xF000);
      if (spec->color_flags_add & COLOR_VALUE_FLAG_SYSTEM) flags |= COLOR_VALUE_FLAG_SYSTEM | COLOR_VALUE_FLAG_RGB;
    }
    if (mask->color_flags_remove) {
      flags &= (WORD) ~(spec->color_flags_remove & 0xF000);
      if (spec->color_flags_remove & COLOR_VALUE_FLAG_SYSTEM) flags &= (WORD)~COLOR_VALUE_FLAG_SYSTEM;
    }
    setValueFlags(colorValue, flags);
  }

  if (mask->color) {
    qxbytes::putU8(fontId, FONTID_COLOR, spec->color);
    if (colorValue != nullptr && (spec->color == 0 || spec->rgb != 0)) {
      WORD flags = valueFlags(colorValue);
      // Looks at both the exact and the added flags, so "SYSTEMCOLOR" and "+SYSTEMCOLOR" count
      // alike. When neither was given, a new colour ends the text's system colour below.
      bool systemGiven = ((specFlags | spec->color_flags_add) & COLOR_VALUE_FLAG_SYSTEM) != 0;
      // Index 0 with rgb 0 on a text without the SYSTEM flag needs no RGB colour: the flag is
      // dropped and the palette index in the FONTID remains. Every other case that gets here
      // writes the colour bytes, and a non-zero rgb also turns the RGB flag on and NOCOLOR off.
      if (spec->color == 0 && spec->rgb == 0 && !(flags & COLOR_VALUE_FLAG_SYSTEM)) {
        flags &= (WORD)~COLOR_VALUE_FLAG_RGB;
      } else {
        if (spec->rgb != 0 || systemGiven) {
          flags |= COLOR_VALUE_FLAG_RGB;
          flags &= (WORD)~COLOR_VALUE_FLAG_NOCOLOR;
        }
        if (!systemGiven) flags &= (WORD)~COLOR_VALUE_FLAG_SYSTEM;
        putValueRGB(colorValue, spec->rgb);
        qxbytes::putU8(colorValue, COLOR_VALUE_BLUE + 1, 0);
      }
      setValueFlags(colorValue, flags);
    }
  }

  // With a colour value, the answer comes from its final flags, so this must follow the updates
  // above. Without one, it is worked out from the spec: flags given and not removed, or a non-zero
  // rgb.
  DWORD colored = 0;
  if (colorValue != nullptr) {
    colored = valueFlags(colorValue) != 0;
  } else {
    colored = ((spec->color_flags_add | specFlags) & ~spec->color_flags_remove & 0xFFFF) != 0;
    if (spec->rgb != 0) {
      colored = 1;
      // Without a colour value to write to, the RGB colour is left in the spec's own color_value,
      // which is why spec is not const here. Its flags are replaced by the RGB flag alone;
      // specFlags was read earlier and still has the parsed ones.
      setValueFlags(spec->color_value, COLOR_VALUE_FLAG_RGB);
      putValueRGB(spec->color_value, spec->rgb);
    }
  }
  if (hasColor != nullptr) *hasColor = colored;

  BYTE attrib = qxbytes::getU8(fontId, FONTID_ATTRIB);
  if (mask->attrib) attrib = spec->attrib;
  if (mask->attrib_add) attrib |= spec->attrib_add;
  // Passes the attributes as they stand after the exact and added bits, so bits just added are
  // taken into account too. An embossed 0x90 with -SUPERSCRIPT keeps 0x90, because 0x10 is part of
  // the emboss.
  if (mask->attrib_remove) attrib &= (BYTE)~reducedRemoval(attrib, spec->attrib_remove);
  qxbytes::putU8(fontId, FONTID_ATTRIB, attrib);
  if (hasEffect != nullptr) *hasEffect = (attrib & FONT_ATTRIB_EFFECT) != 0;
  return NOERROR;
}

int FontNotFiltered(const BYTE* fontId, const fontspec_info* spec, const fontspec_mask* mask) {
  // Without a font or a filter there is nothing to fail, so the font passes.
  if (fontId == nullptr || spec == nullptr || mask == nullptr) return 1;
  BYTE attrib = qxbytes::getU8(fontId, FONTID_ATTRIB);
  if (mask->face && qxbytes::getU8(fontId, FONTID_FACE) != spec->face) return 0;
  if (mask->size && qxbytes::getU8(fontId, FONTID_SIZE) != spec->size) return 0;
  if (mask->color && qxbytes::getU8(fontId, FONTID_COLOR) != spec->color) return 0;
  if (mask->attrib && attrib != spec->attrib) return 0;
  // One of the added bits is enough to pass, while one of the removed bits is enough to fail. A
  // font with 0x02 passes an add of 0x03.
  if (mask->attrib_add && (attrib & spec->attrib_add) == 0) return 0;
  if (mask->attrib_remove && (attrib & spec->attrib_remove) != 0) return 0;
  return 1;
}

int FontNotFilteredExt(const BYTE* fontId, const BYTE* colorValue, const fontspec_info* spec,
                       const fontspec_mask* mask) {
  if (fontId == nullptr || spec == nullptr || mask == nullptr) return 1;
  if (mask->face && qxbytes::getU8(fontId, FONTID_FACE) != spec->face) return 0;
  if (mask->size && qxbytes::getU8(fontId, FONTID_SIZE) != spec->size) return 0;
  if (mask->color && qxbytes::getU8(fontId, FONTID_COLOR) != spec->color) return 0;

  WORD specFlags = valueFlags(spec->color_value);
  // The palette index has already matched above. With a colour value, RGB is looked at only when
  // the text and the spec differ in their RGB flag; without one, only when the spec has a non-zero
  // rgb.
  if (mask->color) {
    bool check =
        colorValue == nullptr ? spec->rgb != 0 : ((valueFlags(colorValue) ^ specFlags) & COLOR_VALUE_FLAG_RGB) != 0;
    if (check && colorValue == nullptr) {
      /* A palette colour (its RGB is that of the index, tested above) needs no
       * colour record: red text by index passes 'Red'. An RGB colour does. */
      if (spec->color >= COLOR_PALETTE_SIZE || RGB_TABLE[spec->color] != spec->rgb) return 0;
    } else if (check) {
      DWORD rgb = valueRGB(colorValue);
      bool passes = (valueFlags(colorValue) & COLOR_VALUE_FLAG_RGB) && rgb == spec->rgb;
      if (!passes) {
        // When the RGB values differ, the text still passes if its RGB is the palette colour of
        // the spec's index. The first equal entry decides: for index 5 the text's RGB must first
        // occur at RGB_TABLE[5]. An RGB that is not among the 16 entries fails.
        for (WORD i = 0; i < 16; ++i) {
          if (RGB_TABLE[i] != rgb) continue;
          passes = i == spec->color;
          break;
        }
      }
      if (!passes) return 0;
    }
  }

  BYTE attrib = qxbytes::getU8(fontId, FONTID_ATTRIB);
  if (mask->attrib && attrib != spec->attrib) return 0;
  if (mask->attrib_add && (attrib & spec->attrib_add) == 0) return 0;
  if (mask->attrib_remove && (attrib & spec->attrib_remove) != 0) return 0;

  WORD flags = colorValue != nullptr ? valueFlags(colorValue) : 0;
  if (mask->color_flags && (flags & 0xF000) != (specFlags & 0xF000)) return 0;
  if (mask->color_flags_add) {
    // As with the attributes, one common flag is enough. A text without a colour value has no
    // flags and so fails as soon as the spec adds some.
    if (colorValue != nullptr ? (flags & spec->color_flags_add) == 0 : spec->color_flags_add != 0) return 0;
  }
  /* A text without a colour value has none of the flags to remove, so it
   * passes (a PLAIN filter must not fail every uncoloured run). */
  if (mask->color_flags_remove && colorValue != nullptr && (flags & spec->color_flags_remove) != 0) return 0;
  return 1;
}

// Builds the text piece by piece at end, which is kept on the terminator. The size of output is
// not passed in, so the caller has to provide FONT_STRING_ROOM bytes. Without a font the result is
// an empty text.
STATUS CalculateFontStringInternal(const BYTE* fontId, const BYTE* colorRecord, OmbryRTItem* item, char* output,
                                   WORD propertyId) {
  if (output == nullptr) return NOERROR;
  output[0] = '\0';
  if (fontId == nullptr) return NOERROR;
  colorRecord = usableColorRecord(colorRecord);
  bool all = propertyId == FONT_PROPERTY_FONT;
  char* end = output;
  if (all || propertyId == FONT_PROPERTY_TEXTATTRIBUTES) {
    BYTE attrib = qxbytes::getU8(fontId, FONTID_ATTRIB);
    WORD flags = colorRecord != nullptr ? qxbytes::getU16(colorRecord, CDCOLOR_VALUE + COLOR_VALUE_FLAGS) : 0;
    // Flags above 0x0FFF mean that at least one of the top four bits is set. "Plain" is written
    // only when neither these nor an attribute is present.
    if (attrib != 0 || flags > 0x0FFF) {
      static const struct {
        const char* word;
        bool fromFlags;
        WORD bits;
      } words[] = {
          {"Bold ", false, FONT_ATTRIB_BOLD},
          {"Italic ", false, FONT_ATTRIB_ITALIC},
          {"Underline ", false, FONT_ATTRIB_UNDERLINE},
          {"Strikethrough ", false, FONT_ATTRIB_STRIKE},
          {"Superscript ", false, FONT_ATTRIB_SUPERSCRIPT},
          {"Subscript ", false, FONT_ATTRIB_SUBSCRIPT},
          {"HighlightYellow ", true, COLOR_VALUE_FLAG_HIGHLIGHT_YELLOW},
          {"HighlightPink ", true, COLOR_VALUE_FLAG_HIGHLIGHT_PINK},
          {"HighlightBlue ", true, COLOR_VALUE_FLAG_HIGHLIGHT_BLUE},
      };
      for (const auto& w : words)
        if (((w.fromFlags ? flags : attrib) & w.bits) != 0) end = stpcpy(end, w.word);
      // The mask covers the effect bit and both position bits, so 0x80 alone counts as shadow,
      // while 0x90 and 0xA0 are left to the two tests below.
      if ((attrib & 0xB0) == FONT_ATTRIB_SHADOW) end = stpcpy(end, "Shadowed ");
      if ((attrib & FONT_ATTRIB_EMBOSS) == FONT_ATTRIB_EMBOSS) end = stpcpy(end, "Embossed ");
      if ((attrib & FONT_ATTRIB_EXTRUDE) == FONT_ATTRIB_EXTRUDE) end = stpcpy(end, "Extruded ");
    } else {
      end = stpcpy(end, "Plain ");
    }
  }
  if (all || propertyId == FONT_PROPERTY_FONTCOLOR) {
    CalculateColorStringExt(qxbytes::getU8(fontId, FONTID_COLOR), colorRecord, end, 0);
    // The colour writer gives back no end position, so it is found with strlen before the
    // separating space is added.
    end = stpcpy(end + strlen(end), " ");
  }
  if (all || propertyId == FONT_PROPERTY_POINTSIZE) end += sprintf(end, "%dpt ", qxbytes::getU8(fontId, FONTID_SIZE));
  if ((all || propertyId == FONT_PROPERTY_FONTFACE) && item != nullptr) {
    char name[QX_FACE_NAME_ROOM];
    item->FindFaceByID(qxbytes::getU8(fontId, FONTID_FACE), name);
    end = stpcpy(end, name);
  }
  // The parts before the face end in a space. When the face is not asked for or item is NULL, the
  // last space is still there and is cut: "10pt " becomes "10pt".
  if (end > output && end[-1] == ' ') end[-1] = '\0';
  return NOERROR;
}

STATUS CalculateFontStringExt(const BYTE* cdText, const BYTE* cdText2, const BYTE* colorRecord, OmbryRTItem* item,
                              char* output, WORD propertyId) {
  // cdText2 takes precedence when both are given. With neither, a NULL font is passed on rather
  // than an offset from NULL, and output becomes empty.
  const BYTE* text = cdText2 != nullptr ? cdText2 : cdText;
  return CalculateFontStringInternal(text != nullptr ? text + CDTEXT_FONTID : nullptr, colorRecord, item, output,
                                     propertyId);
}

STATUS CalculateFontString(const BYTE* cdText, OmbryRTItem* item, char* output, WORD propertyId) {
  // No colour record is passed, so highlight words cannot appear and the colour is written from
  // the font's palette index alone.
  return CalculateFontStringExt(cdText, nullptr, nullptr, item, output, propertyId);
}
