/*
 * Attachment synchronisation (OmbryRTItem::SynchronizeAttachments): the
 * note's attachments and the attachment links of its MIME HTML body are
 * paired by name; a link whose file now bears another name is pointed at
 * the file, a new attachment gets a link, and an attachment whose link the
 * user removed is detached. The text list $SXSynchAtt remembers which
 * attachments were given a link here, so that a later removal of the link
 * reads as the wish to drop the file.
 *
 * Nothing is paired unless the body was read, parsed and its links
 * collected: with a part of them missing, every remembered attachment would
 * look unlinked and be detached.
 */
#include <strings.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/mime/mime_input.h"
#include "engine/records/chunkprocess.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/rtitem/synch_list.h"
#include "engine/session/attachments.h"
#include "engine/session/debug_level.h"
#include "engine/session/import_output.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/record_chain.h"
#include "html/cleaner/loaders.h"
#include "html/import/html_import.h"
#include "platform/addin.h"
#include "platform/nsfitem.h"
#include "qxplenimar/rtitem.h"

namespace {

constexpr const char* kSynchList = "$SXSynchAtt";

/* The rewrite in the process's mode: 0 also for a parse that counted only
 * warnings; 257 when it counted errors (the tree is left alone). */
STATUS rewrite(chunkprocess_info* process, htmlimport_info* import) {
  const LONG result = AlterParsedHTML(nullptr, process, import);
  if (result == 1) return NOERROR;
  if (result == 2) return ERR_GENERAL;
  return (STATUS)result;
}

bool debugOn() { return CheckDebugLevel() != 0; }

}  // namespace

bool AttachmentInSynchList(NOTEHANDLE note, const char* name) {
  const WORD entries = NSFItemGetTextListEntries(note, kSynchList);
  char entry[QX_MESSAGE_BUFFER_SIZE];
  for (WORD i = 0; i < entries; ++i) {
    const WORD n = NSFItemGetTextListEntry(note, kSynchList, i, entry, sizeof entry);
    if (n == strlen(name) && strncasecmp(entry, name, n) == 0) return true;
  }
  return false;
}

STATUS OmbryRTItem::SynchronizeAttachments(DWORD, WORD charset, DWORD* retChanged) {
  if (retChanged != nullptr) *retChanged = 0;
  if (internal == nullptr || session == nullptr) return ERR_BAD_ARGUMENT;
  DWORD changed = 0;

  // 1. The working records.
  htmlimport_info* import = new (std::nothrow) htmlimport_info();
  chunkprocess_info* process = new (std::nothrow) chunkprocess_info();
  if (import == nullptr || process == nullptr) {
    delete import;
    delete process;
    return ERR_MEMORY;
  }
  import->session = session;
  attachmentchain_info* attachments = nullptr;
  attachmentchain_info* links = nullptr;
  STATUS st = InitChunkProcess(process, session, this, 0);

  // 2. The note's attachments.
  if (st == NOERROR) {
    st = CreateAttachmentChain(session, note, charset, &attachments, 1);
    if (debugOn()) {
      AddInLogMessageText("Saffrolux 1) Derived attachment chain from note", st);
      for (attachmentchain_info* a = attachments; a != nullptr; a = a->next)
        AddInLogMessageText("Saffrolux 1) Attachment (note) '%s' (or '%s')", NOERROR, a->stored_name, a->mime_name);
    }
  }
  // 3. The body's records.
  if (st == NOERROR && internal->cached_records == nullptr && internal->container_mode == 3)
    internal->cached_records = StoreItemsAndRecords(this, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);

  // 4. The HTML part. Its parse, rewrite and print are one unit of the
  // cleaner, whose state is shared by the process's threads.
  MarkweaveHold cleaner;
  char* html = nullptr;
  DWORD htmlLength = 0;
  if (st == NOERROR) {
    replacementproperties[0] = '\0';
    st = ExtractMimePart(note, item_name, "text/html", &html, &htmlLength, nullptr, session);
  }
  bool parsed = false;
  if (st == NOERROR && html != nullptr && htmlLength > 0) {
    // 5. The parse and the links.
    st = LoadAndParseHTMLInline(html, htmlLength, "", import, process);
    parsed = st == NOERROR || import->lexer != nullptr || import->document != nullptr;
    if (st == NOERROR) {
      process->rewrite_mode = QX_REWRITE_COLLECT_LINKS;
      process->rewrite_chain = &links;
      st = rewrite(process, import);
      process->rewrite_chain = nullptr;
    }
    if (st == NOERROR && debugOn()) {
      AddInLogMessageText("Saffrolux 1) Derived attachment chain from MIME", NOERROR);
      for (attachmentchain_info* l = links; l != nullptr; l = l->next)
        AddInLogMessageText("Saffrolux 1) Attachment (mime) '%s' (or '%s')", NOERROR, l->stored_name, l->mime_name);
    }
  }
  delete[] html;

  // Without the body's records the rewrite could not be written back.
  if (st == NOERROR && parsed && internal->cached_records == nullptr) st = ERR_GENERAL;
  std::vector<std::string> linkedNow;
  if (st == NOERROR && parsed) {
    // 6. Pairing by stored name.
    for (attachmentchain_info* a = attachments; a != nullptr; a = a->next) {
      int matches = 0;
      for (attachmentchain_info* l = links; l != nullptr; l = l->next) {
        if (strcmp(a->stored_name, l->stored_name) != 0) continue;
        l->referenced = a->referenced = 1;
        if (++matches == 2)
          AddInLogMessageText("Saffrolux 1) Attached file '%s' appears in more than one MIME hotspot", NOERROR,
                              a->stored_name);
      }
      if (debugOn())
        AddInLogMessageText(matches == 0 ? "Saffrolux 1) Attached file '%s' NOT found referenced in MIME"
                                         : "Attached file '%s' found referenced in MIME",
                            NOERROR, a->stored_name);
    }

    // 7. Links to files now under another name.
    for (attachmentchain_info* l = links; l != nullptr; l = l->next) {
      if (l->referenced) continue;
      changed = 1;
      if (l->stored_name[0] != '\0') {
        attachmentchain_info* candidate = nullptr;
        for (attachmentchain_info* a = attachments; a != nullptr; a = a->next) {
          if (a->referenced) continue;
          if (debugOn())
            AddInLogMessageText("Saffrolux 1) Checking unreferenced attachment '%s' (or '%s') against '%s' or (or '%s')",
                                NOERROR, a->stored_name, a->mime_name, l->stored_name, l->mime_name);
          const char* name = a->mime_name[0] != '\0' ? a->mime_name : a->stored_name;
          if (name[0] != '\0' && strcasecmp(name, l->mime_name) == 0) candidate = a;
        }
        if (candidate != nullptr) {
          if (debugOn())
            AddInLogMessageText("Saffrolux 1) Swapping attachment hotspot in MIME from '%s to '%s'", NOERROR,
                                l->stored_name, candidate->stored_name);
          process->rewrite_mode = QX_REWRITE_RENAME_LINKS;
          process->rewrite_old_name = l->stored_name;
          process->rewrite_new_name = candidate->stored_name;
          rewrite(process, import);
          process->rewrite_old_name = process->rewrite_new_name = nullptr;
          l->referenced = candidate->referenced = 1;
          continue;
        }
      }
      if (debugOn())
        AddInLogMessageText("Saffrolux 1) Attachment hotspot in MIME for '%s' but no attachment", NOERROR,
                            l->stored_name);
    }

    // 8. Attachments still without a link: removed by the user, or new.
    for (attachmentchain_info* a = attachments; a != nullptr; a = a->next) {
      if (a->referenced) continue;
      if (AttachmentInSynchList(note, a->stored_name)) {
        const int detached = RemoveAttachmentByInternal(note, a->stored_name, 0);
        if (debugOn())
          AddInLogMessageText(detached ? "Saffrolux 1) Attached file '%s' NOT found referenced in MIME. Detached."
                                       : "Saffrolux 1) Attached file '%s' NOT found referenced in MIME. Not detached.",
                              NOERROR, a->stored_name);
        continue;
      }
      if (debugOn())
        AddInLogMessageText(
            "Saffrolux 1) Attached file '%s' NOT found referenced in MIME and not in synch list. Adding hotspot to "
            "MIME.",
            NOERROR, a->stored_name);
      process->rewrite_mode = QX_REWRITE_APPEND_LINK;
      process->rewrite_attachment = a;
      const STATUS linked = rewrite(process, import);
      process->rewrite_attachment = nullptr;
      a->referenced = 1;
      // Listed without its link, the file would be detached by the next
      // run: it is listed once the body with the link is written.
      if (linked == NOERROR) {
        linkedNow.push_back(a->stored_name);
        changed = 1;
      } else if (debugOn()) {
        AddInLogMessageText("Saffrolux 1) Unable to add a hotspot for '%s' to MIME", linked, a->stored_name);
      }
    }

    // 9. The body written back from the tree.
    bodycontext_info* records = internal->cached_records;
    if (records != nullptr) {
      records->lexer = import->lexer;
      records->first_root = import->document;
    }
    Commit();
    st = status;
    if (st == NOERROR) {
      for (const std::string& name : linkedNow)
        NSFItemAppendTextList(note, kSynchList, name.c_str(), (WORD)name.size(), TRUE);
    }
    // A failed write keeps the records held: they must not point at the
    // tree that goes next.
    if (internal->cached_records != nullptr) {
      internal->cached_records->lexer = nullptr;
      internal->cached_records->first_root = nullptr;
    }
  }

  // 10. The parse released.
  if (parsed) {
    if (import->lexer != nullptr) ErrorSummary(import->lexer);
    if (import->document != nullptr) FreeNode(import->document);
    if (import->lexer != nullptr) FreeLexer(import->lexer);
    import->lexer = nullptr;
    import->document = nullptr;
  }

  // 11. Chains and working records.
  FreeAttachmentChain(attachments);
  FreeAttachmentChain(links);
  delete import;
  delete process;
  if (retChanged != nullptr) *retChanged = changed;
  return st;
}
