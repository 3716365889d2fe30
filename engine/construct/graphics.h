/*
 * Graphics import: image bytes (a GIF, JPEG or PNG file, a buffer, an
 * attachment, a platform bitmap converted to GIF) become the records of an
 * in-line image, an image-resource design note or a raw CD file; and image
 * records become image bytes again.
 *
 * The records of one image: CDGRAPHIC, CDIMAGEHEADER, for PNG a
 * CDIMAGEHEADER2, then CDIMAGESEGMENT records of at most 10240 data bytes;
 * then the optional alternate text, border, HTML attributes and alignment,
 * the whole in a CDBEGIN/CDEND pair of the graphic when asked.
 *
 * Image types: 1 GIF, 2 JPEG, 3 PNG. Type 4 is read as PNG everywhere, so an
 * image is never written without its data. Width and height are 16-bit:
 * larger sizes keep their low 16 bits.
 *
 * The writers check what they can before their first record (the length,
 * the JPEG frame header, records that would pass the write path's limit) and
 * then write: a failure found first leaves nothing in the body. Once writing,
 * they go on after a failed record so that the group closes, and return the
 * first failing status.
 */
#pragma once

#include "engine/records/chunkprocess.h"
#include "engine/session/record_chain.h"
#include "engine/session/record_writer.h"
#include "platform/global.h"
#include "platform/nsfdb.h"

class LSXLsiSession;
class OmbryRTItem;

#define IMAGE_TYPE_GIF 1
#define IMAGE_TYPE_JPEG 2
#define IMAGE_TYPE_PNG 3
#define IMAGE_TYPE_PNG_OTHER 4
/* Fewest bytes an image must have: the GIF's size words end at byte 9. */
#define IMAGE_BYTES_MIN 10

/* The records of an in-memory image. width / height 0: the size from the
 * data (else 100). The texts may be NULL: the alignment ("left", "right",
 * or one containing "top", "middle" or "bottom"), hspace and vspace (HTML
 * attributes), the border width. callerOpened: the caller has written the
 * graphic's CDBEGIN (none is written, nor its CDEND). 263 for 9 bytes or
 * fewer, 257 for a JPEG without a frame header or a text too long for its
 * record; nothing is written then. */
STATUS GenerateCDRecordsFromGraphicBuffer(const char* bytes, DWORD length, WORD type, cdoutput_info* output,
                                          WORD width, WORD height, const char* altText, const char* alignment,
                                          const char* hspace, const char* vspace, const char* border,
                                          int callerOpened);

/* The same for an image file, read segment by segment. The CDBEGIN/CDEND
 * pair and the extra records come only when one of the texts (or the border
 * properties, applied to the CDBORDERINFO) is given and not empty. 259 when
 * the file cannot be opened, 263 for 9 bytes or fewer, 257 for PNG types
 * without the PNG signature, other types or a JPEG without a frame header
 * (the chunk's error word 20017 for a text too long for its record). */
STATUS GenerateCDRecordsFromGraphicFile(const char* path, WORD type, chunkprocess_info* process, WORD width,
                                        WORD height, const char* altText, const char* alignment, const char* hspace,
                                        const char* vspace, const char* border, const char* borderProperties);

/* The same for a "$FILE" attachment of the note (found by name, ignoring
 * case), read through extraction, so a compressed attachment gives its
 * file's bytes. The CDGRAPHIC carries width and height as its destination
 * size. 1028 when there is no such attachment; the read status, logged. */
STATUS GenerateCDRecordsFromGraphicAttachment(DBHANDLE db, NOTEHANDLE note, const char* name, WORD type,
                                              chunkprocess_info* process, WORD width, WORD height, const char* altText,
                                              const char* alignment, const char* hspace, const char* vspace,
                                              const char* border);

/* A platform bitmap (the run of bitmap records from first, a CDBITMAPHEADER
 * not preceded by a CDSTORAGELINK) as GIF image records in the output, or as
 * a GIF file. 1028 when first is not such a header; else 0 or the platform's
 * status, posted as "TARVO: " and its text. */
STATUS GenerateGIFRecordsFromBitmapRecords(chunkprocess_info* process, record_storage* first);
STATUS GenerateGIFFileFromBitmapRecords(OmbryRTItem* item, const char* path, record_storage* first);

/* The bitmap converter's outputs: a GIF as CDIMAGEHEADER and segments (no
 * CDGRAPHIC: the bitmap's stays in front), or as a file (mode 0600). The
 * file writer gives 1028 when the file cannot be made or written (the
 * partial file removed). */
STATUS WriteGIFToCDRecords(chunkprocess_info* process, const char* bytes, DWORD length);
STATUS WriteGIFToFile(const char* path, const char* bytes, DWORD length);

/* Stores the image that chain starts (CDGRAPHIC, CDIMAGEHEADER, an optional
 * CDIMAGEHEADER2, CDIMAGESEGMENT records) as an image-resource design note
 * named name. An existing one is kept (0) unless replace; with replace it is
 * deleted only after the new note is saved. 1028 when the chain is not an
 * image; else 0 or the platform's status. */
STATUS GenerateImageResourceFromCDRecords(LSXLsiSession* session, const char* name, record_storage* chain,
                                          DBHANDLE db, int replace);

/* Writes the image of the named image resource of a database to a file.
 * 0; 263 when the item object cannot be made; 1028 without image data or
 * when the file cannot be made or written (the partial file removed). */
STATUS GenerateGraphicFileFromImageResource(LSXLsiSession* session, const char* server, const char* dbPath,
                                            const char* name, const char* path);
/* Writes the first image of the records from first (a platform bitmap as
 * GIF) to a file. 1028 when none comes before text, a paragraph or a
 * paragraph reference, or the file fails; the converter's status. */
STATUS GenerateGraphicFileFromCDRecords(OmbryRTItem* item, const char* path, record_storage* first);
/* Writes the bytes as a new file (mode 0600). 0; 1028 when it cannot be
 * made or written whole (the partial file removed). */
STATUS GenerateGraphicFileFromData(const char* path, const char* bytes, DWORD length);

/* A raw CD file (on-disk form) of an image file, with the CDGRAPHIC and the
 * bitmap size of a template CD file (opened read-only). 0; 1028 when a file
 * is missing, the image is empty, the template lacks its CDGRAPHIC and
 * CDBITMAPHEADER, or a write fails (no output file is left then). */
STATUS GenerateCDFileFromGraphicFile(const char* imagePath, const char* templatePath, const char* outputPath,
                                     WORD type);

/* Images fetched over HTTP are not imported: does nothing, 0. */
STATUS GenerateCDRecordsFromWinHttpImage();
