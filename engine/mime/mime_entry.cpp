/*
 * The entry points of the MIME conversion: note output (ConvertToMIME),
 * file output by name (ExportToMIME), buffer and FILE output by piece
 * (GenerateMIMEForRTItem), and the shorter forms of the writer. Each fills
 * in the writer's arguments for its target and calls SaveAsMimeInternal.
 */
#include <cstdio>

#include "engine/mime/mime_writer.h"
#include "engine/session/caches.h"
#include "qxplenimar/lsxsessi.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

// Output callback that GenerateMIMEForRTItem puts in when its caller gives none: the text goes to
// the session's cache under QX_ACTONTEXT_CACHE. The session is reached through the chunk, so with
// either one missing, or with no text, nothing is stored. The result is 0 in both cases, so the
// caller cannot tell from it that text was skipped.
WORD ActOnGenerateMIMEForRTItem(OmbryRTChunk* chunk, const char* text, WORD length) {
  if (chunk == nullptr || chunk->session == nullptr || text == nullptr || length == 0) return 0;
  chunk->session->CopyToCachedStuff(length, QX_ACTONTEXT_CACHE, text, 0);
  return 0;
}

// Writer form for callers that want the attachment and image counts but have no link-files value
// or open FILE to give.
STATUS OmbryRTItem::SaveAsMimeInternal(const char* targetName, const char* htmlHeader, const char* plainHeader,
                                       const char* renderFormat, const char* mimeOptions, WORD mimeOptionsLength,
                                       const char* renderOptions, WORD renderOptionsLength, char* buffer,
                                       DWORD* bufferLength, int convertFirst, int exportFlag,
                                       OmbryCollection* collection, ActOnTextProc actOnText,
                                       QueryLinkDataProc queryLinkData, ORIGINATORID* originator,
                                       WORD documentNumber, WORD* attachmentCount, WORD* imageCount) {
  // The 0 and nullptr after documentNumber fill linkFiles and file, and they also pick the
  // overload: with them the call has 21 arguments and reaches the full writer; without them it
  // would have this form's own 19 and recurse without end.
  return SaveAsMimeInternal(targetName, htmlHeader, plainHeader, renderFormat, mimeOptions, mimeOptionsLength,
                            renderOptions, renderOptionsLength, buffer, bufferLength, convertFirst, exportFlag,
                            collection, actOnText, queryLinkData, originator, documentNumber, 0, nullptr,
                            attachmentCount, imageCount);
}

// As the form above, but the two count pointers go down as nullptr as well, so no counts are
// reported.
STATUS OmbryRTItem::SaveAsMimeInternal(const char* targetName, const char* htmlHeader, const char* plainHeader,
                                       const char* renderFormat, const char* mimeOptions, WORD mimeOptionsLength,
                                       const char* renderOptions, WORD renderOptionsLength, char* buffer,
                                       DWORD* bufferLength, int convertFirst, int exportFlag,
                                       OmbryCollection* collection, ActOnTextProc actOnText,
                                       QueryLinkDataProc queryLinkData, ORIGINATORID* originator,
                                       WORD documentNumber) {
  return SaveAsMimeInternal(targetName, htmlHeader, plainHeader, renderFormat, mimeOptions, mimeOptionsLength,
                            renderOptions, renderOptionsLength, buffer, bufferLength, convertFirst, exportFlag,
                            collection, actOnText, queryLinkData, originator, documentNumber, 0, nullptr, nullptr,
                            nullptr);
}

// Produces one piece into an open FILE or into the caller's buffer; when both are given, the file
// wins. A null actOnText is passed on as it is, since only the overload without a file puts in the
// default callback.
STATUS OmbryRTItem::GenerateMIMEForRTItem(int piece, const char* htmlHeader, const char* plainHeader,
                                          const char* renderFormat, const char* mimeOptions, WORD mimeOptionsLength,
                                          const char* renderOptions, WORD renderOptionsLength, char* buffer,
                                          DWORD* bufferLength, ActOnTextProc actOnText,
                                          QueryLinkDataProc queryLinkData, FILE* file, WORD* attachmentCount,
                                          WORD* imageCount) {
  // A buffer counts only together with its length pointer; either one alone is refused unless
  // there is a file.
  if (!((buffer != nullptr && bufferLength != nullptr) || file != nullptr)) return ERR_BAD_ARGUMENT;
  // The piece number travels as decimal text in the target name argument, 3 as "3". The longest
  // 32-bit value, -2147483648, takes 12 bytes with its terminator, so 16 are enough.
  char pieceText[16];
  snprintf(pieceText, sizeof pieceText, "%d", piece);
  // With a file, the buffer pair goes down as nullptr and the export flag is 1; without one, the
  // pair goes down and the flag is 0. The writer therefore gets a single target from here.
  return SaveAsMimeInternal(pieceText, htmlHeader, plainHeader, renderFormat, mimeOptions, mimeOptionsLength,
                            renderOptions, renderOptionsLength, file != nullptr ? nullptr : buffer,
                            file != nullptr ? nullptr : bufferLength, 1, file != nullptr ? 1 : 0, nullptr, actOnText,
                            queryLinkData, nullptr, 0, 0, file, attachmentCount, imageCount);
}

// Buffer-only form. Without a callback from the caller, the output is collected in the session's
// cache by ActOnGenerateMIMEForRTItem.
STATUS OmbryRTItem::GenerateMIMEForRTItem(int piece, const char* htmlHeader, const char* plainHeader,
                                          const char* renderFormat, const char* mimeOptions, WORD mimeOptionsLength,
                                          const char* renderOptions, WORD renderOptionsLength, char* buffer,
                                          DWORD* bufferLength, ActOnTextProc actOnText,
                                          QueryLinkDataProc queryLinkData, WORD* attachmentCount,
                                          WORD* imageCount) {
  if (buffer == nullptr || bufferLength == nullptr) return ERR_BAD_ARGUMENT;
  if (actOnText == nullptr) {
    // The cache is cleaned up at piece 0 only, so that pieces 1, 2 and so on of the same run do
    // not wipe what earlier ones stored. A run that relies on the default callback therefore has
    // to start with piece 0. A caller with its own callback leaves the cache untouched.
    if (piece == 0 && session != nullptr) session->CleanUpCachedStuff(QX_ACTONTEXT_CACHE);
    actOnText = ActOnGenerateMIMEForRTItem;
  }
  char pieceText[16];
  snprintf(pieceText, sizeof pieceText, "%d", piece);
  return SaveAsMimeInternal(pieceText, htmlHeader, plainHeader, renderFormat, mimeOptions, mimeOptionsLength,
                            renderOptions, renderOptionsLength, buffer, bufferLength, 1, 0, nullptr, actOnText,
                            queryLinkData, nullptr, 0, 0, nullptr, attachmentCount, imageCount);
}

// File output by name: the export flag is 1 while file and buffer are nullptr, which leaves
// fileName as the only thing that identifies the target.
STATUS OmbryRTItem::ExportToMIME(const char* fileName, const char* htmlHeader, const char* plainHeader,
                                 const char* renderFormat, const char* mimeOptions, WORD mimeOptionsLength,
                                 const char* renderOptions, WORD renderOptionsLength, QueryLinkDataProc queryLinkData) {
  return SaveAsMimeInternal(fileName, htmlHeader, plainHeader, renderFormat, mimeOptions, mimeOptionsLength,
                            renderOptions, renderOptionsLength, nullptr, nullptr, 1, 1, nullptr, nullptr,
                            queryLinkData, nullptr, 0, 0, nullptr, nullptr, nullptr);
}

// The file argument decides the export flag: nullptr gives 0 and itemName names the target item,
// an open FILE gives 1 and the text goes there. No counts are reported in either case.
STATUS OmbryRTItem::ConvertToMIME(const char* itemName, const char* htmlHeader, const char* plainHeader,
                                  const char* renderFormat, const char* mimeOptions, WORD mimeOptionsLength,
                                  const char* renderOptions, WORD renderOptionsLength, QueryLinkDataProc queryLinkData,
                                  WORD linkFiles, FILE* file) {
  return SaveAsMimeInternal(itemName, htmlHeader, plainHeader, renderFormat, mimeOptions, mimeOptionsLength,
                            renderOptions, renderOptionsLength, nullptr, nullptr, 1, file != nullptr ? 1 : 0, nullptr,
                            nullptr, queryLinkData, nullptr, 0, linkFiles, file, nullptr, nullptr);
}

// Note output only: the null file makes the longer form pass an export flag of 0, and linkFiles is
// 0.
STATUS OmbryRTItem::ConvertToMIME(const char* itemName, const char* htmlHeader, const char* plainHeader,
                                  const char* renderFormat, const char* mimeOptions, WORD mimeOptionsLength,
                                  const char* renderOptions, WORD renderOptionsLength,
                                  QueryLinkDataProc queryLinkData) {
  return ConvertToMIME(itemName, htmlHeader, plainHeader, renderFormat, mimeOptions, mimeOptionsLength, renderOptions,
                       renderOptionsLength, queryLinkData, 0, nullptr);
}
