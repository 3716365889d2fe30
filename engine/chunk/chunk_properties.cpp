/*
 * The chunk's properties: the property table and its lookup, the generic
 * readers and writers that work through it (the record engine answers most
 * rows in the session's result places, the chunk a few itself), the
 * target's text, and the typed readers that take more than a name.
 */
#include "engine/chunk/chunk_properties.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "engine/records/operation_codes.h"
#include "engine/session/charsets.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/name_tables.h"
#include "engine/session/property_strings.h"
#include "platform/formula.h"
#include "platform/nls.h"
#include "platform/osmem.h"
#include "platform/status.h"
#include "qxplenimar/rtchunk.h"

// The columns after the name are value type, result place, property id, get code, set code,
// read-only and by-method. Rows may share a get code: Chars, Words and BytesOfText all use 77, and
// the id sent along tells them apart. The order of rows matters to SetPropertyText, which takes
// the first match in a property string, and the row with a null name ends that loop.
const rtchunk_prop_info rtchunk_prop_table[QX_CHUNK_PROPERTY_COUNT + 1] = {
    {"AccentSensitive", QX_PROP_NUMBER, 17, 2622, 0, 0, 0, 1},
    {"ActionFormula", QX_PROP_TEXT, 0, 2301, 20, 21, 0, 1},
    {"AnchorText", QX_PROP_TEXT, 0, 2302, 16, 17, 0, 0},
    {"AttachmentMD5", QX_PROP_TEXT, 1, 2649, 79, 0, 1, 0},
    {"ButtonText", QX_PROP_TEXT, 0, 2303, 22, 23, 0, 0},
    {"Bytes", QX_PROP_NUMBER, 15, 2653, 83, 0, 1, 0},
    {"BytesOfText", QX_PROP_NUMBER, 15, 1, 77, 0, 1, 0},
    {"CaseSensitive", QX_PROP_NUMBER, 17, 2611, 0, 0, 0, 1},
    {"CellColor", QX_PROP_TEXT, 0, 2606, 38, 2394, 0, 1},
    {"CellIsMerged", QX_PROP_NUMBER, 13, 2601, 2601, 0, 1, 0},
    {"Chars", QX_PROP_NUMBER, 15, 2, 77, 0, 1, 0},
    {"ComplexText", QX_PROP_NUMBER, 14, 2644, 2644, 0, 1, 0},
    {"ContainsSomething", QX_PROP_NUMBER, 14, 2304, 2304, 0, 1, 0},
    {"ContainsText", QX_PROP_NUMBER, 14, 2305, 2305, 0, 1, 0},
    {"Definition", QX_PROP_TEXT, 0, 2306, 0, 0, 1, 1},
    {"Exists", QX_PROP_NUMBER, 15, 2315, 2315, 0, 1, 1},
    {"FileName", QX_PROP_TEXT, 1, 2337, 12, 0, 1, 0},
    {"FileSize", QX_PROP_NUMBER, 19, 2629, 66, 0, 1, 0},
    {"FirstRecord", QX_PROP_NUMBER, 15, 2316, 1, 0, 1, 0},
    {"Font", QX_PROP_TEXT, 3, 2317, 13, 2363, 0, 1},
    {"FontColor", QX_PROP_TEXT, 3, 2318, 13, 2363, 0, 0},
    {"FontFace", QX_PROP_TEXT, 3, 2319, 13, 2363, 0, 1},
    {"ForbiddenContent", QX_PROP_NUMBER, 15, 4, 77, 0, 1, 0},
    {"GraphicFormat", QX_PROP_TEXT, 1, 2617, 50, 0, 1, 0},
    {"GraphicHeight", QX_PROP_NUMBER, 19, 2345, 29, 0, 0, 0},
    {"GraphicLen", QX_PROP_NUMBER, 15, 2655, 86, 0, 1, 0},
    {"GraphicMD5", QX_PROP_TEXT, 1, 2648, 78, 0, 1, 0},
    {"GraphicOffset", QX_PROP_TEXT, 1, 2618, 51, 0, 1, 0},
    {"GraphicRatio", QX_PROP_NUMBER, 19, 2619, 52, 0, 1, 0},
    {"GraphicStorage", QX_PROP_TEXT, 1, 2630, 67, 68, 0, 0},
    {"GraphicUnit", QX_PROP_TEXT, 1, 2620, 53, 0, 1, 0},
    {"GraphicWidth", QX_PROP_NUMBER, 19, 2346, 31, 0, 0, 0},
    {"HideFormula", QX_PROP_TEXT, 0, 2333, 24, 25, 0, 0},
    {"HotspotBorder", QX_PROP_NUMBER, 11, 2320, 18, 0, 0, 0},
    {"ImageInPixels", QX_PROP_NUMBER, 11, 2607, 39, 0, 0, 0},
    {"InsideHotspot", QX_PROP_NUMBER, 14, 2615, 2615, 0, 1, 0},
    {"LanguageTag", QX_PROP_TEXT, 3, 2645, 74, 2824, 0, 1},
    {"LastRecord", QX_PROP_NUMBER, 16, 2321, 1, 0, 1, 0},
    {"LinkAnchorText", QX_PROP_TEXT, 3, 2338, 15, 2362, 0, 1},
    {"LinkHintServer", QX_PROP_TEXT, 3, 2339, 15, 2362, 0, 1},
    {"LinkNoteUniversalID", QX_PROP_TEXT, 3, 2322, 15, 2362, 0, 0},
    {"LinkPopupText", QX_PROP_TEXT, 3, 2340, 15, 2362, 0, 1},
    {"LinkReplicaID", QX_PROP_TEXT, 3, 2323, 15, 2362, 0, 0},
    {"LinkURL", QX_PROP_TEXT, 3, 2341, 15, 2362, 1, 0},
    {"LinkViewUniversalID", QX_PROP_TEXT, 3, 2324, 15, 2362, 0, 1},
    {"MaxRightMargin", QX_PROP_NUMBER, 19, 2604, 36, 0, 1, 0},
    {"MinLeftMargin", QX_PROP_NUMBER, 19, 2605, 36, 0, 1, 0},
    {"OLEFileName", QX_PROP_TEXT, 1, 2621, 12, 0, 1, 0},
    {"OnlyAttachments", QX_PROP_NUMBER, 14, 2647, 2647, 0, 1, 0},
    {"OriginalFileName", QX_PROP_TEXT, 1, 2621, 12, 0, 1, 0},
    {"PABID", QX_PROP_NUMBER, 20, 2343, 26, 0, 1, 0},
    {"ParagraphStyle", QX_PROP_TEXT, 3, 2327, 14, 2364, 0, 0},
    {"PassthruHTML", QX_PROP_NUMBER, 11, 2612, 47, 48, 0, 1},
    {"PointSize", QX_PROP_NUMBER, 19, 2328, 13, 0, 0, 0},
    {"PopupText", QX_PROP_TEXT, 0, 2340, 15, 2362, 0, 1},
    {"RecordType", QX_PROP_NUMBER, 18, 2330, 2330, 0, 1, 0},
    {"RegularExpression", QX_PROP_NUMBER, 17, 2632, 0, 0, 0, 1},
    {"ResourceName", QX_PROP_TEXT, 1, 2656, 87, 0, 1, 0},
    {"RichTextLen", QX_PROP_NUMBER, 15, 2653, 83, 0, 1, 0},
    {"RichTextMD5", QX_PROP_TEXT, 0, 2651, 81, 0, 1, 0},
    {"RowLabel", QX_PROP_TEXT, 1, 2608, 41, 42, 0, 0},
    {"SearchWordBoundaries", QX_PROP_NUMBER, 17, 2613, 0, 0, 0, 1},
    {"SectionTitle", QX_PROP_TEXT, 1, 2331, 7, 8, 0, 0},
    {"SetImpliedProperties", QX_PROP_NUMBER, 17, 2616, 0, 0, 0, 1},
    {"SimpleParagraphStyle", QX_PROP_TEXT, 3, 2614, 14, 2364, 0, 1},
    {"StyleName", QX_PROP_TEXT, 1, 2344, 27, 0, 1, 0},
    {"SubformName", QX_PROP_TEXT, 1, 2657, 87, 0, 1, 0},
    {"TableFitToWindow", QX_PROP_NUMBER, 11, 2347, 33, 0, 0, 0},
    {"TargetColumn", QX_PROP_NUMBER, 19, 2602, 0, 0, 1, 1},
    {"TargetFrame", QX_PROP_TEXT, 1, 2609, 43, 44, 0, 0},
    {"TargetNth", QX_PROP_NUMBER, 19, 2623, 0, 0, 1, 1},
    {"TargetRow", QX_PROP_NUMBER, 19, 2603, 0, 0, 1, 1},
    {"TargetType", QX_PROP_TEXT, 1, 2348, 0, 0, 1, 1},
    {"Text", QX_PROP_TEXT, 0, 2332, 9, 10, 0, 0},
    {"TextAttributes", QX_PROP_TEXT, 3, 2333, 13, 2363, 0, 0},
    {"TextLen", QX_PROP_NUMBER, 15, 2652, 82, 0, 1, 0},
    {"TextMD5", QX_PROP_TEXT, 0, 2650, 80, 0, 1, 0},
    {"TextWildcards", QX_PROP_NUMBER, 17, 2334, 0, 0, 0, 1},
    {"UnformattedText", QX_PROP_TEXT, 0, 2610, 9, 10, 0, 1},
    {"UnzoomedDefinition", QX_PROP_TEXT, 0, 2335, 0, 0, 1, 1},
    {"Words", QX_PROP_NUMBER, 15, 3, 77, 0, 1, 0},
    {nullptr, 0, 0, 0, 0, 0, 0, 0},
};

const rtchunk_prop_info* LookupChunkProperty(const char* name) { return LookupNamedRow(rtchunk_prop_table, name); }

// Turns a character count into bytes, with 0 meaning the whole text. For a text of 5 characters in
// 7 bytes, counts of 0, 5 and 9 give 7, while 3 gives the bytes of the first three characters.
// Whenever the character set routines fail, the whole length in bytes is used.
WORD ChunkTextBytes(LSXLsiSession* session, const char* text, WORD characters) {
  if (text == nullptr) return 0;
  // Bounded so that the length fits a WORD; everything below is measured against it.
  const WORD stringLength = (WORD)strnlen(text, 0xFFFF);
  const NLS_PINFO charset = session != nullptr && session->internal != nullptr ? session->internal->lmbcs : 0;
  const BYTE* p = reinterpret_cast<const BYTE*>(text);
  WORD bytes = 0;
  if (characters == 0) {
    if (NLS_string_bytes(p, NLS_NULLTERM, &bytes, charset) != NLS_SUCCESS) return stringLength;
    // The byte count may include the terminating NUL, which is no part of the text. The test
    // against stringLength + 1 comes first so that the look at the last byte stays within the
    // string.
    if (bytes > 0 && bytes <= stringLength + 1 && text[bytes - 1] == '\0') --bytes;
  } else {
    // Characters beyond the text's own are not asked for.
    WORD present = 0;
    // The characters present are counted first: a count that reaches or passes them takes the
    // whole string, and NLS_string_bytes is asked only for fewer characters than there are.
    if (NLS_string_chars(p, stringLength, &present, charset) != NLS_SUCCESS || characters >= present ||
        NLS_string_bytes(p, characters, &bytes, charset) != NLS_SUCCESS)
      return stringLength;
  }
  // Last bound: whatever the conversion answered, callers never get more bytes than the string
  // has.
  return bytes < stringLength ? bytes : stringLength;
}

namespace {

/* Property ids the chunk answers itself. */
enum : WORD {
  kActionFormula = 2301,
  kDefinition = 2306,
  kExists = 2315,
  kHideFormula = 2333,
  kPassthruHTML = 2612,
  kTargetColumn = 2602,
  kTargetRow = 2603,
  kTargetNth = 2623,
  kTargetType = 2348,
  kUnformattedText = 2610,
  kUnzoomedDefinition = 2335,
  kInsideHotspot = 2615,
};

/* The property id of the joined text (code 9). */
constexpr DWORD kJoinedText = 2332;
constexpr size_t kErrorTextMax = 1024;
constexpr WORD kEncodedDefault = 4096;
constexpr WORD kEncodedMost = 65341;
constexpr WORD kEncodedLeast = 128;

// Relies on the numbering of the result kinds: those from QX_RESULT_TRUE1 upward are numbers. A
// new kind for texts has to be numbered below it.
bool isNumberKind(WORD kind) { return kind >= QX_RESULT_TRUE1; }

// Gives the chunk's own field, so the same lookup serves reading in methodAnswer and writing in
// SetPropertyNumber. Null means that the id is no search option.
WORD* searchOption(OmbryRTChunk* chunk, WORD id) {
  switch (id) {
    case 2622: return &chunk->AccentSensitive;
    case 2611: return &chunk->CaseSensitive;
    case 2632: return &chunk->RegularExpression;
    case 2613: return &chunk->SearchWordBoundaries;
    case 2616: return &chunk->SetImpliedProperties;
    case 2334: return &chunk->TextWildcards;
    default: return nullptr;
  }
}

/* Rows handled as ActionFormula: the value travels compiled. */
bool isFormulaRow(const rtchunk_prop_info* row) { return row->id == kActionFormula || row->id == kHideFormula; }

/* The counter of a found-counter row: targets inside a hotspot have one
 * of their own. */
WORD* foundCounter(_internal_SESS* s, const rtchunk_prop_info* row) {
  return row->id == kInsideHotspot ? &s->inside_hotspot_count : &s->found_count;
}

/* Copies text (length bytes) into output, cut to maximum bytes on a whole
 * character, with a NUL; the bytes copied. */
WORD deliver(LSXLsiSession* session, const char* text, DWORD length, char* output, WORD maximum) {
  // The NUL comes after the cut text, so output needs room for maximum + 1 bytes. With a maximum
  // of 10, up to 10 bytes of text are followed by the NUL at output[10].
  if (output == nullptr) return 0;
  const DWORD n = WholeCharacterBytes(session, text, length, maximum);
  memmove(output, text, n);
  output[n] = '\0';
  return (WORD)n;
}

// Text and length are cleared together because some readers go by the NUL and others, such as
// GetText, by the length alone.
void clearScratch(LSXLsiSession* session) {
  session->scratch_text[0] = '\0';
  session->scratch_text_length = 0;
}

/* The platform's text of a status, after a prefix, into destination. */
void statusText(const char* prefix, STATUS status, char* destination, size_t room) {
  // The buffer starts zeroed, so a status without a text gives just the prefix.
  char text[kErrorTextMax + 1] = {};
  OSLoadString(0, status, text, (WORD)sizeof text);
  snprintf(destination, room, "%s%s", prefix, text);
}

/* Posts one of the two refusals of a write, built in the scratch text. */
void postRefusal(LSXLsiSession* session, const char* format, const char* name) {
  if (session == nullptr) return;
  // The format must take two strings, the product label first and the name second. Building the
  // message here overwrites any answer still held in the scratch text.
  int n = snprintf(session->scratch_text, QX_SCRATCH_TEXT_SIZE, format, ProductLabel(session), name);
  session->scratch_text_length = (WORD)(n > 0 ? n : 0);
  OmbryPostMessage(session->scratch_text);
}

/* 1 when the row may be written: a read-only row and one without a way to
 * set it post their message and give 0. */
bool writable(LSXLsiSession* session, const rtchunk_prop_info* row) {
  // Read-only is tested first, so such a row gets the first message even when it has no set code
  // either. GraphicHeight is not read-only but has set code 0 and is not answered by the chunk, so
  // it gets the second message. Rows answered by the chunk pass here and are sorted out by the
  // setters.
  if (row->read_only) {
    postRefusal(session, "%.32s: Unable to set read-only property '%s'", row->name);
    return false;
  }
  if (!row->by_method && row->set_code == 0) {
    postRefusal(session, "%.32s: No handler enabled to set property '%s'", row->name);
    return false;
  }
  return true;
}

/* The decompiled text of the compiled formula in the scratch text replaces
 * it; on failure the platform's message after "*** Error: ". */
void decompileScratch(LSXLsiSession* session) {
  if (session->scratch_text_length == 0) return;
  DHANDLE text = NULLHANDLE;
  WORD length = 0;
  // The scratch text holds the compiled formula until the call returns; the result arrives in a
  // memory block of its own, so the scratch text can then be overwritten.
  STATUS st = NSFFormulaDecompile(session->scratch_text, FALSE, &text, &length);
  if (st != NOERROR) {
    if (text != NULLHANDLE) OSMemFree(text);
    // The error message takes the place of the formula, so readFormula hands it to the caller as
    // the property's value.
    statusText("*** Error: ", st, session->scratch_text, QX_SCRATCH_TEXT_SIZE);
    session->scratch_text_length = (WORD)strlen(session->scratch_text);
    return;
  }
  const char* bytes = static_cast<const char*>(OSLockObject(text));
  DWORD n = bytes != nullptr ? length : 0;
  // Leaves one byte for the NUL, which is added here because the length comes from the call and
  // not from a terminator. Longer formula text is cut.
  if (n > QX_SCRATCH_TEXT_SIZE - 1) n = QX_SCRATCH_TEXT_SIZE - 1;
  if (n > 0) memcpy(session->scratch_text, bytes, n);
  session->scratch_text[n] = '\0';
  session->scratch_text_length = (WORD)n;
  if (bytes != nullptr) OSUnlockObject(text);
  // Unlocked before it is freed, and both only after the copy, since the bytes belong to this
  // block.
  OSMemFree(text);
}

}  // namespace

/* ---- reading ---- */

namespace {

/* A formula property: the compiled formula the record engine leaves in the
 * scratch text, as formula text. */
std::string readFormula(OmbryRTChunk* chunk, const rtchunk_prop_info* row, char* extraText) {
  LSXLsiSession* session = chunk->session;
  clearScratch(session);
  chunk->AlterRichText(row->get_code, row->id, 0, 0, 0, nullptr, extraText, nullptr, nullptr);
  if (chunk->status != NOERROR) return std::string();
  decompileScratch(session);
  return std::string(session->scratch_text, strnlen(session->scratch_text, QX_SCRATCH_TEXT_SIZE - 1));
}

/* The answer of a method row: its text into text (for text rows), its
 * number into *number (for number rows). */
void methodAnswer(OmbryRTChunk* chunk, const rtchunk_prop_info* row, char* extraText, std::string* text,
                  double* number) {
  LSXLsiSession* session = chunk->session;
  // Search options are fields of the chunk, so reading one needs no walk. Whatever non-zero value
  // was stored reads as 1.
  if (WORD* option = searchOption(chunk, row->id); option != nullptr) {
    *number = *option != 0 ? 1 : 0;
    return;
  }
  switch (row->id) {
    case kUnformattedText:
      clearScratch(session);
      // Asks for the joined text, as GetText does with a non-zero joined argument, and takes it by
      // its recorded length.
      chunk->AlterRichText(QX_OP_GET_TEXT, row->id, 1, 0, 0, nullptr, extraText, nullptr, nullptr);
      if (chunk->status == NOERROR) *text = std::string(session->scratch_text, session->scratch_text_length);
      return;
    case kExists:
      *number = chunk->Exists() != 0 ? 1 : 0;
      return;
    case kTargetColumn:
    case kTargetRow:
      // The boundary query answers only at a table cell; elsewhere "0" stays.
      strcpy(session->message3, "0");
      // Here the property id itself is the operation code; the get code of these two rows is 0 and
      // plays no part.
      chunk->AlterRichText(row->id, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      *number = chunk->status == NOERROR ? atof(session->message3) : 0;
      return;
    case kTargetNth:
      strcpy(session->message3, "0");
      *number = 0;
      return;
    case kPassthruHTML:
      chunk->AlterRichText(QX_OP_PASSTHRU_STATE, row->id, 0, 0, 0, nullptr, extraText, nullptr, nullptr);
      *number = chunk->status == NOERROR && strcasecmp(session->message1, "TRUE") == 0 ? 1 : 0;
      return;
    case kDefinition:
      *text = chunk->definition_text != nullptr ? chunk->definition_text : "";
      return;
    case kTargetType:
      *text = LookupTargetTypeName(chunk->target_type, "");
      return;
    case kUnzoomedDefinition: {
      // Outside a zoom no outer text is saved, and the current definition is then the unzoomed
      // one.
      const char* outer = chunk->saved_definition != nullptr ? chunk->saved_definition : chunk->definition_text;
      *text = outer != nullptr ? outer : "";
      return;
    }
    default:
      // Fonts, links, cell colours, paragraph strings and language tags
      // are read through their engine-answered neighbours.
      return;
  }
}

/* Clears the place of a result kind. */
void clearPlace(LSXLsiSession* session, const rtchunk_prop_info* row) {
  // The result places belong to the session and are shared by the reads of all its chunks. A walk
  // that finds nothing may write nothing, so without this step an earlier answer could be returned
  // as the new one.
  _internal_SESS* s = session->internal;
  switch (row->kind) {
    case QX_RESULT_SCRATCH: clearScratch(session); break;
    case QX_RESULT_MESSAGE1:
    case QX_RESULT_TRUE1: session->message1[0] = '\0'; break;
    case QX_RESULT_MESSAGE3:
    case QX_RESULT_TRUE3:
    case QX_RESULT_NUMBER3: session->message3[0] = '\0'; break;
    case QX_RESULT_FOUND:
      if (s != nullptr) *foundCounter(s, row) = 0;
      break;
    case QX_RESULT_FIRST:
    case QX_RESULT_LAST:
      // Both numbers are cleared for either kind, because FirstRecord and LastRecord are asked
      // with the same get code.
      if (s != nullptr) s->target_first_record = s->target_last_record = 0;
      break;
    case QX_RESULT_RECORD_TYPE:
      if (s != nullptr) s->record_type = 0;
      break;
    case QX_RESULT_PABID:
      if (s != nullptr) s->last_pab_id = 0;
      break;
    default: break;
  }
}

/* The text of a text place. */
std::string placeText(LSXLsiSession* session, WORD kind) {
  switch (kind) {
    case QX_RESULT_SCRATCH:
      // Bounded by the buffer's size, so a text without a NUL is not read past its end.
      return std::string(session->scratch_text, strnlen(session->scratch_text, QX_SCRATCH_TEXT_SIZE - 1));
    case QX_RESULT_MESSAGE1: return std::string(session->message1, strnlen(session->message1, QX_MESSAGE_BUFFER_SIZE - 1));
    case QX_RESULT_MESSAGE3: return std::string(session->message3, strnlen(session->message3, QX_MESSAGE_BUFFER_SIZE - 1));
    default: return std::string();
  }
}

/* The number and text form of a number place. */
double placeNumber(LSXLsiSession* session, const rtchunk_prop_info* row, std::string* text) {
  _internal_SESS* s = session->internal;
  char formatted[32] = "0";
  double number = 0;
  // Stays null for the kinds kept as numbers in the internal session, which are formatted here.
  // When it is set, the engine left text and the number is derived from that text.
  const char* buffer = nullptr;
  switch (row->kind) {
    case QX_RESULT_TRUE1: buffer = session->message1; break;
    case QX_RESULT_TRUE3:
    case QX_RESULT_NUMBER3: buffer = session->message3; break;
    case QX_RESULT_FOUND:
      number = s != nullptr ? *foundCounter(s, row) : 0;
      snprintf(formatted, sizeof formatted, "%u", (unsigned)number);
      break;
    case QX_RESULT_FIRST:
    case QX_RESULT_LAST:
      number = s == nullptr ? 0 : row->kind == QX_RESULT_FIRST ? s->target_first_record : s->target_last_record;
      snprintf(formatted, sizeof formatted, "%lu", (unsigned long)number);
      break;
    case QX_RESULT_RECORD_TYPE:
    case QX_RESULT_PABID:
      number = s == nullptr ? 0 : row->kind == QX_RESULT_RECORD_TYPE ? s->record_type : s->last_pab_id;
      snprintf(formatted, sizeof formatted, "%lu", (unsigned long)number);
      break;
    // A kind without a case keeps the number 0 and the text "0".
    default: break;
  }
  if (buffer == nullptr) {
    *text = formatted;
    return number;
  }
  *text = std::string(buffer, strnlen(buffer, QX_MESSAGE_BUFFER_SIZE - 1));
  // For this kind the text is parsed: "12.5" gives 12.5. The remaining text kinds are truth
  // values, where "TRUE" in any letter case gives 1 and other text gives 0, while the text itself
  // is handed on as the engine wrote it.
  if (row->kind == QX_RESULT_NUMBER3) return atof(text->c_str());
  return strcasecmp(text->c_str(), "TRUE") == 0 ? 1 : 0;
}

}  // namespace

// The common reader behind GetPropertyText and GetPropertyNumber. It clears the row's result
// place, gets the answer by one of three ways (formula, chunk or engine) and then delivers it as
// text, number or both. The return value is the count of text bytes delivered; number rows return
// 0 even when they wrote text into output.
WORD OmbryRTChunk::GetPropertyInternal(const char* name, char* output, WORD maximum, double* number,
                                       WORD numberWanted, char* extraText) {
  // Set before any check, so an unknown name or a missing session leaves an empty text and a 0
  // instead of old contents.
  if (output != nullptr) output[0] = '\0';
  if (number != nullptr) *number = 0;
  const rtchunk_prop_info* row = LookupChunkProperty(name);
  if (row == nullptr || session == nullptr) return 0;
  // Search options are kept in the chunk and have no place in the session to clear.
  if (row->kind != QX_RESULT_OPTION) clearPlace(session, row);

  std::string text;
  double value = 0;
  const bool numberRow = isNumberKind(row->kind);
  // Tested before by_method: ActionFormula is marked as answered by the chunk too, but
  // methodAnswer has no case for it and would leave the text empty.
  if (isFormulaRow(row)) {
    text = readFormula(this, row, extraText);
  } else if (row->by_method) {
    methodAnswer(this, row, extraText, &text, &value);
    // Number rows the chunk answers read as "%f".
    if (numberRow) {
      char formatted[64];
      // The form differs from that of engine rows: Exists reads as "1.000000", while a counter
      // from placeNumber reads as "1".
      snprintf(formatted, sizeof formatted, "%f", value);
      text = formatted;
    }
  } else {
    AlterRichText(row->get_code, row->id, 0, 0, 0, nullptr, extraText, nullptr, nullptr);
    if (numberRow) {
      // The place is read before the status is looked at; on an error both the number and the text
      // are replaced below.
      value = placeNumber(session, row, &text);
      if (status != NOERROR) {
        // A walk that failed or is not built gives no answer.
        value = 0;
        text = row->kind == QX_RESULT_TRUE1 || row->kind == QX_RESULT_TRUE3 || row->kind == QX_RESULT_NUMBER3 ? ""
                                                                                                              : "0";
      }
    } else if (status == NOERROR) {
      text = placeText(session, row->kind);
    }
  }

  if (numberRow) {
    if (number != nullptr) *number = value;
    // numberWanted holds back the text, so output then keeps the empty string set at the start.
    if (!numberWanted) deliver(session, text.data(), text.size(), output, maximum);
    return 0;
  }
  if (row->id == kDefinition) {
    // The definition is cut one byte shorter than other texts.
    return deliver(session, text.data(), text.size(), output, maximum > 0 ? (WORD)(maximum - 1) : 0);
  }
  if (output == nullptr) {
    // A number asked of a text: the text read as a number.
    if (number != nullptr) *number = atof(text.c_str());
    return 0;
  }
  const WORD delivered = deliver(session, text.data(), text.size(), output, maximum);
  // The number is read from the delivered text, after the cut: "123456" with a maximum of 3 gives
  // 123.
  if (number != nullptr) *number = atof(output);
  return delivered;
}

WORD OmbryRTChunk::GetPropertyText(const char* name, char* output, WORD maximum) {
  return GetPropertyInternal(name, output, maximum, nullptr, 0, nullptr);
}

WORD OmbryRTChunk::GetPropertyText(const char* name, char* output, WORD maximum, const char*, const char*) {
  return GetPropertyInternal(name, output, maximum, nullptr, 0, nullptr);
}

double OmbryRTChunk::GetPropertyNumber(const char* name) {
  // An unknown name, a failed read and a true 0 all come back as 0; a caller that must tell them
  // apart needs to look at more than this result.
  double number = 0;
  GetPropertyInternal(name, nullptr, 0, &number, 1, nullptr);
  return number;
}

/* ---- writing ---- */

namespace {

/* Compiles a formula value into the scratch text and sends it with the
 * row's set code; 1 when the write succeeded. */
int setFormula(OmbryRTChunk* chunk, const rtchunk_prop_info* row, const char* value, WORD length) {
  LSXLsiSession* session = chunk->session;
  FORMULAHANDLE compiled = NULLHANDLE;
  WORD compiledLength = 0;
  STATUS compileError = NOERROR;
  STATUS st = NSFFormulaCompile(nullptr, 0, value, length, &compiled, &compiledLength, &compileError, nullptr,
                                nullptr, nullptr, nullptr);
  // Either a bad status or a missing handle counts as failure, and a handle that came along with a
  // bad status is still freed.
  if (st != NOERROR || compiled == NULLHANDLE) {
    if (compiled != NULLHANDLE) OSMemFree(compiled);
    // The call's own status comes first; the compile error serves only when that status is clean.
    // The mask 0x3FFF strips the flag bits, leaving the code whose text is looked up.
    const STATUS reason = st != NOERROR ? st : compileError;
    statusText("Tarvo: ", (STATUS)(reason & 0x3FFF), session->error_text, QX_ERROR_TEXT_SIZE);
    OmbryPostMessage(session->error_text);
    return 0;
  }
  const void* bytes = OSLockObject(compiled);
  // A formula that does not fit is refused whole, with the chunk's error set, because a cut
  // compiled formula would be useless to the engine.
  const bool fits = bytes != nullptr && compiledLength < QX_SCRATCH_TEXT_SIZE;
  if (fits) {
    // Copied out before the handle is freed, since the engine works on the scratch text after
    // that.
    memcpy(session->scratch_text, bytes, compiledLength);
    session->scratch_text_length = compiledLength;
  }
  if (bytes != nullptr) OSUnlockObject(compiled);
  OSMemFree(compiled);
  if (!fits) {
    chunk->error = ENGERR_GENERAL;
    return 0;
  }
  chunk->status = NOERROR;
  // The length goes along as a number because compiled code is binary and may contain zero bytes,
  // so it cannot be measured by a NUL.
  chunk->AlterRichText(row->set_code, row->id, compiledLength, 0, 0, session->scratch_text, nullptr, nullptr,
                       nullptr);
  // A write the record engine refused (or cannot do yet) is not a set value.
  return chunk->status == NOERROR ? 1 : 0;
}

/* Sets a row that may be written with the value (length bytes). */
int setRow(OmbryRTChunk* chunk, const rtchunk_prop_info* row, const char* value, WORD length) {
  // Comes before the by_method test, which would otherwise turn ActionFormula away as not
  // settable.
  if (isFormulaRow(row)) return setFormula(chunk, row, value, length);
  // The other rows the chunk answers are set by number only, or not at all.
  if (row->by_method) return 0;
  // The engine may use the session's buffers while it walks: the value
  // travels in a copy of its own.
  std::string copy(value, length);
  chunk->status = NOERROR;
  // The copy lives until the walk returns, which is as long as the engine gets to use it here. The
  // result is 1 only when the walk left no error.
  chunk->AlterRichText(row->set_code, row->id, length, 0, 0, &copy[0], nullptr, nullptr, nullptr);
  return chunk->status == NOERROR ? 1 : 0;
}

}  // namespace

int OmbryRTChunk::SetPropertyText(const char* nameOrList, const char* value, WORD length) {
  if (nameOrList == nullptr || session == nullptr) return 0;
  // A null value changes the meaning of the first argument: it is then a property string of
  // name=value parts, and one without '=' sets nothing.
  if (value == nullptr) {
    if (strchr(nameOrList, '=') == nullptr) return 0;
    // A property string: the first settable row it names is set, and no
    // other; a read-only row is refused as by name.
    std::string found(QX_PROPERTY_VALUE_MAX + 1, '\0');
    // The table's order decides, not the order in the string: if both SectionTitle and RowLabel
    // are named, RowLabel is set because its row comes first.
    for (const rtchunk_prop_info* row = rtchunk_prop_table; row->name != nullptr; ++row) {
      // Rows without a set code are passed over without a message, so a string may name them
      // beside the one to be set.
      if (row->set_code == 0) continue;
      const std::string key = std::string(row->name) + "=";
      if (!ExtractProperty(nameOrList, key.c_str(), &found[0])) continue;
      // Ends the search with a refusal instead of trying later rows. LinkURL is such a case: it
      // has a set code but is marked read-only.
      if (!writable(session, row)) return 0;
      // Measured up to the NUL, because found.size() is the whole prepared buffer and not the
      // length of the value.
      const WORD n = (WORD)strlen(found.c_str());
      return setRow(this, row, found.c_str(), n);
    }
    return 0;
  }
  // A length beyond the value reads no further than its end.
  length = length == 0 ? (WORD)strnlen(value, 0xFFFF) : (WORD)strnlen(value, length);
  const rtchunk_prop_info* row = LookupChunkProperty(nameOrList);
  // An unknown name fails without a message; a known row that may not be written posts one through
  // writable.
  if (row == nullptr || !writable(session, row)) return 0;
  return setRow(this, row, value, length);
}

int OmbryRTChunk::SetPropertyNumber(const char* name, double value) {
  const rtchunk_prop_info* row = LookupChunkProperty(name);
  if (row == nullptr || session == nullptr || !writable(session, row)) return 0;
  // Truncated toward zero and kept within a LONG; a caller's -1 (true)
  // stays non-zero in a u16 option.
  double whole = std::isnan(value) ? 0 : std::trunc(value);
  // The bounds are applied while the value is still a double, because converting one outside the
  // range of LONG is undefined in C++.
  if (whole < -2147483648.0) whole = -2147483648.0;
  if (whole > 2147483647.0) whole = 2147483647.0;
  const LONG truncated = (LONG)whole;
  // An option is stored in the chunk and counts as set at once, with no walk of the item. Non-zero
  // values are kept as they are and become 1 only when read.
  if (WORD* option = searchOption(this, row->id); option != nullptr) {
    *option = (WORD)truncated;
    return 1;
  }
  if (row->id == kPassthruHTML) {
    status = NOERROR;
    // The first number is the new state itself, not the property id that setRow sends in that
    // place.
    AlterRichText(row->set_code, (DWORD)truncated, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // The consolidation runs only after a switch that was made: its own
    // success must not hide a refused one.
    if (status != NOERROR) return 0;
    AlterRichText(QX_OP_CONSOLIDATE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    return status == NOERROR ? 1 : 0;
  }
  if (row->by_method) return 0;
  // Every engine row with a set code is a text: the number's text is sent.
  char text[64];
  // The value is sent as given, not truncated, in the shortest form with six significant digits:
  // 12.50 goes out as "12.5".
  snprintf(text, sizeof text, "%g", value);
  return setRow(this, row, text, (WORD)strlen(text));
}

/* ---- the target's text ---- */

WORD OmbryRTChunk::SetText(const char* subDefinition, const char* text, WORD length, const char* font) {
  if (subDefinition == nullptr || subDefinition[0] == '\0') return 0;
  // A null text is written as an empty one, with a length of 0 bytes.
  if (text == nullptr) text = "";
  const WORD bytes = ChunkTextBytes(session, text, length);
  status = NOERROR;
  // The text travels first and the font second. The sub-definition narrows this one write, and
  // AlterRichText refuses the write if it cannot be parsed, so the rest of the chunk is not
  // overwritten.
  AlterRichText(QX_OP_SET_TEXT, kJoinedText, bytes, 0, 0, const_cast<char*>(text), const_cast<char*>(font),
                subDefinition, nullptr);
  return status;
}

DWORD OmbryRTChunk::GetText(const char* subDefinition, char* output, DWORD size, int joined, const char* separator) {
  if (output == nullptr || size == 0 || session == nullptr) return 0;
  output[0] = '\0';
  // Emptied together with the scratch text, so that nothing from an earlier operation is left in
  // either place.
  session->message1[0] = '\0';
  clearScratch(session);
  AlterRichText(QX_OP_GET_TEXT, kJoinedText, joined != 0 ? 1 : 0, 0, 0, const_cast<char*>(separator), nullptr,
                subDefinition, nullptr);
  if (status != NOERROR) return 0;
  DWORD length = session->scratch_text_length;
  // Here size includes the NUL, unlike the maximum of the property readers: with a size of 10, at
  // most 9 bytes of text are copied. The returned length is that of the copy, so a cut shows only
  // as size - 1.
  if (length >= size) length = size - 1;
  memcpy(output, session->scratch_text, length);
  output[length] = '\0';
  return length;
}

/* ---- typed readers ---- */

namespace {

/* Clears the places the typed readers answer in. */
void clearAnswer(OmbryRTChunk* chunk, bool firstMessage) {
  // The readers that pass true have message1 emptied; the others have the chunk's error reset
  // instead. The scratch text, where the answer arrives, is emptied for both.
  if (firstMessage) chunk->session->message1[0] = '\0';
  else chunk->error = 0;
  clearScratch(chunk->session);
}

/* The answer of a chunk without a session. */
char* emptyAnswer() {
  // One static byte shared by all callers without a session, so it must not be written to.
  static char empty[1] = "";
  return empty;
}

}  // namespace

// The result points into the session's scratch text: the caller does not free it and has to copy
// it before the next operation that uses that buffer. GetTableProperties, GetHTMLValue,
// GetEncodedValue and GetCellBorder answer the same way.
char* OmbryRTChunk::GetTargetProperties(const char* targetType, const char* propertyName) {
  if (session == nullptr) return emptyAnswer();
  const WORD type = LookupTargetType(targetType);
  const WORD index = LookupPropertyID(type, propertyName);
  clearAnswer(this, true);
  AlterRichText(QX_OP_TARGET_PROPERTIES, index, type, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (status != NOERROR) clearScratch(session);
  // Without a property name the engine's whole property string is the answer.
  if (propertyName == nullptr || propertyName[0] == '\0') return session->scratch_text;
  const std::string key = std::string(propertyName) + "=";
  // The value goes through message2 because it is cut out of the scratch text, which is also where
  // the answer has to end up.
  if (ExtractProperty(session->scratch_text, key.c_str(), session->message2)) {
    const size_t n = strnlen(session->message2, QX_MESSAGE_BUFFER_SIZE - 1);
    memcpy(session->scratch_text, session->message2, n);
    session->scratch_text[n] = '\0';
    session->scratch_text_length = (WORD)n;
  } else {
    // A property that is not in the string reads as empty, not as the whole string.
    clearScratch(session);
  }
  return session->scratch_text;
}

char* OmbryRTChunk::GetTableProperties(const char* propertyName) {
  if (session == nullptr) return emptyAnswer();
  // The target type is fixed, and the engine's answer is returned as it is, with no value cut out
  // of it as in GetTargetProperties.
  const WORD index = LookupPropertyID(TARGET_TABLE, propertyName);
  clearAnswer(this, true);
  AlterRichText(QX_OP_TABLE_PROPERTIES, index, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (status != NOERROR) clearScratch(session);
  return session->scratch_text;
}

char* OmbryRTChunk::GetHTMLValue(const char* attribute, const char* scope) {
  if (session == nullptr) return emptyAnswer();
  clearAnswer(this, false);
  if (attribute == nullptr) return session->scratch_text;
  // 0 stands for a null scope and for anything but "Table" or "Cell"; an unknown scope is not
  // refused.
  DWORD where = 0;
  if (scope != nullptr && strcasecmp(scope, "Table") == 0) where = 1;
  if (scope != nullptr && strcasecmp(scope, "Cell") == 0) where = 2;
  // The order of the names is the code sent to the engine, counted from 1: "class" in any letter
  // case gives 3. A new name belongs where the engine expects its number.
  static const char* const kAttributes[] = {"NAME", "ID", "CLASS", "STYLE", "TITLE", "OTHER"};
  DWORD which = 0;
  for (DWORD i = 0; i < sizeof kAttributes / sizeof kAttributes[0]; ++i)
    if (strcasecmp(attribute, kAttributes[i]) == 0) which = i + 1;
  // An unknown attribute returns the emptied scratch text without a walk.
  if (which == 0) return session->scratch_text;
  AlterRichText(QX_OP_HTML_VALUE, which, where, 0, 0, const_cast<char*>(attribute), nullptr, nullptr, nullptr);
  if (status != NOERROR) clearScratch(session);
  return session->scratch_text;
}

char* OmbryRTChunk::GetEncodedValue(WORD maximum, WORD lineMode, WORD attachment) {
  if (session == nullptr) return nullptr;
  clearAnswer(this, false);
  // Zero has to be replaced before the lower bound is tested, or the default could never apply. So
  // 0 becomes 4096, 65500 is lowered to 65341, and 100 is refused with null.
  if (maximum == 0) maximum = kEncodedDefault;
  if (maximum > kEncodedMost) maximum = kEncodedMost;
  if (maximum < kEncodedLeast) return nullptr;
  // Only a 1 switches the attachment or line mode on; other non-zero values count as off.
  AlterRichText(QX_OP_ENCODED_VALUE, maximum, attachment == 1 ? 1 : 0, lineMode == 1 ? 1 : 0, 0, nullptr, nullptr,
                nullptr, nullptr);
  if (status != NOERROR) clearScratch(session);
  // No answer gives null here, where the other readers give an empty string, so callers must test
  // the pointer.
  return session->scratch_text_length != 0 ? session->scratch_text : nullptr;
}

char* OmbryRTChunk::GetCellBorder(const char* side) {
  if (session == nullptr) return emptyAnswer();
  clearAnswer(this, false);
  // Only the first letter counts, in either case: "left", "L" and "Lower" all give 1. A null,
  // empty or unknown side is still sent to the engine, as 0.
  char letter = side != nullptr ? side[0] : '\0';
  if (letter >= 'a' && letter <= 'z') letter = (char)(letter - 'a' + 'A');
  DWORD which = 0;
  switch (letter) {
    case 'L': which = 1; break;
    case 'R': which = 2; break;
    case 'T': which = 3; break;
    case 'B': which = 4; break;
    default: break;
  }
  AlterRichText(QX_OP_CELL_BORDER, which, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (status != NOERROR) clearScratch(session);
  return session->scratch_text;
}

int OmbryRTChunk::FontInUse(const char* font) {
  if (font == nullptr || session == nullptr) return 0;
  status = NOERROR;
  // Preset to "0" so that a walk which never meets the font, and so writes nothing, reads as not
  // in use.
  strcpy(session->message1, "0");
  AlterRichText(QX_OP_FONT_IN_USE, 0, 0, 0, 0, const_cast<char*>(font), nullptr, nullptr, nullptr);
  return status == NOERROR && strcmp(session->message1, "1") == 0 ? 1 : 0;
}
