/*
 * HTML, web-archive and mail-archive export of a collection: the entry
 * points that fix the output mode and check the file name, and the
 * attaching of an archive or page made in memory. The export itself is in
 * mime_export_run.cpp.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "engine/collections/collections.h"
#include "engine/session/attachments.h"
#include "engine/session/platform_access.h"
#include "engine/session/pool.h"
#include "engine/session/property_strings.h"
#include "platform/addin.h"
#include "qxplenimar/collection.h"
#include "qxplenimar/lsxsessi.h"

namespace {

/* The writers' block when the export is made in memory to be attached. */
constexpr DWORD kAttachBlockSize = 65406;

/* 0 when the path's extension (from its last ".") is none of refused;
 * else the message is posted and logged and Status/Error say why. */
int RefuseExtension(OmbryCollection* collection, const char* path, const char* const* refused, const char* message) {
  // The comparison uses the text from the last dot, so "report.mht.html" is judged as ".html". A
  // null path or a name without any dot has nothing to compare and passes.
  const char* dot = path != nullptr ? strrchr(path, '.') : nullptr;
  if (dot == nullptr) return 0;
  // The list holds what is refused, not what is accepted: an extension missing from it, such as
  // ".txt", passes too. The loop stops at the list's nullptr.
  for (const char* const* r = refused; *r != nullptr; ++r) {
    // Case is ignored, so ".HTML" matches ".html". The whole rest of the name must match: ".html5"
    // does not.
    if (strcasecmp(dot, *r) != 0) continue;
    char text[512];
    // The message serves as the format here and its one %s receives the extension as the caller
    // typed it. snprintf cuts the result to the 512 bytes of text.
    snprintf(text, sizeof text, message, dot);
    // The finished text is passed as an argument to "%s", so nothing in it is read as a format a
    // second time.
    PostSessionMessage(collection->Session, "%s", text);
    AddInLogMessageText("%s", NOERROR, text);
    // Status and Error are set together before the 1 is returned. The entry points return that 1
    // directly, so a caller finds the reason for the refusal in these two fields.
    collection->Status = ERR_NOT_FOUND;
    collection->Error = QX_COLL_ERR_REFUSED;
    return 1;
  }
  return 0;
}

// Each list leaves out the extensions its own format may use, here ".mht", and must end with
// nullptr because RefuseExtension has no other way to find its end.
const char* const kNotWebArchive[] = {".eml", ".htm", ".html", ".xhtml", ".epub", ".json", ".csv", nullptr};
const char* const kNotMailArchive[] = {".mht", ".htm", ".html", ".xhtml", ".epub", ".json", ".csv", nullptr};
// HTML pages may be named ".htm", ".html" or ".xhtml", so these three are missing here while both
// archive lists refuse them.
const char* const kNotHTML[] = {".mht", ".eml", ".epub", ".json", ".csv", nullptr};
// Each of these messages is a printf format for RefuseExtension and must keep exactly one %s,
// which is filled with the refused extension.
const char kWebArchiveMessage[] = "TARVO: Invalid extension '%s' for Web Archive file. Should be '.mht'";
const char kMailArchiveMessage[] = "TARVO: Invalid extension '%s' for Mail Archive file. Should be '.eml'";
const char kHTMLMessage[] = "TARVO: Invalid extension '%s' for HTML file.";

/* The decimal value of a property, 0 when absent or no number. */
unsigned long NumberProperty(const char* properties, const char* name) {
  char value[QX_MESSAGE_BUFFER_SIZE] = {};
  // name includes the equals sign, as in "AttachDBHandle=". A missing property string ends here
  // with 0, which AttachBlock treats as no handle.
  if (properties == nullptr || !ExtractProperty(properties, name, value)) return 0;
  char* end = nullptr;
  const unsigned long n = strtoul(value, &end, 10);
  // strtoul leaves end at the start of value when it finds no digits, which separates "abc" (0)
  // from a number. Text after the digits is ignored: "12abc" gives 12.
  return end != value ? n : 0;
}

/* Attaches length bytes of block under fileName to the note the property
 * string names; logs the outcome (logSuccess: also a success). */
void AttachBlock(OmbryCollection* collection, const char* fileName, const char* properties, const char* block,
                 DWORD length, bool logSuccess) {
  // Both handles travel as decimal numbers in the same property string that steers the export, so
  // the caller must have the database and the note open until the attaching is done.
  const unsigned long db = NumberProperty(properties, "AttachDBHandle=");
  const unsigned long note = NumberProperty(properties, "AttachNoteHandle=");
  // Zero stands for a missing or unreadable handle, and an empty export is not attached. The upper
  // bound matters where unsigned long has 64 bits: 4294967296 is turned away instead of being cut
  // to 32 bits by a cast.
  if (length == 0 || db == 0 || note == 0 || db > 0xFFFFFFFFul || note > 0xFFFFFFFFul) {
    // The number after the length is 1 here and 2 in the later message, so a log line shows which
    // of the two places wrote it.
    AddInLogMessageText("%s: failed to attach file '%s' with length %ld at %d in %s", NOERROR, ProductLabel(collection->Session),
                        fileName, static_cast<long>(length), 1, "colli");
    return;
  }
  const STATUS st = CreateAttachmentBackendFromBuffer(static_cast<DBHANDLE>(db), static_cast<NOTEHANDLE>(note),
                                                      fileName, block, static_cast<int>(length));
  // A failed attachment replaces the Status and Error the export left in the collection; a
  // successful one leaves them as they are.
  if (st != NOERROR) {
    collection->Status = st;
    collection->Error = QX_COLL_ERR_FAILED;
  }
  if (logSuccess)
    AddInLogMessageText("%s: attached file '%s' with length %ld at %d in %s", st, ProductLabel(collection->Session), fileName,
                        static_cast<long>(length), 2, "colli");
}

/* The export made in a pool block (never into a file of that name) and
 * attached; HTML pages log a success too. */
int ExportAndAttach(OmbryCollection* c, const char* fileName, WORD mode, const char* headers, const char* formatName,
                    const char* options, WORD optionsLength, const char* properties, WORD propertiesLength,
                    CollQueryLinkDataProc queryLinkData, OmbryRTItem* frontPages, OmbryRTItem* endPages) {
  // The block belongs to this function: it is taken from the session's pool here and given back to
  // the same session below, after the attachment has been made from it.
  char* block = static_cast<char*>(OmbryAllocatePtr(c->Session, __LINE__, __FILE__, kAttachBlockSize, TRUE));
  if (block == nullptr) {
    c->Status = ERR_MEMORY;
    c->Error = QX_COLL_ERR_FAILED;
    return 0;
  }
  // length goes in as the room of the block and is read back after the export as the number of
  // bytes to attach.
  DWORD length = kAttachBlockSize;
  // fileName is passed as the path although toFile is 0, so the output goes to block and the name
  // is used again for the attachment.
  const int result = c->SaveAsMIMEInternal(fileName, mode, headers, formatName, options, optionsLength, properties,
                                           propertiesLength, block, &length, 0, nullptr, queryLinkData, frontPages,
                                           endPages);
  // This must come before the block is released, since the attachment is created from its bytes.
  // It runs whatever result holds; a length of 0 is turned away inside AttachBlock.
  AttachBlock(c, fileName, properties, block, length, mode == 0);
  OmbryDeallocatePtr(c->Session, block);
  // The return value is that of the export. The outcome of the attaching is not part of it and
  // shows in Status, Error and the log.
  return result;
}

}  // namespace

// The overload for callers without a text callback: it passes nullptr for actOnText and hands
// everything else on unchanged.
int OmbryCollection::SaveAsMIMEInternal(const char* path, WORD mode, const char* headers, const char* formatName,
                                        const char* options, WORD optionsLength, const char* properties,
                                        WORD propertiesLength, char* buffer, DWORD* bufferLength, int toFile,
                                        CollQueryLinkDataProc queryLinkData, OmbryRTItem* frontPages,
                                        OmbryRTItem* endPages) {
  return SaveAsMIMEInternal(path, mode, headers, formatName, options, optionsLength, properties, propertiesLength,
                            buffer, bufferLength, toFile, nullptr, queryLinkData, frontPages, endPages);
}

// Mode 1 selects the web archive; 0 is HTML and 2 the mail archive throughout these entry points.
// There is no path, hence no extension to check, and toFile 0 sends the result to the caller's
// buffer.
int OmbryCollection::GenerateWebArchive(const char* headers, const char* formatName, const char* options,
                                        WORD optionsLength, const char* properties, WORD propertiesLength,
                                        char* buffer, DWORD* bufferLength, CollQueryLinkDataProc queryLinkData,
                                        CollActOnTextProc actOnText, OmbryRTItem* frontPages, OmbryRTItem* endPages) {
  return SaveAsMIMEInternal(nullptr, 1, headers, formatName, options, optionsLength, properties, propertiesLength,
                            buffer, bufferLength, 0, actOnText, queryLinkData, frontPages, endPages);
}

int OmbryCollection::ExportToWebArchive(const char* path, const char* headers, const char* formatName,
                                        const char* options, WORD optionsLength, const char* properties,
                                        WORD propertiesLength, CollQueryLinkDataProc queryLinkData,
                                        OmbryRTItem* frontPages, OmbryRTItem* endPages) {
  // The check comes before the export starts, so a refused name such as "page.eml" ends here
  // without any output being written.
  if (RefuseExtension(this, path, kNotWebArchive, kWebArchiveMessage)) return 1;
  // The opposite of the in-memory calls: buffer and bufferLength are null and toFile is 1, so the
  // path receives the output.
  return SaveAsMIMEInternal(path, 1, headers, formatName, options, optionsLength, properties, propertiesLength,
                            nullptr, nullptr, 1, nullptr, queryLinkData, frontPages, endPages);
}

int OmbryCollection::ExportToMailArchive(const char* path, const char* headers, const char* formatName,
                                         const char* options, WORD optionsLength, const char* properties,
                                         WORD propertiesLength, CollQueryLinkDataProc queryLinkData,
                                         OmbryRTItem* frontPages, OmbryRTItem* endPages) {
  if (RefuseExtension(this, path, kNotMailArchive, kMailArchiveMessage)) return 1;
  return SaveAsMIMEInternal(path, 2, headers, formatName, options, optionsLength, properties, propertiesLength,
                            nullptr, nullptr, 1, nullptr, queryLinkData, frontPages, endPages);
}

int OmbryCollection::ExportToWebArchiveAttachment(const char* fileName, const char* headers, const char* formatName,
                                                  const char* options, WORD optionsLength, const char* properties,
                                                  WORD propertiesLength, CollQueryLinkDataProc queryLinkData,
                                                  OmbryRTItem* frontPages, OmbryRTItem* endPages) {
  // The attachment's name follows the same rule as a file's name on disk, and a refusal comes
  // before the block is allocated.
  if (RefuseExtension(this, fileName, kNotWebArchive, kWebArchiveMessage)) return 1;
  return ExportAndAttach(this, fileName, 1, headers, formatName, options, optionsLength, properties,
                         propertiesLength, queryLinkData, frontPages, endPages);
}

int OmbryCollection::GenerateHTML(const char* formatName, const char* properties, WORD propertiesLength,
                                  char* buffer, DWORD* bufferLength, CollQueryLinkDataProc queryLinkData,
                                  CollActOnTextProc actOnText, OmbryRTItem* frontPages, OmbryRTItem* endPages) {
  // HTML takes no headers and no options, so these go on as null with an options length of 0.
  return SaveAsMIMEInternal(nullptr, 0, nullptr, formatName, nullptr, 0, properties, propertiesLength, buffer,
                            bufferLength, 0, actOnText, queryLinkData, frontPages, endPages);
}

int OmbryCollection::GenerateHTML(const char* formatName, const char* properties, WORD propertiesLength,
                                  char* buffer, DWORD* bufferLength, CollQueryLinkDataProc queryLinkData,
                                  OmbryRTItem* frontPages, OmbryRTItem* endPages) {
  // The explicit nullptr for actOnText selects the longer overload; without it the call would
  // match this method again and never end.
  return GenerateHTML(formatName, properties, propertiesLength, buffer, bufferLength, queryLinkData, nullptr,
                      frontPages, endPages);
}

int OmbryCollection::ExportToHTML(const char* path, const char* formatName, const char* properties,
                                  WORD propertiesLength, CollQueryLinkDataProc queryLinkData, OmbryRTItem* frontPages,
                                  OmbryRTItem* endPages) {
  if (RefuseExtension(this, path, kNotHTML, kHTMLMessage)) return 1;
  return SaveAsMIMEInternal(path, 0, nullptr, formatName, nullptr, 0, properties, propertiesLength, nullptr, nullptr,
                            1, nullptr, queryLinkData, frontPages, endPages);
}

int OmbryCollection::ExportToHTMLAttachment(const char* fileName, const char* formatName, const char* properties,
                                            WORD propertiesLength, CollQueryLinkDataProc queryLinkData,
                                            OmbryRTItem* frontPages, OmbryRTItem* endPages) {
  if (RefuseExtension(this, fileName, kNotHTML, kHTMLMessage)) return 1;
  // Mode 0 also makes ExportAndAttach log the attaching when it succeeds, which the web archive
  // attachment does not do.
  return ExportAndAttach(this, fileName, 0, nullptr, formatName, nullptr, 0, properties, propertiesLength,
                         queryLinkData, frontPages, endPages);
}
