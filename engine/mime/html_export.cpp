/*
 * The HTML export of an item (OmbryRTItem::SaveAsHTMLInternal and its
 * wrappers): the body as one HTML, XHTML or plain-text document, delivered
 * to a file, to a caller buffer (overflow to an output callback), to an
 * item of the evaluation note, or as an attachment or text item.
 *
 * A rich-text body is rendered by the HTML renderer. A body that is
 * already MIME is written from its own HTML part: to a file with the memo
 * header after its body start tag and its inline parts beside the file; to
 * the session cache "ActOnText" otherwise. Only a MIME body that has no
 * HTML part to write is converted to rich text and rendered instead.
 *
 * The outcome of every entry point is the item's status and error words.
 */
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/mime/item_exports.h"
#include "engine/mime/mime_input.h"
#include "engine/mime/mime_parts.h"
#include "engine/mime/mime_writer.h"
#include "engine/mime/xhtml_page.h"
#include "engine/render/xmlproperties.h"
#include "engine/rtitem/rtitem_internal.h"
#include "engine/session/attachments.h"
#include "engine/session/caches.h"
#include "engine/session/debug_level.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/output_files.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "engine/session/record_chain.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/nsf.h"
#include "platform/osmem.h"
#include "qxplenimar/collection.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

using qxbytes::getU16;
using qxbytes::putU16;

namespace {

constexpr DWORD kWorkBlockSize = 65406;
constexpr DWORD kOutputCapacity = 65394;
constexpr DWORD kNoteItemOffset = 16;
constexpr DWORD kBufferOffset = 8;
const char kPoolTag[] = "rtitemi.cpp";

enum class exportMode { file, buffer, noteItem };

/* Graphics and file hotspots with data among the loaded records. */
void countRecords(bodycontext_info* records, WORD* attachmentCount, WORD* imageCount) {
  for (record_storage* n = GetNextCDRecord(records, nullptr); n != nullptr; n = GetNextCDRecord(records, n)) {
    const WORD signature = (WORD)n->signature;
    if (signature == SIG_CDGRAPHIC) {
      ++*imageCount;
    } else if (signature == SIG_CDHOTSPOTBEGIN && n->length >= HOTSPOTBEGIN_SIZE && n->data != nullptr) {
      const WORD type = getU16(n->data, HOTSPOTBEGIN_TYPE);
      if ((type == 4 || type == 10) && getU16(n->data, HOTSPOTBEGIN_DATALENGTH) != 0) ++*attachmentCount;
    }
  }
}

/* The working block of a note-item export: a locked, zeroed platform
 * memory object. */
struct workBlock {
  DHANDLE handle = NULLHANDLE;
  char* data = nullptr;
  STATUS make() {
    STATUS st = OSMemAlloc(0x8000, kWorkBlockSize, &handle);
    if (st != NOERROR) return st;
    data = static_cast<char*>(OSLockObject(handle));
    if (data == nullptr) {
      OSMemFree(handle);
      handle = NULLHANDLE;
      return ERR_MEMORY;
    }
    memset(data, 0, kWorkBlockSize);
    return NOERROR;
  }
  ~workBlock() {
    if (handle == NULLHANDLE) return;
    OSUnlockObject(handle);
    OSMemFree(handle);
  }
};

/* The HTML part of a MIME body: whether one is there, and whether it holds
 * cid: references. */
void htmlPartFacts(OmbryRTItem* item, bool* present, bool* cidReferences) {
  *present = *cidReferences = false;
  char* text = nullptr;
  DWORD length = 0;
  BOOL plain = FALSE;
  // A look only: the part's object must stay for the export that follows.
  const STATUS st =
      ExtractMimePartKeepingObjects(item->note, item->item_name, "text/html", &text, &length, &plain, item->session);
  if (st == NOERROR && text != nullptr && !plain) {
    *present = true;
    *cidReferences = strcasestr(text, "cid:") != nullptr;
  }
  delete[] text;
}

/* Steps 7.1-7.5 of a MIME body written to a FILE. True when the export is
 * done; false when the body had no HTML part and was converted to rich
 * text for the renderer. */
bool mimeToFile(OmbryRTItem* item, const char* options, FILE* file) {
  LSXLsiSession* session = item->session;
  char basePath[QX_PROPERTY_VALUE_MAX + 1] = "";
  if (!ExtractProperty_s(options, "BasePathname=", basePath, QX_PROPERTY_VALUE_MAX)) basePath[0] = '\0';
  session->scratch_text[0] = '\0';
  session->scratch_text_length = 0;
  item->WrapMailFields(basePath, session->scratch_text, nullptr, 0, sizeof session->scratch_text);
  session->scratch_text_length = (WORD)strnlen(session->scratch_text, sizeof session->scratch_text);

  int converted = 0;
  const STATUS cid = item->ConvertCIDToDisk(basePath, &converted);
  bool present = false;
  bool cidReferences = false;
  htmlPartFacts(item, &present, &cidReferences);
  // The header belongs to this export only.
  session->scratch_text[0] = '\0';
  session->scratch_text_length = 0;
  if (present) {
    fflush(file);
    const STATUS st = ExportMimePartsToFile(session, item->note, item->item_name, file, 1);
    fflush(file);
    item->status = NOERROR;
    item->error = 0;
    if (st != NOERROR) {
      ItemExportFail(item, st);
    } else if (ferror(file)) {
      ItemExportFail(item, ERR_IO);
    } else if (cid != NOERROR && cidReferences) {
      // Images the page refers to by cid: could not be pointed at their
      // files: the page is written, and the gap is reported.
      ItemExportFail(item, cid);
    }
    return true;
  }
  // No HTML part: the body as rich text, rendered into the same file.
  item->status = NOERROR;
  item->error = 0;
  const STATUS st = item->ConvertFromMIMEBackend(item->note, item->item_name, options,
                                                  (WORD)strnlen(options, 0xFFFF), 0, nullptr);
  bodycontext_info** held = RTItemLoadedRecords(item);
  if (held != nullptr && *held != nullptr) {
    CleanupBodyContext(session, *held);
    OmbryDeallocatePtr(session, *held);
    *held = nullptr;
  }
  if (st != NOERROR) {
    ItemExportFail(item, st);
    return true;
  }
  item->ReconnectBackendInternal();
  if (ItemExportRecords(item) == nullptr) {
    ItemExportFail(item, ERR_MEMORY);
    return true;
  }
  return false;
}

/* Step 8: a MIME body's HTML part into the cache "ActOnText", after any
 * bytes pending in the caller's buffer. */
void mimeToCache(OmbryRTItem* item, char* pending, DWORD pendingLength, OmbryCollection* collection,
                 ActOnTextProc actOnText) {
  LSXLsiSession* session = item->session;
  if (actOnText != nullptr && pending != nullptr && pendingLength > 0) {
    snprintf(session->message3, sizeof session->message3, "Event Restart");
    const WORD n = (WORD)(pendingLength < 0xFFFF ? pendingLength : 0xFFFF);
    if (collection != nullptr) {
      collection->RaiseActOnText(pending, n);
    } else {
      actOnText(item->everything_chunk, pending, n);
    }
    session->message3[0] = '\0';
    memset(pending, 0, pendingLength);
  }
  const STATUS st = ExportMimePartsToCache(session, item->note, item->item_name, 1);
  if (st != NOERROR) ItemExportFail(item, st);
}

/* The CDTEXT header of the item's default font, its length set. */
void textHeader(OmbryRTItem* item, char* at, DWORD length) {
  const BYTE* templ = RTItemTextTemplate(item);
  if (templ != nullptr) memcpy(at, templ, CDTEXT_SIZE);
  if (templ == nullptr || getU16(at, 0) == 0) {
    memset(at, 0, CDTEXT_SIZE);
    putU16(at, 0, SIG_CDTEXT);
  }
  putU16(at, 2, (WORD)length);
}

/* Note-item mode, raw records: the rendered text (16 bytes into the
 * block) as one CDTEXT, wrapped in pass-through HTML when asked. */
STATUS appendRawRecords(OmbryRTItem* item, char* block, const char* path, bool passthru) {
  DWORD text = (DWORD)strnlen(block + kNoteItemOffset, kOutputCapacity);
  const bool odd = (text & 1) != 0;
  if (odd) block[kNoteItemOffset + text] = '\0';
  const DWORD padded = text + (odd ? 1 : 0);
  textHeader(item, block + CDHTMLBEGIN_SIZE, padded + CDTEXT_SIZE);
  const char* value = block + CDHTMLBEGIN_SIZE;
  DWORD length = padded + CDTEXT_SIZE;
  if (passthru) {
    memset(block, 0, CDHTMLBEGIN_SIZE);
    putU16(block, 0, SIG_CDHTMLBEGIN);
    putU16(block, 2, CDHTMLBEGIN_SIZE);
    char* end = block + kNoteItemOffset + padded;
    memset(end, 0, CDHTMLBEGIN_SIZE);
    putU16(end, 0, SIG_CDHTMLEND);
    putU16(end, 2, CDHTMLBEGIN_SIZE);
    value = block;
    length = CDHTMLBEGIN_SIZE + length + CDHTMLBEGIN_SIZE;
  }
  return NSFItemAppend(item->evaluation_note, 0, path, (WORD)strlen(path), TYPE_COMPOSITE, value, length);
}

/* The chunk property PassthruHTML cannot be set by this build. */
STATUS passthruNotBuilt(OmbryRTItem* item, const char* value) {
  AddInLogMessageText(
      "%s: Marking rendered text as pass-through HTML (PassthruHTML=%s, the chunk's SetPropertyNumber) is not "
      "supported by this build",
      ERR_NOT_SUPPORTED, ProductLabel(item->session), value);
  return ERR_NOT_SUPPORTED;
}

}  // namespace

/* ---- shared with the EPUB export ---- */

void ItemExportFail(OmbryRTItem* item, STATUS status) {
  item->status = status;
  item->error = ENGERR_OPERATION;
}

bool ItemExportOption(const char* options, const char* name, char* value, size_t room) {
  value[0] = '\0';
  if (options == nullptr || room < 2) return false;
  return ExtractProperty_s(options, name, value, room - 1) && value[0] != '\0';
}

bool ItemExportYes(const char* options, const char* name) {
  char value[16];
  return ItemExportOption(options, name, value, sizeof value) && strcasecmp(value, "Yes") == 0;
}

bodycontext_info* ItemExportRecords(OmbryRTItem* item) {
  if (item->internal == nullptr) return nullptr;
  // An item whose owner reads no stored form of it renders what it holds.
  if (bodycontext_info* asHeld = RTItemHeldToRender(item)) return asHeld;
  bodycontext_info*& held = item->internal->cached_records;
  if (held != nullptr && item->CacheRecords) item->Commit();
  if (held == nullptr) held = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);
  return held;
}

void ItemExportEverything(OmbryRTItem* item) {
  if (item->everything_chunk == nullptr) {
    if (item->IsConnected) item->everything_chunk = item->DefineChunk("Everything");
    return;
  }
  OmbryRTChunk* chunk = item->everything_chunk;
  if (chunk->item == item || !item->IsConnected) return;
  DWORD simple = 0;
  chunkdef_info* chain = ParseDefinition(item->session, 0, nullptr, "Everything", &simple);
  if (chain == nullptr) return;
  chunk->item = item;
  chunk->internal->simple = simple;
  chunk->SetDefinition(chain);
}

bool ItemExportCanRender(OmbryRTItem* item) {
  return item->everything_chunk != nullptr && item->everything_chunk->item == item && item->IsConnected;
}

/* ---- the worker ---- */

void OmbryRTItem::SaveAsHTMLInternal(const char* path, const char* format, const char* properties,
                                     WORD propertiesLength, char* buffer, DWORD* bufferLength, int toFile,
                                     OmbryCollection* collection, ActOnTextProc actOnText,
                                     QueryLinkDataProc queryLinkData, ORIGINATORID* originator, WORD databaseNumber,
                                     FILE* file, WORD* attachmentCount, WORD* imageCount) {
  if (session == nullptr || internal == nullptr) return;
  // A FILE makes file output whatever the flag says: without it a caller's
  // FILE would be passed over and the rendering stored as a note item.
  const exportMode mode = (toFile || file != nullptr) ? exportMode::file
                          : buffer != nullptr           ? exportMode::buffer
                                                        : exportMode::noteItem;
  const std::string options =
      properties == nullptr ? std::string()
                            : std::string(properties, propertiesLength != 0 ? strnlen(properties, propertiesLength)
                                                                           : strlen(properties));
  const char* opts = options.c_str();

  // 1. The counters and the target name.
  if (attachmentCount != nullptr) *attachmentCount = 0;
  if (imageCount != nullptr) *imageCount = 0;
  std::string target = path != nullptr ? path : "";
  if (target.empty()) target = mode == exportMode::file ? "export.htm" : (item_name != nullptr ? item_name : "");
  if (target.empty()) {
    ItemExportFail(this, ERR_ITEM_NOT_FOUND);
    if (bufferLength != nullptr) *bufferLength = 0;
    return;
  }

  // 2. The evaluation note.
  char value[QX_PROPERTY_VALUE_MAX + 1];
  if (ItemExportOption(opts, "EvalHandle=", value, sizeof value) && atol(value) != 0)
    evaluation_note = (NOTEHANDLE)atol(value);
  else if (evaluation_note == NULLHANDLE)
    evaluation_note = note;

  // 3. Bytes pending in the caller's buffer.
  DWORD pending = bufferLength != nullptr ? *bufferLength : 0;

  // 4. The records.
  bodycontext_info* records = ItemExportRecords(this);
  if (records == nullptr) {
    ItemExportFail(this, ERR_MEMORY);
    if (bufferLength != nullptr) *bufferLength = 0;
    return;
  }
  status = NOERROR;
  error = 0;

  // 5. The working block.
  workBlock block;
  if (mode == exportMode::noteItem) {
    const STATUS st = block.make();
    if (st != NOERROR) {
      ItemExportFail(this, st);
      return;
    }
  }

  // 6. The default chunk.
  if (everything_chunk == nullptr) everything_chunk = DefineChunk("Everything");

  // The output file, before a MIME body's export needs it.
  FILE* out = file;
  bool opened = false;
  OutputTarget page;
  const bool toStandardOutput =
      mode == exportMode::file && out == nullptr && strncasecmp(target.c_str(), "<stdout>.", 9) == 0;
  if (mode == exportMode::file && out == nullptr) {
    if (toStandardOutput) {
      // Held until the page is whole, as a page written to a file is: a
      // failed export writes nothing there.
      fflush(stdout);
      out = OpenSpooledOutputStream(STDOUT_FILENO, &page);
      opened = out != nullptr;
      if (out == nullptr)
        AddInLogMessageText("Export to HTML: cannot write standard output: no temporary file: %s", ERR_IO,
                            strerror(errno));
    } else {
      // A page a collection export makes itself replaces a link planted at
      // its name; only the page a caller names is followed like a shell's
      // redirection.
      if (collection != nullptr &&
          (collection->NamedOutput == nullptr || strcmp(collection->NamedOutput, target.c_str()) != 0))
        RemoveLinkAt(target.c_str());
      out = OpenOutputTargetStream(target.c_str(), &page);
      opened = out != nullptr;
    }
    if (out == nullptr) {
      snprintf(session->error_text, sizeof session->error_text, "TARVO: Export to HTML filename '%s' invalid",
               target.c_str());
      OmbryPostMessage(session->error_text);
      error = ERR_ITEM_NOT_FOUND;
      if (bufferLength != nullptr) *bufferLength = 0;
      return;
    }
  }
  // An XHTML page is read as XML, which refuses a page whole for one fault
  // of the pass-through markup it carries: the page is made in memory and
  // reaches the target only once it reads as XML.
  struct heldPage {
    FILE* target = nullptr;  // where the page goes
    char* text = nullptr;
    size_t length = 0;
    ~heldPage() { free(text); }
  } xhtml;
  if (out != nullptr && XMLMarkupModeFromKind(format) == XML_MODE_XHTML) {
    FILE* memory = open_memstream(&xhtml.text, &xhtml.length);
    if (memory == nullptr) {
      if (opened) {
        fclose(out);
        FinishOutputTarget(&page, false);
      }
      ItemExportFail(this, ERR_MEMORY);
      if (bufferLength != nullptr) *bufferLength = 0;
      return;
    }
    xhtml.target = out;
    out = memory;
  }
  bool refused = false;  // the page could not be made XML: nothing written
  // A page that cannot be written (a full disk) is named with the system's
  // reason: the status alone says only that a write failed.
  // A write that failed before the end (in the renderer) logged its reason
  // then; this line names the file.
  auto writeFailed = [&]() {
    const char* name = toStandardOutput ? "standard output" : target.c_str();
    if (errno != 0)
      AddInLogMessageText("Export to HTML: writing '%s' failed: %s", ERR_IO, name, strerror(errno));
    else
      AddInLogMessageText("Export to HTML: writing '%s' failed", ERR_IO, name);
    if (status == NOERROR) ItemExportFail(this, ERR_IO);
  };
  // The held page into its target: as it stands when it reads as XML (or
  // when the rendering failed and the page is not kept anyway), else made
  // well-formed; a page that cannot be made so is not written.
  auto deliverHeld = [&]() {
    if (xhtml.target == nullptr) return;
    const bool closed = fclose(out) == 0;
    out = xhtml.target;
    xhtml.target = nullptr;
    if (!closed) {
      if (status == NOERROR) ItemExportFail(this, ERR_MEMORY);
      refused = true;
      return;
    }
    const char* text = xhtml.text != nullptr ? xhtml.text : "";
    size_t length = xhtml.length;
    std::string made;
    if (status == NOERROR && !XhtmlIsWellFormed(text, length)) {
      if (!MakeXhtmlWellFormed(std::string(text, length), &made)) {
        AddInLogMessageText("Export to XHTML: the page '%s' holds markup that cannot be made XML; it is not written",
                            ERR_RENDER_REFUSED, out == stdout ? "standard output" : target.c_str());
        ItemExportFail(this, ERR_RENDER_REFUSED);
        refused = true;
        return;
      }
      if (debug_level != 0)
        AddInLogMessageText("DBG: The page '%s' held markup that is not XML: it was made well-formed", NOERROR,
                            target.c_str());
      text = made.data();
      length = made.size();
    }
    errno = 0;
    if (length > 0 && fwrite(text, 1, length, out) != length) writeFailed();
  };
  auto finishFile = [&]() {
    if (out == nullptr) return;
    deliverHeld();
    errno = 0;
    if (fflush(out) != 0 || ferror(out)) writeFailed();
    errno = 0;
    if (opened && fclose(out) != 0) writeFailed();
    // A page cut at damaged records would pass for the document, and one
    // that could not be written whole is no page: neither takes the place
    // of what was there.
    if (opened && FinishOutputTarget(&page, !refused && status != ERR_CD_STRUCTURE && status != ERR_IO) != 0 &&
        status == NOERROR)
      ItemExportFail(this, ERR_IO);
    out = nullptr;
  };

  // 7-8. A body that is already MIME.
  if (records->data_type == TYPE_MIME_PART) {
    if (out != nullptr) {
      // The images the page refers to by cid: go beside a page written to a
      // file of its own, in "<page>_files", unless the caller named a place.
      std::string withImages = options;
      char named[QX_PROPERTY_VALUE_MAX + 1];
      if (file == nullptr && !toStandardOutput && !ItemExportOption(opts, "BasePathname=", named, sizeof named)) {
        std::string stem = target;
        const size_t slash = stem.rfind('/');
        const size_t dot = stem.rfind('.');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) stem.resize(dot);
        if (stem.find('\'') == std::string::npos) withImages += " BasePathname='" + stem + "_files'";
      }
      if (mimeToFile(this, withImages.c_str(), out)) {
        finishFile();
        if (bufferLength != nullptr) *bufferLength = 0;
        return;
      }
      records = internal->cached_records;
    } else {
      char* area = buffer != nullptr ? buffer + kBufferOffset : nullptr;
      mimeToCache(this, area, pending, collection, actOnText);
      if (bufferLength != nullptr) *bufferLength = 0;
      return;
    }
  }

  // 9. The default chunk bound to the whole item again.
  ItemExportEverything(this);

  // 10. Pass-through delimiters highlighted.
  if (ItemExportYes(opts, "MarkDelimitedHTML=") && ItemExportCanRender(this)) {
    const char* font = HighlightFont;
    const SWORD merge = AutoMergeText;
    HighlightFont = "Bold Black";
    AutoMergeText = 0;
    everything_chunk->HighlightText("[<", 2);
    everything_chunk->HighlightText(">]", 2);
    HighlightFont = font;
    AutoMergeText = merge;
    if (internal->cached_records == nullptr) ItemExportRecords(this);
    records = internal->cached_records;
  }

  // 12. Note-item mode: the target item and the way the text is stored.
  OmbryRTItem* made = nullptr;
  char createItem[16];
  const bool rawRecords = mode == exportMode::noteItem &&
                          ItemExportOption(opts, "CreateRTItem=", createItem, sizeof createItem) &&
                          strcasecmp(createItem, "No") == 0;
  if (mode == exportMode::noteItem) {
    const WORD nameLength = (WORD)target.size();
    if (NSFItemInfo(evaluation_note, target.c_str(), nameLength, nullptr, nullptr, nullptr, nullptr) == NOERROR &&
        !ItemExportYes(opts, "Overwrite=")) {
      ItemExportFail(this, ERR_EXISTS);
      return;
    }
    NSFItemDelete(evaluation_note, target.c_str(), nameLength);
    internal->container_mode = 0;
    if (!rawRecords) {
      made = new (std::nothrow) OmbryRTItem(session);
      STATUS st = made == nullptr ? (STATUS)ERR_MEMORY : made->CreateBackend(evaluation_note, target.c_str(), 1);
      if (st == NOERROR && (made->everything_chunk == nullptr || made->everything_chunk->item != made))
        st = ERR_MEMORY;
      if (st != NOERROR) {
        delete made;
        ItemExportFail(this, st);
        return;
      }
      made->CacheRecords = 1;
      session->internal->conversion_chunk = made->everything_chunk;
      actOnText = ActOnConvertToHTML;
    } else {
      actOnText = nullptr;
    }
  }

  // 13. The output area.
  char* area = nullptr;
  if (mode == exportMode::buffer) {
    area = buffer + kBufferOffset;
  } else if (mode == exportMode::file) {
    area = buffer;
  } else {
    area = block.data + kNoteItemOffset;
  }
  if (area != nullptr) area[0] = '\0';
  // The note item's text starts 16 bytes into the work block: its room is
  // what the block has left, not the full output capacity.
  DWORD capacity = mode == exportMode::noteItem ? kWorkBlockSize - kNoteItemOffset : kOutputCapacity;

  // 14. The rendering.
  if (ItemExportCanRender(this)) {
    if (attachmentCount != nullptr && imageCount != nullptr) countRecords(records, attachmentCount, imageCount);
    char spillName[256] = "";
    DWORD linkIcons[4] = {0, 0, 0, 0};
    LONG collapse = 0;
    // A file named without a folder lies in the current one, and so do the
    // files made beside it (its images): not in the temporary folder.
    const std::string outputName = mode == exportMode::file && target.find('/') == std::string::npos &&
                                           strncasecmp(target.c_str(), "<stdout>.", 9) != 0
                                       ? "./" + target
                                       : target;
    everything_chunk->GenerateHTMLToMime(0, 0, format != nullptr && format[0] != '\0' ? format : "HTML", opts,
                                         (WORD)options.size(), area, &capacity, 2, spillName, out, outputName.c_str(),
                                         collection, actOnText, queryLinkData, linkIcons, &collapse, nullptr,
                                         originator, databaseNumber);
    if (everything_chunk->status != NOERROR) ItemExportFail(this, everything_chunk->status);
  }

  // 15. Delivery.
  if (mode == exportMode::file) {
    finishFile();
  } else if (mode == exportMode::noteItem && rawRecords) {
    char passthru[QX_PROPERTY_VALUE_MAX + 1];
    const bool wrap = ItemExportOption(opts, "PassthruHTML=", passthru, sizeof passthru) &&
                      strcasecmp(passthru, "No") != 0;
    const STATUS st = appendRawRecords(this, block.data, target.c_str(), wrap);
    if (st != NOERROR) ItemExportFail(this, st);
  } else if (mode == exportMode::noteItem) {
    // Text the renderer kept in the block is the last piece.
    char* left = block.data + kNoteItemOffset;
    const size_t leftLength = strnlen(left, kOutputCapacity);
    if (leftLength > 0) ActOnConvertToHTML(everything_chunk, left, (WORD)leftLength);
    char passthru[QX_PROPERTY_VALUE_MAX + 1];
    if (ItemExportOption(opts, "PassthruHTML=", passthru, sizeof passthru) &&
        (strcasecmp(passthru, "ALL") == 0 || strcasecmp(passthru, "Text") == 0))
      ItemExportFail(this, passthruNotBuilt(this, passthru));
    made->Commit();
    if (made->status != NOERROR && status == NOERROR) ItemExportFail(this, made->status);
    delete made;
    session->internal->conversion_chunk = nullptr;
  }

  // 16.
  if (bufferLength != nullptr) *bufferLength = 0;
}

void OmbryRTItem::SaveAsHTMLInternal(const char* path, const char* format, const char* properties,
                                     WORD propertiesLength, char* buffer, DWORD* bufferLength, int toFile,
                                     OmbryCollection* collection, ActOnTextProc actOnText,
                                     QueryLinkDataProc queryLinkData, ORIGINATORID* originator, WORD databaseNumber,
                                     WORD* attachmentCount, WORD* imageCount) {
  SaveAsHTMLInternal(path, format, properties, propertiesLength, buffer, bufferLength, toFile, collection, actOnText,
                     queryLinkData, originator, databaseNumber, nullptr, attachmentCount, imageCount);
}

/* ---- entry points ---- */

void OmbryRTItem::GenerateHTMLForRTItem(WORD piece, const char* format, const char* properties,
                                        WORD propertiesLength, char* buffer, DWORD* bufferLength,
                                        ActOnTextProc actOnText, QueryLinkDataProc queryLinkData, FILE* file,
                                        WORD* attachmentCount, WORD* imageCount) {
  if (!((buffer != nullptr && bufferLength != nullptr) || file != nullptr)) return;
  if (actOnText == nullptr) {
    if (piece == 0 && session != nullptr) session->CleanUpCachedStuff(QX_ACTONTEXT_CACHE);
    actOnText = ActOnGenerateMIMEForRTItem;
  }
  char pieceText[16];
  snprintf(pieceText, sizeof pieceText, "%d", (int)piece);
  SaveAsHTMLInternal(pieceText, format, properties, propertiesLength, buffer, bufferLength, 0, nullptr, actOnText,
                     queryLinkData, nullptr, 0, file, attachmentCount, imageCount);
}

void OmbryRTItem::GenerateHTMLForRTItem(WORD piece, const char* format, const char* properties,
                                        WORD propertiesLength, char* buffer, DWORD* bufferLength,
                                        ActOnTextProc actOnText, QueryLinkDataProc queryLinkData,
                                        WORD* attachmentCount, WORD* imageCount) {
  GenerateHTMLForRTItem(piece, format, properties, propertiesLength, buffer, bufferLength, actOnText, queryLinkData,
                        nullptr, attachmentCount, imageCount);
}

void OmbryRTItem::ExportToHTML(const char* path, const char* format, const char* properties, WORD propertiesLength,
                               QueryLinkDataProc queryLinkData) {
  SaveAsHTMLInternal(path != nullptr && path[0] != '\0' ? path : "export.htm", format, properties, propertiesLength,
                     nullptr, nullptr, 1, nullptr, nullptr, queryLinkData, nullptr, 0, nullptr, nullptr, nullptr);
}

void OmbryRTItem::ConvertToHTML(const char* itemName, const char* format, const char* properties,
                                WORD propertiesLength, QueryLinkDataProc queryLinkData) {
  debug_level = CheckDebugLevel();
  SaveAsHTMLInternal(itemName, format, properties, propertiesLength, nullptr, nullptr, 0, nullptr, nullptr,
                     queryLinkData, nullptr, 0, nullptr, nullptr, nullptr);
}

void OmbryRTItem::ExportToHTMLAttachment(const char* fileName, const char* format, const char* properties,
                                         WORD propertiesLength, QueryLinkDataProc queryLinkData) {
  if (session == nullptr) return;
  ombry_allocation* block = OmbryAllocate(session, __LINE__, kPoolTag, kWorkBlockSize, TRUE);
  if (block == nullptr || block->data == nullptr) {
    if (block != nullptr) OmbryDeallocate(session, block);
    ItemExportFail(this, ERR_MEMORY);
    return;
  }
  char* data = static_cast<char*>(block->data);
  SaveAsHTMLInternal(fileName, format, properties, propertiesLength, data, nullptr, 0, nullptr, nullptr,
                     queryLinkData, nullptr, 0, nullptr, nullptr, nullptr);
  const char* text = data + kBufferOffset;
  const size_t length = strnlen(text, kOutputCapacity);
  if (length > 0 && status == NOERROR) {
    const std::string options =
        properties == nullptr ? std::string()
                              : std::string(properties, propertiesLength != 0 ? strnlen(properties, propertiesLength)
                                                                             : strlen(properties));
    STATUS st;
    if (ItemExportYes(options.c_str(), "IncludeAsField=")) {
      st = NSFItemSetTextSummary(evaluation_note, "HTML", text, (WORD)length, FALSE);
    } else if (fileName == nullptr || fileName[0] == '\0') {
      st = ERR_ITEM_NOT_FOUND;
    } else {
      DBHANDLE db = database;
      if (evaluation_note != NULLHANDLE) NSFNoteGetInfo(evaluation_note, _NOTE_DB, &db);
      st = CreateAttachmentBackendFromBuffer(db, evaluation_note, fileName, text, (int)length);
    }
    if (st != NOERROR) ItemExportFail(this, st);
  }
  OmbryDeallocate(session, block);
}

WORD ActOnConvertToHTML(OmbryRTChunk* chunk, const char* text, WORD length) {
  if (chunk == nullptr || chunk->session == nullptr || chunk->session->internal == nullptr) return 0;
  OmbryRTChunk* target = chunk->session->internal->conversion_chunk;
  if (target == nullptr || text == nullptr || length == 0) return 0;
  if (target->AppendText(text, length, nullptr) == NOERROR) target->AppendNewLines(0, 1);
  return 0;
}

const char* SuggestOutputFormat(char*, char*, char*) { return "html"; }
