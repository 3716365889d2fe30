/*
 * Item scanners: walkers over the stored CD records of every item of one
 * name in a note, without building a record chain. Each answers one
 * question: all the text or file data of the items, a size-and-checksum
 * text, whether the item holds content of named kinds, which named image
 * resources it references, and the file bytes of a file resource; and a
 * copy of all items of a name between notes.
 *
 * Each walker comes with its per-record step (suffix _OneCDRecord). A step
 * gets the canonical record, its signature as the engine keeps it and its
 * whole length (never more than the bytes left in the item); the end of the
 * items (546) counts as success. A record whose header is damaged, or that
 * runs past its item, ends the walk of that item.
 */
#pragma once

#include "platform/global.h"

class OmbryRTItem;

/* Walk contexts. */
struct textcollect_info {
  int file_data;      /* 1: file data of CDFILESEGMENT records, 0: text */
  int paragraphs;     /* 1: a blank per CDPARAGRAPH */
  DWORD length;       /* collected bytes */
  char* output;       /* NULL in the sizing pass */
  DWORD capacity;     /* bytes output may take (copy pass) */
  int header_found;   /* sizing of file data: the first file header was met */
};

struct forbiddencontent_info {
  OmbryRTItem* item;
  const char* selector;
  char* name;         /* caller's buffer or NULL */
  int found;
};

#define QX_IMAGE_NAME_SIZE 132
/* One node of an image list, made with new; the list is the caller's. */
struct _Image_Offset_Info {
  DWORD reserved;     /* 0 */
  DWORD in_use;       /* 1 */
  DWORD owns_buffer;  /* 0; when set, buffer is freed with delete[] */
  char* buffer;
  char name[QX_IMAGE_NAME_SIZE]; /* at most 131 characters */
  WORD document;
  _Image_Offset_Info* next;
};

struct imagelist_info {
  OmbryRTItem* item;
  _Image_Offset_Info** list;
  WORD document;
};

struct fileexport_info {
  void* file;         /* FILE* */
  STATUS status;      /* first write failure */
};

/* All text (or with fileData all file data) of the items of itemName.
 * *length on entry: the capacity of *buffer (which has one byte more for the
 * NUL); the buffer is kept when large enough, else replaced (delete[] and
 * new[]). On return *buffer holds the NUL-terminated text and *length the
 * size found by the sizing pass. paragraphs: a blank per paragraph;
 * whitespace: NUL, CR, LF and TAB become blanks and trailing blanks go;
 * comments: closed "slash-star" comments are removed. A missing item gives 0
 * with buffer and length unchanged; 263 for NULL pointers or no memory; 257
 * when an item is not rich text. */
STATUS RetrieveAllText(NOTEHANDLE note, const char* itemName, char** buffer, DWORD* length, int paragraphs,
                       int fileData, int whitespace, int comments);
STATUS RetrieveAllText_OneCDRecord(const char* record, WORD signature, DWORD length, textcollect_info* context);

/* A text of sizeDigits digits of the total stored size of the items (type
 * words included), then checksumDigits digits of their byte sum and of
 * their weighted byte sum (position in its item modulo 128 times the byte).
 * retText takes sizeDigits + 2 * checksumDigits + 1 bytes. Each group shows
 * the last digits of its number. 546 when the note has no such item (the
 * text then holds zeros); both counts 0 give an empty text and 0. */
STATUS CalculateCRC(NOTEHANDLE note, const char* itemName, char* retText, WORD sizeDigits, WORD checksumDigits);

/* Selector characters: '*' first: every kind; '+' first: buttons, action
 * hotspots, OLE objects; '2' tabbed or animated tables, '3' buttons and
 * action hotspots, '4' OLE objects, '6' sections, '7' popups, '8' computed
 * text, '9' layout regions. 1 when the item's records hold a selected kind
 * (its name copied into retName, which takes QX_FORBIDDEN_NAME_SIZE bytes),
 * 0 when not (also when the item is not rich text: error 20026), 257 for a
 * missing selector or item, 263 without memory. */
#define QX_FORBIDDEN_NAME_SIZE 32
int IncludesForbiddenContent(OmbryRTItem* item, const char* selector, char* retName);
STATUS IncludesForbiddenContent_OneCDRecord(const char* record, WORD signature, DWORD length,
                                            forbiddencontent_info* context);

/* Adds the named image resources (shared images) that the item's records
 * reference to *list, once per name (ignoring case) and document number. */
STATUS ListRTImages(OmbryRTItem* item, _Image_Offset_Info** list, WORD document);
STATUS ListRTImages_OneCDRecord(const char* record, WORD signature, DWORD length, imagelist_info* context);
/* Frees a whole image list (nodes and owned buffers). */
void FreeRTImageList(_Image_Offset_Info* list);

/* Writes the file data of the $FileData items of a file-resource note to
 * filePath. 257 for a missing path or a file that cannot be opened; a note
 * without $FileData leaves an empty file and gives 0. */
STATUS ExportFileResource(NOTEHANDLE note, const char* filePath);
STATUS ExportFileResource_OneCDRecord(const char* record, WORD signature, DWORD length, fileexport_info* context);

/* Replaces the target's items of targetName (NULL: itemName) by copies of
 * every item of itemName in source (flags ITEM_SIGN). 0 when the source has
 * none. */
STATUS CopyItemToNote(NOTEHANDLE source, NOTEHANDLE target, const char* itemName, const char* targetName);
