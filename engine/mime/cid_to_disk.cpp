/*
 * A MIME body made ready for an HTML export: its inline attachments become
 * files under the export's base path, its images are decoded, and its HTML
 * part (or, failing that, its plain text in HTML form) is parsed and
 * committed back as the part, with its cid: references pointed at image
 * files written under the base path.
 */
#include <cstring>
#include <new>
#include <string>

#include "engine/mime/mime_input.h"
#include "engine/records/chunkprocess.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/debug_level.h"
#include "engine/session/import_output.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "html/cleaner/loaders.h"
#include "html/import/html_import.h"
#include "platform/addin.h"
#include "qxplenimar/rtitem.h"

namespace {

/* Points the tree's cid: references at files under the directory, writing
 * the images the message holds; 0 also for a parse with warnings only. */
STATUS rewriteCidReferences(chunkprocess_info* process, htmlimport_info* import, mimeimage_info* images,
                            const char* directory) {
  process->rewrite_mode = QX_REWRITE_CID_TO_FILES;
  process->rewrite_images = images;
  process->rewrite_directory = directory;
  const LONG result = AlterParsedHTML(nullptr, process, import);
  process->rewrite_images = nullptr;
  process->rewrite_directory = nullptr;
  if (result == 1) return NOERROR;
  if (result == 2) return ERR_GENERAL;
  return (STATUS)result;
}

}  // namespace

STATUS OmbryRTItem::ConvertCIDToDisk(const char* basePath, int* retConverted) {
  if (retConverted != nullptr) *retConverted = 0;
  if (internal == nullptr || session == nullptr) return ERR_BAD_ARGUMENT;

  // 1. The working records.
  htmlimport_info* import = new (std::nothrow) htmlimport_info();
  chunkprocess_info* process = new (std::nothrow) chunkprocess_info();
  if (import == nullptr || process == nullptr) {
    delete import;
    delete process;
    return ERR_MEMORY;
  }
  import->session = session;
  InitChunkProcess(process, session, this, 0);
  debug_level = CheckDebugLevel();

  // 2. The body's records, which the commit writes back.
  if (internal->container_mode == 3 && internal->cached_records == nullptr)
    internal->cached_records = StoreItemsAndRecords(this, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);

  // 3. Attachments to files, images decoded.
  replacementproperties[0] = '\0';
  ExtractMimeAttachments(note, item_name, basePath, session);
  STATUS imageStatus = NOERROR;
  mimeimage_info* images = ExtractMimeImages(note, item_name, basePath, 0, &imageStatus, session);

  // 4. The text.
  char* text = nullptr;
  DWORD length = 0;
  BOOL plain = FALSE;
  STATUS st = ExtractMimePart(note, item_name, "text/html", &text, &length, &plain, session);

  // 5. Parse, rewrite and commit: one unit of the cleaner.
  std::string utf8;
  if (st == NOERROR && text != nullptr) {
    // The page is written in UTF-8: the part's text translated once from
    // the set its header names.
    utf8.assign(text, length);
    MimePartTextToUtf8(session, &utf8);
  }
  if (st == NOERROR && text != nullptr) {
    MarkweaveHold cleaner;
    STATUS parsed = LoadAndParseHTMLInline(utf8.c_str(), (DWORD)utf8.size(), replacementproperties, import, process);
    if (parsed == NOERROR && import->document != nullptr) {
      st = rewriteCidReferences(process, import, images, basePath);
      if (retConverted != nullptr) *retConverted = process->done != 0 ? 1 : 0;
      bodycontext_info* records = internal->cached_records;
      if (records != nullptr) {
        records->lexer = import->lexer;
        records->first_root = import->document;
        records->plain_as_html = plain ? 1 : 0;
      }
      Commit();
      if (status != NOERROR) st = status;
      // A commit that failed keeps the records: they must not point at the
      // tree that goes next.
      if (internal->cached_records != nullptr) {
        internal->cached_records->lexer = nullptr;
        internal->cached_records->first_root = nullptr;
        internal->cached_records->plain_as_html = 0;
      }
      status = st;
    } else {
      st = parsed != NOERROR ? parsed : (STATUS)ERR_GENERAL;
    }
    if (import->lexer != nullptr) ErrorSummary(import->lexer);
    if (import->document != nullptr) FreeNode(import->document);
    if (import->lexer != nullptr) FreeLexer(import->lexer);
    import->lexer = nullptr;
    import->document = nullptr;
  }

  // 6. What was made here.
  if (import->options != nullptr) OmbryDeallocatePtr(session, import->options);
  delete[] text;
  FreeMimeImageChain(images);
  delete import;
  delete process;
  return st;
}
