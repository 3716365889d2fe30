/*
 * The value of one column for one row of the iterator export, and the
 * values RepeatBy=Item spreads over rows.
 *
 * A column's value comes from a literal, a special name, a formula or an
 * item of the source note; items become text by their type (translated into
 * the output character set), rich text is rendered, counted or queried.
 * The value goes to the writer of the format as an itervalue_info; lists
 * keep their entries apart so that no writer has to split a text.
 */
#include "engine/session/output_files.h"
#include "engine/collections/iter_values.h"

#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "engine/collections/iter_fields.h"
#include "engine/collections/iter_json.h"
#include "engine/render/xmltext.h"
#include "engine/rtitem/scanners.h"
#include "engine/session/charsets.h"
#include "engine/session/dates.h"
#include "engine/session/pool.h"
#include "engine/session/platform_access.h"
#include "engine/session/qxtext.h"
#include "engine/session/record_chain.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/osmem.h"
#include "platform/timedate.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

/* Bytes a formula's text may take in the scratch area. */
const DWORD kFormulaRoom = 65242;
/* Character set of JSON output. */
const WORD kUTF8 = 171;

/* One column being written: where it stands and how far it got. */
struct columnState {
  iterexport_info* info;
  _ITER_ITEM* column;
  NOTEHANDLE note;
  WORD number;     /* over all tables, from 1 */
  int repeated;    /* a RepeatBy=Item column: its value is the cursor's */
  WORD repeatSlot; /* its chain */
  int begun;       /* its separator and key are written */
  DWORD flags;     /* the column's flags for this row */
};

/* Storage of one value beside the session's scratch area. */
struct valueStore {
  std::vector<DWORD> lengths;
  std::vector<char> text;  /* lists and texts that do not live in the scratch area */
  double number = 0;
  char small[1100] = {};
};

bool isJSON(const iterexport_info* info) { return (info->Format & ITER_FORMAT_JSON) != 0; }

char* scratch(const iterexport_info* info) { return info->Session->scratch_text; }

void beginColumn(columnState& s) {
  if (s.begun) return;
  if (isJSON(s.info))
    IterJSONBeginColumn(s.info, s.column);
  else
    IterCSVBeginColumn(s.info);
  s.begun = 1;
}

void writeValue(columnState& s, const itervalue_info& value) {
  beginColumn(s);
  if (isJSON(s.info))
    IterJSONWriteValue(s.info, s.column, &value);
  else
    IterCSVWriteValue(s.info, s.column, &value);
}

/* Template variables are stored on the note only when something reads them:
 * template-variable columns, rich-text columns, and the Watson templates. */
bool feedsTemplates(const columnState& s) {
  return (s.flags & (ITER_TEMPLATEVAR | ITER_RICHTEXT)) != 0 || s.info->WatsonBody != nullptr ||
         s.info->WatsonRow != nullptr;
}

/* Stores a value for the templates. The plain JSON templates take it
 * escaped for a JSON string, as their own text is; a rendering in JSON
 * comes escaped already. */
void storeTemplateVariable(const columnState& s, const char* text, DWORD length, int escaped = 0) {
  if (s.note == NULLHANDLE || !feedsTemplates(s)) return;
  char name[ITEM_NAME_MAX + 1];
  IterTemplateVariable(s.column, name, sizeof name);
  if (length > ITER_MAX_TEXT) length = ITER_MAX_TEXT;
  const iterexport_info* info = s.info;
  if (!escaped && isJSON(info) && (info->Format & (ITER_FORMAT_HTML | ITER_FORMAT_PLAIN)) == 0) {
    std::vector<char> work(ITER_MAX_TEXT + 1);
    const size_t n = IterEscapeTemplate(text, length, work.data(), work.size(), info->PlainText);
    NSFItemSetText(s.note, name, work.data(), static_cast<WORD>(n));
    return;
  }
  NSFItemSetText(s.note, name, text, static_cast<WORD>(length));
}

void dropTemplateVariable(const columnState& s) {
  if (s.note == NULLHANDLE || !feedsTemplates(s)) return;
  char name[ITEM_NAME_MAX + 1];
  IterTemplateVariable(s.column, name, sizeof name);
  NSFItemDelete(s.note, name, static_cast<WORD>(strlen(name)));
}

/* ---- Text into the output character set ---- */

/* Whether LMBCS text is its own HTML text: printable ASCII (each byte one
 * character) without a character HTML escapes. Most values are, and are
 * copied as they stand instead of a character at a time. */
bool plainHTMLText(const char* text, DWORD length) {
  for (DWORD i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c > 0x7E || c == '&' || c == '<' || c == '>' || c == '"') return false;
  }
  return true;
}

/* Translates length bytes of LMBCS into out (room bytes): the output set
 * when there is one, else HTML text. JSON and UTF-8 output are repaired so
 * no invalid sequence leaves. Returns the bytes. */
DWORD translateText(const iterexport_info* info, const char* text, DWORD length, char* out, DWORD room) {
  if (room == 0) return 0;
  if (length > ITER_MAX_TEXT) length = ITER_MAX_TEXT;
  DWORD n;
  if (info->OutputCSID != 0 || isJSON(info)) {
    // No character set takes more than eight bytes for a source byte: a room
    // cut to that changes nothing written and spares clearing the whole
    // scratch buffer for every value.
    DWORD most = room > QX_TRANSLATED_TEXT_SIZE ? QX_TRANSLATED_TEXT_SIZE : room;
    if (most > 8 * length + 64) most = 8 * length + 64;
    WORD size = static_cast<WORD>(most);
    CopyTranslatedTextToBufferCSID(info->Session, text, static_cast<WORD>(length), out, &size);
    n = size;
    if (n == 0 || n >= room) n = static_cast<DWORD>(strnlen(out, room - 1));
    out[n] = '\0';
  } else if (length < room && plainHTMLText(text, length)) {
    memmove(out, text, length);
    out[length] = '\0';
    n = length;
  } else {
    out[0] = '\0';
    CopyTranslatedTextToBufferXML(info->Session, text, static_cast<WORD>(length), out, room, 0, 0, 0, 0);
    n = static_cast<DWORD>(strnlen(out, room - 1));
  }
  if (isJSON(info) || info->OutputCSID == kUTF8) n = static_cast<DWORD>(IterRepairUTF8(out, n, room));
  return n;
}

}  // namespace

DWORD IterTranslateText(const iterexport_info* info, const char* text, DWORD length, char* out, DWORD room) {
  return translateText(info, text, length, out, room);
}

namespace {

/* A text value: leading and trailing NULs gone, inner NULs blanks. A NUL
 * is a character of its own only at a character's start: a zero trail byte
 * (一 kept as 14 4E 00) belongs to its character and stays. */
void plainTextInPlace(const char*& text, DWORD& length, std::vector<char>& copy) {
  while (length > 0 && text[0] == '\0') ++text, --length;
  std::vector<size_t> nuls;
  size_t end = 0;  // after the last character that is not a NUL
  for (size_t at = 0; at < length;) {
    const size_t n = qxtext::CharBytes(text + at, length - at);
    if (text[at] == '\0') {
      nuls.push_back(at);
    } else {
      end = at + n;
    }
    at += n;
  }
  length = (DWORD)end;
  if (nuls.empty() || nuls.front() >= end) return;
  copy.assign(text, text + length);
  for (size_t at : nuls)
    if (at < end) copy[at] = ' ';
  text = copy.data();
}

/* ---- Values by item type ---- */

void setText(itervalue_info& v, WORD kind, WORD type, const char* text, DWORD length) {
  v.Kind = length == 0 && kind == ITER_VALUE_TEXT ? ITER_VALUE_EMPTY : kind;
  v.ItemType = type;
  v.Text = text;
  v.Length = length;
  v.Entries = 1;
}

void setNumber(columnState& s, itervalue_info& v, valueStore& store, double number, WORD type) {
  store.number = IterBoundNumber(s.info, s.column, number);
  v.Kind = ITER_VALUE_NUMBER;
  v.ItemType = type;
  v.Numbers = &store.number;
  v.NumberCount = 1;
  IterFormatNumber(store.number, store.small, sizeof store.small);
  v.Text = store.small;
  v.Length = static_cast<DWORD>(strlen(store.small));
}

void setBoolean(itervalue_info& v, valueStore& store, int truth, WORD type) {
  v.Kind = ITER_VALUE_BOOLEAN;
  v.ItemType = type;
  v.Boolean = truth;
  strcpy(store.small, truth ? "true" : "false");
  v.Text = store.small;
  v.Length = static_cast<DWORD>(strlen(store.small));
}

/* A value given as text (text items, formulas, cursors): the boolean and
 * number rules of the column apply. */
void textValue(columnState& s, itervalue_info& v, valueStore& store, const char* text, DWORD length, WORD type,
               int translate) {
  std::vector<char> copy;
  plainTextInPlace(text, length, copy);
  if (s.flags & ITER_BOOLEAN) {
    setBoolean(v, store, IterTextIsTrue(text, length, 0), type);
    return;
  }
  char* out = scratch(s.info);
  DWORD n = length;
  if (translate) {
    n = translateText(s.info, text, length, out, QX_SCRATCH_TEXT_SIZE);
  } else {
    n = static_cast<DWORD>(qxtext::CutBytes(std::string_view(text, n), QX_SCRATCH_TEXT_SIZE - 1));
    memmove(out, text, n);
    out[n] = '\0';
  }
  if (s.flags & ITER_NUMBER) {
    setNumber(s, v, store, atof(out), type);
    return;
  }
  setText(v, ITER_VALUE_TEXT, type, out, n);
}

/* Appends one entry to a list value being built in store. */
void addEntry(const iterexport_info* info, valueStore& store, const char* text, DWORD length, int translate) {
  char* out = info->Session->scratch_text;
  DWORD n = length;
  if (translate) {
    n = translateText(info, text, length, out, QX_SCRATCH_TEXT_SIZE);
  } else {
    n = static_cast<DWORD>(qxtext::CutBytes(std::string_view(text, n), QX_SCRATCH_TEXT_SIZE - 1));
    memcpy(out, text, n);
  }
  if (store.text.size() + n + 1 > ITER_MAX_TEXT + 1) return;  // the list's bound, as a list's text
  store.text.insert(store.text.end(), out, out + n);
  store.text.push_back('\0');
  store.lengths.push_back(n);
}

void finishList(itervalue_info& v, valueStore& store, WORD type) {
  v.ItemType = type;
  if (store.lengths.empty()) {
    setText(v, ITER_VALUE_TEXT, type, "", 0);
    return;
  }
  v.Kind = ITER_VALUE_LIST;
  v.Text = store.text.data();
  v.Length = static_cast<DWORD>(store.text.size());
  v.Entries = static_cast<DWORD>(store.lengths.size());
  v.EntryLengths = store.lengths.data();
}

void timeText(const iterexport_info* info, const TIMEDATE& time, char* out, WORD room) {
  WORD n = 0;
  if (!ConvertTIMEDATEToISODate(&time, out, &n, info->ISODate) || n == 0)
    ConvertTIMEDATEToText(nullptr, nullptr, &time, out, room, &n);
}

TIMEDATE readTime(const BYTE* at) {
  TIMEDATE t;
  t.Innards[0] = qxbytes::getU32(at, 0);
  t.Innards[1] = qxbytes::getU32(at, 4);
  return t;
}

/* The value of an item (bytes after its type word). */
void itemValue(columnState& s, itervalue_info& v, valueStore& store, WORD type, const BYTE* bytes, DWORD length) {
  const iterexport_info* info = s.info;
  switch (type) {
    case TYPE_TEXT:
      textValue(s, v, store, reinterpret_cast<const char*>(bytes), length, type, 1);
      return;
    case TYPE_TEXT_LIST: {
      const WORD count = length >= 2 ? qxbytes::getU16(bytes, 0) : 0;
      DWORD at = 2 + 2u * count;
      for (WORD i = 0; i < count && at <= length; ++i) {
        DWORD n = qxbytes::getU16(bytes, 2 + 2u * i);
        if (at + n > length) n = length - at;
        addEntry(info, store, reinterpret_cast<const char*>(bytes) + at, n, 1);
        at += n;
      }
      finishList(v, store, type);
      return;
    }
    case TYPE_NOTEREF_LIST: {
      std::vector<char> joined(ITER_MAX_TEXT + 1);
      const WORD n = ExtractNoteRefList(reinterpret_cast<const char*>(bytes), length, joined.data(),
                                        static_cast<DWORD>(joined.size()), ";");
      for (DWORD at = 0; at < n;) {  // UNID texts hold no ';'
        const char* end = static_cast<const char*>(memchr(joined.data() + at, ';', n - at));
        const DWORD w = end != nullptr ? static_cast<DWORD>(end - (joined.data() + at)) : n - at;
        addEntry(info, store, joined.data() + at, w, 0);
        at += w + 1;
      }
      finishList(v, store, type);
      return;
    }
    case TYPE_NUMBER:
    case TYPE_NUMBER_RANGE: {
      double number = 0;
      if (type == TYPE_NUMBER && length >= 8) {
        number = qxbytes::getF64(bytes, 0);
      } else if (type == TYPE_NUMBER_RANGE && length >= 12 && qxbytes::getU16(bytes, 0) > 0) {
        number = qxbytes::getF64(bytes, 4);
      } else {
        setText(v, ITER_VALUE_TEXT, type, "", 0);
        return;
      }
      if (s.flags & ITER_BOOLEAN) {
        setBoolean(v, store, number != 0, type);
        return;
      }
      setNumber(s, v, store, number, type);
      return;
    }
    case TYPE_TIME: {
      if (length < 8) break;
      timeText(info, readTime(bytes), store.small, 81);
      textValue(s, v, store, store.small, static_cast<DWORD>(strlen(store.small)), type, 0);
      return;
    }
    case TYPE_TIME_RANGE: {
      if (length < 4) break;
      const WORD times = qxbytes::getU16(bytes, 0), pairs = qxbytes::getU16(bytes, 2);
      DWORD at = 4;
      char text[170];
      for (WORD i = 0; i < times && at + 8 <= length; ++i, at += 8) {
        WORD n = 0;
        const TIMEDATE t = readTime(bytes + at);
        ConvertTIMEDATEToText(nullptr, nullptr, &t, text, 81, &n);
        addEntry(info, store, text, n, 0);
      }
      for (WORD i = 0; i < pairs && at + 16 <= length; ++i, at += 16) {
        WORD n = 0;
        TIMEDATE_PAIR pair;
        pair.Lower = readTime(bytes + at);
        pair.Upper = readTime(bytes + at + 8);
        ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, text, 164, &n);
        addEntry(info, store, text, n, 0);
      }
      finishList(v, store, type);
      return;
    }
    default:
      break;
  }
  setText(v, ITER_VALUE_TEXT, type, "", 0);
}

/* ---- Rich text ---- */

/* Counts the bytes a rendering hands to the collection's event, so that a
 * rendering that wrote nothing can be told from one that did. */
struct eventCounter {
  CollActOnTextProc forward;
  DWORD bytes;
};
thread_local eventCounter* activeCounter = nullptr;

WORD countingActOnText(OmbryCollection* collection, const char* text, WORD length) {
  eventCounter* c = activeCounter;
  if (c == nullptr) return 0;
  c->bytes += length;
  return c->forward != nullptr ? c->forward(collection, text, length) : 0;
}

/* Text of a property, cleaned and cut by the column's markers. */
DWORD propertyText(columnState& s, OmbryRTChunk* chunk, OmbryRTItem* item, char* out, DWORD room) {
  const _ITER_ITEM* c = s.column;
  DWORD n;
  if (strcasecmp(c->property, "Convertible") == 0) {
    char name[QX_FORBIDDEN_NAME_SIZE];
    out[0] = IncludesForbiddenContent(item, "+", name) == 1 ? '0' : '1';
    out[1] = '\0';
    return 1;
  }
  WORD maximum = c->maxlength >= 1 && c->maxlength <= ITER_MAX_TEXT ? static_cast<WORD>(c->maxlength) : 65342;
  if (maximum > room - 1) maximum = static_cast<WORD>(room - 1);
  out[0] = '\0';
  n = chunk != nullptr ? chunk->GetPropertyText(c->property, out, maximum) : 0;
  if (n >= room) n = room - 1;
  out[n] = '\0';
  for (DWORD i = 0; i < n; ++i) {
    const unsigned char ch = static_cast<unsigned char>(out[i]);
    if (ch == 0 || (ch >= 9 && ch <= 13)) out[i] = ' ';
    else if (ch < 32 || ch == 127) out[i] = '?';
  }
  char* begin = out;
  char* end = out + n;
  if (c->startmarker != nullptr && c->startmarker[0] != '\0') {
    char* at = strstr(begin, c->startmarker);
    begin = at != nullptr ? at + strlen(c->startmarker) : end;
  }
  if (c->endmarker != nullptr && c->endmarker[0] != '\0' && begin < end) {
    char* at = strstr(begin, c->endmarker);
    if (at != nullptr) end = at;
    while (begin < end && (static_cast<unsigned char>(*begin) <= 32 || *begin == 127)) ++begin;
  }
  if (c->startmarker != nullptr && c->startmarker[0] != '\0')
    while (end > begin && (static_cast<unsigned char>(end[-1]) <= 32 || end[-1] == 127)) --end;
  n = static_cast<DWORD>(end - begin);
  memmove(out, begin, n);
  out[n] = '\0';
  return n;
}

/* A count or property of the chunk. 1 with a value. */
int countOrProperty(columnState& s, OmbryRTItem* item, const char* definition, int resolveWhole,
                    itervalue_info& v, valueStore& store) {
  const _ITER_ITEM* c = s.column;
  if (c->property == nullptr || c->property[0] == '\0' || (s.flags & (ITER_COUNT | ITER_PROPERTY)) == 0) return 0;
  OmbryRTChunk* chunk = item->DefineChunk(definition);
  int result = 0;
  if (s.flags & ITER_COUNT) {
    const int count = chunk != nullptr ? chunk->GetCount(c->property) : 0;
    store.number = count;
    v.Kind = ITER_VALUE_NUMBER;
    v.Numbers = &store.number;
    v.NumberCount = 1;
    snprintf(store.small, sizeof store.small, "%d", count);
    v.Text = store.small;
    v.Length = static_cast<DWORD>(strlen(store.small));
    result = 1;
  } else {
    OmbryRTChunk* source = chunk;
    if (source == nullptr && resolveWhole) source = item->DefineChunk("Everything");
    if (s.flags & ITER_NUMERICPROP) {
      double number;
      if (strcasecmp(c->property, "Convertible") == 0) {
        char name[QX_FORBIDDEN_NAME_SIZE];
        number = IncludesForbiddenContent(item, "+", name) == 1 ? 0 : 1;
      } else {
        number = source != nullptr ? source->GetPropertyNumber(c->property) : 0;
      }
      store.number = number;
      v.Kind = ITER_VALUE_NUMBER;
      v.Numbers = &store.number;
      v.NumberCount = 1;
      IterFormatNumber(number, store.small, sizeof store.small);
      v.Text = store.small;
      v.Length = static_cast<DWORD>(strlen(store.small));
    } else {
      char* out = scratch(s.info);
      const DWORD n = propertyText(s, source, item, out, QX_SCRATCH_TEXT_SIZE);
      if (s.flags & ITER_BOOLEAN)
        setBoolean(v, store, IterTextIsTrue(out, n, 1), 0);
      else
        setText(v, ITER_VALUE_TEXT, 0, out, n);
    }
    if (source != chunk) delete source;
    result = 1;
  }
  v.FromRichText = 1;
  delete chunk;
  return result;
}

void prepareItem(OmbryRTItem* item) {
  if (item->everything_chunk != nullptr) {
    item->everything_chunk->ConvertBitmaps("");
    item->everything_chunk->status = NOERROR;
  }
  bodycontext_info** held = RTItemLoadedRecords(item);
  if (held != nullptr && *held == nullptr) *held = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);
}

/* The file of a rich-text column (RTFieldsToFiles=): path into out. */
FILE* createColumnFile(columnState& s, const char* extension, char* out, size_t room) {
  iterexport_info* info = s.info;
  char component[ITEM_NAME_MAX + 1];
  IterSafeFileComponent(s.column->name, component, sizeof component);
  const char* directory = info->AttachmentDirectory[0] != '\0' ? info->AttachmentDirectory : info->OutputDirectory;
  snprintf(out, room, "%s%s_%s.%s", directory, info->UNIDText, component, extension);
  return IterCreateFileExclusive(info, out, room);
}

/* A rendering whose files the system refused to write (a full disk) lacks
 * what it points at: the export fails with it (the renderer logged the
 * path and the reason). */
void refusedWrite(iterexport_info* info, const OmbryRTChunk* chunk) {
  OmbryCollection* collection = info->Collection;
  if (chunk->status != ERR_IO || collection == nullptr || collection->Status != NOERROR) return;
  collection->Status = ERR_IO;
  collection->Error = QX_COLL_ERR_FAILED;
}

/* Renders the chunk straight to the output (file or event) or as returned
 * text; the value is then written. */
void renderChunk(columnState& s, OmbryRTItem* item, const char* definition, const char* format,
                 itervalue_info& v, valueStore& store) {
  iterexport_info* info = s.info;
  OmbryCollection* collection = info->Collection;
  const WORD optionsLength = static_cast<WORD>(strnlen(info->RenderOptions, 0xFFFF));
  OmbryRTChunk* chunk = item->everything_chunk;
  const int template_ = (s.flags & ITER_TEMPLATEVAR) != 0;
  if (template_) {
    // Into the session cache; the value is read back from it.
    const CollActOnTextProc saved = collection->ActOnText;
    collection->ActOnText = ActOnTextGenerateMIME;
    info->Session->CleanUpCachedStuff("ActOnText");
    char* rest = chunk->GenerateHTML(definition, format, info->RenderOptions, optionsLength, collection,
                                     nullptr, nullptr);
    refusedWrite(info, chunk);
    collection->ActOnText = saved;
    char* out = scratch(info);
    DWORD n = info->Session->CopyFromCachedStuff(ITER_MAX_TEXT, "ActOnText", out);
    if (n > ITER_MAX_TEXT) n = ITER_MAX_TEXT;
    out[n] = '\0';
    info->Session->CleanUpCachedStuff("ActOnText");
    if (n == 0 && rest != nullptr) {
      n = static_cast<DWORD>(strnlen(rest, ITER_MAX_TEXT));
      memcpy(out, rest, n);
      out[n] = '\0';
    }
    if (rest != nullptr) OmbryDeallocatePtr(info->Session, rest);
    char* text = out;
    if (n > 0 && text[0] == '"') ++text, --n;
    if (n > 1 && text[n - 1] == '"') --n;
    setText(v, ITER_VALUE_TEXT, TYPE_COMPOSITE, text, n);
    v.FromRichText = 1;
    return;
  }
  beginColumn(s);
  IterFlush(info, ITER_FLUSH_ANY);
  if (info->ToFile && info->Output != nullptr) {
    const long before = ftell(info->Output);
    char* rest = chunk->GenerateHTML(definition, format, info->RenderOptions, optionsLength, collection,
                                     info->Output, nullptr, nullptr);
    refusedWrite(info, chunk);
    if (rest != nullptr) OmbryDeallocatePtr(info->Session, rest);
    fflush(info->Output);
    if (ftell(info->Output) == before && isJSON(info)) IterWriteText(info, "\"");
  } else if (info->ToEvent) {
    eventCounter counter{collection->ActOnText, 0};
    activeCounter = &counter;
    collection->ActOnText = countingActOnText;
    char* rest = chunk->GenerateHTML(definition, format, info->RenderOptions, optionsLength, collection,
                                     nullptr, nullptr);
    refusedWrite(info, chunk);
    collection->ActOnText = counter.forward;
    activeCounter = nullptr;
    if (rest != nullptr) {
      const DWORD n = static_cast<DWORD>(strlen(rest));
      if (n > 0) IterWrite(info, rest, n);
      counter.bytes += n;
      OmbryDeallocatePtr(info->Session, rest);
    }
    if (counter.bytes == 0 && isJSON(info)) IterWriteText(info, "\"");
  } else {
    // A stream without events: the rendering comes back as text and is
    // written once, as the renderer encoded it.
    char* rest = chunk->GenerateHTML(definition, format, info->RenderOptions, optionsLength, collection,
                                     nullptr, nullptr);
    refusedWrite(info, chunk);
    const DWORD n = rest != nullptr ? static_cast<DWORD>(strlen(rest)) : 0;
    if (!isJSON(info)) {
      // The renderer's complete field, whole: a cut would end it inside a
      // character of the output set or before its closing mark. The writer
      // checks it is one.
      store.text.assign(rest, rest + n);
      store.text.push_back('\0');
      if (rest != nullptr) OmbryDeallocatePtr(info->Session, rest);
      v.Kind = n > 0 ? ITER_VALUE_LITERAL : ITER_VALUE_EMPTY;
      v.Text = store.text.data();
      v.Length = n;
      v.ItemType = TYPE_COMPOSITE;
      v.FromRichText = 1;
      return;
    }
    if (n > 0)
      IterWrite(info, rest, n);
    else
      IterWriteText(info, "\"");
    if (rest != nullptr) OmbryDeallocatePtr(info->Session, rest);
  }
  v.Kind = ITER_VALUE_RENDERED;
  v.ItemType = TYPE_COMPOSITE;
  v.FromRichText = 1;
}

/* The chunk definition of a column (RepeatBy=Chunk puts the row's target
 * first). */
void chunkDefinition(const columnState& s, char* out, size_t room) {
  const iterexport_info* info = s.info;
  const _ITER_ITEM* c = s.column;
  const bool own = c->chunkdef != nullptr && c->chunkdef[0] != '\0';
  if (info->RepeatMode == ITER_REPEAT_CHUNK && (s.flags & ITER_RICHTEXT) &&
      strcasecmp(c->name != nullptr ? c->name : "", info->RepeatBody) == 0) {
    const char* star = strchr(info->RepeatChunk, '*');
    if (star != nullptr)
      snprintf(out, room, "%.*s%u%s", static_cast<int>(star - info->RepeatChunk), info->RepeatChunk,
               static_cast<unsigned>(info->Row), star + 1);
    else
      snprintf(out, room, "%s %u", info->RepeatChunk, static_cast<unsigned>(info->Row));
    if (own) {
      const size_t n = strlen(out);
      snprintf(out + n, room - n, "; %s", c->chunkdef);
    }
    return;
  }
  snprintf(out, room, "%s", own ? c->chunkdef : "Everything");
}

/* The rich-text steps of a column whose item is rich text or MIME. 1 with
 * a value in v (or written, ITER_VALUE_RENDERED / ITER_VALUE_MIME). */
int richTextSteps(columnState& s, OmbryRTItem* item, itervalue_info& v, valueStore& store) {
  iterexport_info* info = s.info;
  OmbryCollection* collection = info->Collection;
  const _ITER_ITEM* c = s.column;
  if (info->RichTextEvent) {
    prepareItem(item);
    collection->RaiseActOnResult(item);
  }
  char definition[300];
  chunkDefinition(s, definition, sizeof definition);
  IterFlush(info, ITER_FLUSH_ANY);
  const bool hasDefinition = c->chunkdef != nullptr && c->chunkdef[0] != '\0';
  const bool hasProperty = c->property != nullptr && c->property[0] != '\0';
  const bool chunkMode = info->RepeatMode == ITER_REPEAT_CHUNK;
  const char* format = info->RichTextFormat;

  if (!hasDefinition && !hasProperty && !chunkMode) {
    if (!info->RichTextEvent) prepareItem(item);
    if (info->RTFieldsToFiles != ITER_RTFILES_NO) {
      const bool mht = info->RTFieldsToFiles == ITER_RTFILES_MHT;
      char* path = store.small;
      FILE* reserved = createColumnFile(s, mht ? "mht" : "htm", path, sizeof store.small);
      if (reserved == nullptr) return 0;
      fclose(reserved);
      // A file of its own is a whole page or message, not an escaped value.
      const char* fileOptions = IterFileRenderOptions(info);
      const WORD fileLength = static_cast<WORD>(strnlen(fileOptions, 0xFFFF));
      // The file is the export's own: a link planted at its name is
      // replaced, never written through.
      RemoveLinkAt(path);
      if (mht)
        item->ExportToMIME(path, nullptr, nullptr, "XHTML", fileOptions, fileLength, fileOptions, fileLength, nullptr);
      else
        item->ExportToHTML(path, "XHTML", fileOptions, fileLength, nullptr);
      setText(v, ITER_VALUE_TEXT, 0, path, static_cast<DWORD>(strlen(path)));
      v.FromRichText = 1;
      return 1;
    }
    if (info->PlainText) {
      renderChunk(s, item, "", "Plain Text", v, store);
      return 1;
    }
    if (s.flags & ITER_MIME) {
      if (!info->ToFile || info->Output == nullptr) {
        IterLog(info, "%s: no MIME rendering of field %s without an output file\n", info->UNIDText, c->name);
        return 0;
      }
      const size_t mark = strlen(info->RenderOptions);
      strncat(info->RenderOptions,
              " CSSBorders='Yes' XPage='Yes' charset='iso-8859-1' Overwrite='Yes' ForceSave='No' ",
              info->RenderOptionsSize - mark - 1);
      beginColumn(s);
      IterFlush(info, ITER_FLUSH_ANY);
      WORD attachments = 0, images = 0;
      item->GenerateMIMEForRTItem(0, "\"contentType\":\"text\\/html; charset=\\\"iso-8859-1\\\"\"", nullptr, "XHTML",
                                  "JSON='yes' ", 11, info->RenderOptions,
                                  static_cast<WORD>(strnlen(info->RenderOptions, 0xFFFF)), nullptr, nullptr, nullptr, nullptr,
                                  info->Output, &attachments, &images);
      fflush(info->Output);
      info->RenderOptions[mark] = '\0';
      v.Kind = ITER_VALUE_MIME;
      v.ItemType = TYPE_COMPOSITE;
      v.FromRichText = 1;
      return 1;
    }
    renderChunk(s, item, "", format, v, store);
    return 1;
  }
  if (strcasecmp(definition, "Plain Text") == 0) {
    renderChunk(s, item, "", "Plain Text", v, store);
    return 1;
  }
  if ((s.flags & ITER_RENDER) || chunkMode) {
    if (!info->RichTextEvent) prepareItem(item);
    if (hasProperty && (s.flags & (ITER_COUNT | ITER_PROPERTY))) return countOrProperty(s, item, definition, 0, v, store);
    const char* render = info->PlainText ? "Plain Text" : format;
    renderChunk(s, item, strcasecmp(definition, "Everything") == 0 ? "" : definition, render, v, store);
    return 1;
  }
  return countOrProperty(s, item, definition, 1, v, store);
}

/* A rich-text column: connects an item, runs the steps under a guard. */
int richTextValue(columnState& s, itervalue_info& v, valueStore& store) {
  iterexport_info* info = s.info;
  const _ITER_ITEM* c = s.column;
  if (c->name == nullptr || c->name[0] == '$') return 0;
  if (info->Flavour == ITER_JSON_DOMINO && isJSON(info) && !(s.flags & ITER_HTML)) s.flags |= ITER_MIME;
  const size_t mark = strlen(info->RenderOptions);
  if (s.flags & ITER_TEMPLATEVAR)
    strncat(info->RenderOptions, " OutputToEvent='Yes' OutputAllToEvent='Yes' ", info->RenderOptionsSize - mark - 1);
  OmbryRTItem* item = new (std::nothrow) OmbryRTItem(info->Session);
  int result = 0;
  if (item != nullptr) {
    try {
      if (item->ConnectBackend(s.note, c->name, 1) == NOERROR && item->IsConnected) {
        item->session = info->Session;
        result = richTextSteps(s, item, v, store);
      }
    } catch (...) {
      info->Collection->DocumentFailure = 42;
      char when[100];
      TIMEDATE now;
      OSCurrentTIMEDATE(&now);
      if (ConvertTIMEDATEToRelativeTime(&now, when))
        IterLog(info, "%s (%s): Catastrophic error while generating HTML for %s field at %d\n", info->UNIDText, when,
                c->name, __LINE__);
      else
        IterLog(info, "%s: Catastrophic error while generating HTML for %s field at %d\n", info->UNIDText, c->name,
                __LINE__);
      AddInLogMessageText("%s: Catastrophic error while generating HTML for %s field. Operation aborted. [Line %d]",
                          257, info->Session->product_label, c->name, __LINE__);
      AddInLogMessageText("[INF]UNID: %s", 0, info->UNIDText);
      IterNotice(info, 0, "Catastrophic error while generating HTML for  %s field. UNID: %s", c->name, info->UNIDText);
      GlobalSuppressMessages = 0;
      result = 0;
    }
    try {
      delete item;
    } catch (...) {
      AddInLogMessageText("[INF]Unable to clean up rich text item", 0);
    }
  }
  info->RenderOptions[mark] = '\0';
  // A CSV field the renderer cut.
  OmbryCollection* collection = info->Collection;
  if (collection->Error == QX_COLL_ERR_CSV_CUT) {
    if (info->RaiseErrorOnFieldSizeLimit)
      IterNotice(info, 0, "CSV field size limit exceeded - field truncated");
    else
      collection->Error = 0;
  }
  return result;
}

/* ---- The column ---- */

/* The value of a column (nothing written unless the rich text renders
 * straight to the output). 1 with a value, 0 missing. */
int columnValue(columnState& s, itervalue_info& v, valueStore& store) {
  iterexport_info* info = s.info;
  _ITER_ITEM* c = s.column;
  if (s.repeated) {
    itervalue_node* node = info->RepeatCursor[s.repeatSlot];
    const char* text = node != nullptr ? node->Text : "";
    textValue(s, v, store, text, static_cast<DWORD>(strlen(text)), TYPE_TEXT, 0);
    return 1;
  }
  if (s.flags & ITER_LITERAL) {
    v.Kind = ITER_VALUE_LITERAL;
    v.Text = c->text != nullptr ? c->text : "";
    v.Length = static_cast<DWORD>(strlen(v.Text));
    v.Entries = 1;
    return 1;
  }
  if (s.flags & ITER_SPECIAL) {
    if (!IterSpecialValue(info->Database, c->name, info->UNIDText, store.small, sizeof store.small)) return 0;
    textValue(s, v, store, store.small, static_cast<DWORD>(strlen(store.small)), 0, 0);
    return 1;
  }
  if (s.note == NULLHANDLE) return 0;
  if (c->formula != 0) {
    // Computed apart from the scratch area, which the translation fills.
    WORD type = 0;
    store.text.assign(kFormulaRoom, '\0');
    char* out = store.text.data();
    // Without the session the value stays in the platform's set: it is
    // translated once below, as every other value is.
    if (CopyComputedValueToBuffer(nullptr, s.note, nullptr, 0, c->formula, &type, out, kFormulaRoom, FALSE,
                                  info->ISODate, FALSE) != NOERROR)
      return 0;
    const DWORD n = static_cast<DWORD>(strnlen(out, kFormulaRoom));
    textValue(s, v, store, out, n, 0, 1);
    return 1;
  }
  if (c->name == nullptr || c->name[0] == '\0') return 0;
  WORD type = 0;
  BLOCKID value{};
  DWORD length = 0;
  if (NSFItemInfo(s.note, c->name, static_cast<WORD>(strlen(c->name)), nullptr, &type, &value, &length) != NOERROR)
    return 0;
  if (type == TYPE_COMPOSITE || type == TYPE_MIME_PART) {
    s.flags |= ITER_RICHTEXT;
    return richTextValue(s, v, store);
  }
  const BYTE* bytes = static_cast<const BYTE*>(OSLockObject(value.pool));
  if (bytes == nullptr) return 0;
  bytes += value.block;
  if (length >= 2)
    itemValue(s, v, store, type, bytes + 2, length - 2);
  else
    setText(v, ITER_VALUE_TEXT, type, "", 0);
  OSUnlockObject(value.pool);
  return 1;
}

/* The text of a value for a template variable or a repeat chain. */
std::string valueText(const itervalue_info& v) {
  if (v.Kind == ITER_VALUE_LIST) {
    std::string joined;
    const char* at = v.Text;
    for (DWORD i = 0; i < v.Entries; ++i) {
      if (i > 0) joined += ';';
      joined.append(at, v.EntryLengths[i]);
      at += v.EntryLengths[i] + 1;
    }
    return joined;
  }
  if (v.Text == nullptr) return std::string();
  return std::string(v.Text, v.Length);
}

void missingValue(columnState& s) {
  iterexport_info* info = s.info;
  itervalue_info v{};
  v.Missing = 1;
  v.Entries = 1;
  static const double zero = 0;
  if (s.flags & ITER_BOOLEAN) {
    v.Kind = ITER_VALUE_BOOLEAN;
    v.Text = "false";
    v.Length = 5;
    storeTemplateVariable(s, "false", 5);
  } else if (s.flags & ITER_NUMBER) {
    v.Kind = ITER_VALUE_NUMBER;
    v.Numbers = &zero;
    v.NumberCount = 1;
    v.Text = "0";
    v.Length = 1;
    storeTemplateVariable(s, "0", 1);
  } else {
    v.Kind = ITER_VALUE_EMPTY;
    v.Text = "";
    if (info->AllItems) dropTemplateVariable(s);
    // JSON leaves the member out; CSV keeps every field of the header.
    if (!info->AllItems && isJSON(info)) return;
  }
  if (s.flags & ITER_TEMPLATEVAR) return;
  writeValue(s, v);
}

void writeColumn(columnState& s) {
  iterexport_info* info = s.info;
  valueStore store;
  itervalue_info v{};
  v.Entries = 1;
  if (!columnValue(s, v, store)) {
    if (s.begun) {  // a rendering began the column and then gave nothing
      v.Kind = ITER_VALUE_EMPTY;
      v.Text = "";
      v.Missing = 1;
      writeValue(s, v);
    } else {
      missingValue(s);
    }
  } else {
    if (v.Kind != ITER_VALUE_RENDERED && v.Kind != ITER_VALUE_MIME && s.note != NULLHANDLE && feedsTemplates(s)) {
      // A template variable's rendering came from the renderer's JSON form.
      const int escaped = (s.flags & ITER_TEMPLATEVAR) && v.ItemType == TYPE_COMPOSITE && v.FromRichText && isJSON(info);
      const std::string text = valueText(v);
      storeTemplateVariable(s, text.data(), static_cast<DWORD>(text.size()), escaped);
    }
    if (!(s.flags & ITER_TEMPLATEVAR)) writeValue(s, v);
  }
  if (s.repeated && info->IncludeRepeatInfo && !(s.flags & ITER_TEMPLATEVAR)) {
    if (isJSON(info))
      IterPrintf(info, ", \"Pos%u\":%u", static_cast<unsigned>(s.number), static_cast<unsigned>(info->Row));
    else if (IterCSVBeginColumn(info), true)
      IterPrintf(info, "%u", static_cast<unsigned>(info->Row));
  }
  IterFlush(info, ITER_FLUSH_COLUMN);
}

/* The source note of a table's columns. */
NOTEHANDLE tableNote(const iterexport_info* info, const ITER_ITEM* table) {
  const ITER_TABLES* t = info->Tables;
  if (table == &t->Main) return info->Note;
  if (table == &t->Parent && info->IncludeParent) return info->ParentNote;
  return info->ResponseNote;
}

/* Splits a value into a repeat chain at ';' (lists: by entry); 0 when
 * memory runs out. */
int chainValue(iterexport_info* info, WORD slot, const itervalue_info& v, int present) {
  itervalue_node** tail = &info->RepeatValues[slot];
  auto add = [&](const char* text, size_t n) {
    itervalue_node* node = new (std::nothrow) itervalue_node{};
    if (node == nullptr) return false;
    if (n > ITER_VALUE_NODE_TEXT - 1) {
      n = ITER_VALUE_NODE_TEXT - 1;
      while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;  // whole characters
    }
    memcpy(node->Text, text, n);
    *tail = node;
    tail = &node->Next;
    return true;
  };
  const std::string text = present ? valueText(v) : std::string();
  if (text.empty()) return info->RepeatAtLeastOnce ? add("", 0) : 1;
  if (v.Kind == ITER_VALUE_LIST) {
    const char* at = v.Text;
    for (DWORD i = 0; i < v.Entries; ++i) {
      if (!add(at, v.EntryLengths[i])) return 0;
      at += v.EntryLengths[i] + 1;
    }
    return 1;
  }
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    if (!add(text.data() + at, end - at)) return 0;
    at = end + 1;
  }
  return 1;
}

DWORD chainLength(const itervalue_node* node) {
  DWORD n = 0;
  for (; node != nullptr; node = node->Next) ++n;
  return n;
}

WORD repeatedColumns(const iterexport_info* info) {
  if (info->RepeatMode != ITER_REPEAT_ITEM || info->Tables == nullptr) return 0;
  WORD n = info->RepeatItems < 1 ? 1 : info->RepeatItems;
  if (n > ITER_MAX_REPEATED) n = ITER_MAX_REPEATED;
  if (n > info->Tables->Main.count) n = info->Tables->Main.count;
  return n;
}

}  // namespace

double IterBoundNumber(iterexport_info* info, const _ITER_ITEM* column, double value) {
  if (column == nullptr || column->minimum == column->maximum || std::isnan(value)) return value;
  const char* unid = info != nullptr ? info->UNIDText : "";
  const char* name = column->name != nullptr ? column->name : "";
  if (value < column->minimum && column->minimum > -9999999.0) {
    if (info != nullptr)
      IterLog(info, "%s field '%s' value of %f below minimum of %f. Adjusted.\n", unid, name, value, column->minimum);
    return column->minimum;
  }
  if (value > column->maximum && column->maximum < 9999999.0) {
    if (info != nullptr)
      IterLog(info, "%s field '%s' value of %f above maximum of %f. Adjusted.\n", unid, name, value, column->maximum);
    return column->maximum;
  }
  return value;
}

int IterWriteColumns(iterexport_info* info) {
  if (info == nullptr || info->Tables == nullptr) return 0;
  const WORD repeated = repeatedColumns(info);
  if (repeated > 0) {
    bool any = false;
    for (WORD i = 0; i < repeated; ++i) any = any || info->RepeatCursor[i] != nullptr;
    if (!any) return 0;
  }
  ITER_TABLES* t = info->Tables;
  ITER_ITEM* tables[] = {&t->Main, &t->Response, &t->Parent, &t->Link};
  WORD number = 0;
  for (ITER_ITEM* table : tables) {
    const NOTEHANDLE note = tableNote(info, table);
    for (WORD i = 0; i < table->count && i < ITER_MAX_COLUMNS; ++i) {
      ++number;
      _ITER_ITEM* column = &table->items[i];
      const bool main = table == &t->Main;
      // Attachment rows: a rich-text field became a row of its own.
      // CSV settles this once so that every row keeps the header's fields.
      if (isJSON(info)) {
        if (main && info->RepeatMode == ITER_REPEAT_ATTACHMENTS && (column->flags & ITER_RICHTEXT)) continue;
      } else if (!(column->flags & ITER_TEMPLATEVAR) && !IterCSVColumnHasField(info, column, main)) {
        continue;
      }
      columnState s{info, column, note, number, main && i < repeated, i, 0, column->flags};
      writeColumn(s);
    }
  }
  for (WORD i = 0; i < repeated; ++i)
    if (info->RepeatCursor[i] != nullptr) info->RepeatCursor[i] = info->RepeatCursor[i]->Next;
  return 1;
}

STATUS IterRichTextWhole(iterexport_info* info) {
  if (info == nullptr || info->Tables == nullptr) return NOERROR;
  ITER_TABLES* t = info->Tables;
  ITER_ITEM* tables[] = {&t->Main, &t->Response, &t->Parent, &t->Link};
  for (ITER_ITEM* table : tables) {
    const NOTEHANDLE note = tableNote(info, table);
    if (note == NULLHANDLE) continue;
    for (WORD i = 0; i < table->count && i < ITER_MAX_COLUMNS; ++i) {
      const char* name = table->items[i].name;
      if (name == nullptr || name[0] == '\0' || name[0] == '$') continue;
      WORD type = 0;
      if (NSFItemInfo(note, name, static_cast<WORD>(strlen(name)), nullptr, &type, nullptr, nullptr) != NOERROR ||
          type != TYPE_COMPOSITE)
        continue;
      OmbryRTItem item(info->Session);
      item.SuppressMessages = 1;
      if (item.ConnectBackend(note, name, 0) != NOERROR || !item.IsConnected) continue;
      const STATUS whole = RTItemRecordsWhole(&item);
      if (whole != NOERROR) return whole;
    }
  }
  return NOERROR;
}

DWORD IterRepeatItemsRowCount(iterexport_info* info) {
  IterReleaseRepeatValues(info);
  const WORD repeated = repeatedColumns(info);
  DWORD rows = 0;
  for (WORD i = 0; i < repeated; ++i) {
    _ITER_ITEM* column = &info->Tables->Main.items[i];
    columnState s{info, column, info->Note, static_cast<WORD>(i + 1), 0, i, 0, column->flags};
    valueStore store;
    itervalue_info v{};
    v.Entries = 1;
    int present;
    WORD type = 0;
    if (column->name != nullptr && column->name[0] != '\0' && !(s.flags & (ITER_LITERAL | ITER_SPECIAL)) &&
        column->formula == 0)
      NSFItemInfo(info->Note, column->name, static_cast<WORD>(strlen(column->name)), nullptr, &type, nullptr, nullptr);
    if (type == TYPE_COMPOSITE || type == TYPE_MIME_PART) {
      // Rich text is spread by its plain text: a rendering is not a list.
      // Its plain text is in the platform's set: the chain holds output
      // text, as it does for the other values.
      char* out = scratch(info);
      const WORD n = NSFItemConvertToText(info->Note, column->name, out, QX_SCRATCH_TEXT_SIZE, ';');
      const std::string plain(out, n);
      store.text.assign(QX_SCRATCH_TEXT_SIZE, '\0');
      const DWORD translated = translateText(info, plain.data(), (DWORD)plain.size(), store.text.data(),
                                             QX_SCRATCH_TEXT_SIZE);
      setText(v, ITER_VALUE_TEXT, TYPE_COMPOSITE, store.text.data(), translated);
      present = n > 0;
    } else {
      present = columnValue(s, v, store);
    }
    if (!chainValue(info, i, v, present)) break;
    info->RepeatCursor[i] = info->RepeatValues[i];
    const DWORD n = chainLength(info->RepeatValues[i]);
    if (n > rows) rows = n;
  }
  return rows;
}

void IterReleaseRepeatValues(iterexport_info* info) {
  if (info == nullptr) return;
  for (WORD i = 0; i < ITER_MAX_REPEATED; ++i) {
    for (itervalue_node* node = info->RepeatValues[i]; node != nullptr;) {
      itervalue_node* next = node->Next;
      delete node;
      node = next;
    }
    info->RepeatValues[i] = nullptr;
    info->RepeatCursor[i] = nullptr;
  }
}
