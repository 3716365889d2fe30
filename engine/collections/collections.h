/*
 * What the collection subsystem's modules call of each other: the gathering
 * context and per-candidate step (gather.cpp), the selection engine behind
 * the view, formula and full-text gathering (selection.cpp), and the small
 * text helpers every module uses for bounded messages and UNID texts
 * (collection.cpp).
 */
#pragma once

#include <cstddef>
#include <string>

#include "platform/global.h"
#include "platform/nsfsearch.h"
#include "platform/ods.h"
#include "qxplenimar/collection.h"

/* The context of one gathering pass: built zeroed on the selection's stack
 * and handed to AddIDToCollection for every candidate. */
struct collgather_info {
  OmbryCollection* Collection;
  DBHANDLE Database;
  NOTELINK Link;  /* replica ID, zero view UNID, candidate's note UNID */
  DWORD StartCount;
  DWORD SkipLeft;
  DWORD ReportInterval;  /* post progress every this many documents; 0 none */
  DWORD AllowDuplicates;
};

/* ---- gather.cpp ---- */
/* One candidate: the limits, the skip count, the duplicate test and the
 * append. noteId 0: the context's link already holds the UNID. 0, 20032 (a
 * limit is reached), 257 (interrupted) or the status of a note that could
 * not be opened. */
STATUS AddIDToCollection(collgather_info* context, NOTEID noteId, WORD indentLevel);
/* NSFSearch callback over a collgather_info: a matching note is handed to
 * AddIDToCollection; other entries give 0. */
STATUS AddIDUniqueToCollection(void* context, SEARCH_MATCH* match, ITEM_TABLE* summary);

/* ---- selection.cpp ---- */
/* Finds the candidates of a full-text query, a "SELECT" formula, a view
 * (by UNID, name or friendly name; under a key, or the thread "<Thread>" of
 * *noteId) and hands each to AddIDToCollection; with "LateBinding=Yes" a
 * view becomes one view-backed entry. Returns 0, 20032 (a limit ended a view
 * pass), 257, 1028 (an empty view under late binding) or a platform status. */
STATUS ViewSelectionToCollection(LSXLsiSession* session, OmbryCollection* collection, DBHANDLE db,
                                 const char* selection, const char* key, const DWORD* noteId, int fullText,
                                 const char* options);

/* ---- collection.cpp: helpers ---- */
/* Appends a built entry at the end of the collection's list and enters it in
 * the duplicate index (one-document and view-backed entries). The caller
 * adds the entry's documents to DocumentCount. */
void AppendCollectionEntry(OmbryCollection* collection, ombry_collection* entry);
/* The first entry with this replica ID and note UNID; NULL when none. */
ombry_collection* FindCollectionEntry(OmbryCollection* collection, const TIMEDATE* replicaId,
                                      const UNIVERSALNOTEID* unid);
/* The 32-digit upper-case text of a UNID into out (33 bytes). */
void CollectionUnidText(const UNIVERSALNOTEID* unid, char* out);
/* Reads the text form of a UNID (32 characters; groups of 8 taken with the C
 * library's hexadecimal conversion). */
UNIVERSALNOTEID CollectionUnidFromText(const char* text);
/* snprintf into a fixed buffer, cutting the text (never past the buffer);
 * returns out. */
char* CollectionFormat(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

/* ---- export_support.cpp: what every exporter shares ---- */
/* A private copy of a caller's property string. The exporters add their
 * options to the copy, never to the caller's buffer. Base is where the
 * fixed part ends (the caller's text and options appended for good); the
 * background option stands after it and is replaced per page. */
struct collproperties_info {
  char* Text;       /* new[], NUL-terminated */
  size_t Base;
  size_t Length;
  size_t Capacity;
};
/* Copies length bytes of text (0: its text length; NULL text: empty).
 * 0 or ERR_MEMORY. */
STATUS CollectionPropertiesCopy(collproperties_info* properties, const char* text, WORD length);
/* Appends text to the fixed part (dropping a background option first).
 * 0 or ERR_MEMORY. */
STATUS CollectionPropertiesAppend(collproperties_info* properties, const char* text);
/* The page background: a colour of 7 characters that is not "#ffffff"
 * (any case) becomes " bgcolor='<colour>'" after the fixed part; anything
 * else (NULL too) cuts the text back to the fixed part. */
void CollectionPropertiesBackground(collproperties_info* properties, const char* colour);
/* The text's length for the renderer (at most 0xFFFF). */
WORD CollectionPropertiesLength(const collproperties_info* properties);
void CollectionPropertiesFree(collproperties_info* properties);

/* The label of a document in a table of contents: an annotated entry's
 * Title ("Link: <Title>" with linkPrefix set and LinkedFrom), else the
 * note's "Title" item, else its "Subject" item, else "Document <number>".
 * Cut on a character boundary to fit size bytes. Returns 1 when the label
 * is the stored title (escaped or translated as SortCollection stored it),
 * 0 when it is raw text of the platform's character set. */
int CollectionDocumentLabel(const ombry_collection* entry, NOTEHANDLE note, DWORD number, int linkPrefix,
                             char* out, size_t size);

/* XML text (UTF-8, with "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" and
 * numeric character references only) into out of size bytes, never
 * cutting a character or a reference. Modes: QX_XML_FROM_LMBCS, a raw text
 * in the platform's character set; QX_XML_FROM_HTML, text already escaped
 * as HTML (titles and categories without Charset=): named references
 * become numeric ones, a stray "&" is escaped; QX_XML_FROM_BYTES, text in
 * the set the session translates into, LMBCS when it translates nothing
 * (titles under Charset=). Returns the length. */
#define QX_XML_FROM_LMBCS 0
#define QX_XML_FROM_HTML 1
#define QX_XML_FROM_BYTES 2
size_t CollectionXmlText(LSXLsiSession* session, const char* text, int mode, char* out, size_t size);
/* How SortCollection stored the titles and categories under these
 * properties: QX_XML_FROM_HTML, or QX_XML_FROM_BYTES under Charset=. */
int CollectionTitleMode(const char* properties);

/* Makes one component of an entry or file name safe in place: "\", "/",
 * ":" (a drive letter) and control characters become "_"; an empty
 * component or one of only dots ("..") becomes "_" (name needs room for 2
 * bytes). Returns name. */
char* CollectionSafeNameComponent(char* name);

/* ---- mime_export_run.cpp ---- */
/* Whether the file at path holds text. Read a piece at a time (each piece
 * behind the tail of the one before, where a match could start), so that a
 * capsule of every document is never held whole. False when it cannot be
 * opened. */
bool CollectionFileMentions(const std::string& path, const char* text);
