/*
 * Reading a MIME body back out of its part items: the text of the first
 * part of a wanted type, decoded and in the platform's character set (or
 * UTF-8); the inline attachments as files or note attachments; the image
 * parts as a chain of decoded images.
 *
 * A part item's value is its type word, the MIME_PART record in on-disk
 * form, then its boundary, header and body texts. Everything here is read
 * from outside mail: counts that do not fit their value, names with path
 * parts and hostile charset names are refused or cut, never trusted.
 */
#pragma once

#include <string>

#include "platform/global.h"
#include "platform/nsfnote.h"

class LSXLsiSession;

/* One decoded image of a MIME body (made with new, chained). */
struct mimeimage_info {
  unsigned char* data;  /* the image bytes (new[]) */
  DWORD size;
  WORD kind;            /* 1 GIF, 2 JPEG, 3 PNG */
  int from_file;        /* 1: read from a file object of the note */
  char* content_id;     /* between "<" and ">" of Content-ID (new[]) or NULL */
  char* file_name;      /* the file object's name in LMBCS (new[]) or NULL */
  char* second_name;    /* the name as the part wrote it, or the Content-ID value (new[]) or NULL */
  mimeimage_info* next;
};

/* Image kinds of mimeimage_info. */
#define QX_MIME_IMAGE_GIF 1
#define QX_MIME_IMAGE_JPEG 2
#define QX_MIME_IMAGE_PNG 3

/* Frees a whole chain with its bytes and names (the chunk's
 * mime_images_release hook). NULL is ignored. */
void FreeMimeImageChain(mimeimage_info* chain);

/* The first body part of the wanted type among the part items of the name,
 * decoded into a new[] buffer (the caller deletes it; a zero byte follows
 * the length). "text/html" falls back to "text/plain"; *retPlainText (may be
 * NULL) is 1 when the part returned is text/plain. Leaves the import's
 * encoding words in replacementproperties. 0 found (also when the item is
 * missing, outputs untouched), 1028 no part of the type, 546 every part
 * failed otherwise, or the status of walking the items. */
STATUS ExtractMimePart(NOTEHANDLE note, const char* itemName, const char* contentType, char** retBuffer,
                       DWORD* retLength, BOOL* retPlainText, LSXLsiSession* session);
/* As ExtractMimePart, choosing by the parts' media types (a part the
 * sender attached is never the body; "text" and text/x- read as
 * text/plain) and giving the ordinal of the part chosen among the items. */
STATUS ExtractMimeBodyPart(NOTEHANDLE note, const char* itemName, const char* contentType, char** retBuffer,
                           DWORD* retLength, BOOL* retPlainText, LSXLsiSession* session, DWORD* retIndex);
/* The part at that ordinal read as text (as ExtractMimePlainText reads it). */
STATUS ExtractMimePlainTextAt(NOTEHANDLE note, const char* itemName, DWORD index, std::string* text,
                              LSXLsiSession* session);
/* The first text/plain body part that the sender did not attach, read as
 * text: decoded, translated once into LMBCS from the set its header names,
 * its line ends "\n". 0, 1028 when there is none, or a failing status. */
STATUS ExtractMimePlainText(NOTEHANDLE note, const char* itemName, std::string* text, LSXLsiSession* session);
/* The same, reading a body kept in an object of the note without removing
 * the object: for a look at the text that leaves the body as it is. */
STATUS ExtractMimePartKeepingObjects(NOTEHANDLE note, const char* itemName, const char* contentType,
                                     char** retBuffer, DWORD* retLength, BOOL* retPlainText,
                                     LSXLsiSession* session);
/* A part's text as the extraction left it (LMBCS after a translation, as
 * replacementproperties says, else UTF-8) made UTF-8, so that whoever reads
 * it next translates it once; replacementproperties then names UTF-8. */
void MimePartTextToUtf8(LSXLsiSession* session, std::string* text);
/* One part item (value: the value block, valueLength bytes with its type
 * word). 0, 1028 (not a body part, or not of the wanted type), 263, 257
 * (its character set cannot be loaded). */
STATUS ExtractMIMEPart_OneItem(NOTEHANDLE note, BLOCKID item, BLOCKID value, DWORD valueLength,
                               const char* contentType, char** retBuffer, DWORD* retLength,
                               LSXLsiSession* session);

/* What the per-item extractors share. */
struct mimeextract_info {
  LSXLsiSession* session;
  const char* directory;  /* may be NULL or empty */
  mimeimage_info* images; /* head of the chain being built */
  /* A record of that chain from which its end is sought (the last one
   * added, kept by the image extractor), NULL to seek it from the head: a
   * body of thousands of images is chained in linear time. */
  mimeimage_info* last = nullptr;
};

/* The inline attachment parts (Content-Disposition inline) written into the
 * directory, or attached to the note without one (or when the file cannot
 * be made). The first item's status when it is itself one, else 0 or a
 * walking failure. */
STATUS ExtractMimeAttachments(NOTEHANDLE note, const char* itemName, const char* directory, LSXLsiSession* session);
/* 546 when the part is not an inline attachment; else the store status. */
STATUS ExtractMIMEAttachments_OneItem(NOTEHANDLE note, BLOCKID item, BLOCKID value, DWORD valueLength,
                                      mimeextract_info* context);

/* The parts a sender attached (Content-Disposition attachment, with a file
 * name in it or in the type's name parameter) become file attachments of
 * the note under that name, decoded from their transfer encoding (a body
 * kept in an object read from there). A name the note already holds is
 * left as it is. 0, or the first failing status. */
STATUS ExtractMimeAttachedFiles(NOTEHANDLE note, const char* itemName, LSXLsiSession* session);

/* Every leaf part that is not the body (at the ordinal bodyIndex, -1 for
 * none), not another alternative of the multipart/alternative whose member
 * is the body, and not an image the body (its HTML, empty for plain text)
 * shows, becomes a file attachment of the note: under the name it gives,
 * else one made from its type ("message.eml", "invite.ics",
 * "delivery-status.txt", "part2.txt"), a name the note already holds for
 * other bytes with "-2", "-3" ... before the extension. A text/calendar
 * alternative is kept as "invite.ics". The bytes are the part's content
 * decoded, without the line break that belongs to the next boundary.
 * 0, or the first failing status. */
STATUS KeepOtherMimeParts(NOTEHANDLE note, const char* itemName, long bodyIndex, const std::string& bodyHtml,
                          LSXLsiSession* session);

/* The image parts decoded into a new chain (NULL when none). *status: 0,
 * 14409 for an image kind that cannot be used (the records made so far are
 * returned), 263, or the status of reading a file object or of the walk;
 * left as it was when the first item is not a MIME part. */
mimeimage_info* ExtractMimeImages(NOTEHANDLE note, const char* itemName, const char* directory, int flag,
                                  STATUS* status, LSXLsiSession* session);
/* 546 when the part is not an image part; 0, 14409, 263 or a file status. */
STATUS ExtractMIMEImages_OneItem(NOTEHANDLE note, BLOCKID item, BLOCKID value, DWORD valueLength,
                                 mimeextract_info* context);
