/*
 * The chunk methods that change what the target holds or ask about it:
 * removal (of the target, or of the sections, hotspots, links and fields
 * inside it), paragraph and font changes, highlighting, quick replacement,
 * the rich-text field switches, paragraph-definition expansion, counting,
 * statistics and digests. Each checks its arguments and sends one
 * operation through the funnel (AlterRichText); counting sends one probe
 * per target. The answers come back through the session's result places.
 */
#include "engine/chunk/chunk_edits.h"

#include <cstring>

#include "engine/records/operation_codes.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "platform/composite.h"
#include "platform/nsfitem.h"
#include "platform/nsfobject.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

namespace {

constexpr const char* kFileTag = "chkedits";
/* Error number of a missing argument. */
constexpr WORD kErrorArgument = 20017;
/* Sub-codes of the digests, sent as number 1. */
constexpr DWORD kTextDigest = 2650;
constexpr DWORD kRichTextDigest = 2651;
/* Bytes of the first message buffer cleared before a digest is put there. */
constexpr size_t kDigestRoom = 66;
/* The longest type text GetCount takes: it goes into a message buffer with
 * " 1" and a NUL. */
constexpr size_t kLongestTypeText = QX_MESSAGE_BUFFER_SIZE - 3;

char* mutableText(const char* text) { return const_cast<char*>(text); }

void clearCounters(LSXLsiSession* session) {
  if (session == nullptr || session->internal == nullptr) return;
  session->internal->target_first_record = 0;
  session->internal->target_last_record = 0;
}

/* Files or OLE objects that removed rich text may name. */
bool noteHasAttachments(OmbryRTItem* item) {
  return item != nullptr && item->note != NULLHANDLE &&
         (NSFItemIsPresent(item->note, ITEM_NAME_ATTACHMENT, (WORD)strlen(ITEM_NAME_ATTACHMENT)) ||
          NSFItemIsPresent(item->note, ITEM_NAME_OLEOBJINFO, (WORD)strlen(ITEM_NAME_OLEOBJINFO)));
}

WORD digest(OmbryRTChunk* chunk, WORD code, DWORD subCode) {
  chunk->status = NOERROR;
  chunk->AlterRichText(code, subCode, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  LSXLsiSession* session = chunk->session;
  if (session != nullptr) {
    memset(session->message1, 0, kDigestRoom);
    // Only a finished digest is handed on, never what an earlier operation
    // left in the scratch text.
    if (chunk->status == NOERROR) memcpy(session->message1, session->scratch_text, kDigestRoom - 1);
  }
  return chunk->status;
}

}  // namespace

DWORD ReplaceScopeBits(const char* scope) {
  if (scope == nullptr || scope[0] == '\0') return QX_SCOPE_TEXT;
  DWORD bits = 0;
  if (strstr(scope, "EVERYTHING") != nullptr) bits |= QX_SCOPE_EVERYTHING;
  // Only the first "TEXT" is looked at: inside "NONTEXT" it does not count.
  const char* text = strstr(scope, "TEXT");
  if (text != nullptr && (text == scope || text[-1] != 'N')) bits |= QX_SCOPE_TEXT;
  if (strstr(scope, "NONTEXT") != nullptr) bits |= QX_SCOPE_NONTEXT;
  if (strstr(scope, "FORMULA") != nullptr) bits |= QX_SCOPE_FORMULA;
  if (strstr(scope, "HIDEWHEN") != nullptr) bits |= QX_SCOPE_HIDEWHEN;
  if (strstr(scope, "URL") != nullptr) bits |= QX_SCOPE_URL;
  return bits;
}

WORD OmbryRTChunk::Remove() {
  status = NOERROR;
  clearCounters(session);
  // The probe finds the records whose attachments go with the target.
  if (noteHasAttachments(item)) {
    AlterRichText(QX_OP_PROBE, QX_PROBE_LAST_RECORD, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (status != NOERROR) return status;
  }
  AlterRichText(QX_OP_REMOVE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return status;
}

WORD OmbryRTChunk::RemoveSections() {
  status = NOERROR;
  AlterRichText(QX_OP_REMOVE_SECTIONS, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return status;
}

WORD OmbryRTChunk::RemoveHotspots() {
  status = NOERROR;
  AlterRichText(QX_OP_REMOVE_HOTSPOTS, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return status;
}

WORD OmbryRTChunk::RemoveLinks(int keepResourceLinks) {
  status = NOERROR;
  AlterRichText(QX_OP_REMOVE_LINKS, keepResourceLinks != 0 ? 1 : 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return status;
}

WORD OmbryRTChunk::RemoveFields(const char* names, WORD length) {
  status = NOERROR;
  if (length == 0 && names != nullptr) length = (WORD)strnlen(names, 0xFFFF);
  AlterRichText(QX_OP_REMOVE_FIELDS, length, 0, 0, 0, mutableText(names), nullptr, nullptr, nullptr);
  return status;
}

WORD OmbryRTChunk::ChangeParagraph(const char* paragraph, const char* second, int flag) {
  status = NOERROR;
  if (paragraph == nullptr) return status;
  AlterRichText(QX_OP_CHANGE_PARAGRAPH, (DWORD)flag, 0, 0, 0, mutableText(paragraph), mutableText(second), nullptr,
                nullptr);
  return status;
}

WORD OmbryRTChunk::ChangeFont(const char* font, const char* filter, int flag) {
  status = NOERROR;
  if (font == nullptr) return status;
  AlterRichText(QX_OP_CHANGE_FONT, (DWORD)flag, 0, 0, 0, mutableText(font), mutableText(filter), nullptr, nullptr);
  return status;
}

WORD OmbryRTChunk::Highlight(int flag) {
  status = NOERROR;
  AlterRichText(QX_OP_HIGHLIGHT, (DWORD)flag, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return status;
}

WORD OmbryRTChunk::ReplaceTextQuick(const char* search, WORD searchLength, const char* replacement,
                                    WORD replacementLength, const char* scope) {
  if (search == nullptr || replacement == nullptr) {
    error = kErrorArgument;
    return status = kErrorArgument;
  }
  // A caller's length never reaches past its text.
  searchLength = (WORD)strnlen(search, searchLength);
  replacementLength = (WORD)strnlen(replacement, replacementLength);
  const DWORD bits = ReplaceScopeBits(scope);
  status = NOERROR;
  AlterRichText(QX_OP_REPLACE_TEXT_QUICK, replacementLength, searchLength, bits, 0, mutableText(replacement),
                mutableText(search), nullptr, nullptr);
  return status;
}

WORD OmbryRTChunk::SwitchRTFieldToNotSaveAsMIME(const char* fieldName) {
  status = NOERROR;
  if (fieldName == nullptr || fieldName[0] == '\0') return status = ERR_NOT_FOUND;
  AlterRichText(QX_OP_NOT_SAVE_AS_MIME, (DWORD)strlen(fieldName), 0, 0, 0, mutableText(fieldName), nullptr, nullptr,
                nullptr);
  return status;
}

WORD OmbryRTChunk::SwitchRTFieldsToHTMLEditor(int flag, const char* options, char* result, DWORD resultSize) {
  if (session == nullptr || session->internal == nullptr) return status = ERR_NOT_FOUND;
  _internal_SESS* s = session->internal;
  char* copy = nullptr;
  if (options != nullptr && options[0] != '\0') {
    const DWORD n = (DWORD)strlen(options);
    copy = static_cast<char*>(OmbryAllocatePtr(session, __LINE__, kFileTag, n + 1, TRUE));
    if (copy == nullptr) return status = ERR_MEMORY;
    memcpy(copy, options, n);
  }
  char* before = s->link_properties;
  if (copy != nullptr) s->link_properties = copy;
  status = NOERROR;
  AlterRichText(QX_OP_HTML_EDITOR, (DWORD)flag, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (result != nullptr && resultSize != 0) {
    // The answer is cut to the caller's buffer.
    const size_t n = strnlen(session->message1, sizeof session->message1 - 1);
    const size_t take = n < resultSize - 1 ? n : resultSize - 1;
    memcpy(result, session->message1, take);
    result[take] = '\0';
  }
  if (copy != nullptr) {
    s->link_properties = before;
    OmbryDeallocatePtr(session, copy);
  }
  return status;
}

WORD OmbryRTChunk::ExpandPabDefs(const char* options) {
  status = NOERROR;
  return (WORD)AlterRichText(QX_OP_EXPAND_PABDEFS, 0, 0, 0, 0, mutableText(options), nullptr, nullptr, nullptr);
}

int OmbryRTChunk::GetCount(const char* typeText) {
  if (internal == nullptr || session == nullptr || typeText == nullptr) return -1;
  const size_t n = strlen(typeText);
  if (n > kLongestTypeText - 1) return -1;
  const WORD savedType = target_type;
  const DWORD savedSimple = internal->simple;
  chunkdef_info* inner = InnermostChunkDefinition(internal->definition);
  const DWORD savedFirst = inner != nullptr && inner->number_count != 0 ? inner->starts[0] : 0;

  char* text = session->message2;
  memcpy(text, typeText, n);
  memcpy(text + n, " 1", 3);
  DWORD simple = 0;
  chunkdef_info* levels = ParseDefinition(session, 0, inner, text, &simple);
  if (levels == nullptr) {
    internal->simple = savedSimple;
    return -1;
  }
  internal->simple = savedSimple && simple ? 1 : 0;
  if (inner == nullptr) {
    internal->definition = levels;
  } else {
    inner->next = levels;
  }
  chunkdef_info* counted = InnermostChunkDefinition(levels);
  target_type = counted->target_type;

  int count = 0;
  if (counted->number_count != 0) {
    for (;;) {
      clearCounters(session);
      AlterRichText(QX_OP_PROBE, QX_PROBE_EXISTS, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      if (session->internal->target_first_record == 0) break;
      count = (int)counted->starts[0];
      for (DWORD i = 0; i < counted->number_count && i < CHUNK_RANGES_MAX; ++i) {
        ++counted->starts[i];
        if (counted->ends[i] != 0) ++counted->ends[i];
      }
    }
  }

  if (inner == nullptr) {
    internal->definition = nullptr;
  } else {
    inner->next = nullptr;
    if (inner->number_count != 0) inner->starts[0] = savedFirst;
  }
  ReleaseChunkDefinition(levels);
  target_type = savedType;
  internal->simple = savedSimple;
  return count;
}

DWORD OmbryRTChunk::GetRichTextStat(WORD kind) {
  if (session == nullptr || session->internal == nullptr) return 0;
  session->internal->target_first_record = 0;
  status = NOERROR;
  AlterRichText(QX_OP_STATISTIC, kind, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return status == NOERROR ? session->internal->target_first_record : 0;
}

WORD OmbryRTChunk::GetRichTextMD5(const char*) { return digest(this, QX_OP_RICHTEXT_MD5, kRichTextDigest); }

WORD OmbryRTChunk::GetTextMD5(const char*) { return digest(this, QX_OP_TEXT_MD5, kTextDigest); }
