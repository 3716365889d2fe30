/*
 * Layers and section begins (layers.h).
 */
#include "engine/construct/layers.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/construct/attributes.h"
#include "engine/construct/colors.h"
#include "engine/construct/construct_internal.h"
#include "engine/construct/fonts.h"
#include "engine/construct/generators.h"
#include "engine/construct/lengths.h"
#include "engine/construct/resources.h"
#include "engine/records/record_engine.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "engine/session/record_chain.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

using qxconstruct::FirstFailure;
using qxconstruct::HandOver;
using qxconstruct::RecordBlock;
using qxconstruct::RecordFits;
using qxconstruct::RefuseTooLong;

namespace {

// GenerateLayer passes this version to both GenerateCDBegin and GenerateCDEnd for the layer, so
// the two records of the pair carry the same number.
#define LAYER_BEGIN_VERSION 2
#define BACKGROUND_VERSION 1
#define PAB_FLAG_HIDE_IF 0x0800
#define SECTION_HOTSPOT_TYPE 12
#define SECTION_HOTSPOT_FLAGS 8
// Start value of a section bar's flags. The style number is added above it in bits 28 to 30, so
// the two do not overlap: style 3 gives 0x34000000.
#define BAR_INITIAL_FLAGS 0x04000000u
#define BAR_STYLE_SHIFT 28
#define BAR_FLAG_EXPANDED 0x2u
#define BAR_FLAG_BORDER_STYLE 0x8000u
#define BAR_FLAG_POSTREPLY 0x10u
#define SECTION_DEFAULT_STYLE 1
#define SECTION_STYLE_VALUE_MAX 4
// Written in place of style value 3 in the section's data flags record; it is that 3 with bit 0x10
// added.
#define SECTION_POSTREPLY_VALUE 0x13

// Compares only as many characters as the prefix has, ignoring case, so "Vertical" and "vert" both
// begin with "vert". A text shorter than the prefix does not match, because its terminator
// differs.
bool beginsNoCase(const char* text, const char* prefix) { return strncasecmp(text, prefix, strlen(prefix)) == 0; }

// Sends the operation's prepared paragraph record to the output. The layer and both paragraphs of
// a section start go through here, and each is followed by a writeReference that ties it to a
// definition.
STATUS writeParagraph(chunkprocess_info* process) {
  return CopyCDUpdated(reinterpret_cast<const char*>(process->paragraph_template), SIG_CDPARAGRAPH, CDPARAGRAPH_SIZE,
                       &process->output);
}

// Stores the id in the operation's shared reference template and then copies the template out. The
// template keeps the last id afterwards, so the id has to be set before each copy.
STATUS writeReference(chunkprocess_info* process, WORD pabId) {
  qxbytes::putU16(process->pabreference_template, CDPABREFERENCE_PABID, pabId);
  return CopyCDUpdated(reinterpret_cast<const char*>(process->pabreference_template), SIG_CDPABREFERENCE,
                       CDPABREFERENCE_SIZE, &process->output);
}

/* The position text's fields, empty ones skipped. */
std::vector<std::string> positionFields(const char* position) {
  // Skipping an empty field moves the later ones forward: "5px;;100px" gives two fields, and
  // GenerateLayer then reads 100px as the left value, not the width.
  std::vector<std::string> fields;
  if (position == nullptr) return fields;
  const char* at = position;
  while (*at != '\0') {
    const char* end = strchr(at, ';');
    size_t length = end != nullptr ? (size_t)(end - at) : strlen(at);
    if (length > 0) fields.emplace_back(at, length);
    // Without another semicolon this was the last field; stepping past a null end is not possible.
    if (end == nullptr) break;
    at = end + 1;
  }
  return fields;
}

/* The background's HREF resource: server, file path, replica id, name. */
STATUS writeBackgroundImage(chunkprocess_info* process, const std::string& name, const char* properties) {
  return qxconstruct::WriteSharedImageResource(process, SIG_CDRESOURCE, name, properties, "Background", true);
}

// Turns a BackgroundRepeat= word into the number stored in the background record. "once" and
// "tile" must match whole, the others by their beginning, so "center" and "centered" both give 6.
// An unknown word falls back to tiling.
BYTE backgroundRepeat(const char* value) {
  if (strcasecmp(value, "once") == 0) return 1;
  if (strcasecmp(value, "tile") == 0) return 4;
  if (beginsNoCase(value, "vert")) return 2;
  if (beginsNoCase(value, "horiz")) return 3;
  if (beginsNoCase(value, "cente")) return 6;
  if (beginsNoCase(value, "size")) return 5;
  return LAYER_REPEAT_TILE;
}

/* Applies a font text (or, with none, the operation's current font
 * specification when asked) to the item's text template. */
void applyTemplateFont(chunkprocess_info* process, const char* fontText, bool current) {
  OmbryRTItem* item = process->output.item;
  _internal_SESS* internal = process->session->internal;
  if (fontText != nullptr) {
    // A font text that does not parse leaves the template's font as it was and applies no
    // override. Otherwise the parse fills font_spec and font_mask, which ApplyFontOverride reads
    // below.
    if (ParseFontString(fontText, nullptr, item, process->font_spec, process->font_mask) != NOERROR) return;
  } else if (!current) {
    return;
  }
  // The session keeps these flags as a signed word while ApplyFontOverride takes a WORD pointer,
  // so they travel through a local and are stored back after the call.
  WORD colorFlags = (WORD)internal->override_color_flags;
  ApplyFontOverride(RTItemLastTextRun(item) + CDTEXT_FONTID, &internal->override_color, &colorFlags,
                    &process->font_spec[0], &process->font_mask[0]);
  internal->override_color_flags = (SWORD)colorFlags;
}

/* Section border style: the number for bits 28-30, extra bar flags and the
 * section style value (-1: none). */
void sectionStyle(const char* value, DWORD* style, DWORD* flags, LONG* styleValue) {
  *style = SECTION_DEFAULT_STYLE;
  *styleValue = -1;
  // A number after '#' picks the style directly. 0 to 6 are the style itself; any other number
  // gives style 7 with the remainder as style value, so "#10" becomes style 7, value 3. Text that
  // is not a number reads as 0.
  if (value[0] == '#') {
    long n = strtol(value + 1, nullptr, 10);
    *flags |= BAR_FLAG_EXPANDED;
    if (n >= 0 && n <= 6) {
      *style = (DWORD)n;
      if (n == 0) *flags |= BAR_FLAG_BORDER_STYLE | BAR_FLAG_EXPANDED;
      if (n == 1 || n == 2) *flags |= BAR_FLAG_BORDER_STYLE;
    } else {
      *style = 7;
      *styleValue = (LONG)(n - 7);
    }
    return;
  }
  // Names are compared whole unless prefix is set, which holds for "TWO" alone. The entries with
  // style 7 are told apart by their value, which later goes into a separate data flags record.
  static const struct {
    const char* name;
    bool prefix;
    DWORD style;
    DWORD flags;
    LONG value;
  } words[] = {{"None", false, 1, BAR_FLAG_BORDER_STYLE, -1},
               {"PostReply", false, 7, BAR_FLAG_BORDER_STYLE | BAR_FLAG_POSTREPLY, 3},
               {"Single", false, 2, BAR_FLAG_BORDER_STYLE, -1},
               {"Double", false, 3, 0, -1},
               {"Triple", false, 4, 0, -1},
               {"TWO", true, 5, 0, -1},
               {"Shadow", false, 0, 0, -1},
               {"Box", false, 0, 0, -1},
               {"Caption", false, 6, 0, -1},
               {"WindowCaption", false, 6, 0, -1},
               {"Gradient", false, 7, 0, 0},
               {"TAB", false, 7, 0, 1},
               {"DIAGTAB", false, 7, 0, 2}};
  for (const auto& w : words) {
    // The first matching entry wins. If none matches, the defaults set at the top stay: style 1,
    // no style value and no added flags.
    if (w.prefix ? !beginsNoCase(value, w.name) : strcasecmp(value, w.name) != 0) continue;
    *style = w.style;
    *flags |= w.flags;
    *styleValue = w.value;
    return;
  }
}

}  // namespace

// Writes the records in a fixed order: begin, layer, optional HTML attributes, position, size,
// optional background, paragraph with definition, optional hide formula and reference, then text
// and end. Option values are read from properties through one shared session buffer, and the first
// failing status is kept in result while later records are still tried.
STATUS GenerateLayer(WORD zIndex, chunkprocess_info* process, const char* properties, const char* position) {
  if (process == nullptr || process->session == nullptr || process->output.item == nullptr) return ERR_BAD_ARGUMENT;
  LSXLsiSession* session = process->session;
  cdoutput_info* out = &process->output;
  OmbryRTItem* item = out->item;
  const char* props = properties != nullptr ? properties : "";
  // Each ExtractProperty call below writes into this one session buffer, so a value needed after
  // the next lookup must first be copied, as is done for the image name and the font text.
  char* value = session->message2;
  FirstFailure result;
  std::vector<std::string> fields = positionFields(position);

  // take() records the status and lets the code go on, so one failed record does not stop those
  // that follow.
  result.take(GenerateCDBegin(SIG_CDLAYER, LAYER_BEGIN_VERSION, out));
  {
    BYTE r[CDLAYER_SIZE] = {};
    qxbytes::putU8(r, CD_SIGNATURE, (BYTE)SIG_CDLAYER);
    qxbytes::putU8(r, CD_BYTE_LENGTH, CDLAYER_SIZE);
    result.take(HandOver(process, r, SIG_CDLAYER, CDLAYER_SIZE));
  }
  if (stristr(props, "LayerHTML") != nullptr) {
    // Sized for the worst case: the fixed part plus, for each HTML property, a value of the
    // maximum length and two more bytes.
    size_t room = CDIDNAME_TEXT + HTML_PROPERTY_COUNT * (QX_PROPERTY_VALUE_MAX + 2);
    RecordBlock block(session, room);
    if (!block.ok()) {
      result.take(ERR_MEMORY);
    } else {
      BYTE* r = block.data();
      qxbytes::putU16(r, CD_SIGNATURE, SIG_CDIDNAME);
      qxbytes::putU16(r, CD_WORD_LENGTH, CDIDNAME_SIZE);
      // The record is handed over only when the call reports success; otherwise the layer simply
      // has no HTML attribute record. The call also maintains the record's length word, which is
      // read back next.
      if (ApplyPropertiesToIDNAMERecord(session, r, room, nullptr, "Layer", props, nullptr)) {
        size_t length = qxbytes::getU16(r, CD_WORD_LENGTH);
        // The length word is rounded up to an even number, while HandOver receives the exact
        // count: 13 bytes are stored as 14 and passed as 13.
        qxbytes::putU16(r, CD_WORD_LENGTH, (WORD)((length + 1) & ~(size_t)1));
        result.take(HandOver(process, r, SIG_CDIDNAME, length));
      }
    }
  }

  {
    BYTE r[CDPOSITIONING_SIZE] = {};
    qxbytes::putU8(r, CD_SIGNATURE, (BYTE)SIG_CDPOSITIONING);
    qxbytes::putU8(r, CD_BYTE_LENGTH, CDPOSITIONING_SIZE);
    // 1 stays in force when neither option is present or when its word is none of the three below.
    BYTE scheme = 1;
    // "position=" is looked up only if "Scheme=" is absent, so "Scheme=" wins when both are given.
    if (ExtractProperty(props, "Scheme=", value) || ExtractProperty(props, "position=", value)) {
      if (strcasecmp(value, "static") == 0) scheme = 0;
      if (strcasecmp(value, "relative") == 0) scheme = 2;
      if (strcasecmp(value, "fixed") == 0) scheme = 3;
    }
    qxbytes::putU8(r, CDPOSITIONING_SCHEME, scheme);
    qxbytes::putU32(r, CDPOSITIONING_ZINDEX, zIndex);
    // The position text is applied first and the named options after it, so "top=" in the
    // properties replaces the first field. Missing fields leave the zeroed values in place.
    if (fields.size() > 0) ParseLengthValue(r + CDPOSITIONING_TOP, fields[0].c_str(), 1);
    if (fields.size() > 1) ParseLengthValue(r + CDPOSITIONING_LEFT, fields[1].c_str(), 1);
    static const struct {
      const char* name;
      size_t offset;
    } sides[] = {{"top=", CDPOSITIONING_TOP},
                 {"left=", CDPOSITIONING_LEFT},
                 {"bottom=", CDPOSITIONING_BOTTOM},
                 {"right=", CDPOSITIONING_RIGHT}};
    // The final argument 1 keeps the unit already stored in the record, so a bare number after
    // "10%" from the position text is still read as a percentage.
    for (const auto& s : sides)
      if (ExtractProperty(props, s.name, value)) ParseLengthValue(r + s.offset, value, 1);
    if (ExtractProperty(props, "BrowserLeftOffset=", value)) qxbytes::putF64(r, CDPOSITIONING_BROWSERLEFT, atof(value));
    if (ExtractProperty(props, "BrowserRightOffset=", value)) qxbytes::putF64(r, CDPOSITIONING_BROWSERRIGHT, atof(value));
    result.take(HandOver(process, r, SIG_CDPOSITIONING, CDPOSITIONING_SIZE));
  }
  {
    BYTE r[CDBOXSIZE_SIZE] = {};
    qxbytes::putU8(r, CD_SIGNATURE, (BYTE)SIG_CDBOXSIZE);
    qxbytes::putU8(r, CD_BYTE_LENGTH, CDBOXSIZE_SIZE);
    // Both sides start at 100 pixels, then the third and fourth position fields and finally
    // "width=" and "height=" may replace them. Because units are kept, a bare "50" means 50 pixels
    // here.
    ParseLengthValue(r + CDBOXSIZE_WIDTH, "100px", 1);
    ParseLengthValue(r + CDBOXSIZE_HEIGHT, "100px", 1);
    if (fields.size() > 2) ParseLengthValue(r + CDBOXSIZE_WIDTH, fields[2].c_str(), 1);
    if (fields.size() > 3) ParseLengthValue(r + CDBOXSIZE_HEIGHT, fields[3].c_str(), 1);
    if (ExtractProperty(props, "width=", value)) ParseLengthValue(r + CDBOXSIZE_WIDTH, value, 1);
    if (ExtractProperty(props, "height=", value)) ParseLengthValue(r + CDBOXSIZE_HEIGHT, value, 1);
    result.take(HandOver(process, r, SIG_CDBOXSIZE, CDBOXSIZE_SIZE));
  }

  /* Background. An image option with an empty name opens no group: a group
   * opened without its image would never be closed. */
  std::string image;
  if (ExtractProperty(props, "BackgroundImage=", value) || ExtractProperty(props, "background-image=", value))
    image = value;
  if (!image.empty()) result.take(GenerateCDBegin(SIG_CDBACKGROUNDPROPERTIES, BACKGROUND_VERSION, out));
  if (ExtractProperty(props, "BackgroundColor=", value) || ExtractProperty(props, "background-color=", value)) {
    WORD index = 0;
    DWORD rgb = 0;
    // A colour that cannot be parsed writes no colour record and is not counted as a failure. The
    // colour does not depend on an image; with one, it lies inside the background group opened
    // above.
    if (ParseColorString(value, &index, &rgb) == NOERROR)
      result.take(GenerateCDColorValue((BYTE)SIG_CDBACKGROUNDCOLOR, rgb, 0, out));
  }
  if (!image.empty()) {
    // Inside the group the image resource comes before the properties record, and the group's end
    // follows with the same version as its begin.
    result.take(writeBackgroundImage(process, image, props));
    BYTE r[CDBACKGROUNDPROPERTIES_SIZE] = {};
    qxbytes::putU8(r, CD_SIGNATURE, (BYTE)SIG_CDBACKGROUNDPROPERTIES);
    qxbytes::putU8(r, CD_BYTE_LENGTH, CDBACKGROUNDPROPERTIES_SIZE);
    // Covers both a missing BackgroundRepeat= and, through backgroundRepeat, an unknown word.
    BYTE repeat = LAYER_REPEAT_TILE;
    if (ExtractProperty(props, "BackgroundRepeat=", value)) repeat = backgroundRepeat(value);
    qxbytes::putU8(r, CDBACKGROUNDPROPERTIES_REPEAT, repeat);
    result.take(HandOver(process, r, SIG_CDBACKGROUNDPROPERTIES, CDBACKGROUNDPROPERTIES_SIZE));
    result.take(GenerateCDEnd(SIG_CDBACKGROUNDPROPERTIES, BACKGROUND_VERSION, out));
  }

  /* The layer's paragraph. */
  result.take(writeParagraph(process));
  BYTE d[QX_PABDEF_HOST_SIZE];
  // The definition is built in a local copy, so the merged attributes, the new id and the hide
  // flag do not change the output's scratch definition.
  memcpy(d, out->scratch_pabdef, QX_PABDEF_HOST_SIZE);
  SetLastPABID(process);
  // SetLastPABID must run first, because the new id is one more than last_pab_id: after 7 the
  // layer gets 8. The same id goes into the definition, the hide record and the reference.
  WORD id = ++process->last_pab_id;
  qxbytes::putU16(d, CDPABDEFINITION_PABID, id);
  // Merges the operation's requested paragraph attributes, as the flags to add and remove, lists,
  // shifts and percentages, into the copied definition. It must come before the hide flag is set
  // and the record is copied out.
  UpdateParagraph(reinterpret_cast<char*>(d), reinterpret_cast<char*>(process->paragraph_new), process->flags_add,
                  process->flags_remove, process->flags2_add, process->flags2_remove, process->flags3_add,
                  process->flags3_remove, process->list_wanted[0], process->list_unwanted[0],
                  process->shift_left_offset, process->shift_right_offset, process->shift_left_percent,
                  process->shift_right_percent, process->was_set[0], (int)process->list_paragraphs, 1);
  item->Modified = 1;
  // A non-empty scratch text is the only sign that there is a hide-when formula; with length 0
  // neither the flag nor the hide record is produced.
  bool hide = session->scratch_text_length != 0;
  if (hide) qxbytes::putU16(d, CDPABDEFINITION_FLAGS, (WORD)(qxbytes::getU16(d, CDPABDEFINITION_FLAGS) | PAB_FLAG_HIDE_IF));
  WORD length = qxbytes::getU16(d, CD_WORD_LENGTH);
  // A length word smaller than the fixed part or larger than the local buffer is replaced by the
  // buffer's size, so the copy never reads past d.
  if (length < CDPABDEFINITION_SIZE || length > QX_PABDEF_HOST_SIZE) length = QX_PABDEF_HOST_SIZE;
  result.take(CopyCDUpdated(reinterpret_cast<const char*>(d), SIG_CDPABDEFINITION, length, out));
  if (hide) {
    WORD formulaLength = session->scratch_text_length;
    // The formula follows the fixed part directly, and its size is the stored length rather than
    // one found by a terminator, since it is copied as bytes.
    size_t total = CDPABHIDE_FORMULA + (size_t)formulaLength;
    RecordBlock block(session, total);
    if (!block.ok()) {
      result.take(ERR_MEMORY);
    } else {
      BYTE* r = block.data();
      qxbytes::putU16(r, CD_SIGNATURE, SIG_CDPABHIDE);
      qxbytes::putU16(r, CD_WORD_LENGTH, (WORD)((total + 1) & ~(size_t)1));
      // The hide record names the paragraph definition it belongs to, so it must carry the same id
      // as the definition just written.
      qxbytes::putU16(r, CDPABHIDE_PABID, id);
      memcpy(r + CDPABHIDE_FORMULA, session->scratch_text, formulaLength);
      result.take(HandOver(process, r, SIG_CDPABHIDE, total));
    }
    // Remembers this definition as the last one generated. It is set only in the hide case, even
    // if writing the hide record failed.
    process->last_generated_pab = id;
    process->last_generated_set = 1;
  }
  STATUS status = result.take(writeReference(process, id));
  if (status != NOERROR) return result.status;

  /* The layer's text. */
  std::string text;
  bool fontGiven = ExtractProperty(props, "TextFont=", value) != 0;
  // Copied out of the shared buffer, because the "Text=" lookup on the next line overwrites it.
  std::string fontText = fontGiven ? value : "";
  if (ExtractProperty(props, "Text=", value)) text = value;
  // With no "TextFont=" the operation's current font specification is applied only if the item's
  // PermanentPen is set; otherwise the template's font is used unchanged.
  applyTemplateFont(process, fontGiven ? fontText.c_str() : nullptr, item->PermanentPen != 0);
  // A layer without "Text=" still gets a text record, with length 0.
  result.take(GenerateCDText(text.data(), (DWORD)text.size(), RTItemTextTemplate(item), out));
  STATUS end = GenerateCDEnd(SIG_CDLAYER, LAYER_BEGIN_VERSION, out);
  result.take(end);
  return result.status;
}

// Writes a section's opening up to the first paragraph of its body and leaves the hotspot open.
// Steps 1 to 7 produce the title bar and its group, step 8 the start of the body, which reuses the
// paragraph id made in step 1. The session's colour fields and the item's text template are
// changed on the way and serve as input to later steps.
STATUS GenerateSectionBegin(chunkprocess_info* process, const BYTE* titleFont, DWORD defaultRgb) {
  if (process == nullptr || process->session == nullptr || process->output.item == nullptr) return ERR_BAD_ARGUMENT;
  LSXLsiSession* session = process->session;
  _internal_SESS* internal = session->internal;
  cdoutput_info* out = &process->output;
  OmbryRTItem* item = out->item;
  // May be null; step 4 then skips the options, and the bar keeps its initial flags and default
  // style.
  const char* props = internal->link_properties;
  const char* title = process->text1 != nullptr ? process->text1 : "";
  size_t titleLength = strlen(title);
  size_t barLength = CDBAR_HEADER_MIN + titleLength;
  // Tested with one byte extra, matching the buffer allocated for the bar, and before anything is
  // written, so a refused title leaves no half-built section in the output.
  if (!RecordFits(barLength + 1)) return RefuseTooLong(process);
  char* value = session->message2;
  FirstFailure result;

  /* 1. The section's paragraph definition. */
  BYTE d[QX_PABDEF_HOST_SIZE];
  memcpy(d, out->scratch_pabdef, QX_PABDEF_HOST_SIZE);
  // Clears both flag words left by an earlier operation in the wanted and matched definitions, so
  // that only the attributes parsed next take effect.
  for (BYTE* entry : {process->paragraph_new, process->paragraph_match}) {
    qxbytes::putU16(entry, CDPABDEFINITION_FLAGS, 0);
    qxbytes::putU16(entry, CDPABDEFINITION_FLAGS2, 0);
  }
  // Gives the title paragraph left alignment and a shift of a quarter inch to the left. The
  // results land in the operation's paragraph fields, which UpdateParagraph then merges into d.
  item->ParseParagraphString("Justify='Left' ShiftLeftOffset='-0.25in' ", nullptr,
                             reinterpret_cast<char*>(process->paragraph_new),
                             reinterpret_cast<char*>(process->paragraph_match), &process->flags_add,
                             &process->flags_remove, &process->flags2_add, &process->flags2_remove,
                             &process->flags3_add, &process->flags3_remove, process->list_wanted,
                             process->list_unwanted, &process->shift_left_offset, &process->shift_right_offset,
                             &process->shift_left_percent, &process->shift_right_percent, process->was_set);
  UpdateParagraph(reinterpret_cast<char*>(d), reinterpret_cast<char*>(process->paragraph_new), process->flags_add,
                  process->flags_remove, process->flags2_add, process->flags2_remove, process->flags3_add,
                  process->flags3_remove, process->list_wanted[0], process->list_unwanted[0],
                  process->shift_left_offset, process->shift_right_offset, process->shift_left_percent,
                  process->shift_right_percent, process->was_set[0], 1, 0);
  SetLastPABID(process);
  // Taken after SetLastPABID, as in GenerateLayer. This id serves two references: the title's
  // paragraph in step 2 and the body's first paragraph in step 8.
  WORD id = ++process->last_pab_id;
  qxbytes::putU16(d, CDPABDEFINITION_PABID, id);

  /* 2. Its paragraph and an empty text. */
  result.take(writeParagraph(process));
  WORD length = qxbytes::getU16(d, CD_WORD_LENGTH);
  // Same guard as for the layer: a length outside the valid range falls back to the buffer size.
  if (length < CDPABDEFINITION_SIZE || length > QX_PABDEF_HOST_SIZE) length = QX_PABDEF_HOST_SIZE;
  result.take(CopyCDUpdated(reinterpret_cast<const char*>(d), SIG_CDPABDEFINITION, length, out));
  result.take(writeReference(process, id));
  result.take(GenerateCDText("", 0, RTItemTextTemplate(item), out));

  /* 3. The hotspot and the bar's group. */
  result.take(GenerateCDBegin(SIG_CDV4HOTSPOTBEGIN, 0, out));
  {
    BYTE h[HOTSPOTBEGIN_SIZE] = {};
    qxbytes::putU16(h, CD_SIGNATURE, SIG_CDV4HOTSPOTBEGIN);
    qxbytes::putU16(h, CD_WORD_LENGTH, HOTSPOTBEGIN_SIZE);
    qxbytes::putU16(h, HOTSPOTBEGIN_TYPE, SECTION_HOTSPOT_TYPE);
    qxbytes::putU32(h, HOTSPOTBEGIN_FLAGS, SECTION_HOTSPOT_FLAGS);
    result.take(HandOver(process, h, SIG_CDV4HOTSPOTBEGIN, HOTSPOTBEGIN_SIZE));
  }
  // Opened inside the hotspot and closed in step 7, while the hotspot itself stays open when the
  // function returns.
  result.take(GenerateCDBegin(SIG_CDBAR, 0, out));

  /* 4. The bar. */
  DWORD flags = BAR_INITIAL_FLAGS;
  DWORD style = SECTION_DEFAULT_STYLE;
  LONG styleValue = -1;
  std::string borderColor;
  if (props != nullptr) {
    if (ExtractProperty(props, "BorderStyle=", value)) sectionStyle(value, &style, &flags, &styleValue);
    // Each mode has an expand bit and a collapse bit four places higher, for example 0x20 and
    // 0x200. Values other than the two words set neither bit.
    static const struct {
      const char* name;
      DWORD expand;
      DWORD collapse;
    } modes[] = {{"ExpandPreview=", 0x20, 0x200},
                 {"ExpandEditing=", 0x40, 0x400},
                 {"ExpandReading=", 0x10, 0x100},
                 {"ExpandPrinting=", 0x80, 0x800}};
    for (const auto& m : modes) {
      if (!ExtractProperty(props, m.name, value)) continue;
      if (strcasecmp(value, "Auto-Expand") == 0) flags |= m.expand;
      if (strcasecmp(value, "Auto-Collapse") == 0) flags |= m.collapse;
    }
    // Only "Yes" sets a bit, and nothing here clears one. A "#" border style has already set 0x2,
    // so "Expanded=No" leaves that bit on.
    static const struct {
      const char* name;
      DWORD bit;
    } switches[] = {{"Expanded=", 0x2},
                    {"BorderInvisible=", 0x1000},
                    {"PreviewOnly=", 0x4},
                    {"EditorsOnly=", 0x1},
                    {"TitleHiddenExpanded=", 0x4000}};
    for (const auto& s : switches)
      if (ExtractProperty(props, s.name, value) && strcasecmp(value, "Yes") == 0) flags |= s.bit;
    // Kept in its own string because it is needed twice more, in the title's font override and in
    // step 5.
    if (ExtractProperty(props, "BorderColor=", value)) borderColor = value;
  }
  // Masked to three bits so that the number stays within bits 28 to 30; "Double" is 3 and adds
  // 0x30000000.
  flags |= (style & 7) << BAR_STYLE_SHIFT;

  // One zero byte beyond the record's length keeps the buffer in line with the size tested at the
  // start. The title is copied without a terminator, and the length word counts only the header
  // and the title.
  std::vector<BYTE> bar(barLength + 1, 0);
  BYTE* b = bar.data();
  qxbytes::putU16(b, CD_SIGNATURE, SIG_CDBAR);
  qxbytes::putU16(b, CD_WORD_LENGTH, (WORD)barLength);
  qxbytes::putU32(b, CDBAR_FLAGS, flags);
  BYTE* templateText = RTItemLastTextRun(item);
  // The title font is first put in the item's template and then copied to the bar. The override
  // below works on the bar's copy, so the template keeps the font without it.
  if (titleFont != nullptr) memcpy(templateText + CDTEXT_FONTID, titleFont, 4);
  memcpy(b + CDBAR_FONTID, templateText + CDTEXT_FONTID, 4);
  // The border colour takes precedence; defaultRgb is used only when there is none and a title
  // font was passed. With neither, the session's override colour stays as it was.
  if (!borderColor.empty()) {
    ParseColorString(borderColor.c_str(), (WORD*)&internal->border_color_index, &internal->override_color);
  } else if (titleFont != nullptr) {
    internal->override_color = defaultRgb;
  }
  WORD colorFlags = (WORD)internal->override_color_flags;
  ApplyFontOverride(b + CDBAR_FONTID, &internal->override_color, &colorFlags, &process->font_spec[0],
                    &process->font_mask[0]);
  internal->override_color_flags = (SWORD)colorFlags;
  // Read after the colour text has been parsed, since that call may fill the session's index.
  qxbytes::putU16(b, CDBAR_COLOR, (WORD)internal->border_color_index);
  memcpy(b + CDBAR_TITLE, title, titleLength);
  result.take(HandOver(process, b, SIG_CDBAR, barLength));

  /* 5. The bar's colour. */
  if (!borderColor.empty()) {
    WORD index = 0;
    DWORD rgb = 0;
    // The text is parsed again into locals, so that on failure the override colour falls back to
    // defaultRgb. Without a border colour the record below carries what the override colour holds
    // at this point.
    if (ParseColorString(borderColor.c_str(), &index, &rgb) == NOERROR) {
      internal->override_color = rgb;
    } else {
      internal->override_color = defaultRgb;
    }
  }
  result.take(GenerateCDColorValue((BYTE)SIG_CDCOLOR, internal->override_color, COLOR_VALUE_FLAG_RGB, out));

  /* 6. The section style value. */
  if (styleValue >= 0 && styleValue <= SECTION_STYLE_VALUE_MAX) {
    BYTE f[CDDATAFLAGS_ONE_SIZE] = {};
    qxbytes::putU8(f, CD_SIGNATURE, (BYTE)SIG_CDDATAFLAGS);
    qxbytes::putU8(f, CD_BYTE_LENGTH, CDDATAFLAGS_ONE_SIZE);
    qxbytes::putU16(f, CDDATAFLAGS_COUNT, 1);
    qxbytes::putU16(f, CDDATAFLAGS_ELEMTYPE, CDDATAFLAGS_ELEMTYPE_SECTION);
    qxbytes::putU32(f, CDDATAFLAGS_FLAGS, styleValue == 3 ? SECTION_POSTREPLY_VALUE : (DWORD)styleValue);
    result.take(HandOver(process, f, SIG_CDDATAFLAGS, CDDATAFLAGS_ONE_SIZE));
  }

  /* 7. The bar's group ends. */
  STATUS status = result.take(GenerateCDEnd(SIG_CDBAR, 0, out));
  if (status != NOERROR) return result.status;

  /* 8. The body's first paragraph, in the default font. */
  templateText[CDTEXT_FONTID + FONTID_FACE] = CDTEXT_DEFAULT_FACE;
  templateText[CDTEXT_FONTID + FONTID_ATTRIB] = 0;
  templateText[CDTEXT_FONTID + FONTID_COLOR] = 0;
  templateText[CDTEXT_FONTID + FONTID_SIZE] = CDTEXT_DEFAULT_SIZE;
  status = result.take(GenerateCDText("", 0, templateText, out));
  if (status != NOERROR) return result.status;
  result.take(writeParagraph(process));
  // Uses the title's id again, so the body's first paragraph shares the title's definition and no
  // second definition is written.
  status = result.take(writeReference(process, id));
  if (status != NOERROR) return result.status;
  // The body needs a text record after the reference. If the current record is already text
  // nothing is added; otherwise, or with no current record, an empty one is written.
  record_storage* at = process->current_record;
  bool atText = at != nullptr && at->signature == SIG_CDTEXT;
  if (!atText) result.take(GenerateCDText("", 0, templateText, out));
  return result.status;
}
