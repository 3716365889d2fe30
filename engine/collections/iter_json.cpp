/*
 * JSON framing of the iterator export: the wrapper of each flavour, one
 * whole object per row with the document's head members and the mode's
 * repeat members, the column value writer, and the Watson answer units
 * built from the definition note's templates.
 */
#include "engine/collections/iter_json.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "engine/collections/collections.h"
#include "engine/collections/iter_values.h"
#include "engine/session/charsets.h"
#include "engine/session/dates.h"
#include "engine/session/json_text.h"
#include "engine/session/property_strings.h"
#include "engine/session/qxtext.h"
#include "engine/session/bytes.h"
#include "platform/nsfnote.h"
#include "platform/osmem.h"
#include "platform/timedate.h"

namespace {

/* Room of a Watson template block. */
const size_t kTemplateBlock = 65406;

/* Writes text escaped fully (every control byte, quotes, '/', '\'). */
void writeEscapedFull(iterexport_info* info, const char* text, size_t n) {
  char out[1024];
  while (n > 0) {
    size_t consumed = 0;
    const size_t w = JSONEscapeText(text, n, out, sizeof out, &consumed);
    // A pass that takes no input would repeat forever, so the loop gives up and leaves the rest of
    // the text unwritten.
    if (consumed == 0) break;
    IterWrite(info, out, static_cast<DWORD>(w));
    text += consumed;
    n -= consumed;
  }
}

/* Writes a value text escaped by the value rules. */
void writeEscapedValue(iterexport_info* info, const char* text, size_t n, int keepAmpersand) {
  char out[4096];
  while (n > 0) {
    size_t consumed = 0;
    const size_t w = IterJSONEscapeValue(text, n, out, sizeof out, keepAmpersand, &consumed);
    // Progress is judged by the bytes taken, not by the bytes written: a run of dropped control
    // bytes gives w = 0 and still moves the text on.
    if (consumed == 0) break;
    IterWrite(info, out, static_cast<DWORD>(w));
    text += consumed;
    n -= consumed;
  }
}

/* LMBCS text of the platform into the output's UTF-8, repaired. */
std::string outputText(const iterexport_info* info, const char* text, size_t n) {
  // Three output bytes are allowed for each input byte, plus 4, up to the fixed limit: 10 bytes of
  // text get a buffer of 34. The zero fill matters, because the length may be searched for below.
  std::string out(n * 3 + 4 > QX_TRANSLATED_TEXT_SIZE ? QX_TRANSLATED_TEXT_SIZE : n * 3 + 4, '\0');
  WORD size = static_cast<WORD>(out.size());
  CopyTranslatedTextToBufferCSID(info->Session, text, static_cast<WORD>(n > ITER_MAX_TEXT ? ITER_MAX_TEXT : n),
                                 out.data(), &size);
  size_t length = size;
  // A reported size of zero, or one that fills the buffer, is not taken as the length; the first
  // NUL decides instead. A buffer left untouched therefore gives an empty string.
  if (length == 0 || length >= out.size()) length = strnlen(out.data(), out.size() - 1);
  length = IterRepairUTF8(out.data(), length, out.size());
  out.resize(length);
  return out;
}

/* Writes indent, "key":"value" with the value escaped fully; separated from
 * the member before by ", ". */
void headMember(iterexport_info* info, int& first, const char* key, const std::string& value) {
  // The caller's flag is cleared with the first member written, so IterJSONRowHead can skip
  // optional members in any combination without a stray comma.
  if (!first) IterWriteText(info, ", ");
  first = 0;
  IterPrintf(info, "%s\"%s\":\"", info->Indent, key);
  writeEscapedFull(info, value.data(), value.size());
  IterWriteText(info, "\"");
}

// Tries the ISO form first and falls back to the platform's own text form when that fails or gives
// nothing. The buffer starts zeroed, so a failure of both returns an empty string, on which
// IterJSONRowHead leaves the member out.
std::string timeMember(const iterexport_info* info, const TIMEDATE& time) {
  char text[100] = {};
  WORD n = 0;
  if (!ConvertTIMEDATEToISODate(&time, text, &n, info->ISODate) || n == 0)
    ConvertTIMEDATEToText(nullptr, nullptr, &time, text, 81, &n);
  return std::string(text, strnlen(text, sizeof text));
}

/* The parent's UNID ($REF), 32 zeros when absent. */
std::string parentUnid(NOTEHANDLE note) {
  char text[33];
  strcpy(text, "00000000000000000000000000000000");
  WORD type = 0;
  BLOCKID value{};
  DWORD length = 0;
  // The smallest acceptable value is the type word, the entry count word and one 16-byte UNID, 20
  // bytes in all. Anything shorter or of another type keeps the zeros, so the reads below stay
  // inside the value.
  if (note != NULLHANDLE && NSFItemInfo(note, "$REF", 4, nullptr, &type, &value, &length) == NOERROR &&
      type == TYPE_NOTEREF_LIST && length >= 2 + 2 + 16) {
    const BYTE* bytes = static_cast<const BYTE*>(OSLockObject(value.pool));
    if (bytes != nullptr) {
      // Skips the type word. The offsets below then count from the list: the entry count at 0 and
      // the first UNID's four 32-bit parts at 2, 6, 10 and 14. Further entries are ignored.
      bytes += value.block + 2;
      if (qxbytes::getU16(bytes, 0) > 0) {
        UNIVERSALNOTEID unid;
        unid.File.Innards[0] = qxbytes::getU32(bytes, 2);
        unid.File.Innards[1] = qxbytes::getU32(bytes, 6);
        unid.Note.Innards[0] = qxbytes::getU32(bytes, 10);
        unid.Note.Innards[1] = qxbytes::getU32(bytes, 14);
        CollectionUnidText(&unid, text);
      }
      // Pairs with the successful lock above and is reached for an empty list too; a return placed
      // before it would leave the block locked.
      OSUnlockObject(value.pool);
    }
  }
  return text;
}

// Tells the flavours whose outermost value is a bare array. The opening, the separator between
// rows and the closing all ask here, so a flavour added to the list changes all three together.
bool arrayFlavour(const iterexport_info* info) {
  return info->Flavour == ITER_JSON_MONGODB || info->Flavour == ITER_JSON_WATSON || info->Flavour == ITER_JSON_DOMINO;
}

// Chooses the member name for the document's UNID. Domino's "@" names apply to whole-document rows
// only; its chunk rows use the default name.
const char* unidKey(const iterexport_info* info, int chunkRow) {
  if (info->Flavour == ITER_JSON_MONGODB || info->Flavour == ITER_JSON_CLOUDANT) return "_id";
  if (info->Flavour == ITER_JSON_DOMINO && !chunkRow) return "@unid";
  return "UNID";
}

// Follows the same case split as unidKey. Change the two together, or a row would mix the naming
// styles of two flavours.
const char* parentKey(const iterexport_info* info, int chunkRow) {
  if (info->Flavour == ITER_JSON_MONGODB || info->Flavour == ITER_JSON_CLOUDANT) return "_id_parent";
  if (info->Flavour == ITER_JSON_DOMINO && !chunkRow) return "@parentunid";
  return "PARENTUNID";
}

// Without a definition note there is nothing to build units from, and IterJSONRowEnd closes a
// Watson row with a plain brace like the other flavours.
bool watsonUnits(const iterexport_info* info) {
  return info->Flavour == ITER_JSON_WATSON && info->DefinitionNote != NULLHANDLE;
}

/* ---- Watson ---- */

/* Text of a definition item (at most room-1 bytes). */
std::string definitionText(const iterexport_info* info, const char* item, WORD room) {
  // The buffer is sized for the NUL as well and then cut to the length returned, so an absent item
  // becomes an empty string, which the callers treat as "not set".
  std::string out(room, '\0');
  const WORD n = NSFItemGetText(info->DefinitionNote, item, out.data(), room);
  out.resize(n);
  return out;
}

/* The document's item named by a definition item, or the fallback. */
std::string titleFrom(const iterexport_info* info, const char* item, const char* fallback) {
  // The lookup has two steps: the definition item holds the name of a document item, and that item
  // holds the title. If BodyTitle contains "Subject", the title is the document's Subject. An
  // empty result at either step ends in the fallback.
  const std::string name = definitionText(info, item, 64);
  if (!name.empty()) {
    char text[257];
    const WORD n = NSFItemGetText(info->Note, name.c_str(), text, sizeof text);
    if (n > 0) return outputText(info, text, n);
  }
  return fallback;
}

// Works through the input once and appends to a separate string, so the ampersands it adds are not
// escaped again.
std::string htmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

/* The header element of a unit: "h1"/"h2" when absent, none for "none". */
std::string headerElement(const iterexport_info* info, const char* item, const char* fallback) {
  std::string element = definitionText(info, item, 33);
  if (element.empty()) return fallback;
  // An empty return means "no header element" to watsonUnit, which is why an absent item has to
  // leave with the fallback before this test.
  if (strcasecmp(element.c_str(), "none") == 0) return std::string();
  // ASCII letters and digits of the name; a trail byte of a character
  // beyond ASCII is no letter of it.
  std::string safe;
  for (size_t at = 0, n = 0; at < element.size(); at += n) {
    n = qxtext::CharBytes(element.data() + at, element.size() - at);
    const unsigned char c = static_cast<unsigned char>(element[at]);
    // The name is written into a tag unescaped, so everything but letters and digits is dropped:
    // "H3 x" becomes "h3x". A name with none of them ends up empty and acts like "none".
    if (n == 1 && c < 0x80 && isalnum(c)) safe += static_cast<char>(tolower(c));
  }
  return safe;
}

/* One answer unit (body or row) from a template. */
void watsonUnit(iterexport_info* info, const char* templ, int body, int& elements) {
  // ReplaceIterVars edits its text in place, while the loaded template is needed again for later
  // rows and documents. The substitution therefore runs on a copy in the shared work block, which
  // each unit overwrites.
  char* work = info->WatsonWork;
  const size_t n = strnlen(templ, QX_ITER_TEMPLATE_CAPACITY);
  memcpy(work, templ, n);
  work[n] = '\0';
  const WORD length = ReplaceIterVars(info->Session, info->Note, work, QX_ITER_TEMPLATE_CAPACITY, info->Format,
                                      info->PlainText);
  // A template that comes out empty produces no unit at all; leaving before the title and the
  // comma keeps the array well formed.
  if (length == 0) return;
  const bool html = (info->Format & ITER_FORMAT_HTML) != 0;
  // HTML wins when both format bits are set; with neither, the unit is written as a JSON object.
  const bool plain = !html && (info->Format & ITER_FORMAT_PLAIN) != 0;
  const std::string title = titleFrom(info, body ? "BodyTitle" : "IterationTitle", "no-title");
  if (html) {
    const std::string element = headerElement(info, body ? "BodyHdr" : "IterHdr", body ? "h1" : "h2");
    if (element.empty())
      IterPrintf(info, "%s\n", htmlEscaped(title).c_str());
    else
      IterPrintf(info, "<%s>%s</%s>\n", element.c_str(), htmlEscaped(title).c_str(), element.c_str());
  } else if (plain) {
    IterPrintf(info, "%s\n\n", title.c_str());
  } else {
    const std::string element = headerElement(info, body ? "BodyHdr" : "IterHdr", body ? "h1" : "h2");
    // The count is shared by the body and row units of one row, so the comma appears only between
    // them.
    if (elements++ > 0) IterWriteText(info, ",");
    // The id joins UNID, row, row count and a letter. In row 1 of 3 the body unit ends in "-1-3-m"
    // and the row unit in "-1-3-i", so the two stay distinct.
    IterPrintf(info, "{\"id\":\"%s-%u-%u-%c\", \"type\":\"", info->UNIDText, static_cast<unsigned>(info->Row),
               static_cast<unsigned>(info->RowCount), body ? 'm' : 'i');
    // A row unit's type is the header element's name, while a body unit has the fixed type "body"
    // whatever BodyHdr says.
    IterWriteText(info, body ? "body" : element.c_str());
    IterWriteText(info, "\",\"parent_id\":\"\",\"title\":\"");
    writeEscapedFull(info, title.data(), title.size());
    IterWriteText(info, "\",\"direction\":\"ltr\",\"content\":[{\"media_type\":\"text/html\",\"text\":\"");
  }
  IterFlush(info, body ? ITER_FLUSH_ANY : ITER_FLUSH_POINT);
  // Written as it stands: for JSON, loadTemplate escaped the template and ReplaceIterVars the
  // document's item values. Escaping here again would double every backslash.
  IterWrite(info, work, length);
  if (!html && !plain) IterWriteText(info, "\"}]}");
  IterFlush(info, length > 1000 ? ITER_FLUSH_ANY : ITER_FLUSH_POINT);
}

void watsonRowEnd(iterexport_info* info) {
  const bool html = (info->Format & ITER_FORMAT_HTML) != 0;
  const bool plain = !html && (info->Format & ITER_FORMAT_PLAIN) != 0;
  const bool anyTemplate = info->WatsonBody != nullptr || info->WatsonRow != nullptr;
  int elements = 0;
  // The flag is set when the row already holds a head member or a column; a row without either
  // must start with "answer_units" directly.
  if (info->PendingSeparator) IterWriteText(info, ",");
  IterWriteText(info, "\"answer_units\":[");
  // In the HTML and plain formats the JSON row carries only the path of the document's file, and
  // the units themselves are written as text.
  if (html || plain) {
    std::string path = std::string(info->OutputDirectory) + info->UNIDText + (html ? ".htm" : ".txt");
    IterWriteText(info, "{\"pathname\":\"");
    writeEscapedFull(info, path.data(), path.size());
    IterWriteText(info, "\"}");
    ++elements;
  }
  // Text still held belongs to the current output and has to leave before info->Output may be
  // exchanged below.
  IterFlush(info, ITER_FLUSH_ANY);

  // HTML and plain units go to a file of the document's own.
  bool ownFile = false;
  if ((html || plain) && anyTemplate && info->ToFile && info->Output != nullptr) {
    // The file is opened with the document's first row. A MainOutput that is not null marks the
    // exchange as in force, which the later rows and the restoring step rely on.
    if (info->Row == 1 && info->MainOutput == nullptr) {
      char path[ITER_PATH_SIZE];
      snprintf(path, sizeof path, "%s%s.%s", info->OutputDirectory, info->UNIDText, html ? "htm" : "txt");
      FILE* file = IterCreateFileExclusive(info, path, sizeof path);
      if (file != nullptr) {
        info->MainOutput = info->Output;
        info->Output = file;
      }
    }
    ownFile = info->MainOutput != nullptr;
  }
  // The body unit and the page head around it come once per document, ahead of the first row's
  // unit.
  if (info->Row == 1 && info->WatsonBody != nullptr) {
    const std::string title = titleFrom(info, "DocTitle", "No title");
    if (html) {
      IterWriteText(info,
                    "<?xml version='1.0' encoding='UTF-8' standalone='yes'?><html>\n<head>\n  <meta "
                    "content=\"text/html; charset=UTF-8\" http-equiv=\"Content-Type\"/>\n");
      IterPrintf(info, "<title>%s</title>\n</head>\n<body>\n", htmlEscaped(title).c_str());
    } else if (plain) {
      IterPrintf(info, "%s\n\n", title.c_str());
    }
    watsonUnit(info, info->WatsonBody, 1, elements);
  }
  if (info->WatsonRow != nullptr) watsonUnit(info, info->WatsonRow, 0, elements);
  // Depends on WatsonBody just as the page head does, so the end tags appear only where the start
  // tags were due. With a single row, head and end are both written in this call.
  if (html && info->WatsonBody != nullptr && info->Row >= info->RowCount) IterWriteText(info, "</body></html>\n");
  if (ownFile && info->Row >= info->RowCount) {
    // The order matters: held text must reach the document's file before it is closed, and
    // info->Output must be restored before anything more is written. Clearing MainOutput lets the
    // next document open a file of its own.
    IterFlush(info, ITER_FLUSH_ANY);
    fclose(info->Output);
    info->Output = info->MainOutput;
    info->MainOutput = nullptr;
  }
  IterWriteText(info, "]}");
}

/* Reads a template item whole (NULs included) into a new block. */
char* loadTemplate(const iterexport_info* info, const char* item) {
  WORD type = 0;
  BLOCKID value{};
  DWORD length = 0;
  // Asks for the raw item rather than its text, because the value is needed with its length. The
  // length includes the 2-byte type word, so 2 or less means there is no text and no template.
  if (NSFItemInfo(info->DefinitionNote, item, static_cast<WORD>(strlen(item)), nullptr, &type, &value, &length) !=
          NOERROR ||
      type != TYPE_TEXT || length <= 2)
    return nullptr;
  const BYTE* bytes = static_cast<const BYTE*>(OSLockObject(value.pool));
  if (bytes == nullptr) return nullptr;
  const char* text = reinterpret_cast<const char*>(bytes + value.block + 2);
  size_t n = length - 2;
  if (n > kTemplateBlock - 1) n = kTemplateBlock - 1;
  char* block = new (std::nothrow) char[kTemplateBlock];
  if (block != nullptr) {
    const bool jsonPlain = (info->Format & (ITER_FORMAT_HTML | ITER_FORMAT_PLAIN)) == 0;
    if (jsonPlain) {
      // The room of capacity + 1 leaves at most 65341 bytes and a NUL. Escaping does not touch
      // '$', letters or digits, so ReplaceIterVars still finds its "$$" tokens afterwards.
      IterEscapeTemplate(text, n, block, QX_ITER_TEMPLATE_CAPACITY + 1, info->PlainText);
    } else {
      // watsonUnit measures the template up to its first NUL, so an inner NUL left in place would
      // cut off everything after it.
      for (size_t i = 0; i < n; ++i) block[i] = text[i] == '\0' ? '\n' : text[i];
      block[n < QX_ITER_TEMPLATE_CAPACITY ? n : QX_ITER_TEMPLATE_CAPACITY] = '\0';
    }
  }
  // Runs whether or not the block could be allocated; in the second case the caller gets null, the
  // same as for an absent template. The block belongs to the caller and is freed by
  // IterWatsonRelease.
  OSUnlockObject(value.pool);
  return block;
}

}  // namespace

void IterJSONOpening(iterexport_info* info) {
  char name[QX_ITER_OBJECT_NAME_SIZE + 1] = {};
  const int given = ExtractProperty_s(info->Options, "ObjectName=", name, QX_ITER_OBJECT_NAME_SIZE);
  // The cleaned name holds only letters, digits and '-', so it can be printed between quotes
  // without escaping. "2024 my-list" becomes "my-list", since everything before the first letter
  // goes.
  IterJSONObjectName(given ? name : nullptr, info->ObjectName);
  const bool chunks = info->RepeatMode == ITER_REPEAT_CHUNK;
  // Whatever is opened here has to be balanced by IterJSONClosing: the default flavour, for
  // instance, opens two objects and an array.
  if (arrayFlavour(info))
    IterWriteText(info, "[\n");
  else if (info->Single)
    IterPrintf(info, "{\"%s\":", info->ObjectName);
  else if (info->Flavour == ITER_JSON_CLOUDANT)
    IterWriteText(info, chunks ? "{\"chunks\":[" : "{\"docs\":[");
  else
    IterPrintf(info, "{\"%s\": {\n%s", info->ObjectName, chunks ? " \"chunks\":[" : " \"documents\":[");
}

void IterJSONRowHead(iterexport_info* info) {
  const bool chunkRow = info->RepeatMode == ITER_REPEAT_CHUNK;
  // The separator is written in front of every object but the first, so the last one has no
  // trailing comma. It relies on IterJSONRowEnd having counted the rows before.
  if (info->ObjectsWritten > 0)
    IterWriteText(info, chunkRow && !arrayFlavour(info) ? "," : ",\n");
  IterWriteText(info, "{");
  int first = 1;
  const bool domino = info->Flavour == ITER_JSON_DOMINO && !chunkRow;
  if (domino && info->HREFBase[0] != '\0')
    headMember(info, first, "@href", outputText(info, info->HREFBase, strlen(info->HREFBase)) + info->UNIDText);
  // Domino rows carry the UNID even when it was not asked for; the other flavours only on request.
  if (info->IncludeUNID || domino) headMember(info, first, unidKey(info, chunkRow), info->UNIDText);
  if (domino) {
    NOTEID id = 0;
    NSFNoteGetInfo(info->Note, _NOTE_ID, &id);
    char text[16];
    // The note ID is written in lowercase hexadecimal without a prefix or leading zeros: 2298
    // becomes "8fa".
    snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(id));
    headMember(info, first, "@noteid", text);
    ORIGINATORID oid{};
    NSFNoteGetInfo(info->Note, _NOTE_OID, &oid);
    const std::string created = timeMember(info, oid.Note);
    if (!created.empty()) headMember(info, first, "@created", created);
    TIMEDATE modified{};
    NSFNoteGetInfo(info->Note, _NOTE_MODIFIED, &modified);
    const std::string changed = timeMember(info, modified);
    if (!changed.empty()) headMember(info, first, "@modified", changed);
    char text2[2049] = {};
    // Several values are joined with commas into one string. Unlike the two times above, the
    // authors and the form are written even when empty.
    WORD n = NSFItemConvertToText(info->Note, "$UpdatedBy", text2, sizeof text2, ',');
    headMember(info, first, "@authors", outputText(info, text2, n));
    n = NSFItemGetText(info->Note, "Form", text2, 257);
    headMember(info, first, "@form", outputText(info, text2, n));
  }
  if (info->IncludeParentUNID) headMember(info, first, parentKey(info, chunkRow), parentUnid(info->Note));
  if (info->IncludeLink)
    headMember(info, first, "LINKPATH",
               outputText(info, info->LinkURLDirectory, strlen(info->LinkURLDirectory)) + info->UNIDText +
                   info->LinkExtension);
  if (info->IncludeRepeatInfo) {
    if (chunkRow) {
      headMember(info, first, "RT_Field", outputText(info, info->RepeatBody, strlen(info->RepeatBody)));
      // The target is the chunk's name and the row number with a blank between them, so "para" in
      // row 3 gives "para 3".
      headMember(info, first, "target",
                 outputText(info, info->RepeatChunk, strlen(info->RepeatChunk)) + " " + std::to_string(info->Row));
    } else if (info->RepeatMode == ITER_REPEAT_ATTACHMENTS) {
      if (info->RowKind == ITER_ROW_NOATTACHMENTS) {
        headMember(info, first, "attname", "-NoAttachments-");
        // The leading comma needs no test, because the attname member has just been written. A
        // document without attachments keeps the same three members, with zeros for position and
        // count.
        IterWriteText(info, ", \"attpos\":0, \"attcount\":0");
      } else {
        headMember(info, first, "attname", outputText(info, info->RowFileName, strlen(info->RowFileName)));
        IterPrintf(info, ", \"attpos\":%u, \"attcount\":%u", static_cast<unsigned>(info->Row),
                   static_cast<unsigned>(info->RowCount));
      }
    }
  }
  // Hands the comma state to IterJSONBeginColumn and watsonRowEnd, so that a row with no head
  // members does not start with a comma.
  info->PendingSeparator = !first;
}

void IterJSONRowEnd(iterexport_info* info) {
  if (info->PrettyPrint) IterWriteText(info, "\n");
  // watsonRowEnd writes the row's closing brace itself, after its units; adding one here for both
  // cases would unbalance the object.
  if (watsonUnits(info))
    watsonRowEnd(info);
  else
    IterWriteText(info, "}");
  info->PendingSeparator = 0;
  // This counts rows, not documents. It drives the separator in IterJSONRowHead and the total in
  // IterJSONClosing.
  ++info->ObjectsWritten;
}

void IterJSONClosing(iterexport_info* info) {
  if (info->PrettyPrint) IterWriteText(info, "\n");
  // The default flavour puts its count after the array, because the number of rows is known only
  // now.
  if (arrayFlavour(info))
    IterWriteText(info, "]");
  else if (info->Flavour == ITER_JSON_CLOUDANT)
    IterWriteText(info, "] }");
  else if (info->Single)
    IterWriteText(info, " }");
  else
    IterPrintf(info, "],\n \"Count\":%lu\n}}", static_cast<unsigned long>(info->ObjectsWritten));
}

void IterJSONBeginColumn(iterexport_info* info, const _ITER_ITEM* column) {
  if (info->PendingSeparator) IterWriteText(info, ",");
  // An explicit key takes precedence over the item name; a column with neither gets an empty key
  // rather than a null pointer.
  const char* key = column->key != nullptr ? column->key : (column->name != nullptr ? column->name : "");
  IterPrintf(info, "%s\"", info->Indent);
  // An item's name is text of the platform, as its value is.
  const size_t length = strlen(key);
  // Room for eight output bytes per input byte plus 64, so a 10-byte key gets 144 and even an
  // empty key has a buffer.
  std::string translated(length * 8 + 64, '\0');
  const DWORD n = IterTranslateText(info, key, (DWORD)length, translated.data(), (DWORD)translated.size());
  writeEscapedFull(info, translated.data(), n);
  IterWriteText(info, "\":");
  // From here on the row has a member, so the next column or the answer units must be preceded by
  // a comma.
  info->PendingSeparator = 1;
}

void IterJSONWriteValue(iterexport_info* info, const _ITER_ITEM* column, const itervalue_info* value) {
  if (column->flags & ITER_TEMPLATEVAR) return;
  // Text items keep '&' as it is; for values from other item types it becomes an HTML entity.
  const int keepAmpersand = value->ItemType == TYPE_TEXT || value->ItemType == TYPE_TEXT_LIST;
  switch (value->Kind) {
    // Only one quote mark is written, not a pair: neither the value's text nor the other end of
    // the string is produced here.
    case ITER_VALUE_RENDERED:
      IterWriteText(info, "\"");
      return;
    case ITER_VALUE_MIME:
      return;
    // A literal goes out unescaped and unquoted, so its text must already be valid JSON. An empty
    // one becomes an empty string, since a key with nothing after it would break the object.
    case ITER_VALUE_LITERAL:
      if (value->Length == 0)
        IterWriteText(info, "\"\"");
      else
        IterWrite(info, value->Text, value->Length);
      return;
    case ITER_VALUE_BOOLEAN:
      IterWriteText(info, value->Boolean ? "true" : "false");
      return;
    case ITER_VALUE_NUMBER: {
      const bool quoted = (column->flags & ITER_QUOTED) && !value->FromRichText;
      // A count of zero is handled as one number, and a missing array yields 0, so the key always
      // gets a value.
      const DWORD count = value->NumberCount > 0 ? value->NumberCount : 1;
      if (count > 1) IterWriteText(info, "[");
      for (DWORD i = 0; i < count; ++i) {
        char text[40];
        const double number = value->Numbers != nullptr ? value->Numbers[i] : 0;
        const int finite = IterFormatNumber(number, text, sizeof text);
        if (i > 0) IterWriteText(info, ",");
        // With the quoted flag the values 1 and 2 become ["1","2"]. A number that is not finite is
        // written without quotes, as IterFormatNumber left it.
        if (quoted && finite)
          IterPrintf(info, "\"%s\"", text);
        else
          IterWriteText(info, text);
      }
      if (count > 1) IterWriteText(info, "]");
      return;
    }
    case ITER_VALUE_LIST: {
      // A single entry is written as a bare string, and only two or more make an array, so readers
      // can meet either shape under the same key.
      const bool array = value->Entries > 1;
      if (array) IterWriteText(info, "[");
      const char* at = value->Text;
      for (DWORD i = 0; i < value->Entries; ++i) {
        if (i > 0) IterWriteText(info, ",");
        IterWriteText(info, "\"");
        writeEscapedValue(info, at, value->EntryLengths[i], keepAmpersand);
        IterWriteText(info, "\"");
        // The extra 1 steps over the byte between entries: with lengths 3 and 2 the entries start
        // at offsets 0 and 4.
        at += value->EntryLengths[i] + 1;
      }
      if (value->Entries == 0) IterWriteText(info, "\"\"");
      if (array) IterWriteText(info, "]");
      return;
    }
    case ITER_VALUE_EMPTY:
      IterWriteText(info, "\"\"");
      return;
    default:
      IterWriteText(info, "\"");
      writeEscapedValue(info, value->Text, value->Length, keepAmpersand);
      IterWriteText(info, "\"");
  }
}

void IterWatsonLoadTemplates(iterexport_info* info) {
  if (info->DefinitionNote == NULLHANDLE) return;
  // Frees the blocks of an earlier call before their pointers are overwritten. The three pointers
  // must therefore be null or owned blocks when this is called.
  IterWatsonRelease(info);
  info->WatsonBody = loadTemplate(info, "FormatBody");
  info->WatsonRow = loadTemplate(info, "FormatIteration");
  if (info->WatsonBody != nullptr || info->WatsonRow != nullptr) {
    info->WatsonWork = new (std::nothrow) char[kTemplateBlock];
    // Without the work block the templates go as well, so a loaded template always implies a work
    // block, which watsonUnit uses without checking.
    if (info->WatsonWork == nullptr) IterWatsonRelease(info);
  }
}

void IterWatsonRelease(iterexport_info* info) {
  delete[] info->WatsonBody;
  delete[] info->WatsonRow;
  delete[] info->WatsonWork;
  // Deleting null does nothing, so clearing the pointers makes a repeated call harmless and shows
  // watsonRowEnd that there are no templates.
  info->WatsonBody = info->WatsonRow = info->WatsonWork = nullptr;
}
