/*
 * Titles and categories of a collection's documents: computed by formula,
 * read from items or made up ("Document n"), then translated into the
 * output character set or escaped as HTML text and cut to the 62 characters
 * a reader sees, always between whole characters (and whole character
 * references).
 */
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "engine/collections/collections.h"
#include "engine/collections/iter_values.h"
#include "engine/collections/sorting.h"
#include "engine/render/xmltext.h"
#include "engine/session/charsets.h"
#include "engine/session/dates.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/property_strings.h"
#include "engine/session/qxtext.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/formula.h"
#include "platform/nls.h"
#include "platform/nsf.h"
#include "platform/osmem.h"
#include "platform/timedate.h"

namespace {

/* Option values of names and formulas are cut to this many bytes. */
constexpr DWORD kOptionTextMax = 255;
/* Item texts and formula results are cut to this many characters before
 * they are cleaned. */
constexpr size_t kRawTextChars = 63;
/* A cleaned text shows at most this many characters. */
constexpr size_t kCleanTextChars = 62;
/* What a cleaned text may hold in bytes (the annotation's field less its
 * NUL): room for every character as a numeric reference. */
constexpr DWORD kCleanTextMax = QX_COLL_TITLE_SIZE - 2;
/* Room of the translation or escaping of one text. */
constexpr DWORD kConvertRoom = 4096;
constexpr WORD kTimeTextMax = 80;
constexpr WORD kTimePairTextMax = 163;

bool isFormula(const std::string& text) { return text.find_first_of("\"@(") != std::string::npos; }

/* The option's value, cut to 255 bytes between whole characters; empty
 * when absent. */
std::string optionText(LSXLsiSession* session, const char* options, const char* name) {
  char value[QX_MESSAGE_BUFFER_SIZE] = {};
  if (!ExtractProperty(options, name, value)) return std::string();
  const DWORD length = static_cast<DWORD>(strlen(value));
  return std::string(value, WholeCharacterBytes(session, value, length, kOptionTextMax));
}

/* Appends at most capacity - 1 bytes in all to out at *used (whole
 * characters of the platform set; a text that does not fit is cut). */
void appendText(LSXLsiSession* session, char* out, DWORD capacity, DWORD* used, const char* text, DWORD length) {
  if (*used + 1 >= capacity) return;
  const DWORD take = WholeCharacterBytes(session, text, length, capacity - 1 - *used);
  memcpy(out + *used, text, take);
  *used += take;
  out[*used] = '\0';
}

/* A number as the iterator writes it (non-finite ones as "%g" gives them). */
DWORD numberText(double value, char* out, DWORD capacity) {
  if (capacity == 0) return 0;
  if (!IterFormatNumber(value, out, capacity)) snprintf(out, capacity, "%g", value);
  return static_cast<DWORD>(strlen(out));
}

/*
 * A formula's result (type word first, length bytes in all) as text into
 * out (capacity bytes, NUL-terminated): texts with NUL bytes cleaned up,
 * text lists joined by ';', numbers and the first number of a range as
 * the shortest text that reads back as the same number, times in the ISO layout (or the platform's text), time ranges as
 * the platform's texts joined by ';'. Only what the value holds is read.
 */
DWORD formulaResultText(LSXLsiSession* session, const BYTE* value, DWORD length, WORD isoLayout, char* out,
                        DWORD capacity) {
  out[0] = '\0';
  if (length < 2) return 0;
  const WORD type = qxbytes::getU16(value, 0);
  const BYTE* data = value + 2;
  const DWORD size = length - 2;
  DWORD used = 0;
  char piece[kTimePairTextMax + 2];
  switch (type) {
    case TYPE_TEXT: {
      // By character: a zero byte may be a trail byte (一 is 14 4E 00); only
      // a NUL that is a character of its own is skipped, dropped or blanked.
      const std::string_view text(reinterpret_cast<const char*>(data), size);
      DWORD from = 0, to = 0;
      bool leading = true;
      for (DWORD at = 0; at < size;) {
        const DWORD n = static_cast<DWORD>(qxtext::CharBytes(text.data() + at, size - at));
        const bool nul = n == 1 && text[at] == '\0';
        if (leading && nul) from = at + 1;
        if (!nul) leading = false, to = at + n;
        at += n;
      }
      if (to < from) to = from;
      const DWORD take =
          static_cast<DWORD>(qxtext::CutBytes(text.substr(from, to - from), capacity - 1));
      DWORD used = 0;
      for (DWORD at = from; at < from + take;) {
        const DWORD n = static_cast<DWORD>(qxtext::CharBytes(text.data() + at, from + take - at));
        if (n == 1 && text[at] == '\0')
          out[used++] = ' ';
        else
          memcpy(out + used, text.data() + at, n), used += n;
        at += n;
      }
      out[used] = '\0';
      return used;
    }
    case TYPE_TEXT_LIST: {
      const WORD room = static_cast<WORD>(capacity > 0xFFFF ? 0xFFFF : capacity);
      // The list's own length words say where its texts lie: check them
      // against the value before the joiner reads them.
      if (size < 2) return 0;
      const WORD entries = qxbytes::getU16(data, 0);
      DWORD need = 2 + 2 * static_cast<DWORD>(entries);
      for (WORD i = 0; i < entries && need <= size; ++i) need += qxbytes::getU16(data, 2 + 2 * i);
      if (need > size) return 0;
      const WORD written = ExtractTextList(data, out, ";", room);
      if (written >= room) {
        out[0] = '\0';
        return 0;
      }
      out[written] = '\0';
      return written;
    }
    case TYPE_NUMBER:
      if (size < 8) return 0;
      return numberText(qxbytes::getF64(data, 0), out, capacity);
    case TYPE_NUMBER_RANGE:
      if (size < 4 + 8 || qxbytes::getU16(data, 0) == 0) return 0;
      return numberText(qxbytes::getF64(data, 4), out, capacity);
    case TYPE_TIME: {
      if (size < 8) return 0;
      TIMEDATE time{{qxbytes::getU32(data, 0), qxbytes::getU32(data, 4)}};
      WORD written = 0;
      if (ConvertTIMEDATEToISODate(&time, piece, &written, isoLayout) && written > 0) {
        appendText(session, out, capacity, &used, piece, written);
        return used;
      }
      if (ConvertTIMEDATEToText(nullptr, nullptr, &time, piece, kTimeTextMax + 1, &written) == NOERROR)
        appendText(session, out, capacity, &used, piece, written);
      return used;
    }
    case TYPE_TIME_RANGE: {
      if (size < 4) return 0;
      const WORD singles = qxbytes::getU16(data, 0), pairs = qxbytes::getU16(data, 2);
      DWORD at = 4;
      for (WORD i = 0; i < singles && at + 8 <= size; ++i, at += 8) {
        TIMEDATE time{{qxbytes::getU32(data, at), qxbytes::getU32(data, at + 4)}};
        WORD written = 0;
        if (ConvertTIMEDATEToText(nullptr, nullptr, &time, piece, kTimeTextMax + 1, &written) != NOERROR) continue;
        if (i > 0) appendText(session, out, capacity, &used, ";", 1);
        appendText(session, out, capacity, &used, piece, written);
      }
      for (WORD i = 0; i < pairs && at + 16 <= size; ++i, at += 16) {
        TIMEDATE_PAIR pair{};
        pair.Lower = TIMEDATE{{qxbytes::getU32(data, at), qxbytes::getU32(data, at + 4)}};
        pair.Upper = TIMEDATE{{qxbytes::getU32(data, at + 8), qxbytes::getU32(data, at + 12)}};
        WORD written = 0;
        if (ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, piece, kTimePairTextMax + 1, &written) != NOERROR)
          continue;
        if (used > 0) appendText(session, out, capacity, &used, ";", 1);
        appendText(session, out, capacity, &used, piece, written);
      }
      return used;
    }
    default:
      return 0;
  }
}

/* The length of the longest start of an escaped text that ends inside no
 * character reference and shows at most chars characters in at most bytes
 * bytes. A reference to a character beyond ASCII counts as the one
 * character it shows (its own text is only how the page spells it); the
 * markup escapes ("&amp;") count as the characters they are written with. */
DWORD escapedCut(const char* text, DWORD length, size_t chars, DWORD bytes) {
  DWORD kept = 0;
  size_t shown = 0;
  while (kept < length) {
    DWORD token = 1;
    size_t weight = 1;
    if (text[kept] == '&') {
      DWORD end = kept + 1;
      while (end < length && (isalnum(static_cast<unsigned char>(text[end])) || text[end] == '#')) ++end;
      if (end < length && text[end] == ';' && end > kept + 1) {
        token = end - kept + 1;
        weight = token;
        if (text[kept + 1] == '#') {
          const bool hex = text[kept + 2] == 'x' || text[kept + 2] == 'X';
          const unsigned long code = strtoul(text + kept + (hex ? 3 : 2), nullptr, hex ? 16 : 10);
          if (code >= 0x80) weight = 1;
        }
      }
    }
    if (kept + token > bytes || shown + weight > chars) break;
    kept += token;
    shown += weight;
  }
  return kept;
}

/* One compiled formula being evaluated over the documents. */
struct computation {
  HCOMPUTE handle = 0;
  ~computation() {
    if (handle != 0) NSFComputeStop(handle);
  }
};

}  // namespace

void CleanCollectionText(LSXLsiSession* session, const char* text, DWORD length, bool translate, char* out) {
  out[0] = '\0';
  if (text == nullptr || length == 0) return;
  length = static_cast<DWORD>(qxtext::CutChars(std::string_view(text, length), kRawTextChars));
  char converted[kConvertRoom];
  DWORD size = 0;
  if (translate) {
    // The set translated into may spell a character in several bytes:
    // count the characters before the translation.
    const DWORD shown = static_cast<DWORD>(qxtext::CutChars(std::string_view(text, length), kCleanTextChars));
    WORD room = kConvertRoom - 1;
    CopyTranslatedTextToBufferCSID(session, text, static_cast<WORD>(shown), converted, &room);
    // Without an output set the text stays in the platform's own.
    const _internal_SESS* state = session != nullptr ? session->internal : nullptr;
    NLS_PINFO target = state != nullptr ? state->translate_charset : NULLHANDLE;
    if (target == NULLHANDLE) target = state != nullptr ? state->lmbcs : OSGetLMBCSCLS();
    size = WholeCharacterBytesIn(target, converted, room, kCleanTextMax);
  } else {
    converted[0] = '\0';
    CopyTranslatedTextToBufferXML(session, text, static_cast<WORD>(length), converted, kConvertRoom, 1, 0, 0, 0);
    size = escapedCut(converted, static_cast<DWORD>(strlen(converted)), kCleanTextChars, kCleanTextMax);
  }
  memcpy(out, converted, size);
  out[size] = '\0';
}

namespace {

/* A compiled formula started as a computation; the compile status, with
 * the message posted and logged on failure. */
STATUS startComputation(LSXLsiSession* session, const std::string& text, const char* what, computation* into) {
  FORMULAHANDLE formula = NULLHANDLE;
  WORD formulaLength = 0;
  STATUS compileError = NOERROR;
  const WORD textLength = static_cast<WORD>(text.size());
  STATUS st = NSFFormulaCompile(nullptr, 0, text.c_str(), textLength, &formula, &formulaLength, &compileError,
                                nullptr, nullptr, nullptr, nullptr);
  if (st == NOERROR) {
    st = NSFComputeStart(0, OSLockObject(formula), &into->handle);
    OSUnlockObject(formula);
    OSMemFree(formula);
    if (st == NOERROR) return NOERROR;
    into->handle = 0;
  }
  CollectionFormat(session->message1, sizeof session->message1, "TARVO: %s formula '%s' failed to compile.", what,
                   text.c_str());
  OmbryPostMessage(session->message1);
  AddInLogMessageText("%s", st, session->message1);
  return st;
}

/* The text of a computation on the note, of the named item (entries joined
 * by ','), or of nothing, into out (capacity bytes). */
DWORD computeText(LSXLsiSession* session, const computation& compute, const std::string& itemName, NOTEHANDLE note,
                  WORD isoLayout, char* out, DWORD capacity) {
  out[0] = '\0';
  if (compute.handle != 0) {
    DHANDLE result = NULLHANDLE;
    WORD resultLength = 0;
    if (NSFComputeEvaluate(compute.handle, note, &result, &resultLength, nullptr, nullptr, nullptr) != NOERROR ||
        result == NULLHANDLE)
      return 0;
    const DWORD written = formulaResultText(session, static_cast<const BYTE*>(OSLockObject(result)), resultLength,
                                            isoLayout, out, capacity);
    OSUnlockObject(result);
    OSMemFree(result);
    return written;
  }
  if (itemName.empty()) return 0;
  const WORD room = static_cast<WORD>(capacity > 0xFFFF ? 0xFFFF : capacity);
  return NSFItemConvertToText(note, itemName.c_str(), out, room, ',');
}

/* Takes the entry out of its category's chain. */
void leaveCategory(ombry_collection* entry, collannotation_info* annotation) {
  collcategory_info* node = annotation->Category;
  annotation->Category = nullptr;
  if (node == nullptr) return;
  ombry_collection* before = nullptr;
  for (ombry_collection* e = node->FirstEntry; e != nullptr && e != entry;
       e = static_cast<collannotation_info*>(e->Source)->NextInCategory)
    before = e;
  ombry_collection* after = annotation->NextInCategory;
  annotation->NextInCategory = nullptr;
  if (before == nullptr) {
    if (node->FirstEntry == entry) node->FirstEntry = after;
  } else {
    static_cast<collannotation_info*>(before->Source)->NextInCategory = after;
  }
  if (node->LastEntry == entry) node->LastEntry = before;
}

/* Removes category nodes that a later call left without entries. */
void dropEmptyCategories(OmbryCollection* collection) {
  collcategory_info* before = nullptr;
  for (collcategory_info* c = collection->FirstCategory; c != nullptr;) {
    collcategory_info* next = c->Next;
    if (c->FirstEntry == nullptr) {
      if (before != nullptr)
        before->Next = next;
      else
        collection->FirstCategory = next;
      delete c;
    } else {
      before = c;
    }
    c = next;
  }
  collection->LastCategory = before;
}

std::string categoryKey(const char* first, const char* second) {
  std::string key(first);
  key.push_back('\0');
  key.append(second);
  return key;
}

}  // namespace

collannotation_info* CollectionAnnotation(const ombry_collection* entry) {
  if (entry == nullptr || (entry->Flags & (QX_ENTRY_DOCUMENT | QX_ENTRY_ANNOTATED)) !=
                              (QX_ENTRY_DOCUMENT | QX_ENTRY_ANNOTATED))
    return nullptr;
  return static_cast<collannotation_info*>(entry->Source);
}

WORD OmbryCollection::SetTitleAndCats(const char* title, const char* category1, const char* category2,
                                      const char* options) {
  if (FirstEntry == nullptr) return ERR_NOT_FOUND;
  for (ombry_collection* e = FirstEntry->GetNext(1, 1); e != nullptr; e = e->GetNext(0, 1))
    if (!e->Annotate()) return ERR_GENERAL;  // a view-backed entry cannot be titled

  // Names and formulas: the arguments, else the options.
  std::string titleText = title != nullptr ? std::string(title) : optionText(Session, options, "Title=");
  std::string cat1Text = category1 != nullptr ? std::string(category1) : optionText(Session, options, "Category1=");
  std::string cat2Text;
  if (category2 != nullptr)
    cat2Text = category2;
  else if (category1 == nullptr)
    cat2Text = optionText(Session, options, "Category2=");
  char value[QX_MESSAGE_BUFFER_SIZE] = {};
  bool translate = false;
  if (ExtractProperty(options, "Charset=", value) && strcasecmp(value, "XHTML") != 0)
    translate = CSIDFromString(value, 32) != 0;
  WORD isoLayout = 0;
  if (ExtractProperty(options, "ISODate=", value)) {
    const long layout = atol(value);
    isoLayout = layout >= 0 && layout < 8 ? static_cast<WORD>(layout) : 0;
  }

  // Every opened document's title is computed again on each call, so a
  // formula is compiled whenever one is given: never read as an item name.
  computation titleCompute, cat1Compute, cat2Compute;
  STATUS st = NOERROR;
  if (!titleText.empty() && isFormula(titleText) &&
      (st = startComputation(Session, titleText, "Title", &titleCompute)) != NOERROR)
    return st;
  // Without a first category there are no categories at all.
  if (cat1Text.empty()) cat2Text.clear();
  if (!cat1Text.empty() && isFormula(cat1Text) &&
      (st = startComputation(Session, cat1Text, "Category", &cat1Compute)) != NOERROR)
    return st;
  if (!cat2Text.empty() && isFormula(cat2Text) &&
      (st = startComputation(Session, cat2Text, "Category 2", &cat2Compute)) != NOERROR)
    return st;
  const bool categorise = !cat1Text.empty();

  std::unordered_map<std::string, collcategory_info*> categories;
  if (categorise)
    for (collcategory_info* c = FirstCategory; c != nullptr; c = c->Next)
      categories.emplace(categoryKey(c->Category1, c->Category2), c);

  char* raw = Session->scratch_text;
  const DWORD rawRoom = sizeof Session->scratch_text;
  int opened = 0;
  for (ombry_collection* e = FirstEntry; e != nullptr; e = e->Next) {
    collannotation_info* annotation = CollectionAnnotation(e);
    if (annotation == nullptr) continue;
    if (!GetAvailableDatabase(&e->Link.File, 1)) continue;
    const DBHANDLE db = CurrentDatabase < QX_COLLECTION_DATABASES ? DatabaseHandle[CurrentDatabase] : NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    if (db == NULLHANDLE || NSFNoteOpenByUNID(db, &e->Link.Note, 0, &note) != NOERROR) continue;
    ++opened;

    annotation->Title[0] = '\0';
    DWORD length = computeText(Session, titleCompute, titleText, note, isoLayout, raw, rawRoom);
    if (titleCompute.handle == 0 && length == 0) {
      length = NSFItemGetText(note, "Title", raw, static_cast<WORD>(rawRoom));
      if (length == 0) length = NSFItemGetText(note, "Subject", raw, static_cast<WORD>(rawRoom));
      if (length == 0) length = static_cast<DWORD>(snprintf(raw, rawRoom, "Document %d", opened));
    }
    CleanCollectionText(Session, raw, length, translate, annotation->Title);

    if (categorise) {
      char first[QX_COLL_TITLE_SIZE], second[QX_COLL_TITLE_SIZE];
      length = computeText(Session, cat1Compute, cat1Text, note, isoLayout, raw, rawRoom);
      CleanCollectionText(Session, raw, length, translate, first);
      second[0] = '\0';
      if (!cat2Text.empty()) {
        length = computeText(Session, cat2Compute, cat2Text, note, isoLayout, raw, rawRoom);
        CleanCollectionText(Session, raw, length, translate, second);
      }
      if (first[0] == '\0') {
        // A document whose category came out empty belongs to none now.
        leaveCategory(e, annotation);
      } else {
        collcategory_info*& node = categories[categoryKey(first, second)];
        if (node == nullptr) {
          node = new collcategory_info{};
          memcpy(node->Category1, first, sizeof first);
          memcpy(node->Category2, second, sizeof second);
          if (LastCategory != nullptr)
            LastCategory->Next = node;
          else
            FirstCategory = node;
          LastCategory = node;
        }
        // A second call may find the entry already filed: file it once.
        if (annotation->Category != node) {
          leaveCategory(e, annotation);
          annotation->Category = node;
          annotation->NextInCategory = nullptr;
          if (node->LastEntry != nullptr)
            static_cast<collannotation_info*>(node->LastEntry->Source)->NextInCategory = e;
          else
            node->FirstEntry = e;
          node->LastEntry = e;
        }
      }
    }
    NSFNoteClose(note);
  }
  raw[0] = '\0';
  if (categorise) dropEmptyCategories(this);
  return NOERROR;
}
