/*
 * Reading a target's properties at the record (codes 2436, 2414, 2407,
 * 2421, 2644 and 2647): the settable properties of tables, sections,
 * graphics, fields, rules, layers, URL links and image maps as Name=value
 * pairs in the session's scratch text, the border widths of a cell, one
 * HTML attribute of an ID-name record, and the two content facts that end
 * the walk at their first hit (ComplexText, OnlyAttachments).
 *
 * Nothing here changes the item. The attribute writers report each
 * property once, from the first record that carries it, through the
 * operation's reported-property flags.
 */
#include <cstdio>
#include <cstring>

#include "engine/construct/attributes.h"
#include "engine/records/operation_codes.h"
#include "engine/records/property_actions.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/name_tables.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

using qxbytes::getU16;
using qxbytes::getU8;

namespace {

/* The status that ends the walk as a success. */
constexpr STATUS kStopWalk = ERR_ITEM_NOT_FOUND;
/* Room of the scratch text for Name=value pairs, the NUL included: at most
 * 65340 characters. */
constexpr size_t kScratchRoom = QX_SCRATCH_TEXT_SIZE - 1;
/* The font size range that sets the plain font of ComplexText. */
constexpr BYTE kPlainSizeLeast = 8;
constexpr BYTE kPlainSizeMost = 13;
/* Paragraph definition flags and the plain margin of ComplexText. */
constexpr WORD kFlagBullet = 0x0400;
constexpr WORD kFlagNumbered = 0x1000;
constexpr WORD kPlainMargin = 1440;
/* The record that passes OnlyAttachments besides paragraph structure. */
constexpr WORD kPassingRecord = 188;
constexpr WORD kCellBordersV42 = 0x02;

/* Where the first HTML property of a type stands in its list. */
constexpr WORD kTableHtml = 19;
constexpr WORD kSectionHtml = 11;
constexpr WORD kGraphicHtml = 2;
constexpr WORD kLayerHtml = 2;
/* The URL-link target type. */
constexpr LONG kTypeURLLink = 31;

char* scratch(chunkprocess_info* p) { return p->session->scratch_text; }

/* The scratch length after a writer appended to the text. */
void syncScratchLength(chunkprocess_info* p) {
  p->session->scratch_text_length = (WORD)strnlen(scratch(p), kScratchRoom - 1);
}

WORD propertyIndex(const chunkprocess_info* p) { return (WORD)p->number1; }

const BYTE* bytes(const char* record) { return reinterpret_cast<const BYTE*>(record); }

/* A table's records: its prefix and begin (the first table only), its
 * timers and the ID-name inside its prefix envelope; with the data
 * extension for the table list. */
void readTable(const char* record, WORD signature, chunkprocess_info* p, bool withExtension) {
  const WORD index = propertyIndex(p);
  DWORD* flags = p->table_reported;
  switch (signature) {
    case SIG_CDPRETABLEBEGIN:
      if (p->done) return;
      CalculateTableAttributesPRETABLEString(bytes(record), scratch(p), kScratchRoom, index, flags);
      break;
    case SIG_CDTABLEBEGIN:
    case SIG_CDNESTEDTABLEBEGIN:
      if (p->done) return;
      CalculateTableAttributesTABLEBEGINString(bytes(record), scratch(p), kScratchRoom, index, flags);
      p->done = 1;
      break;
    case SIG_CDTIMERINFO:
      CalculateTableAttributesTIMERINFOString(bytes(record), scratch(p), kScratchRoom, index, flags);
      break;
    case SIG_CDIDNAME:
      if (InnermostConstruct(p) != SIG_CDPRETABLEBEGIN) return;
      CalculateAttributesIDNAMEString(bytes(record), scratch(p), kScratchRoom, "Table", index, kTableHtml,
                                      TABLE_PROP_ALL, flags);
      break;
    case SIG_CDTABLEDATAEXTENSION:
      if (!withExtension || p->done) return;
      CalculateTableAttributesTABLEDATAEXTENSIONString(bytes(record), p->output.item, scratch(p), kScratchRoom, index,
                                                       flags);
      break;
    default:
      return;
  }
  syncScratchLength(p);
}

/* The field's name, after its default-value, input-translation and
 * input-validation formulas, as "Fieldname=<name>". */
void readFieldName(const char* record, DWORD length, chunkprocess_info* p) {
  if (p->done || length < CDFIELD_SIZE) return;
  p->done = 1;
  const DWORD at = (DWORD)CDFIELD_DATA + getU16(record, CDFIELD_DVLENGTH) + getU16(record, CDFIELD_ITLENGTH) +
                   getU16(record, CDFIELD_IVLENGTH);
  DWORD n = TextWithin(at, getU16(record, CDFIELD_NAMELENGTH), length);
  if (n > kScratchRoom - 11) n = (DWORD)kScratchRoom - 11;
  memcpy(scratch(p), "Fieldname=", 10);
  if (n != 0) memcpy(scratch(p) + 10, record + at, n);
  scratch(p)[10 + n] = '\0';
  p->session->scratch_text_length = (WORD)(n + 10);
}

/* Code 2436: the properties of a target of the type in number 2. */
void readTargetProperties(const char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  const WORD index = propertyIndex(p);
  switch (p->number2) {
    case TARGET_TABLE:
      readTable(record, signature, p, false);
      return;
    case TARGET_SECTION:
      if (signature != SIG_CDIDNAME || InnermostConstruct(p) != SIG_CDV4HOTSPOTBEGIN) return;
      CalculateAttributesIDNAMEString(bytes(record), scratch(p), kScratchRoom, "Section", index, kSectionHtml,
                                      SECTION_PROP_ALL, p->section_reported);
      break;
    case TARGET_GRAPHIC:
      if (signature == SIG_CDALTTEXT) {
        CalculateGraphicAttributesALTTEXTString(bytes(record), scratch(p), kScratchRoom, index, p->graphic_reported);
      } else if (signature == SIG_CDCAPTION) {
        CalculateGraphicAttributesCAPTIONString(bytes(record), scratch(p), kScratchRoom, index, p->graphic_reported);
      } else if (signature == SIG_CDIDNAME) {
        CalculateAttributesIDNAMEString(bytes(record), scratch(p), kScratchRoom, "Graphic", index, kGraphicHtml,
                                        GRAPHIC_PROP_ALL, p->graphic_reported);
      } else {
        return;
      }
      break;
    case TARGET_FIELD:
      if (signature == SIG_CDFIELD) readFieldName(record, length, p);
      return;
    case TARGET_HR:
      if (signature != SIG_CDHORIZONTALRULE) return;
      CalculateHRuleAttributesString(p->current_record, scratch(p), kScratchRoom, index, p->hr_reported);
      break;
    case TARGET_LAYER:
      if (signature == SIG_CDPOSITIONING) {
        CalculateLayerAttributesPOSITIONINGString(bytes(record), scratch(p), kScratchRoom, index, p->layer_reported);
      } else if (signature == SIG_CDIDNAME) {
        CalculateAttributesIDNAMEString(bytes(record), scratch(p), kScratchRoom, "Layer", index, kLayerHtml,
                                        LAYER_PROP_ALL, p->layer_reported);
      } else {
        return;
      }
      break;
    case kTypeURLLink: {
      if (signature != SIG_CDTARGET || length < CDTARGET_SIZE) return;
      const DWORD n = TextWithin(CDTARGET_SIZE, getU16(record, CDTARGET_LENGTH), length);
      const int written = snprintf(scratch(p), kScratchRoom, "Target=%.*s", (int)n, record + CDTARGET_SIZE);
      p->session->scratch_text_length = (WORD)(written > 0 ? written : 0);
      return;
    }
    case TARGET_IMAGEMAP:
      CalculateMapElementAttributesString(p->current_record, scratch(p), kScratchRoom, index);
      break;
    case TARGET_GRAPHICHOTSPOT:
      CalculateAreaElementAttributesString(p->current_record, scratch(p), kScratchRoom, index);
      break;
    default:
      return;
  }
  syncScratchLength(p);
}

/* Code 2407: the border widths of the target's first cell. */
void readCellBorder(const char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  if (p->done || (signature != SIG_CDTABLECELL && signature != SIG_CDNESTEDTABLECELL)) return;
  if (length < CDTABLECELL_V42BORDER + 2) return;
  p->done = 1;
  int widths[4];  // left, right, top, bottom
  if (getU8(record, CDTABLECELL_FLAGS) & kCellBordersV42) {
    const WORD word = getU16(record, CDTABLECELL_V42BORDER);
    for (int i = 0; i < 4; ++i) widths[i] = (word >> (4 * i)) & 0xF;
  } else {
    const BYTE byte = getU8(record, CDTABLECELL_BORDER);
    for (int i = 0; i < 4; ++i) widths[i] = (byte >> (2 * i)) & 0x3;
  }
  int written = -1;
  if (p->number1 == 0) {
    written = snprintf(scratch(p), kScratchRoom, "%d,%d,%d,%d", widths[0], widths[1], widths[2], widths[3]);
  } else if (p->number1 >= 1 && p->number1 <= 4) {
    written = snprintf(scratch(p), kScratchRoom, "%d", widths[p->number1 - 1]);
  }
  if (written >= 0) p->session->scratch_text_length = (WORD)written;
}

/* Code 2421: one text of every ID-name record of the target (the last
 * one's stays). An empty text leaves the length 0 and the former text. */
void readHtmlValue(const char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  if (signature != SIG_CDIDNAME && signature != SIG_CDTABLECELL_IDNAME) return;
  DWORD offsets[QX_IDNAME_TEXTS];
  DWORD lengths[QX_IDNAME_TEXTS];
  p->done = 1;
  const int slot = IdNameSlot(p->number1);
  DWORD n = IdNameTexts(record, length, offsets, lengths) ? lengths[slot] : 0;
  if (n > kScratchRoom - 1) n = (DWORD)kScratchRoom - 1;
  p->session->scratch_text_length = (WORD)n;
  if (n == 0) return;
  memcpy(scratch(p), record + offsets[slot], n);
  scratch(p)[n] = '\0';
}

STATUS countHit(chunkprocess_info* p) {
  _internal_SESS* s = p->session->internal;
  if (s != nullptr) ++s->found_count;
  return kStopWalk;
}

/* Code 2644: the first record that is not plain text in one font. */
STATUS complexText(const char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  switch (signature) {
    case SIG_CDTEXT: {
      if (length <= CDTEXT_SIZE) return NOERROR;
      fontspec_info& spec = p->font_spec[0];
      const BYTE* font = bytes(record) + CDTEXT_FONTID;
      if (spec.size == 0 && font[FONTID_SIZE] >= kPlainSizeLeast && font[FONTID_SIZE] <= kPlainSizeMost) {
        spec.size = font[FONTID_SIZE];
        spec.face = font[FONTID_FACE];
      }
      const bool same = font[FONTID_FACE] == spec.face && font[FONTID_ATTRIB] == spec.attrib &&
                        font[FONTID_COLOR] == spec.color && font[FONTID_SIZE] == spec.size;
      return same ? (STATUS)NOERROR : countHit(p);
    }
    case SIG_CDPABDEFINITION: {
      if (length < CDPABDEFINITION_FLAGS + 2) return NOERROR;  // too short to say
      const WORD flags = getU16(record, CDPABDEFINITION_FLAGS);
      if ((flags & (kFlagNumbered | kFlagBullet)) != 0 || getU16(record, CDPABDEFINITION_FIRSTLINELEFT) != kPlainMargin ||
          getU16(record, CDPABDEFINITION_LEFTMARGIN) != kPlainMargin)
        return countHit(p);
      return NOERROR;
    }
    case SIG_CDPARAGRAPH:
    case SIG_CDPABREFERENCE:
    case SIG_CDPABHIDE:
      return NOERROR;
    default:
      return countHit(p);
  }
}

/* Code 2647: the first record that is neither paragraph structure nor an
 * empty text run. */
STATUS onlyAttachments(WORD signature, DWORD length, chunkprocess_info* p) {
  switch (signature) {
    case SIG_CDTEXT:
      return length == CDTEXT_SIZE ? (STATUS)NOERROR : countHit(p);
    case SIG_CDPARAGRAPH:
    case SIG_CDBEGIN:
    case SIG_CDEND:
    case SIG_CDCOLOR:
    case SIG_CDPABREFERENCE:
    case SIG_CDPABDEFINITION:
    case SIG_CDPABHIDE:
    case kPassingRecord:
      return NOERROR;
    default:
      return countHit(p);
  }
}

}  // namespace

STATUS TargetPropertyRead(const char* record, WORD signature, DWORD length, chunkprocess_info* process) {
  switch (process->action) {
    case QX_OP_TARGET_PROPERTIES:
      readTargetProperties(record, signature, length, process);
      return NOERROR;
    case QX_OP_TABLE_PROPERTIES:
      readTable(record, signature, process, true);
      return NOERROR;
    case QX_OP_CELL_BORDER:
      readCellBorder(record, signature, length, process);
      return NOERROR;
    case QX_OP_HTML_VALUE:
      readHtmlValue(record, signature, length, process);
      return NOERROR;
    case QX_OP_COMPLEX_TEXT:
      return complexText(record, signature, length, process);
    case QX_OP_ONLY_ATTACHMENTS:
      return onlyAttachments(signature, length, process);
    default:
      return NOERROR;
  }
}
