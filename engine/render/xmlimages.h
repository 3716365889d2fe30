/*
 * Image files and image resources: where ImageHandling= DISK writes a
 * graphic's image (and ImageResourceToDisk= an image resource a graphic
 * refers to), how RESOURCE mode stores it as an image resource, the names
 * of those files and resources, the caller's QueryExportNames event that
 * may rename them, and the src attribute that points to them.
 *
 * ProcessXMLGraphic gathers the image records and hands them here in an
 * xmlimage_info; each function writes its source attribute at the write
 * position and returns the status of the step that reported one.
 *
 * Names that come from the note (an image's own name, a resource name)
 * are cut to one safe path component before any path is made of them.
 */
#pragma once

#include <string>
#include <string_view>

#include "engine/render/xmlproperties.h"

struct record_storage;

/* Room of an image file path or URL, with its NUL. */
#define XML_IMAGE_NAME_SIZE 512

/* What ProcessXMLGraphic gathered of one graphic for its file or resource
 * source. Record pointers are NULL when the image records hold no such
 * record (the last one counts when there are several). */
struct xmlimage_info {
  record_storage* graphic = nullptr;        /* the CDGRAPHIC */
  record_storage* image_header = nullptr;   /* CDIMAGEHEADER */
  record_storage* bitmap_header = nullptr;  /* CDBITMAPHEADER */
  record_storage* storage_link = nullptr;   /* CDSTORAGELINK */
  record_storage* id_name = nullptr;        /* CDIDNAME: its name text names the image */
  bool alt_text = false;                    /* a CDALTTEXT is among the image records */
  WORD image_type = 1;                      /* 1 GIF (and platform bitmaps), 3 PNG, other JPEG */
  char unid[33] = "";                       /* the note UNID text, 32 upper-case hex digits */
  WORD body_item = 0;                       /* body item number of the CDGRAPHIC */
  WORD offset = 0;                          /* its byte offset in that body item */
};

/* ImageHandling=DISK for a CDGRAPHIC: a URL storage link becomes the
 * source as it is; otherwise the image is written to a file named by the
 * naming options (and the caller's QueryExportNames answer) and the
 * source names its URL. 0; 263 when a name buffer cannot be had (nothing
 * written, the element stays unfinished); the save step's status with
 * nothing written when the file could not be written (the caller leaves
 * the image out); otherwise the source is written and the status is that
 * of the naming or MD5 step that failed (1028 with an empty source when a
 * path or URL would exceed 511 characters). */
STATUS ProcessXMLImageFile(xmlproperties_info* record, const xmlimage_info* image);

/* ImageHandling=RESOURCE for a CDGRAPHIC: the graphic is stored as an
 * image resource of the image database and the source opens it. The
 * source is always written; the status is the resource store's. */
STATUS ProcessXMLImageResource(xmlproperties_info* record, const xmlimage_info* image);

/* An image-resource reference of a graphic with ImageHandling=DISK and
 * ImageResourceToDisk=: the resource name (as cut at "|" or computed) is
 * fetched from the database at dbPath (empty for the rendered database;
 * the collection's databases and the item's own are tried as well) and
 * written to the image directory; the source names the file. A source is
 * written only for a file that was written: when the image directory is
 * not ready (a log line says so, 1028), the path would be too long (1028)
 * or no database gave the image (the status of the last fetch, 257 when
 * there was nothing to fetch from), nothing is written and the caller
 * leaves the image out. */
STATUS ProcessXMLResourceToDisk(xmlproperties_info* record, const xmlimage_info* image, const char* name,
                                const char* dbPath);

/* 1 when the book of a collection holds the image resource name where a
 * page of the record's database number n cites it,
 * "imageres/db<n>/<name>": the book fills that folder from the
 * collection's database n alone, so a copy in another database does not
 * count. 0 otherwise (no database n, or a name longer than the book keeps). */
int XMLCollectionBookHoldsResource(xmlproperties_info* record, const char* name);
/* The file name under which that book stores the image resource name in
 * the folder: one safe path component, as the book names its entries. */
std::string XMLCollectionBookResourceName(const char* name);

/* The folder the run's files go to when no folder of its own is set: the
 * engine's temporary folder, or for a MIME part a folder of its own made
 * there on first use (ends in "/"), removed with everything in it when
 * the run is reset: the part's images and icons travel in the message. */
const char* XMLTemporaryDirectory(xmlproperties_info* record);
/* Removes the MIME part's own folder, when one was made. */
void RemoveXMLTemporaryDirectory(xmlproperties_info* record);

/* 1 when the image directory is ready (no ImageDirectory= set, made
 * earlier in the run, or made now); the run remembers it. */
int XMLImageDirectoryReady(xmlproperties_info* record);

/* The caller's QueryExportNames event: the collection's when the run
 * renders a collection document, else the chunk's. Afterwards the
 * caller's answers, when given, replace fileName and url (each room
 * bytes); an answer that does not fit leaves its name empty and makes the
 * result 1028 (with a log line). 0 otherwise. */
STATUS RaiseXMLQueryExportNames(xmlproperties_info* record, const char* kind, char* fileName, char* url,
                                size_t room);

/* The last path component of length bytes of LMBCS name ('/' and '\'
 * both separate), without control characters; an empty result, "." or
 * ".." becomes fallback. Written NUL-terminated into out (room bytes, cut
 * between whole characters). Returns the length written. */
size_t XMLSafeFileName(const char* name, size_t length, const char* fallback, char* out, size_t room);

/* XMLSafeFileName's name as a file on disk is named: in UTF-8, the file
 * system's names (the one translation of a name on its way to the disk).
 * Written NUL-terminated into out (room bytes, cut between whole
 * characters). Returns the length written. */
size_t XMLDiskFileName(const char* name, size_t length, const char* fallback, char* out, size_t room);

/* A file name (UTF-8) as a segment of a relative URL: every byte but
 * letters, digits and "-._~" percent-encoded, so the link names the file
 * whatever it holds and cannot end its attribute. */
std::string XMLFileNameURL(std::string_view utf8);

/* The note UNID text (32 upper-case hex digits and a NUL) of the rendered
 * note: the originator id the caller gave, else that of the item's
 * current note, else of its own note. */
void XMLNoteUNIDText(xmlproperties_info* record, char* out);

/* Appends length bytes of a URL as an attribute value: '&', '<' and '>'
 * become entities, a quote, an apostrophe, a blank or a control character
 * its percent form. */
STATUS AppendXMLAttributeURL(xmlproperties_info* record, const char* url, size_t length);
