/*
 * Records of another note made valid where they are copied to: a doclink
 * that points into the source note's link tables gets a self-contained
 * export after it, a note-link resource becomes one that carries its link,
 * and the files and OLE objects that hotspots and placeholders name are
 * copied into the target note. Shared by the chunk append and the item
 * copy. Internal to the record engine.
 */
#pragma once

#include "engine/records/chunkprocess.h"
#include "platform/global.h"

/* Where a source's links, files and objects are, and where they go. */
struct foreign_records_info {
  NOTEHANDLE link_note;    /* the note whose link tables resolve link indexes */
  BOOL use_links;          /* search "$Links" ... */
  BOOL use_form_links;     /* ... and/or "$FormLinks" */
  NOTEHANDLE source;       /* the note holding the files and OLE objects */
  NOTEHANDLE target;       /* the note they are attached to */
  cdoutput_info* output;   /* the writer; its item names the OLE objects' item */
  chunkprocess_info* process; /* an append's working record, or NULL */
};

/* A CDLINK2 (host form): looks its index up and writes a CDLINKEXPORT2 with
 * the NOTELINK and the link's display text. The lookup's status when it
 * fails (nothing written), 257 for a record too short for its index, else
 * the write's status. *resolved (may be NULL) is set to 1 once the link
 * was found. */
STATUS WriteDoclinkExport(const foreign_records_info* f, const char* record, DWORD length, int* resolved = nullptr);
/* A note-link resource whose link is not inline: 1 when it was handled here
 * (its self-contained copy written, or the failing status in *st), 0 for
 * any other record. *resolved as above. */
int WriteSelfContainedResource(const foreign_records_info* f, WORD signature, const char* record, DWORD length,
                               STATUS* st, int* resolved = nullptr);
/* Copies the OLE object that a placeholder (CDOLEBEGIN) names from the
 * source note into the target note through a temporary file of a generated
 * name. 546 when the source note does not hold it. */
STATUS CopyOLEObjectToTarget(const foreign_records_info* f, const char* record, DWORD length);
/* Copies the file that a file hotspot names in the same way, attached under
 * the hotspot's name. 546 when the source note does not hold it. */
STATUS CopyAttachmentToTarget(const foreign_records_info* f, const char* record, DWORD length);

/* A file of a generated name in the engine's temporary directory, made
 * exclusively (mode 0600) and removed when it goes. */
struct qx_temp_file {
  char path[300];
  qx_temp_file();
  ~qx_temp_file();
  qx_temp_file(const qx_temp_file&) = delete;
  qx_temp_file& operator=(const qx_temp_file&) = delete;
  /* false when there is no temporary directory or no file can be made. */
  bool make();
};
