/*
 * The link actions' shared pieces (link_actions.h): the process globals,
 * the dispatch on the code, the quoting of property values built from note
 * text, and the text-envelope bookkeeping of link and wiki matching.
 */
#include "engine/records/link_actions.h"

#include <cstring>

#include "engine/construct/generators.h"
#include "engine/records/operation_codes.h"
#include "engine/session/record_chain.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"

char delimited[QX_DELIMITED_SIZE] = {};
char delimited2[QX_DELIMITED_SIZE] = {};
NOTEID delimited_NoteID = 0;
char from_doclink[6] = {};
const char* from_popup = "";
const char* from_hint = "";
const char* from_anchor = "";

void ResetLinkGlobals() {
  memset(delimited, 0, sizeof delimited);
  memset(delimited2, 0, sizeof delimited2);
  delimited_NoteID = 0;
  memset(from_doclink, 0, sizeof from_doclink);
  from_popup = from_hint = from_anchor = "";
}

STATUS LinkRecordAction(char* record, WORD signature, DWORD length, chunkprocess_info* process, DWORD* toCopy) {
  switch (process->action) {
    case QX_OP_LINK_MATCHING:
      return LinkMatchingRecord(record, signature, length, process, toCopy);
    case QX_OP_LINK_IDS_WRITE:
      return DoclinkRewriteRecord(record, signature, length, process, toCopy);
    case QX_OP_TEXT_TO_DOCLINKS:
      return TextToDoclinksRecord(record, signature, length, process, toCopy);
    case QX_OP_WRAP_IN_LINK:
    case QX_OP_WRAP_IN_LINK_2:
      return WrappedLinkRecord(record, signature, length, process, toCopy);
    case QX_OP_WIKI_MATCHING:
      return WikiLinkRecord(record, signature, length, process, toCopy);
    default:
      return NOERROR;
  }
}

std::string QuotedPropertyValue(const std::string& value) {
  // Note text can hold any of the quotes; the one it lacks keeps it whole.
  for (char quote : {'\'', '"', '|', '~'})
    if (value.find(quote) == std::string::npos) return quote + value + quote;
  std::string blanked = value;
  for (char& c : blanked)
    if (c == '\'') c = ' ';
  return "'" + blanked + "'";
}

namespace {

bool enclosesText(const char* record, DWORD length) {
  return length >= CDBEGIN_SIZE && qxbytes::getU16(record, CDBEGIN_SIGNATURE) == SIG_CDTEXT;
}

}  // namespace

STATUS TextEnvelopeRecord(const char* record, WORD signature, DWORD length, chunkprocess_info* process,
                          DWORD* toCopy) {
  record_storage* node = process->current_record;
  // Records an earlier pass wrote go out as they are, with their mark.
  if (node != nullptr && (node->flags & RECORD_FLAG_MARKED)) return NOERROR;
  record_storage*& pending = process->text_run_start;
  STATUS status = NOERROR;
  switch (signature) {
    case SIG_CDTEXT:
      if (pending != nullptr && length >= CDTEXT_SIZE && process->modifies) {
        // The run's own text inside its envelope: a run after the first of
        // one envelope keeps its text too.
        status = GenerateTextEnvelopeData(record + CDTEXT_TEXT, length - CDTEXT_SIZE,
                                          reinterpret_cast<const BYTE*>(record), process);
        *toCopy = 0;
      }
      if (pending != nullptr && pending->signature == SIG_CDTEXTEFFECT) pending = nullptr;
      return status;
    case SIG_CDTEXTEFFECT:
      pending = node;
      *toCopy = 0;
      return NOERROR;
    case SIG_CDBEGIN:
      if (!enclosesText(record, length)) return NOERROR;
      *toCopy = 0;
      pending = node != nullptr && node->next != nullptr && node->next->signature == SIG_CDTEXT ? node : nullptr;
      return NOERROR;
    case SIG_CDEND:
      if (!enclosesText(record, length)) return NOERROR;
      *toCopy = 0;
      pending = nullptr;
      return NOERROR;
    default:
      // The records between an envelope's text and its end (its colour)
      // went out with the envelope.
      if (pending != nullptr && pending->signature == SIG_CDBEGIN) *toCopy = 0;
      return NOERROR;
  }
}
