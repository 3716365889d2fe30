/*
 * Writing a target's properties at the record (codes 2437 and 2422): a
 * property string applied to the records of a graphic, a paragraph, a
 * horizontal rule, a layer or a URL link, and one HTML attribute set in an
 * ID-name record (or a new one inserted where the target has none).
 *
 * Records are changed in place when their length stays, else rebuilt in a
 * pool block or a session buffer that becomes the record to write. Code
 * 2437 marks the property records it met; the target's stop inserts the
 * ones that were missing and closes a graphic envelope opened here.
 */
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "engine/construct/attributes.h"
#include "engine/construct/generators.h"
#include "engine/construct/lengths.h"
#include "engine/records/boundary_edits.h"
#include "engine/records/operation_codes.h"
#include "engine/records/property_actions.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/name_tables.h"
#include "engine/session/property_strings.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "qxplenimar/rtchunk.h"

using qxbytes::getU16;
using qxbytes::getU32;
using qxbytes::putU16;

namespace {

/* Target types whose records code 2437 sets besides the ones named in
 * name_tables.h. */
constexpr LONG kParagraphList = 36;
constexpr LONG kBulletList = 41;
constexpr LONG kNumberList = 42;
constexpr LONG kPreSectionParagraph = 43;
constexpr LONG kPreTableParagraph = 44;
constexpr LONG kURLLink = 31;
/* A layer's background image: a named-element resource of this class. */
constexpr WORD kImageResourceClass = 19;
/* Where a named element's name starts: the fixed part and the replica id
 * before the hints are counted. */
constexpr DWORD kNamedElementName = CDRESOURCE_SIZE + 8;
/* Scopes of code 2422 (number 2). */
constexpr LONG kScopeTable = 1;
constexpr LONG kScopeCell = 2;
/* The most a rebuilt ID-name of code 2422 may take of the scratch text. */
constexpr DWORD kScratchRecordMost = QX_SCRATCH_TEXT_SIZE - 2;

const char* const kLinkHtmlNames[QX_IDNAME_TEXTS] = {"ID=", "Class=", "Style=", "Title=", "Other=", "Name="};

/* The value of a property, or false when it is absent. */
bool propertyValue(const char* properties, const char* name, std::string* value) {
  char buffer[QX_PROPERTY_VALUE_MAX + 1];
  if (properties == nullptr || !ExtractProperty_s(properties, name, buffer, QX_PROPERTY_VALUE_MAX)) return false;
  value->assign(buffer, strnlen(buffer, QX_PROPERTY_VALUE_MAX));
  return true;
}

/* An ID-name record of six texts (lengths given) laid out at out (room
 * bytes): its length made even, or 0 when it would not fit the room or a
 * record. */
DWORD layIdName(BYTE* out, DWORD room, WORD signature, const char* const texts[QX_IDNAME_TEXTS],
                const DWORD lengths[QX_IDNAME_TEXTS]) {
  DWORD length = CDIDNAME_TEXT;
  for (int i = 0; i < QX_IDNAME_TEXTS; ++i) length += lengths[i];
  const DWORD even = length + (length & 1);
  if (even > room || even > CD_RECORD_MAX) return 0;
  memset(out, 0, CDIDNAME_TEXT);
  putU16(out, CD_SIGNATURE, signature);
  DWORD at = CDIDNAME_TEXT;
  for (int i = 0; i < QX_IDNAME_TEXTS; ++i) {
    putU16(out, CDIDNAME_IDLENGTH + 2 * i, (WORD)lengths[i]);
    if (lengths[i] != 0) memmove(out + at, texts[i], lengths[i]);
    at += lengths[i];
  }
  if (even != length) out[length] = 0;
  putU16(out, CD_WORD_LENGTH, (WORD)even);
  return even;
}

/* The ID-name rebuild: the six properties named replace the record's own
 * texts where present; the record is assembled in the first message
 * buffer and becomes the record to write. */
STATUS rebuildIdName(const char* record, WORD signature, DWORD length, chunkprocess_info* p, const char* properties,
                     const char* const names[QX_IDNAME_TEXTS], record_step_info* step) {
  DWORD offsets[QX_IDNAME_TEXTS] = {};
  DWORD oldLengths[QX_IDNAME_TEXTS] = {};
  // A record whose lengths pass its end has no texts to keep.
  const bool haveOld = IdNameTexts(record, length, offsets, oldLengths) != 0;
  std::string values[QX_IDNAME_TEXTS];
  const char* texts[QX_IDNAME_TEXTS];
  DWORD lengths[QX_IDNAME_TEXTS];
  for (int i = 0; i < QX_IDNAME_TEXTS; ++i) {
    if (propertyValue(properties, names[i], &values[i])) {
      texts[i] = values[i].data();
      lengths[i] = (DWORD)values[i].size();
    } else {
      texts[i] = haveOld ? record + offsets[i] : "";
      lengths[i] = haveOld ? oldLengths[i] : 0;
    }
  }
  BYTE* out = reinterpret_cast<BYTE*>(p->session->message1);
  const DWORD written = layIdName(out, sizeof p->session->message1, signature, texts, lengths);
  if (written == 0) return RefuseRecord(p);
  step->to_write = p->session->message1;
  step->to_copy = written;
  MarkItemModified(p);
  return NOERROR;
}

/* The six property names prefix + HTMLID=, HTMLClass= ... HTMLName=. */
struct HtmlNames {
  std::string storage[QX_IDNAME_TEXTS];
  const char* names[QX_IDNAME_TEXTS];
  explicit HtmlNames(const char* prefix) {
    static const char* const kSuffixes[QX_IDNAME_TEXTS] = {"HTMLID=",    "HTMLClass=", "HTMLStyle=",
                                                            "HTMLTitle=", "HTMLOther=", "HTMLName="};
    for (int i = 0; i < QX_IDNAME_TEXTS; ++i) {
      storage[i] = std::string(prefix) + kSuffixes[i];
      names[i] = storage[i].c_str();
    }
  }
};

/* Rebuilds the ID-name record when the property string names the prefix's
 * HTML properties at all. */
STATUS prefixedIdName(const char* record, WORD signature, DWORD length, chunkprocess_info* p, const char* prefix,
                      record_step_info* step) {
  const std::string word = std::string(prefix) + "HTML";
  if (stristr(p->text1, word.c_str()) == nullptr) return NOERROR;
  const HtmlNames names(prefix);
  return rebuildIdName(record, signature, length, p, p->text1, names.names, step);
}

bool beginsNoCase(const char* text, const char* word) { return strncasecmp(text, word, strlen(word)) == 0; }

/* ---- Graphic ---- */

STATUS graphicAltText(char* record, DWORD length, chunkprocess_info* p, record_step_info* step) {
  if (p->alt_text_mark || length < CDALTTEXT_SIZE) {
    p->alt_text_mark = 1;
    return NOERROR;
  }
  p->alt_text_mark = 1;
  std::string text;
  if (!propertyValue(p->text1, "AltText=", &text)) return NOERROR;
  const DWORD newLength = CDALTTEXT_TEXT + (DWORD)text.size();
  BYTE* block = OwnedRecordBlock(p, step, newLength, __LINE__);
  if (block == nullptr) return ERR_MEMORY;
  memcpy(block, record, CDALTTEXT_SIZE);
  putU16(block, CD_WORD_LENGTH, (WORD)newLength);
  putU16(block, CDALTTEXT_LENGTH, (WORD)text.size());
  memcpy(block + CDALTTEXT_TEXT, text.data(), text.size());
  step->to_write = reinterpret_cast<const char*>(block);
  step->to_copy = newLength;
  MarkItemModified(p);
  return NOERROR;
}

STATUS graphicCaption(char* record, DWORD length, chunkprocess_info* p, record_step_info* step) {
  if (p->caption_mark || length < CDCAPTION_SIZE) {
    p->caption_mark = 1;
    return NOERROR;
  }
  p->caption_mark = 1;
  BYTE* caption = reinterpret_cast<BYTE*>(record);
  std::string text;
  if (propertyValue(p->text1, "Caption=", &text)) {
    const DWORD oldLength = TextWithin(CDCAPTION_TEXT, getU16(record, CDCAPTION_LENGTH), length);
    const bool sameLength = oldLength == text.size() && getU16(record, CDCAPTION_LENGTH) == text.size();
    if (sameLength) {
      memcpy(caption + CDCAPTION_TEXT, text.data(), text.size());
    } else {
      const DWORD newLength = CDCAPTION_TEXT + (DWORD)text.size();
      BYTE* block = OwnedRecordBlock(p, step, newLength, __LINE__);
      if (block == nullptr) return ERR_MEMORY;
      memcpy(block, record, CDCAPTION_SIZE);
      putU16(block, CD_WORD_LENGTH, (WORD)newLength);
      putU16(block, CDCAPTION_LENGTH, (WORD)text.size());
      memcpy(block + CDCAPTION_TEXT, text.data(), text.size());
      caption = block;
      step->to_write = reinterpret_cast<const char*>(block);
      step->to_copy = newLength;
    }
    MarkItemModified(p);
  }
  std::string position;
  if (propertyValue(p->text1, "CaptionPosition=", &position)) {
    if (beginsNoCase(position.c_str(), "Center")) caption[CDCAPTION_POSITION] = 1;
    if (beginsNoCase(position.c_str(), "Bottom")) caption[CDCAPTION_POSITION] = 0;
    MarkItemModified(p);
  }
  if (stristr(p->text1, "CaptionFont=") != nullptr) {
    ApplyCaptionFont(p, p->text1, caption);
    MarkItemModified(p);
  }
  return NOERROR;
}

STATUS graphicRecord(char* record, WORD signature, DWORD length, chunkprocess_info* p, record_step_info* step) {
  switch (signature) {
    case SIG_CDALTTEXT:
      return graphicAltText(record, length, p, step);
    case SIG_CDCAPTION:
      return graphicCaption(record, length, p, step);
    case SIG_CDIDNAME: {
      const STATUS st = prefixedIdName(record, signature, length, p, "Graphic", step);
      p->graphic_idname_mark = 1;
      return st;
    }
    case SIG_CDBORDERINFO:
      p->border_mark = 1;
      if (length < CDBORDERINFO_SIZE) return NOERROR;
      ApplyPropertiesToBorderRecord(p->session, SIG_CDBORDERINFO, reinterpret_cast<BYTE*>(record), p->text1, 0);
      MarkItemModified(p);
      return NOERROR;
    case SIG_CDGRAPHIC: {
      // One envelope at a time: the stop closes the one that is open.
      if (strchr(p->text1, '=') == nullptr || p->open_graphic_begin || InnermostConstruct(p) == SIG_CDGRAPHIC)
        return NOERROR;
      const STATUS st = GenerateCDBegin(SIG_CDGRAPHIC, 1, &p->output);
      if (st != NOERROR) return st;
      p->open_graphic_begin = 1;
      MarkItemModified(p);
      return NOERROR;
    }
    default:
      return NOERROR;
  }
}

/* ---- Paragraph kinds ---- */

bool isParagraphKind(LONG type) {
  return type == TARGET_PARAGRAPH || type == kParagraphList || type == TARGET_TEXTPARAGRAPH || type == kBulletList ||
         type == kNumberList || type == kPreSectionParagraph || type == kPreTableParagraph;
}

STATUS paragraphRecord(char* record, WORD signature, DWORD length, chunkprocess_info* p) {
  if (signature == SIG_CDBORDERINFO) {
    if (length < CDBORDERINFO_SIZE) return NOERROR;
    ApplyPropertiesToBorderRecord(p->session, SIG_CDBORDERINFO, reinterpret_cast<BYTE*>(record), p->text1, 0);
    MarkItemModified(p);
    return NOERROR;
  }
  if (signature != SIG_CDPABREFERENCE) return NOERROR;
  const record_storage* next = p->current_record != nullptr ? p->current_record->next : nullptr;
  if (next == nullptr || next->signature == SIG_CDBORDERINFO) return NOERROR;
  if (next->signature == SIG_CDBEGIN && next->data != nullptr && next->length >= CDBEGIN_SIZE &&
      getU16(next->data, CDBEGIN_SIGNATURE) == SIG_CDBORDERINFO)
    return NOERROR;
  const char* properties = p->text1;
  if (stristr(properties, "BorderStyle=") == nullptr && stristr(properties, "BorderColor=") == nullptr &&
      stristr(properties, "BorderEffects=") == nullptr && stristr(properties, "BorderThickness") == nullptr)
    return NOERROR;
  BYTE border[CDBORDERINFO_SIZE] = {};
  putU16(border, CD_SIGNATURE, SIG_CDBORDERINFO);
  putU16(border, CD_WORD_LENGTH, CDBORDERINFO_SIZE);
  ApplyPropertiesToBorderRecord(p->session, SIG_CDBORDERINFO, border, properties, 1);
  MarkItemModified(p);
  return CopyCDUpdated(reinterpret_cast<const char*>(border), SIG_CDBORDERINFO, CDBORDERINFO_SIZE, &p->output);
}

/* ---- Layer ---- */

/* A LENGTH_VALUE set anew from a property. */
void setLength(BYTE* field, const char* properties, const char* name) {
  std::string value;
  if (!propertyValue(properties, name, &value)) return;
  memset(field, 0, LENGTH_VALUE_HOST_SIZE);
  ParseLengthValue(field, value.c_str(), 0);
}

void layerPositioning(char* record, DWORD length, chunkprocess_info* p) {
  if (length < CDPOSITIONING_SIZE) return;
  BYTE* r = reinterpret_cast<BYTE*>(record);
  const char* properties = p->text1;
  std::string value;
  if (propertyValue(properties, "ZIndex=", &value)) qxbytes::putI32(r, CDPOSITIONING_ZINDEX, (int32_t)atol(value.c_str()));
  setLength(r + CDPOSITIONING_TOP, properties, "Top=");
  setLength(r + CDPOSITIONING_LEFT, properties, "Left=");
  if (propertyValue(properties, "Scheme=", &value)) {
    static const struct {
      const char* name;
      BYTE scheme;
    } kSchemes[] = {{"absolute", 1}, {"static", 0}, {"relative", 2}, {"fixed", 3}};
    for (const auto& s : kSchemes)
      if (strcasecmp(value.c_str(), s.name) == 0) qxbytes::putU8(r, CDPOSITIONING_SCHEME, s.scheme);
  }
  if (propertyValue(properties, "BrowserLeftOffset=", &value))
    qxbytes::putF64(r, CDPOSITIONING_BROWSERLEFT, atof(value.c_str()));
  if (propertyValue(properties, "BrowserRightOffset=", &value))
    qxbytes::putF64(r, CDPOSITIONING_BROWSERRIGHT, atof(value.c_str()));
  MarkItemModified(p);
}

/* The background image's name: in place at the same length, else the
 * record rebuilt in the first message buffer. */
STATUS layerBackgroundImage(char* record, DWORD length, chunkprocess_info* p, record_step_info* step) {
  if (length < CDRESOURCE_SIZE || getU16(record, CDRESOURCE_TYPE) != CDRESOURCE_TYPE_NAMEDELEMENT ||
      getU16(record, CDRESOURCE_CLASS) != kImageResourceClass || getU32(record, CDRESOURCE_FLAGS) != 0)
    return NOERROR;
  std::string name;
  if (!propertyValue(p->text1, "BackgroundImage=", &name)) return NOERROR;
  const DWORD hints = (DWORD)getU16(record, CDRESOURCE_SERVERHINT) + getU16(record, CDRESOURCE_FILEHINT);
  const DWORD at = kNamedElementName + hints;
  if (at > length) return NOERROR;  // damaged: its parts pass its end
  const DWORD oldLength = getU16(record, CDRESOURCE_LENGTH1);
  if (oldLength == name.size() && TextWithin(at, oldLength, length) == oldLength) {
    memcpy(record + at, name.data(), name.size());
  } else {
    const DWORD newLength = at + (DWORD)name.size();
    const DWORD even = newLength + (newLength & 1);
    if (even > QX_MESSAGE_BUFFER_SIZE || even > CD_RECORD_MAX) return RefuseRecord(p);
    BYTE* out = reinterpret_cast<BYTE*>(p->session->message1);
    memcpy(out, record, at);
    putU16(out, CDRESOURCE_LENGTH1, (WORD)name.size());
    memcpy(out + at, name.data(), name.size());
    if (even != newLength) out[newLength] = 0;
    putU16(out, CD_WORD_LENGTH, (WORD)even);
    step->to_write = p->session->message1;
    step->to_copy = even;
  }
  MarkItemModified(p);
  return NOERROR;
}

void layerRepeat(char* record, DWORD length, chunkprocess_info* p) {
  std::string value;
  if (length <= CDBACKGROUNDPROPERTIES_REPEAT || !propertyValue(p->text1, "BackgroundRepeat=", &value)) return;
  const char* v = value.c_str();
  BYTE repeat = 0;
  if (strcasecmp(v, "once") == 0) repeat = 1;
  else if (strcasecmp(v, "tile") == 0) repeat = 4;
  else if (strncasecmp(v, "vert", 4) == 0) repeat = 2;
  else if (strncasecmp(v, "horiz", 5) == 0) repeat = 3;
  else if (strncasecmp(v, "cente", 5) == 0) repeat = 6;
  else if (strncasecmp(v, "size", 4) == 0) repeat = 5;
  if (repeat == 0) return;
  qxbytes::putU8(record, CDBACKGROUNDPROPERTIES_REPEAT, repeat);
  MarkItemModified(p);
}

STATUS layerRecord(char* record, WORD signature, DWORD length, chunkprocess_info* p, record_step_info* step) {
  switch (signature) {
    case SIG_CDPOSITIONING:
      layerPositioning(record, length, p);
      return NOERROR;
    case SIG_CDBOXSIZE:
      if (length < CDBOXSIZE_HEIGHT + LENGTH_VALUE_HOST_SIZE) return NOERROR;
      setLength(reinterpret_cast<BYTE*>(record) + CDBOXSIZE_WIDTH, p->text1, "Width=");
      setLength(reinterpret_cast<BYTE*>(record) + CDBOXSIZE_HEIGHT, p->text1, "Height=");
      MarkItemModified(p);
      return NOERROR;
    case SIG_CDRESOURCE:
      if (InnermostConstruct(p) != SIG_CDBACKGROUNDPROPERTIES) return NOERROR;
      return layerBackgroundImage(record, length, p, step);
    case SIG_CDBACKGROUNDPROPERTIES:
      layerRepeat(record, length, p);
      return NOERROR;
    case SIG_CDIDNAME: {
      const STATUS st = prefixedIdName(record, signature, length, p, "Layer", step);
      p->layer_idname_mark = 1;
      return st;
    }
    default:
      return NOERROR;
  }
}

/* ---- URL link ---- */

bool anyLinkHtml(const char* properties) {
  std::string value;
  for (const char* name : kLinkHtmlNames)
    if (propertyValue(properties, name, &value)) return true;
  return false;
}

/* A CDTARGET with the frame text in the first message buffer; its length,
 * or 0 when it does not fit. */
DWORD layTarget(chunkprocess_info* p, const std::string& frame) {
  const DWORD length = CDTARGET_SIZE + (DWORD)frame.size();
  const DWORD even = length + (length & 1);
  if (even > QX_MESSAGE_BUFFER_SIZE) return 0;
  BYTE* out = reinterpret_cast<BYTE*>(p->session->message1);
  memset(out, 0, even);
  putU16(out, CD_SIGNATURE, SIG_CDTARGET);
  putU16(out, CD_WORD_LENGTH, (WORD)length);
  putU16(out, CDTARGET_LENGTH, (WORD)frame.size());
  memcpy(out + CDTARGET_SIZE, frame.data(), frame.size());
  return length;
}

STATUS urlLinkRecord(char* record, WORD signature, DWORD length, chunkprocess_info* p, record_step_info* step) {
  const char* properties = p->text1;
  std::string frame;
  switch (signature) {
    case SIG_CDV4HOTSPOTBEGIN: {
      const record_storage* next = p->current_record != nullptr ? p->current_record->next : nullptr;
      if ((next != nullptr && next->signature == SIG_CDTARGET) || !propertyValue(properties, "Target=", &frame))
        return NOERROR;
      const DWORD targetLength = layTarget(p, frame);
      if (targetLength == 0) return RefuseRecord(p);
      // The hotspot goes first, its new frame right after it.
      STATUS st = CopyCDUpdated(record, signature, length, &p->output);
      if (st == NOERROR) st = CopyCDUpdated(p->session->message1, SIG_CDTARGET, targetLength, &p->output);
      step->to_copy = 0;
      p->link_frame_written = 1;
      MarkItemModified(p);
      return st;
    }
    case SIG_CDTARGET: {
      if (length < CDTARGET_SIZE || !propertyValue(properties, "Target=", &frame)) return NOERROR;
      const DWORD newLength = CDTARGET_SIZE + (DWORD)frame.size();
      BYTE* out = reinterpret_cast<BYTE*>(record);
      if (getU16(record, CDTARGET_LENGTH) != frame.size() || newLength > length) {
        out = OwnedRecordBlock(p, step, newLength, __LINE__);
        if (out == nullptr) return ERR_MEMORY;
        memcpy(out, record, CDTARGET_SIZE);
        step->to_write = reinterpret_cast<const char*>(out);
        p->done = 1;
      }
      putU16(out, CD_WORD_LENGTH, (WORD)newLength);
      putU16(out, CDTARGET_LENGTH, (WORD)frame.size());
      memcpy(out + CDTARGET_SIZE, frame.data(), frame.size());
      step->to_copy = newLength;
      MarkItemModified(p);
      return NOERROR;
    }
    case SIG_CDIDNAME: {
      if (!anyLinkHtml(properties)) return NOERROR;
      p->link_idname_written = 1;
      return rebuildIdName(record, signature, length, p, properties, kLinkHtmlNames, step);
    }
    case SIG_CDV4HOTSPOTEND: {
      if (p->link_idname_written || !anyLinkHtml(properties)) return NOERROR;
      const STATUS st = rebuildIdName(nullptr, SIG_CDIDNAME, 0, p, properties, kLinkHtmlNames, step);
      if (st != NOERROR) return st;
      // The new record goes before the hotspot's end, which the step writes.
      const DWORD idLength = step->to_copy;
      step->to_write = record;
      step->to_copy = length;
      p->link_idname_written = 1;
      return CopyCDUpdated(p->session->message1, SIG_CDIDNAME, idLength, &p->output);
    }
    default:
      return NOERROR;
  }
}

/* ---- Code 2422 ---- */

/* The value in the chosen slot of an ID-name record in the scratch text:
 * the record's other texts kept (none when its lengths pass its end). */
STATUS setHtmlValue(char* record, WORD signature, DWORD length, chunkprocess_info* p, record_step_info* step) {
  const int slot = IdNameSlot(p->number1);
  const char* value = p->text2 != nullptr ? p->text2 : "";
  const DWORD n = (DWORD)strnlen(value, CD_RECORD_MAX);
  DWORD offsets[QX_IDNAME_TEXTS] = {};
  DWORD lengths[QX_IDNAME_TEXTS] = {};
  const bool haveOld = IdNameTexts(record, length, offsets, lengths) != 0;
  p->done = 1;
  if (haveOld && lengths[slot] == n) {
    memcpy(record + offsets[slot], value, n);
    MarkItemModified(p);
    return NOERROR;
  }
  // Copied first: the value may lie in the scratch text itself.
  const std::string copy(value, n);
  const char* texts[QX_IDNAME_TEXTS];
  for (int i = 0; i < QX_IDNAME_TEXTS; ++i) {
    texts[i] = haveOld ? record + offsets[i] : "";
    if (!haveOld) lengths[i] = 0;
  }
  texts[slot] = copy.data();
  lengths[slot] = n;
  BYTE* out = reinterpret_cast<BYTE*>(p->session->scratch_text);
  const DWORD written = layIdName(out, kScratchRecordMost, signature, texts, lengths);
  if (written == 0) return RefuseRecord(p);
  step->to_write = p->session->scratch_text;
  step->to_copy = written;
  MarkItemModified(p);
  return NOERROR;
}

bool isCellOrTableEnd(WORD signature) {
  return signature == SIG_CDTABLECELL || signature == SIG_CDNESTEDTABLECELL || signature == SIG_CDTABLEEND ||
         signature == SIG_CDNESTEDTABLEEND;
}

/* 1 when a cell of the target ends at the record: the writer has a cell
 * open, and it is not the cell before the target's first record. */
bool cellEndsHere(const chunkprocess_info* p) {
  const cdoutput_info& out = p->output;
  if (p->start_flag || out.level >= QX_WRITER_LEVELS) return false;
  return out.in_table[out.level] != 0 && out.no_cell[out.level] == 0;
}

/* A new ID-name record holding only the value, written before the record.
 * A table's goes inside the prefix envelope: the one the target's start
 * opened, or one opened here. A cell's needs none. */
STATUS insertHtmlValue(WORD signature, chunkprocess_info* p) {
  const bool table = p->number2 == kScopeTable;
  const char* value = p->text2 != nullptr ? p->text2 : "";
  // Copied first: the value may lie in the scratch text itself.
  const std::string copy(value, strnlen(value, CD_RECORD_MAX));
  const char* texts[QX_IDNAME_TEXTS] = {"", "", "", "", "", ""};
  DWORD lengths[QX_IDNAME_TEXTS] = {};
  const int slot = IdNameSlot(p->number1);
  texts[slot] = copy.data();
  lengths[slot] = (DWORD)copy.size();
  BYTE* out = reinterpret_cast<BYTE*>(p->session->scratch_text);
  const WORD idSignature = table ? SIG_CDIDNAME : SIG_CDTABLECELL_IDNAME;
  const DWORD written = layIdName(out, kScratchRecordMost, idSignature, texts, lengths);
  if (written == 0) return RefuseRecord(p);
  STATUS st = NOERROR;
  const bool openedAtStart = p->start_flag && p->chunk != nullptr && p->chunk->target_type == TARGET_TABLE &&
                             signature == SIG_CDPRETABLEBEGIN;
  if (table && !openedAtStart) st = GenerateCDBegin(SIG_CDPRETABLEBEGIN, 1, &p->output);
  if (st == NOERROR) st = CopyCDUpdated(p->session->scratch_text, idSignature, written, &p->output);
  if (st != NOERROR) return st;
  p->done = 0;
  MarkItemModified(p);
  if (table) st = GenerateCDEnd(SIG_CDPRETABLEBEGIN, 1, &p->output);
  return st;
}

STATUS htmlValueRecord(char* record, WORD signature, DWORD length, chunkprocess_info* p, record_step_info* step) {
  const LONG scope = p->number2;
  if ((signature == SIG_CDIDNAME && (scope == 0 || scope == kScopeTable)) ||
      (signature == SIG_CDTABLECELL_IDNAME && (scope == 0 || scope == kScopeCell)))
    return setHtmlValue(record, signature, length, p, step);
  if (!p->done && ((scope == kScopeCell && isCellOrTableEnd(signature) && cellEndsHere(p)) ||
                   (scope == kScopeTable && signature == SIG_CDPRETABLEBEGIN)))
    return insertHtmlValue(signature, p);
  if ((scope == 0 || scope == kScopeCell) && p->done &&
      (signature == SIG_CDTABLEBEGIN || signature == SIG_CDNESTEDTABLEBEGIN))
    p->done = 0;
  return NOERROR;
}

}  // namespace

STATUS TargetPropertyWrite(char* record, WORD signature, DWORD length, chunkprocess_info* process,
                           record_step_info* step) {
  if (process->action == QX_OP_HTML_VALUE_WRITE) return htmlValueRecord(record, signature, length, process, step);
  if (process->action != QX_OP_TARGET_PROPERTIES_WRITE || process->text1 == nullptr) return NOERROR;
  const LONG type = process->number1;
  if (type == TARGET_GRAPHIC) return graphicRecord(record, signature, length, process, step);
  if (isParagraphKind(type)) return paragraphRecord(record, signature, length, process);
  if (type == TARGET_HR) {
    if (signature == SIG_CDHORIZONTALRULE && length >= CDHORIZONTALRULE_SIZE) {
      ApplyPropertiesToHRuleRecord(process->session, signature, reinterpret_cast<BYTE*>(record), process->text1, 0);
      if (process->text1[0] != '\0') MarkItemModified(process);
    }
    if (signature == SIG_CDIDNAME) return prefixedIdName(record, signature, length, process, "HR", step);
    return NOERROR;
  }
  if (type == TARGET_LAYER) return layerRecord(record, signature, length, process, step);
  if (type == kURLLink) return urlLinkRecord(record, signature, length, process, step);
  return NOERROR;
}
