/*
 * Making rich text of a MIME body (ConvertFromMIMEBackend) and of HTML held
 * in another item (ConvertFromHTMLBackend).
 *
 * Both replace an item of the note by new rich text. The former item is
 * kept in memory until the new one is complete, and put back when the
 * conversion fails: a failed import never leaves an empty body.
 */
#include <strings.h>

#include <cctype>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/records/chunkprocess.h"
#include "engine/mime/mime_input.h"
#include "engine/mime/mime_part_tree.h"
#include "engine/mime/mime_parts.h"
#include "engine/session/attachments.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/rtitem/synch_list.h"
#include "engine/rtitem/scanners.h"
#include "engine/session/caches.h"
#include "engine/session/charsets.h"
#include "engine/session/debug_level.h"
#include "engine/session/item_snapshot.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/platform_access.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "engine/session/import_output.h"
#include "html/import/import_entry.h"
#include "engine/session/property_strings.h"
#include "platform/addin.h"
#include "platform/nsfitem.h"
#include "platform/osmem.h"
#include "qxplenimar/rtchunk.h"

char replacementproperties[QX_MESSAGE_BUFFER_SIZE];

namespace {

const char kImportCache[] = HTMLIMPORT_CONTEXT_CACHE;
const char kWorkCache[] = HTMLIMPORT_PROCESS_CACHE;
/* A segment holds an import context: 592104 bytes on the 32-bit platform,
 * somewhat more with 64-bit pointers. */
const DWORD kConversionCacheSize = sizeof(htmlimport_info) > 592104 ? (DWORD)sizeof(htmlimport_info) : 592104;
const WORD kDefaultCsid = 171;
/* Pieces in which a plain-text part is appended. */
const DWORD kPlainPiece = 4000;
const char kPlainFont[] = "Plain 10pt";

/* The session caches of one MIME conversion, each starting with the session
 * pointer; freed with the object. */
class ConversionCaches {
 public:
  explicit ConversionCaches(LSXLsiSession* session) : session_(session) {}
  ~ConversionCaches() {
    // A parse that was never processed goes with the caches.
    if (import_ != nullptr && import_->data != nullptr) ReleaseHTMLImport(Import());
    if (made_ && session_ != nullptr) {
      session_->CleanUpCachedStuff(kImportCache);
      session_->CleanUpCachedStuff(kWorkCache);
    }
  }
  ConversionCaches(const ConversionCaches&) = delete;
  ConversionCaches& operator=(const ConversionCaches&) = delete;

  STATUS Make() {
    if (session_ == nullptr) return ERR_MEMORY;
    made_ = true;
    import_ = session_->CreateCachedStuff(kConversionCacheSize, kImportCache);
    work_ = session_->CreateCachedStuff(kConversionCacheSize, kWorkCache);
    if (import_ == nullptr || import_->data == nullptr || work_ == nullptr || work_->data == nullptr) return ERR_MEMORY;
    memcpy(import_->data, &session_, sizeof session_);
    memcpy(work_->data, &session_, sizeof session_);
    return NOERROR;
  }
  htmlimport_info* Import() const { return reinterpret_cast<htmlimport_info*>(import_->data); }

 private:
  LSXLsiSession* session_;
  bool made_ = false;
  cachedstuff_info* import_ = nullptr;
  cachedstuff_info* work_ = nullptr;
};

/* The character set of the conversion: CSID= (decimal, not 0), else
 * charset= by name, else the default. */
WORD conversionCsid(const char* properties) {
  char value[QX_PROPERTY_VALUE_MAX + 1];
  if (properties == nullptr) return kDefaultCsid;
  if (ExtractProperty(properties, "CSID=", value) == 1) {
    long csid = strtol(value, nullptr, 10);
    if (csid > 0 && csid <= 0xFFFF) return (WORD)csid;
  }
  if (ExtractProperty(properties, "charset=", value) == 1) return CSIDFromString(value, kDefaultCsid);
  return kDefaultCsid;
}

/* The options the parse of a MIME part gets when the caller gave none: the
 * part's character set only, as Charset='name' with the name cut at its
 * first character that no character-set name holds (so that a charset
 * parameter cannot smuggle import options in), or CharEncoding='raw' for
 * text already translated. */
std::string partCharsetOptions(const char* found) {
  if (strncasecmp(found, "CharEncoding='raw'", 18) == 0) return "CharEncoding='raw' ";
  char value[QX_PROPERTY_VALUE_MAX + 1];
  if (ExtractProperty(found, "Charset=", value) != 1) return std::string();
  size_t n = 0;
  while (value[n] != '\0' && (isalnum((unsigned char)value[n]) || strchr("-_.:", value[n]) != nullptr)) ++n;
  if (n == 0) return std::string();
  return "Charset='" + std::string(value, n) + "'";
}

/* Platform memory of one segment can still be had. */
STATUS probeSegmentMemory() {
  DHANDLE block = NULLHANDLE;
  STATUS st = OSMemAlloc(0, QX_SEGMENT_SIZE, &block);
  if (st == NOERROR) OSMemFree(block);
  return st;
}

/* Binds the everything chunk to the item with "Everything" parsed afresh. */
void bindEverything(OmbryRTItem* item) {
  delete item->everything_chunk;
  item->everything_chunk = item->DefineChunk("Everything");
}

/* Releases the item's two HTML conversion contexts. */
void releaseHtmlContexts(OmbryRTItem* item) {
  bodycontext_info** contexts[] = {&item->internal->html_context1, &item->internal->html_context2};
  for (bodycontext_info** context : contexts) {
    if (*context == nullptr) continue;
    CleanupBodyContext(item->session, *context);
    OmbryDeallocatePtr(item->session, *context);
    *context = nullptr;
  }
}

/* One line of plain text, in pieces. */
STATUS appendPlainLine(OmbryRTChunk* chunk, const char* text, DWORD total) {
  DWORD done = 0;
  while (total - done > kPlainPiece - 1) {
    STATUS st = chunk->AppendText(text + done, (WORD)kPlainPiece, kPlainFont);
    if (st != NOERROR) return st;
    done += kPlainPiece;
  }
  if (done < total) return chunk->AppendText(text + done, (WORD)(total - done), kPlainFont);
  return NOERROR;
}

/* Plain text whose lines end "\n": each line a paragraph. */
STATUS appendPlainText(OmbryRTChunk* chunk, const std::string& text) {
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    const bool broken = end != std::string::npos;
    if (!broken) end = text.size();
    STATUS st = appendPlainLine(chunk, text.data() + from, (DWORD)(end - from));
    if (st == NOERROR && broken && end + 1 < text.size()) st = chunk->AppendNewLines(0, 1);
    if (st != NOERROR) return st;
    from = end + 1;
  }
  return NOERROR;
}

/* The attachments the imported HTML does not link. An editor's documents
 * link every file they keep, so on that road (an editor flavour named) an
 * unlinked file that $SXSynchAtt lists is still the document's, and any
 * other was removed by the user and is detached. Mail and other HTML need
 * not link their files at all: there every attachment stays. */
void settleUnlinkedAttachments(NOTEHANDLE note, attachmentchain_info* chain, const char* options) {
  char flavour[QX_PROPERTY_VALUE_MAX + 1] = {};
  const bool editor = ExtractProperty(options, "SaffroluxEditor=", flavour) == 1 && flavour[0] != '\0';
  for (attachmentchain_info* a = chain; a != nullptr; a = a->next) {
    if (a->referenced) continue;
    if (!editor) {
      if (debug_level > 0)
        AddInLogMessageText("ConvertFromMIMEBackend [line %d] About to remove attachment '%s'", NOERROR, __LINE__,
                            a->stored_name);
      continue;
    }
    if (AttachmentInSynchList(note, a->stored_name)) {
      if (debug_level > 0)
        AddInLogMessageText("ConvertFromMIMEBackend [line %d] Found attachment '%s' in synch list", NOERROR,
                            __LINE__, a->stored_name);
      continue;
    }
    if (debug_level > 0)
      AddInLogMessageText("ConvertFromMIMEBackend [line %d] About to remove attachment '%s' as unreferenced",
                          NOERROR, __LINE__, a->stored_name);
    char name[sizeof a->stored_name];
    snprintf(name, sizeof name, "%s", a->stored_name);
    RemoveAttachmentByInternal(note, name, 0);
  }
}

/* The MIME item holds a message (a forwarded one, a digest's entry). */
bool holdsMessagePart(NOTEHANDLE note, const char* itemName) {
  for (const qxmime::PartNode& node : qxmime::ReadPartTree(note, itemName))
    if (!node.damaged && node.part_type == MIME_PART_BODY && node.media == "message/rfc822") return true;
  return false;
}

}  // namespace

STATUS OmbryRTItem::ConvertFromMIMEBackend(NOTEHANDLE, const char* itemName, const char* properties,
                                           WORD propertiesLength, DWORD, const char*) {
  if (internal == nullptr || note == NULLHANDLE || item_name == nullptr) return ERR_BAD_ARGUMENT;
  if (itemName == nullptr || itemName[0] == '\0') return ERR_NOT_FOUND;
  const std::string mimeName = itemName;
  std::string options;
  if (properties != nullptr)
    options.assign(properties, propertiesLength != 0 ? strnlen(properties, propertiesLength) : strlen(properties));

  CheckDebugLevel();
  delete everything_chunk;
  everything_chunk = nullptr;
  internal->container_mode = 0;
  const WORD csid = conversionCsid(options.c_str());

  replacementproperties[0] = '\0';
  char* part = nullptr;
  DWORD partLength = 0;
  BOOL plain = FALSE;
  DWORD bodyIndex = 0;
  STATUS st =
      ExtractMimeBodyPart(note, mimeName.c_str(), "text/html", &part, &partLength, &plain, session, &bodyIndex);
  if (st == NOERROR && (part == nullptr || partLength == 0)) {
    delete[] part;
    part = nullptr;
    st = ExtractMimeBodyPart(note, mimeName.c_str(), "text/plain", &part, &partLength, &plain, session, &bodyIndex);
  }
  // The text is always terminated, whatever its length.
  std::string text = (st == NOERROR && part != nullptr) ? std::string(part, partLength) : std::string();
  delete[] part;
  // Plain text is read again as text: its line ends kept as such, and
  // translated from its own character set.
  if (st == NOERROR && plain) {
    std::string lines;
    const STATUS read = ExtractMimePlainTextAt(note, mimeName.c_str(), bodyIndex, &lines, session);
    if (read == NOERROR) text.swap(lines);
  } else if (st == NOERROR) {
    // HTML goes to the import as UTF-8 (translated once from the part's own
    // set), both for the parse and for the import itself.
    MimePartTextToUtf8(session, &text);
  }
  IsConnected = 0;
  long renderedIndex = (long)bodyIndex;
  if (st == ERR_NOT_FOUND && holdsMessagePart(note, mimeName.c_str())) {
    // No text to render, but messages a reader shows (a forwarded message
    // on its own, the entries of a digest): an empty text keeps them, and
    // every other part, as files.
    st = NOERROR;
    plain = TRUE;
    text.clear();
    renderedIndex = -1;
  }
  if (st == ERR_ITEM_NOT_FOUND || st == ERR_NOT_FOUND) return NOERROR;  // no usable part: left as it was
  if (st != NOERROR) return st;

  ConversionCaches caches(session);
  st = caches.Make();
  if (st == NOERROR) st = probeSegmentMemory();
  if (st != NOERROR) return st == ERR_MEMORY ? st : (STATUS)ERR_MEMORY;

  mimeimage_info* images = nullptr;
  if (!plain) {
    STATUS imageStatus = NOERROR;
    images = ExtractMimeImages(note, mimeName.c_str(), nullptr, 0, &imageStatus, session);
    st = imageStatus;
  }
  // Every part that is not rendered stays with the note as a file: the
  // files the sender attached, and the parts a mail reader shows beside the
  // text (another text, a forwarded message, an invitation).
  if (st == NOERROR) st = KeepOtherMimeParts(note, mimeName.c_str(), renderedIndex, plain ? std::string() : text, session);
  // The HTML is parsed first; a plain-text part needs no parse.
  if (!plain && !text.empty() && st == NOERROR) {
    internal->attachment_chain_release = FreeAttachmentChain;
    st = CreateAttachmentChain(session, note, csid, &internal->attachment_chain, 1);
    if (st == NOERROR) {
      auto process = std::make_unique<chunkprocess_info>();
      InitChunkProcess(process.get(), session, this, 0);
      const std::string parseOptions = options.empty() ? partCharsetOptions(replacementproperties) : options;
      st = GenerateCDRecordsFromHTMLInline(text.c_str(), (DWORD)text.size(), parseOptions.c_str(), process.get(),
                                           caches.Import(), HTMLIMPORT_PHASE_PARSE);
    }
    internal->CleanUpAttachmentChain();
  }
  if (st != NOERROR) {
    // 14409 (an image the import cannot take) or another failure: the MIME
    // items stay as they are.
    FreeMimeImageChain(images);
    return st;
  }

  ItemSnapshot former;
  st = former.Take(note, item_name);
  if (st != NOERROR && st != ERR_ITEM_NOT_FOUND) return st;
  st = CreateBlankRichTextItem();
  if (st == NOERROR) {
    IsConnected = 1;
    InitialFontTable();
    char attachment[] = "mime.htm";
    if (!plain) RemoveAttachmentByInternal(note, attachment, 0);
    bindEverything(this);
    if (everything_chunk == nullptr) st = ERR_MEMORY;
  }
  // The images go with the chunk whose import refers to them by cid:.
  if (st == NOERROR && images != nullptr && everything_chunk->internal != nullptr) {
    everything_chunk->internal->ReleaseMimeImages();
    everything_chunk->internal->mime_images = images;
    everything_chunk->internal->mime_images_release = FreeMimeImageChain;
    images = nullptr;
  }
  FreeMimeImageChain(images);
  if (st == NOERROR && !text.empty()) {
    if (plain) {
      st = appendPlainText(everything_chunk, text);
    } else {
      internal->attachment_chain_release = FreeAttachmentChain;
      st = CreateAttachmentChain(session, note, csid, &internal->attachment_chain, 1);
      if (st == NOERROR) st = everything_chunk->AppendHTML("IN", text.c_str(), options.c_str());
      if (st == NOERROR) settleUnlinkedAttachments(note, internal->attachment_chain, options.c_str());
      internal->CleanUpAttachmentChain();
    }
  }
  if (st != NOERROR) {
    // The body that could not be converted comes back as it was.
    delete everything_chunk;
    everything_chunk = nullptr;
    IsConnected = 0;
    former.Restore();
    return st;
  }
  return NOERROR;
}

STATUS OmbryRTItem::ConvertFromHTMLBackend(NOTEHANDLE, const char* sourceItem, const char* properties,
                                           WORD propertiesLength, const char* prefix, WORD prefixLength) {
  if (internal == nullptr || note == NULLHANDLE || item_name == nullptr || session == nullptr)
    return ERR_BAD_ARGUMENT;
  if (sourceItem == nullptr || sourceItem[0] == '\0') return ERR_NOT_FOUND;
  const std::string sourceName = sourceItem;
  const std::string ownName = item_name;
  CheckDebugLevel();

  // The options of the import, checked before anything changes.
  std::string options;
  const bool haveProperties = properties != nullptr && properties[0] != '\0';
  if (prefix != nullptr && prefixLength != 0) {
    const int prefixShown = (int)strnlen(prefix, prefixLength);
    char* buffer = session->message3;
    int n;
    if (!haveProperties) {
      n = snprintf(buffer, QX_MESSAGE_BUFFER_SIZE, "LocalResourcePrefix='%.*s'", prefixShown, prefix);
    } else if (propertiesLength != 0) {
      n = snprintf(buffer, QX_MESSAGE_BUFFER_SIZE, "%.*s LocalResourcePrefix='%.*s'",
                   (int)strnlen(properties, propertiesLength), properties, prefixShown, prefix);
    } else {
      n = snprintf(buffer, QX_MESSAGE_BUFFER_SIZE, "%s LocalResourcePrefix='%.*s'", properties, prefixShown, prefix);
    }
    if (n < 0 || n >= QX_MESSAGE_BUFFER_SIZE) {
      buffer[0] = '\0';
      error = ENGERR_GENERAL;
      return ERR_GENERAL;
    }
    options = buffer;
  } else if (haveProperties) {
    options.assign(properties, propertiesLength != 0 ? strnlen(properties, propertiesLength) : strlen(properties));
  }

  // A style sheet kept as a file resource of the same database.
  char* styleSheet = nullptr;
  DWORD styleLength = 0;
  char sheetName[QX_PROPERTY_VALUE_MAX + 1];
  if (!options.empty() && ExtractProperty(options.c_str(), "UseStyleSheet=", sheetName) == 1 && sheetName[0] != '\0') {
    OmbryRTItem sheet(session);
    if (sheet.ConnectFileResource(server, database_path, sheetName, nullptr) == NOERROR && sheet.IsConnected != 0) {
      styleLength = 4096;
      styleSheet = new char[styleLength + 1];
      if (RetrieveAllText(sheet.note, "$FileData", &styleSheet, &styleLength, 1, 1, 1, 1) != NOERROR) styleLength = 0;
    }
  }

  delete everything_chunk;
  everything_chunk = nullptr;
  OmbryRTItem html(session);
  OmbryRTItem former(session);
  STATUS st = NOERROR;
  if (html.ConnectBackendInternal(this, sourceName.c_str()) != NOERROR || html.IsConnected == 0 ||
      former.ConnectBackendInternal(this, ownName.c_str()) != NOERROR || former.IsConnected == 0)
    st = ERR_GENERAL;

  ItemSnapshot kept;
  if (st == NOERROR) {
    releaseHtmlContexts(this);
    internal->html_context1 = StoreItemsAndRecords(&html, 0, 0, nullptr, 1, 0, NULLHANDLE, nullptr);
    internal->html_context2 = StoreItemsAndRecords(&former, 0, 0, nullptr, 1, 0, NULLHANDLE, nullptr);
    if (internal->html_context1 == nullptr || internal->html_context2 == nullptr) st = ERR_MEMORY;
  }
  if (st == NOERROR) {
    bodycontext_info* first = internal->html_context1;
    first->current_record = first->first_record;
    first->text_cursor = nullptr;
    st = kept.Take(note, item_name);
    if (st == ERR_ITEM_NOT_FOUND) st = NOERROR;
  }
  if (st == NOERROR) {
    st = CreateBlankRichTextItem();
    if (st == NOERROR) {
      IsConnected = 1;
      bindEverything(this);
      if (everything_chunk == nullptr) st = ERR_MEMORY;
    }
    if (st == NOERROR) {
      everything_chunk->internal->body_context_html = styleSheet;
      everything_chunk->internal->body_context_html_length = styleLength;
      st = everything_chunk->AppendHTML("BodyContext", nullptr, options.c_str());
      everything_chunk->internal->body_context_html = nullptr;
      everything_chunk->internal->body_context_html_length = 0;
      if (st == NOERROR) st = everything_chunk->status;
    }
    if (st != NOERROR) {
      // The item's former rich text comes back.
      kept.Restore();
      IsConnected = GetFieldDatatype(note, item_name) == TYPE_COMPOSITE ? 1 : 0;
    }
  }
  releaseHtmlContexts(this);
  delete[] styleSheet;
  return st;
}
