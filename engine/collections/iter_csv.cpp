/*
 * CSV output of the iterator export: the header row, the leading fields of
 * each row (repeat information, hash, UNID, parent UNID, link path), the
 * separators between fields and the value writer with its quoting.
 *
 * Every row has exactly the fields the header names: fields are joined by
 * the separator (never trailing), a missing value is an empty field, and a
 * column that has no title writes nothing in any row. Any value that holds
 * the separator, a double quote, CR or LF is quoted, so readers that parse
 * strictly see the same number of fields in every line.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/collections/iter_fields.h"
#include "engine/collections/iter_values.h"
#include "qxplenimar/md5.h"
#include "platform/nsfitem.h"
#include "platform/osmem.h"

namespace {

constexpr const char kZeroHash[] = "00000000000000000000000000000000";
/* What a bare value with the comma separator must not hold: a NUL is only
 * written (as \r) inside quotes. */
constexpr const char kBareBreakers[] = {'"', ',', '\r', '\n', '\0'};

bool commaSeparated(const iterexport_info* info) { return info->Separator[0] == ','; }

/* Writes the separator before every field but the first of a line. */
void beginField(iterexport_info* info) {
  if (info->PendingSeparator) IterWriteText(info, info->Separator);
  ++info->PendingSeparator;
}

/* The quoted form: opening quote, double quotes doubled, NUL as the two
 * characters \r, closing quote. Written in runs. */
void writeQuoted(iterexport_info* info, const char* text, DWORD length) {
  if (!IterWrite(info, "\"", 1)) return;
  DWORD run = 0;
  for (DWORD at = 0; at < length; ++at) {
    const char c = text[at];
    if (c != '"' && c != '\0') continue;
    if (!IterWrite(info, text + run, at - run)) return;
    if (!(c == '"' ? IterWrite(info, "\"\"", 2) : IterWrite(info, "\\r", 2))) return;
    run = at + 1;
  }
  if (!IterWrite(info, text + run, length - run)) return;
  IterWrite(info, "\"", 1);
}

bool holdsAny(const char* text, DWORD length, const char* set, size_t setLength) {
  bool member[256] = {};
  for (size_t k = 0; k < setLength; ++k) member[static_cast<unsigned char>(set[k])] = true;
  for (DWORD at = 0; at < length; ++at)
    if (member[static_cast<unsigned char>(text[at])]) return true;
  return false;
}

/* A text value: bare with the comma separator when it holds no double
 * quote, CR, LF, comma or NUL; quoted otherwise. An empty first field of a line
 * is written as two double quotes, so that a line of one empty field is not
 * read as an empty line. */
void writeText(iterexport_info* info, const char* text, DWORD length) {
  if (length == 0) {
    if (!commaSeparated(info) || info->PendingSeparator <= 1) IterWrite(info, "\"\"", 2);
    return;
  }
  if (commaSeparated(info) && !holdsAny(text, length, kBareBreakers, sizeof kBareBreakers)) {
    IterWrite(info, text, length);
    return;
  }
  writeQuoted(info, text, length);
}

/* A count or property value of a rich-text column: quoted when it holds the
 * separator's first character, a double quote, an apostrophe, '-', '=' or
 * '@' (and CR or LF). */
void writePropertyText(iterexport_info* info, const char* text, DWORD length) {
  const char set[] = {info->Separator[0], '"', '\'', '-', '=', '@', '\r', '\n'};
  if (length == 0) {
    writeText(info, text, 0);
    return;
  }
  if (holdsAny(text, length, set, sizeof set)) writeQuoted(info, text, length);
  else IterWrite(info, text, length);
}

/* A literal is written as it stands unless it would break the line into
 * other fields: then it is quoted as a text value. A literal that already
 * is one quoted field stays as it is. */
bool isQuotedField(const char* text, DWORD length) {
  if (length < 2 || text[0] != '"' || text[length - 1] != '"') return false;
  for (DWORD at = 1; at + 1 < length; ++at) {
    if (text[at] != '"') continue;
    if (at + 2 >= length || text[at + 1] != '"') return false;
    ++at;
  }
  return true;
}

void writeLiteral(iterexport_info* info, const char* text, DWORD length) {
  const char set[] = {info->Separator[0], '"', '\r', '\n', '\0'};
  if (length == 0) {
    writeText(info, text, 0);
    return;
  }
  if (!holdsAny(text, length, set, sizeof set) || isQuotedField(text, length)) IterWrite(info, text, length);
  else writeQuoted(info, text, length);
}

void writeNumber(iterexport_info* info, const _ITER_ITEM* column, double number) {
  char text[64];
  if (!IterFormatNumber(number, text, sizeof text)) snprintf(text, sizeof text, "%g", number);
  if (!commaSeparated(info) || (column != nullptr && (column->flags & ITER_QUOTED) != 0))
    IterPrintf(info, "\"%s\"", text);
  else IterWriteText(info, text);
}

/* The entries of a list (each followed by a NUL in Text) joined by ';' as
 * one text value. */
void writeList(iterexport_info* info, const itervalue_info* value) {
  DWORD total = 0;
  bool special = false;
  for (DWORD i = 0, at = 0; i < value->Entries; ++i) {
    const DWORD length = value->EntryLengths[i];
    if (holdsAny(value->Text + at, length, kBareBreakers, sizeof kBareBreakers)) special = true;
    at += length + 1;
    total += length + (i > 0 ? 1 : 0);
  }
  if (total == 0) {
    writeText(info, "", 0);
    return;
  }
  const bool quoted = special || !commaSeparated(info);
  if (quoted && !IterWrite(info, "\"", 1)) return;
  for (DWORD i = 0, at = 0; i < value->Entries; ++i) {
    const DWORD length = value->EntryLengths[i];
    if (i > 0 && !IterWrite(info, ";", 1)) return;
    const char* entry = value->Text + at;
    at += length + 1;
    if (!quoted) {
      if (!IterWrite(info, entry, length)) return;
      continue;
    }
    DWORD run = 0;
    for (DWORD k = 0; k < length; ++k) {
      if (entry[k] != '"' && entry[k] != '\0') continue;
      if (!IterWrite(info, entry + run, k - run)) return;
      if (!(entry[k] == '"' ? IterWrite(info, "\"\"", 2) : IterWrite(info, "\\r", 2))) return;
      run = k + 1;
    }
    if (!IterWrite(info, entry + run, length - run)) return;
  }
  if (quoted) IterWrite(info, "\"", 1);
}

/* The text of a repeat field with the row number in place of the chunk
 * definition's '*' (without one: the text, a blank and the number). */
void chunkTarget(const iterexport_info* info, char* out, size_t size) {
  const char* star = strchr(info->RepeatChunk, '*');
  if (star != nullptr)
    snprintf(out, size, "%.*s%lu%s", static_cast<int>(star - info->RepeatChunk), info->RepeatChunk,
             static_cast<unsigned long>(info->Row), star + 1);
  else snprintf(out, size, "%s %lu", info->RepeatChunk, static_cast<unsigned long>(info->Row));
}

void textField(iterexport_info* info, const char* text) {
  beginField(info);
  writeText(info, text, static_cast<DWORD>(strlen(text)));
}

void numberField(iterexport_info* info, unsigned long number) {
  beginField(info);
  char text[24];
  snprintf(text, sizeof text, "%lu", number);
  IterWriteText(info, text);
}

/* A title is written bare unless it holds what would split it. */
void titleField(iterexport_info* info, const char* title) {
  beginField(info);
  const DWORD length = static_cast<DWORD>(strlen(title));
  const char set[] = {info->Separator[0], '"', '\r', '\n'};
  if (length == 0) IterWrite(info, "\"\"", 2);
  else if (holdsAny(title, length, set, sizeof set)) writeQuoted(info, title, length);
  else IterWrite(info, title, length);
}

/* A column's title (an item's name, text of the platform) in the output's
 * set, as its values are. */
std::string outputTitle(const iterexport_info* info, const char* title) {
  const size_t length = strlen(title);
  bool ascii = true;
  for (size_t i = 0; i < length && ascii; ++i) ascii = (unsigned char)title[i] >= 0x20 && (unsigned char)title[i] < 0x80;
  if (ascii) return std::string(title, length);
  std::string out(length * 8 + 64, '\0');
  out.resize(IterTranslateText(info, title, (DWORD)length, out.data(), (DWORD)out.size()));
  return out;
}

/* The parent's UNID text ($REF), 32 zeros when the note has none. */
void parentUnid(NOTEHANDLE note, char* out) {
  snprintf(out, 33, "%s", kZeroHash);
  BLOCKID value{};
  DWORD length = 0;
  WORD type = 0;
  if (note == NULLHANDLE || NSFItemInfo(note, "$REF", 4, nullptr, &type, &value, &length) != NOERROR) return;
  if (type != TYPE_NOTEREF_LIST || length < 2 + 2 + 16) return;
  const char* bytes = static_cast<const char*>(OSLockObject(value.pool));
  if (bytes == nullptr) return;
  char text[40];
  if (ExtractNoteRefList(bytes + value.block + 2, length - 2, text, sizeof text, ",") >= 32) snprintf(out, 33, "%s", text);
  OSUnlockObject(value.pool);
}

bool attachmentMode(const iterexport_info* info) { return info->RepeatMode == ITER_REPEAT_ATTACHMENTS; }

}  // namespace

int IterCSVColumnHasField(iterexport_info* info, _ITER_ITEM* column, int mainTable) {
  if (column == nullptr || (column->flags & ITER_TEMPLATEVAR) != 0) return 0;
  if (info == nullptr || !mainTable || !attachmentMode(info)) return 1;
  if ((column->flags & ITER_CSV_SETTLED) == 0) {
    column->flags |= ITER_CSV_SETTLED;
    if ((column->flags & ITER_RICHTEXT) != 0) column->flags |= ITER_CSV_NOFIELD;
  }
  return (column->flags & ITER_CSV_NOFIELD) == 0;
}

void IterCSVHeaderRow(iterexport_info* info) {
  if (info == nullptr) return;
  info->PendingSeparator = 0;
  const bool attachments = attachmentMode(info);
  const bool chunks = info->RepeatMode == ITER_REPEAT_CHUNK;
  if (info->IncludeRepeatInfo && attachments) {
    titleField(info, "ATTNAME");
    titleField(info, "ATTPOS");
    titleField(info, "ATTCOUNT");
  } else if (info->IncludeRepeatInfo && chunks) {
    titleField(info, "RT_FIELD");
    titleField(info, "TARGET");
  }
  if (info->IncludeHash && (attachments || chunks)) titleField(info, "MD5HASH");
  if (info->IncludeUNID || attachments) titleField(info, "UNID");
  if (info->IncludeParentUNID) titleField(info, "PARENTUNID");
  if (info->IncludeLink) titleField(info, "LINKPATH");

  if (info->Tables != nullptr) {
    ITER_ITEM* tables[] = {&info->Tables->Main, &info->Tables->Response, &info->Tables->Parent, &info->Tables->Link};
    for (ITER_ITEM* table : tables) {
      const bool main = table == &info->Tables->Main;
      for (WORD i = 0; i < table->count && i < ITER_MAX_COLUMNS; ++i) {
        _ITER_ITEM* column = &table->items[i];
        if (!IterCSVColumnHasField(info, column, main)) continue;
        titleField(info, outputTitle(info, IterColumnKey(column)).c_str());
        if (main && info->RepeatMode == ITER_REPEAT_ITEM && info->IncludeRepeatInfo && i < info->RepeatItems) {
          char title[16];
          snprintf(title, sizeof title, "Pos%d", i + 1);
          titleField(info, title);
        }
      }
    }
  }
  IterWrite(info, "\n", 1);
  info->PendingSeparator = 0;
}

void IterCSVRowHead(iterexport_info* info) {
  if (info == nullptr) return;
  info->PendingSeparator = 0;
  const bool attachments = attachmentMode(info);
  const bool chunks = info->RepeatMode == ITER_REPEAT_CHUNK;
  if (chunks) {
    if (info->IncludeRepeatInfo) {
      char target[160];
      chunkTarget(info, target, sizeof target);
      textField(info, info->RepeatBody);
      textField(info, target);
    }
    /* The header names a hash column in this mode too; a chunk has no
     * attachment to hash. */
    if (info->IncludeHash) textField(info, kZeroHash);
  } else if (attachments) {
    const char* name = info->RowKind == ITER_ROW_NOATTACHMENTS ? "-NoAttachments-" : info->RowFileName;
    if (info->IncludeRepeatInfo) {
      textField(info, name);
      const bool none = info->RowKind == ITER_ROW_NOATTACHMENTS;
      numberField(info, none ? 0 : info->Row);
      numberField(info, none ? 0 : info->RowCount);
    }
    if (info->IncludeHash) {
      char hash[33];
      snprintf(hash, sizeof hash, "%s", kZeroHash);
      if (info->RowKind == ITER_ROW_ATTACHMENT &&
          MD5HashFromAttachment(info->Note, hash, info->RowFileName, nullptr) != NOERROR)
        snprintf(hash, sizeof hash, "%s", kZeroHash);
      hash[32] = '\0';
      textField(info, hash);
    }
  }
  if (info->IncludeUNID || attachments) textField(info, info->UNIDText);
  if (info->IncludeParentUNID) {
    char parent[33];
    parentUnid(info->Note, parent);
    textField(info, parent);
  }
  if (info->IncludeLink) {
    char link[sizeof info->LinkURLDirectory + sizeof info->UNIDText + sizeof info->LinkExtension];
    snprintf(link, sizeof link, "%s%s%s", info->LinkURLDirectory, info->UNIDText, info->LinkExtension);
    textField(info, link);
  }
}

void IterCSVRowEnd(iterexport_info* info) {
  if (info == nullptr) return;
  IterWrite(info, "\n", 1);
  info->PendingSeparator = 0;
}

void IterCSVBeginColumn(iterexport_info* info) {
  if (info != nullptr) beginField(info);
}

void IterCSVWriteValue(iterexport_info* info, const _ITER_ITEM* column, const itervalue_info* value) {
  if (info == nullptr) return;
  if (column != nullptr && (column->flags & ITER_TEMPLATEVAR) != 0) return;
  if (value == nullptr) {
    writeText(info, "", 0);
    return;
  }
  const char* text = value->Text != nullptr ? value->Text : "";
  switch (value->Kind) {
    case ITER_VALUE_RENDERED:
    case ITER_VALUE_MIME:
      /* The renderer wrote the whole field. */
      return;
    case ITER_VALUE_BOOLEAN:
      if (value->Missing) {
        if (commaSeparated(info)) writeText(info, "", 0);
        else IterWrite(info, "\"false\"", 7);
      } else {
        IterWriteText(info, value->Boolean ? "true" : "false");
      }
      return;
    case ITER_VALUE_NUMBER:
      writeNumber(info, column, value->NumberCount > 0 && value->Numbers != nullptr ? value->Numbers[0] : 0.0);
      return;
    case ITER_VALUE_LITERAL:
      writeLiteral(info, text, value->Length);
      return;
    case ITER_VALUE_LIST:
      if (value->Entries > 0 && value->EntryLengths != nullptr) writeList(info, value);
      else writeText(info, "", 0);
      return;
    case ITER_VALUE_TEXT:
      if (value->FromRichText) writePropertyText(info, text, value->Length);
      else writeText(info, text, value->Length);
      return;
    case ITER_VALUE_EMPTY:
    default:
      if (column != nullptr && (column->flags & ITER_NUMBER) != 0 && value->Missing) writeNumber(info, column, 0);
      else if (column != nullptr && (column->flags & ITER_BOOLEAN) != 0 && value->Missing && !commaSeparated(info))
        IterWrite(info, "\"false\"", 7);
      else writeText(info, "", 0);
      return;
  }
}
