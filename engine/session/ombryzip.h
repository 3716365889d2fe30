/*
 * Zip archives in memory: one archive being written or read (zipstorage)
 * and its named entries (zip_item_storage), with the operations that start
 * and finish an archive, add entries from buffers, base64 text, disk files
 * and resources, list, extract and resolve entries, and load or save a
 * whole archive from or to a buffer, a disk file or an attachment.
 *
 * The archive format is minizip's; the archive bytes stay in one growing
 * block of the session's pool unless the archive was started with a path
 * (then minizip writes the file itself). The callbacks that minizip is given
 * are in engine/session/ioapi.h.
 *
 * Writing: OmbryStartZip, adds, OmbryStopZip, optionally a save, delete.
 * Reading: a load, OmbryStartUnzip, OmbryCreateZipItemStorage (the caller
 * keeps the head as items), extractions, OmbryStopUnzip, delete.
 */
#pragma once

#include <cstdio>
#include <ctime>

#include "platform/global.h"
#include "qxplenimar/lsxsessi.h"

struct zip_item_storage;

/* Entry flags. */
#define ZIPITEM_LISTED 0x1  /* listed from an archive being read */
#define ZIPITEM_HELD 0x2    /* data held */
#define ZIPITEM_WRITTEN 0x8 /* written to the archive being built */
#define ZIPITEM_UTF8_NAME 0x10 /* listed: stored in UTF-8 (bit 11), its name translated */

/* Room for an entry name read from an archive. */
#define QX_ZIP_NAME_ROOM 256
/* First buffer of an archive built in memory. */
#define QX_ZIP_FIRST_CAPACITY 16384

/* A pointer argument that the operations accept and do not read. */
#define QX_ZIP_UNUSED nullptr

struct zipstorage {
  explicit zipstorage(LSXLsiSession* session);
  /* Frees buffer and path, deletes the entries. Leaves the minizip handles
   * alone: finish with OmbryStopZip / OmbryStopUnzip first. */
  ~zipstorage();
  zipstorage(const zipstorage&) = delete;
  zipstorage& operator=(const zipstorage&) = delete;

  /* Keeps a pool copy of path (NULL or empty: nothing changes); returns the
   * copy (or the path kept before). */
  const char* SetZipFilepath(const char* path);
  const char* GetZipFilepath() const { return zip_file_path; }

  LSXLsiSession* session;
  char* buffer;        /* archive bytes (pool); NULL on file or before a load */
  char* cursor;        /* read/write position inside buffer */
  void* zip_handle;    /* minizip writer, or NULL */
  void* unzip_handle;  /* minizip reader, or NULL */
  DWORD used;          /* archive bytes held */
  DWORD capacity;      /* size of buffer */
  DWORD error;         /* what the error callback reports in memory mode */
  FILE* file;          /* stdio stream of an archive opened on a path */
  DWORD on_file;       /* 1: the open callback was given a path */
  WORD reserved;
  TIMEDATE created;
  TIMEDATE modified;
  char* zip_file_path; /* pool copy of the path read from, or NULL */
  zip_item_storage* items;
  /* OmbryAddToZipItems' lookup of the entries by name (any case) and the
   * list head and tail it was made for; made again when items changed. */
  void* name_index;
  zip_item_storage* index_head;
  zip_item_storage* index_tail;
  /* 1: every entry is stored, not deflated (an archive only read back
   * in this process, where compressing buys nothing). */
  int store_entries;
  /* The deflate stream kept for entries written whole (made on the first,
   * or NULL). */
  void* deflater;
  /* An archive created on file: the end of it not yet written (ioapi.cpp),
   * or NULL. */
  void* write_window;
  /* The OutputTarget a new archive on file is written to, or NULL. */
  void* output_target;
};

struct zip_item_storage {
  /* Copies name (new[]); every other field zero. */
  zip_item_storage(LSXLsiSession* session, const char* name);
  ~zip_item_storage();
  zip_item_storage(const zip_item_storage&) = delete;
  zip_item_storage& operator=(const zip_item_storage&) = delete;

  /* Frees the data; clears data, cursor, length and capacity. */
  void DeleteData();
  char* GetData() { return data; }
  char* GetBData() { return data; }
  /* Keeps a copy of n bytes with a NUL after them; does nothing when data
   * is already held. Returns the data (NULL when it cannot be allocated). */
  char* AddBData(const char* bytes, DWORD n, int line, const char* tag);
  /* Grows the zero-filled data block by n bytes, keeping what it holds;
   * NULL (nothing changed) when the block cannot be had. */
  char* ExtendZipItem(DWORD n, int line, const char* tag);
  /* Reads the reader's current entry (length bytes) into the data; the
   * reader's result (bytes read, or a negative minizip status). */
  int AddBDataFromZip(void* unzipHandle);

  LSXLsiSession* session;
  char* name;      /* copy of the stored name (new[]) */
  WORD reserved;
  DWORD length;    /* data bytes */
  DWORD capacity;  /* size of the data block made by ExtendZipItem */
  WORD order;      /* 1-based position among the entries written */
  WORD flags;      /* ZIPITEM_* */
  char* cursor;
  char* data;      /* pool; NUL-terminated when added from a buffer */
  DWORD reserved2;
  zip_item_storage* next;
  zip_item_storage* previous;
};

/* ---- Writing ---- */
/* mode 2 adds to an existing archive, anything else creates one; path NULL
 * builds it in memory. 0, or -1 when no buffer or no writer could be made. */
int OmbryStartZip(zipstorage* zip, int mode, const char* path);
/* Adds length bytes to an entry (openNew: start the entry name first;
 * closeEntry: finish it after; storeOnly: no compression). The name is in
 * the platform's set (LMBCS); the archive holds it in UTF-8, with general
 * purpose bit 11 set when it is not plain ASCII. 0 or the first
 * failing minizip status; -104 when name or data is NULL. */
int OmbryAddToZipFile(zipstorage* zip, const char* name, const char* data, DWORD length, int openNew,
                      int closeEntry, int storeOnly);
/* Records an entry of the archive being built (with data when length is
 * not 0). 0; -1 for a NULL storage. */
int OmbryAddToZipItems(zipstorage* zip, const char* name, const char* data, DWORD length);
/* Writes the central directory and closes the writer: minizip's status. */
int OmbryStopZip(zipstorage* zip);

/* ---- Reading ---- */
/* Opens the loaded bytes for reading: 0, or -1. */
int OmbryStartUnzip(zipstorage* zip);
/* The entries of the archive being read, as a new list (head or NULL). A
 * name stored in UTF-8 (general purpose bit 11) is held in the platform's
 * set, as the writer takes it; any other keeps its bytes. */
zip_item_storage* OmbryCreateZipItemStorage(zipstorage* zip, void* unused);
/* Extracts an entry into its data: 0; 2 for a NULL argument or no entry of
 * that name (in the platform's set, as written, or as stored); 1 for any
 * other failure. */
int OmbryUnzipFile(zipstorage* zip, zip_item_storage* item, void* unused, int overwrite);
/* Extracts every entry below the folder prefix, making the directories of
 * the entry names (a name stored in UTF-8 is the file's name as stored).
 * 0; 2 as soon as one entry gives 2; 1 when a file cannot be created or a
 * name would leave the prefix (that entry is skipped). */
int OmbryUnzipAllFiles(zipstorage* zip, void* unused1, int overwrite, void* unused2, const char* prefix);
/* Closes the reader: minizip's status. */
int OmbryStopUnzip(zipstorage* zip);
/* The entry a relative reference names (separators of either kind, a
 * leading "./" and any number of "../" ignored, case ignored; the reference
 * in the platform's set or, for a name stored in UTF-8, in UTF-8), or NULL.
 * The reference is not changed. */
zip_item_storage* OmbryFindMatchingZipItem(zipstorage* zip, const char* reference, void* unused);
/* Copies the entries of the archive open for reading in source into the
 * archive open for writing in target, around the entry "content.xml"
 * (never copied): with the switch set the entries before it, else those
 * after it. 0; -104 when the copy buffer cannot be had. */
int OmbryUnzipandRezip(zipstorage* source, zipstorage* target, int contentSwitch);

/* ---- Loading and saving whole archives ---- */
/* 0; 257 NULL storage, bytes or zero length; 263 out of memory. */
STATUS ReadZipFileFromBuffer(zipstorage* zip, const char* bytes, DWORD length);
/* 0; 257 open or close failure; 263 out of memory; 269 no file times. */
STATUS ReadZipFileFromDisk(zipstorage* zip, const char* path);
/* The archive attached to the note under name (decompressed when it was
 * stored compressed). 0; 257 NULL storage or name; else the status that
 * ended the search or the read. */
STATUS ReadZipFileFromAttachment(zipstorage* zip, NOTEHANDLE note, const char* name);
/* 0 (also when the archive was written straight to a file); 257 otherwise. */
STATUS SaveZipFileToDisk(zipstorage* zip, const char* path);
/* Attaches the archive to the note. 0 when it was written straight to a
 * file; 257 without buffer, bytes or name; else the attachment's status. */
STATUS SaveZipFileToAttachment(zipstorage* zip, DBHANDLE db, NOTEHANDLE note, const char* name);

/* ---- Adding from other sources (all deflated) ---- */
/* Base64 text decoded and written as one piece. */
int OmbryAddFromB64ToZipFile(LSXLsiSession* session, zipstorage* zip, const char* name, const char* text,
                             int openNew, int closeEntry, int storeOnly);
/* A disk file as one entry: -1 when it cannot be opened or is empty, else
 * the last piece's result. */
int OmbryAddFromGraphicFileToZipFile(LSXLsiSession* session, zipstorage* zip, const char* name, const char* path);
/* The same, trying the data directory when the path does not open; -1 also
 * when the two together do not fit a path. */
int OmbryAddFromFileToZipFile(LSXLsiSession* session, zipstorage* zip, const char* name, const char* path);
/* The image of an image resource, or the file of a file resource, of the
 * database on the server as one entry, left open (the next entry or the
 * archive's close ends it). 0; 263 no item object; 1028 no resource, no
 * records, no header or no segment after it; a failing minizip status. */
int OmbryAddImageResourceToZipFile(LSXLsiSession* session, zipstorage* zip, const char* name, const char* server,
                                   const char* dbPath, const char* resource);
int OmbryAddFileResourceToZipFile(LSXLsiSession* session, zipstorage* zip, const char* name, const char* server,
                                  const char* dbPath, const char* resource);

/* ---- Helpers ---- */
/* Size of the open file, or -1. */
LONG OmbryGetFHFileLength(int fd);
/* The TIMEDATE of a local time. */
void GetFileT(const time_t* t, TIMEDATE* retTime);
/* mkdir with mode 0777 (less the umask): mkdir's result. */
int mymkdir(const char* path);
/* Does nothing: entries keep the time they were added at. */
void change_file_date();

/* The session's release hook of its package storage: stops reading, then
 * deletes the storage. */
void ReleaseZipStorage(zipstorage* zip);
/* Makes zip the session's package storage (releasing one kept before). */
void SetPackageZipStorage(LSXLsiSession* session, zipstorage* zip);
