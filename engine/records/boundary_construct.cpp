/*
 * Constructs at a target's edges (boundary_edits.h): tables and table
 * attributes, links and link or section wrappers, hotspots and image-map
 * areas, fields, layers, stored and resource images, file attachments, and
 * the attribute records written behind a graphic, a section or a layer.
 *
 * Most cases hand the work to a generator of the construction services and
 * only decide where and when it runs. The attribute records (IDNAME, alt
 * text, caption, border, row label) are built here, in a pool block or a
 * session buffer; one whose texts do not fit its buffer or a record is
 * refused whole (257, chunk error 20017), never cut into something else.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

#include "engine/construct/attributes.h"
#include "engine/construct/colors.h"
#include "engine/construct/fields.h"
#include "engine/construct/fonts.h"
#include "engine/construct/generators.h"
#include "engine/construct/hotspots.h"
#include "engine/construct/layers.h"
#include "engine/construct/links.h"
#include "engine/construct/resources.h"
#include "engine/construct/tables.h"
#include "engine/records/boundary_edits.h"
#include "engine/records/operation_codes.h"
#include "engine/records/record_engine.h"
#include "engine/session/attachment_names.h"
#include "engine/session/attachments.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "engine/session/qxtext.h"
#include "engine/session/record_chain.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

using qxbytes::putU16;
using qxbytes::putU8;

namespace {

constexpr const char* kFileTag = "boundary_construct";

/* Target types of the chunk's innermost level. */
constexpr WORD kTypeTable = 1;
constexpr WORD kTypeSection = 4;
constexpr WORD kTypeRow = 5;
constexpr WORD kTypeColumn = 6;
constexpr WORD kTypeGraphic = 15;
constexpr WORD kTypeLayer = 29;

/* The six texts of an IDNAME, in the order of their length slots. */
constexpr WORD kIdNameSlots[] = {CDIDNAME_IDLENGTH,    CDIDNAME_CLASSLENGTH, CDIDNAME_STYLELENGTH,
                                 CDIDNAME_TITLELENGTH, CDIDNAME_OTHERLENGTH, CDIDNAME_NAMELENGTH};
constexpr int kIdNameTexts = 6;

bool insertsHere(const chunkprocess_info* p, bool atStart) {
  const DWORD mode = p->chunk != nullptr ? p->chunk->position_mode : 1;
  return atStart ? mode == 0 : mode == 1;
}

void markModified(chunkprocess_info* p) { p->output.item->Modified = 1; }

WORD innermostType(const chunkprocess_info* p) { return p->chunk != nullptr ? p->chunk->target_type : 0; }

/* A record that cannot be built as asked: nothing is written. */
STATUS refuse(chunkprocess_info* p) {
  if (p->chunk != nullptr) p->chunk->error = ENGERR_GENERAL;
  return ERR_GENERAL;
}

STATUS outOfMemory(int line) {
  AddInLogMessageText("Out of memory at %d in %s", ERR_MEMORY, line, kFileTag);
  return ERR_MEMORY;
}

const char* operationProperties(const chunkprocess_info* p) {
  return p->session->internal != nullptr ? p->session->internal->link_properties : nullptr;
}

/* The first-record guard: content put before an item's first record gets a
 * paragraph break and an empty run of its own first. */
void guardFirstRecord(chunkprocess_info* p, bool atStart) {
  if (!atStart || p->record_number != 1) return;
  (void)CopyCDUpdated(reinterpret_cast<const char*>(p->paragraph_template), SIG_CDPARAGRAPH, CDPARAGRAPH_SIZE,
                      &p->output);
  (void)GenerateCDText("", 0, nullptr, &p->output);
}

/* An empty run in the item's font. */
STATUS itemFontRun(chunkprocess_info* p) {
  BYTE prefix[CDTEXT_SIZE];
  memcpy(prefix, RTItemTextTemplate(p->output.item), CDTEXT_SIZE);
  putU16(prefix, CD_SIGNATURE, SIG_CDTEXT);
  putU16(prefix, CD_WORD_LENGTH, CDTEXT_SIZE);
  return GenerateCDText("", 0, prefix, &p->output);
}

/* An IDNAME of the given signature from up to six texts (NULL: absent),
 * built in room bytes at record. Its length, or 0 when it does not fit. */
DWORD buildIdName(BYTE* record, DWORD room, WORD signature, const char* const texts[kIdNameTexts]) {
  DWORD length = CDIDNAME_TEXT;
  DWORD lengths[kIdNameTexts] = {};
  for (int i = 0; i < kIdNameTexts; ++i) {
    lengths[i] = texts[i] != nullptr ? (DWORD)strlen(texts[i]) : 0;
    if (lengths[i] > 0xFFFF) return 0;
    length += lengths[i];
  }
  length += length & 1;
  if (length > room || length > CD_RECORD_MAX) return 0;
  memset(record, 0, length);
  putU16(record, CD_SIGNATURE, signature);
  putU16(record, CD_WORD_LENGTH, (WORD)length);
  DWORD at = CDIDNAME_TEXT;
  for (int i = 0; i < kIdNameTexts; ++i) {
    putU16(record, kIdNameSlots[i], (WORD)lengths[i]);
    if (lengths[i] != 0) memcpy(record + at, texts[i], lengths[i]);
    at += lengths[i];
  }
  return length;
}

/* A property's value as a pool copy; NULL when absent or empty. */
char* propertyCopy(chunkprocess_info* p, const char* properties, const char* name) {
  if (properties == nullptr || stristr(properties, name) == nullptr) return nullptr;
  return OmbryAllocatePtrExtractProperty(p->session, __LINE__, kFileTag, properties, name);
}

/* A CDIDNAME from the six options named prefix + ID, Class, Style, Title,
 * Other and Name, in the first message buffer. */
STATUS writeIdNameFromOptions(chunkprocess_info* p, const char* properties, const char* prefix) {
  static const char* const kSuffixes[kIdNameTexts] = {"ID=", "Class=", "Style=", "Title=", "Other=", "Name="};
  char* values[kIdNameTexts] = {};
  for (int i = 0; i < kIdNameTexts; ++i) {
    char name[48];
    snprintf(name, sizeof name, "%s%s", prefix, kSuffixes[i]);
    values[i] = propertyCopy(p, properties, name);
  }
  // The values are read through the first message buffer: the record is
  // built there only once all of them are copied out.
  BYTE* record = reinterpret_cast<BYTE*>(p->session->message1);
  const DWORD length = buildIdName(record, sizeof p->session->message1, SIG_CDIDNAME, values);
  const STATUS st = length == 0 ? refuse(p)
                                : CopyCDUpdated(reinterpret_cast<const char*>(record), SIG_CDIDNAME, length,
                                                &p->output);
  for (char* value : values)
    if (value != nullptr) OmbryDeallocatePtr(p->session, value);
  return st;
}

/* A record whose text is the value of the property name: signature, the
 * fixed part of textAt bytes (zero-filled) with the text's length word at
 * lengthAt, then the text; finish fills the rest of the fixed part before
 * the record is copied. Nothing is written when the property is absent. */
template <typename Finish>
STATUS writeTextRecord(chunkprocess_info* p, const char* properties, const char* name, WORD signature,
                       DWORD lengthAt, DWORD textAt, bool* wrote, Finish finish) {
  char* text = propertyCopy(p, properties, name);
  if (text == nullptr) return NOERROR;
  const DWORD n = (DWORD)strlen(text);
  const DWORD length = textAt + n;
  STATUS st = NOERROR;
  if (n > 0xFFFF || length > CD_RECORD_MAX) {
    st = refuse(p);
  } else {
    auto* record = static_cast<BYTE*>(OmbryAllocatePtr(p->session, __LINE__, kFileTag, (length + 1) & ~1u, TRUE));
    if (record == nullptr) {
      st = outOfMemory(__LINE__);
    } else {
      putU16(record, CD_SIGNATURE, signature);
      putU16(record, CD_WORD_LENGTH, (WORD)length);
      putU16(record, lengthAt, (WORD)n);
      memcpy(record + textAt, text, n);
      finish(record);
      st = CopyCDUpdated(reinterpret_cast<const char*>(record), signature, length, &p->output);
      OmbryDeallocatePtr(p->session, record);
      *wrote = true;
    }
  }
  OmbryDeallocatePtr(p->session, text);
  return st;
}

/* Step 1 of the graphic attributes: a CDALTTEXT from AltText=. */
STATUS writeAltText(chunkprocess_info* p, const char* properties, bool* wrote) {
  return writeTextRecord(p, properties, "AltText=", SIG_CDALTTEXT, CDALTTEXT_LENGTH, CDALTTEXT_TEXT, wrote,
                         [](BYTE*) {});
}

/* The caption's font and colour from CaptionFont=. */
void applyCaptionFont(chunkprocess_info* p, const char* properties, BYTE* record) {
  char* font = propertyCopy(p, properties, "CaptionFont=");
  if (font == nullptr) return;
  if (ParseFontString(font, nullptr, p->output.item, p->font_spec, p->font_mask) == NOERROR) {
    _internal_SESS* s = p->session->internal;
    WORD colorFlags = (WORD)s->override_color_flags;
    ApplyFontOverride(record + CDCAPTION_FONTID, &s->override_color, &colorFlags, &p->font_spec[0], &p->font_mask[0]);
    s->override_color_flags = (SWORD)colorFlags;
    const BYTE index = record[CDCAPTION_FONTID + FONTID_COLOR];
    if (index <= 15 && s->override_color == 0) s->override_color = RGB_TABLE[index];
    const DWORD rgb = s->override_color;
    putU16(record, CDCAPTION_COLOR, 1);
    putU8(record, CDCAPTION_COLOR + 2, (BYTE)(rgb & 0xFF));
    putU8(record, CDCAPTION_COLOR + 3, (BYTE)((rgb >> 8) & 0xFF));
    putU8(record, CDCAPTION_COLOR + 4, (BYTE)((rgb >> 16) & 0xFF));
    putU8(record, CDCAPTION_COLOR + 5, 0);
  }
  OmbryDeallocatePtr(p->session, font);
}

/* Step 2: a CDCAPTION from Caption=, CaptionPosition= and CaptionFont=. Its
 * fixed part starts zero-filled: the record at which the target ends is
 * of another kind, and its bytes would make a reserved or font field. */
STATUS writeCaption(chunkprocess_info* p, const char* properties, bool* wrote) {
  return writeTextRecord(p, properties, "Caption=", SIG_CDCAPTION, CDCAPTION_LENGTH, CDCAPTION_TEXT, wrote,
                         [&](BYTE* record) {
                           char position[16] = {};
                           if (ExtractProperty_s(properties, "CaptionPosition=", position, sizeof position - 1)) {
                             if (strncasecmp(position, "Center", 6) == 0) record[CDCAPTION_POSITION] = 1;
                             if (strncasecmp(position, "Bottom", 6) == 0) record[CDCAPTION_POSITION] = 0;
                           }
                           applyCaptionFont(p, properties, record);
                         });
}

/* Steps 1 to 5 for a graphic (15) or a section (4). */
STATUS graphicAttributes(chunkprocess_info* p, const char* properties, WORD type) {
  // A record refused for its size is reported, the others still written.
  STATUS refused = NOERROR;
  STATUS st = NOERROR;
  bool wrote = false;
  if (!p->alt_text_mark) {
    st = writeAltText(p, properties, &wrote);
    if (st == ERR_MEMORY) return st;
    if (st == ERR_GENERAL) refused = st;
  }
  if (!p->caption_mark) {
    st = writeCaption(p, properties, &wrote);
    if (st == ERR_MEMORY) return st;
    if (st == ERR_GENERAL) refused = st;
  }
  if (wrote) markModified(p);
  if (!p->graphic_idname_mark && stristr(properties, "GraphicHTML") != nullptr) {
    st = writeIdNameFromOptions(p, properties, "GraphicHTML");
    if (st == ERR_GENERAL) refused = st;
    p->graphic_idname_mark = 1;
    markModified(p);
  }
  const bool border = stristr(properties, "BorderColor=") != nullptr || stristr(properties, "BorderStyle=") != nullptr ||
                      stristr(properties, "BorderEffects=") != nullptr ||
                      stristr(properties, "BorderThickness") != nullptr ||
                      (type == kTypeGraphic && strstr(properties, "Outer") != nullptr);
  if (!p->border_mark && border) {
    BYTE* record = reinterpret_cast<BYTE*>(p->session->message1);
    memset(record, 0, CDBORDERINFO_SIZE);
    putU16(record, CD_SIGNATURE, SIG_CDBORDERINFO);
    putU16(record, CD_WORD_LENGTH, CDBORDERINFO_SIZE);
    putU16(record, CDBORDERINFO_SHADOWWIDTH, 12);
    ApplyPropertiesToBorderRecord(p->session, SIG_CDBORDERINFO, record, properties, 1);
    st = CopyCDUpdated(reinterpret_cast<const char*>(record), SIG_CDBORDERINFO, CDBORDERINFO_SIZE, &p->output);
    p->border_mark = 1;
    markModified(p);
  }
  if (p->open_graphic_begin) {
    st = GenerateCDEnd(SIG_CDGRAPHIC, 1, &p->output);
    p->open_graphic_begin = 0;
  }
  return refused != NOERROR ? refused : st;
}

}  // namespace

void ApplyCaptionFont(chunkprocess_info* p, const char* properties, BYTE* record) {
  applyCaptionFont(p, properties, record);
}

STATUS TableAtTarget(chunkprocess_info* p, bool atStart) {
  if (!insertsHere(p, atStart)) return NOERROR;
  if (p->action == QX_OP_TABLE) global_hideformula_table = 0;
  markModified(p);
  guardFirstRecord(p, atStart);
  return GenerateTable((WORD)p->number1, (WORD)p->number2, p);
}

STATUS TableAttributesAtStart(char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  (void)record;
  (void)length;
  STATUS st = NOERROR;
  if (innermostType(p) == kTypeTable && signature == SIG_CDPRETABLEBEGIN)
    st = GenerateCDBegin(SIG_CDPRETABLEBEGIN, 1, &p->output);
  BYTE* work = reinterpret_cast<BYTE*>(p->session->scratch_text);
  memset(work, 0, CDPRETABLEBEGIN_SIZE);
  putU16(work, CD_SIGNATURE, SIG_CDPRETABLEBEGIN);
  putU16(work, CD_WORD_LENGTH, CDPRETABLEBEGIN_SIZE);
  markModified(p);
  return st;
}

STATUS CellIdNameAtStop(chunkprocess_info* p) {
  const WORD type = innermostType(p);
  if (p->done != 0 || (p->number2 != 0 && p->number2 != 2) || (type != kTypeRow && type != kTypeColumn))
    return NOERROR;
  const char* texts[kIdNameTexts] = {};
  // Number 1 names the attribute: 1 name, 2 ID, 3 class, 4 style, 5 title,
  // anything else the other attributes.
  static const int kSlotOf[] = {4, 5, 0, 1, 2, 3};
  texts[p->number1 >= 1 && p->number1 <= 5 ? kSlotOf[p->number1] : 4] = p->text2 != nullptr ? p->text2 : "";
  BYTE* record = reinterpret_cast<BYTE*>(p->session->scratch_text);
  const DWORD length = buildIdName(record, sizeof p->session->scratch_text, SIG_CDTABLECELL_IDNAME, texts);
  if (length == 0) return refuse(p);
  markModified(p);
  return CopyCDUpdated(reinterpret_cast<const char*>(record), SIG_CDTABLECELL_IDNAME, length, &p->output);
}

STATUS CellColorAtTarget(chunkprocess_info* p, bool atStart) {
  if (atStart) {
    p->done = 0;
    return NOERROR;
  }
  if (p->done != 0) return NOERROR;
  p->done = 1;
  markModified(p);
  return GenerateCDColorValue((BYTE)SIG_CDTABLECELL_COLOR, p->session->internal->cell_color, 0, &p->output);
}

STATUS RowLabelAtTarget(chunkprocess_info* p, bool atStart) {
  if (atStart) {
    p->target_table_depth = p->input_table_depth;
    return NOERROR;
  }
  if (p->done != 0) return NOERROR;
  DWORD n = p->text1 != nullptr && p->number2 > 0 ? (DWORD)p->number2 : 0;
  // Cut after the last whole character that fits the label.
  if (n > CDTABLELABEL_TEXT_MAX)
    n = (DWORD)qxtext::CutBytes(std::string_view(p->text1, strnlen(p->text1, n)), CDTABLELABEL_TEXT_MAX);
  p->done = 1;
  markModified(p);
  return GenerateTabLabel(0, p->text1, (WORD)n, &p->output);
}

STATUS LinkAtTarget(chunkprocess_info* p, bool atStart) {
  if (!insertsHere(p, atStart)) return NOERROR;
  markModified(p);
  // The hotspot flag stays clear: set, it keeps the display text out (a link
  // nobody sees) and gives an icon link a hotspot begin without its end.
  return GenerateLinkFromEventData(p->text1, (DWORD)p->number1, p, 0);
}

STATUS LinkWrapAtTarget(chunkprocess_info* p, bool atStart) {
  markModified(p);
  if (atStart)
    return GenerateLinkBeginFromEventData(p->text1, (DWORD)p->number1, p, p->action == QX_OP_WRAP_IN_LINK ? 1 : 0,
                                          1);
  return GenerateLinkEnd(p, SIG_CDV4HOTSPOTEND, 1);
}

STATUS SectionWrapAtTarget(chunkprocess_info* p, bool atStart) {
  markModified(p);
  if (atStart) {
    record_storage* first = p->current_record;
    if (first != nullptr && first->previous != nullptr && first->previous->signature != SIG_CDTEXT)
      (void)itemFontRun(p);
    return GenerateSectionBegin(p, nullptr, 0);
  }
  (void)GenerateLinkEnd(p, SIG_CDV4HOTSPOTEND, 0);
  (void)CopyCDUpdated(reinterpret_cast<const char*>(p->paragraph_template), SIG_CDPARAGRAPH, CDPARAGRAPH_SIZE,
                      &p->output);
  STATUS st = CopyCDUpdated(reinterpret_cast<const char*>(p->pabreference_template), SIG_CDPABREFERENCE,
                            CDPABREFERENCE_SIZE, &p->output);
  if (st == NOERROR) st = itemFontRun(p);
  return st;
}

STATUS HotspotAtTarget(chunkprocess_info* p, bool atStart) {
  if (!insertsHere(p, atStart)) return NOERROR;
  markModified(p);
  _internal_SESS* s = p->session->internal;
  return GenerateHotspot(s->hotspot_type, s->hotspot_flags, p->text2, (WORD)p->number4, p->text1, (WORD)p->number3,
                         p);
}

STATUS ImageHotspotAtStop(chunkprocess_info* p) {
  if (p->done != 0) return NOERROR;
  const STATUS st =
      GenerateImageHotspot(p->text2, nullptr, nullptr, nullptr, nullptr, 1, 1, p->text1, (DWORD)p->number3, p);
  p->done = 1;
  markModified(p);
  return st;
}

STATUS ElementAtTarget(chunkprocess_info* p, bool atStart) {
  if (!insertsHere(p, atStart)) return NOERROR;
  markModified(p);
  guardFirstRecord(p, atStart);
  switch (p->action) {
    case QX_OP_FIELD:
      return GenerateField(p->text1, p->text2, 1, "Add", p);
    case QX_OP_APPEND_LAYER:
      return GenerateLayer((WORD)p->number1, p, p->text1, p->text2);
    case QX_OP_APPEND_GRAPHIC_REFERENCE:
      return GenerateStorageLink((WORD)p->number1, p->text1, p->text2, p);
    case QX_OP_RESOURCE:
      return GenerateResource((WORD)p->number1, (WORD)p->number2, p->text1, p->text2, 0, p, 0, 0, nullptr, nullptr,
                              nullptr, nullptr, nullptr);
    default:
      return NOERROR;
  }
}

STATUS FileAttachmentAtTarget(chunkprocess_info* p, bool atStart) {
  if (!insertsHere(p, atStart)) return NOERROR;
  if (p->text1 == nullptr) return ERR_NOT_FOUND;
  const char* properties = operationProperties(p);
  char keep[8] = {};
  const bool alreadyAttached = properties != nullptr &&
                               ExtractProperty_s(properties, "AlreadyAttached=", keep, sizeof keep - 1) &&
                               strcasecmp(keep, "Yes") == 0;
  // The name (and the display name) come from the given name when there
  // is one, else from the path; the extension always from the path.
  // The path is the file system's, in UTF-8; its last part is translated
  // for the note's name.
  const std::string pathName = qxtext::PathNameToLmbcs(p->text1);
  const char* source = p->text2 != nullptr && p->text2[0] != '\0' ? p->text2 : pathName.c_str();
  char name[QX_ATTACHMENT_NAME_MAX + 1];
  char display[QX_ATTACHMENT_NAME_MAX + 1];
  char work[QX_ATTACHMENT_NAME_ROOM];
  const std::string_view shown = AttachmentPathLastPart(source);
  snprintf(display, sizeof display, "%.*s", (int)qxtext::CutBytes(shown, QX_ATTACHMENT_NAME_MAX), shown.data());
  const STATUS st =
      MakeAttachmentName(p->output.note, source, pathName.c_str(), alreadyAttached, name, sizeof name, work);
  if (st == ERR_GENERAL) return refuse(p);
  if (st != NOERROR) return st;
  markModified(p);
  return GenerateFileHotspot(p->text1, name, display, p->number1 != 0, properties, p);
}

STATUS TargetAttributesAtStop(chunkprocess_info* p) {
  const char* properties = p->text1;
  if (properties == nullptr) return NOERROR;
  switch (p->number1) {
    case kTypeSection:
    case kTypeGraphic:
      return graphicAttributes(p, properties, (WORD)p->number1);
    case kTypeLayer: {
      if (p->layer_idname_mark || stristr(properties, "LayerHTML") == nullptr) return NOERROR;
      const STATUS st = writeIdNameFromOptions(p, properties, "LayerHTML");
      if (st == ERR_MEMORY) return st;
      p->layer_idname_mark = 1;
      markModified(p);
      return st;
    }
    default:
      return NOERROR;
  }
}
