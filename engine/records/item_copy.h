/*
 * Copies of whole rich-text items between notes or within one (CopyRTItem,
 * record_engine.h), and the item of images that web delivery uses
 * (CopyRTImages) with the list of a note's attached images
 * (UseAttachmentImages). The per-record steps are the callbacks of the
 * platform's record enumerator over each stored value of the source.
 */
#pragma once

#include <strings.h>

#include <set>
#include <string>
#include <vector>

#include "engine/records/foreign_records.h"
#include "engine/rtitem/scanners.h"
#include "engine/session/record_chain.h"
#include "engine/session/record_writer.h"
#include "platform/composite.h"
#include "platform/global.h"

class OmbryRTItem;

/* File names compare without regard to case, OLE object names byte for
 * byte. */
struct qx_nocase_less {
  bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};
struct qx_attachment_names {
  std::set<std::string, qx_nocase_less> files;
  std::set<std::string> objects;
};

/* The names of the files (file hotspots) and OLE objects (placeholders)
 * that the stored records of the item name; the first value counts only
 * when it is longer than 120 bytes, as for RemoveAttachmentsFromItem. 0, or
 * 257 with error 20026 when a later value is not rich text, or a platform
 * failure (attachment_removal.cpp). */
STATUS CollectItemAttachmentNames(OmbryRTItem* item, qx_attachment_names* names);
/* Detaches the files and deletes the OLE objects of names from the note,
 * passing over those that kept holds; one the note does not hold is passed
 * over. 0 or the first failure (attachment_removal.cpp). */
STATUS RemoveNamedAttachments(NOTEHANDLE note, const qx_attachment_names& names, const qx_attachment_names& kept);

/* The note's attachment items that carry one of the file names of names
 * (without regard to case), appended to items in the note's order. 0 or a
 * platform failure (attachment_removal.cpp). */
STATUS CollectAttachmentItems(NOTEHANDLE note, const qx_attachment_names& names, std::vector<BLOCKID>* items);
/* Detaches each of the attachment items; 0 or the first failure, the
 * others still tried (attachment_removal.cpp). */
STATUS DetachAttachmentItems(NOTEHANDLE note, const std::vector<BLOCKID>& items);

/* Shared by the copies: a zeroed writer in copy mode aimed at the
 * destination item and its note. */
void SetUpCopyWriter(cdoutput_info* output, LSXLsiSession* session, OmbryRTItem* destination);
/* Every stored value of the source's item through the enumerator step, in
 * order; 257 and the source's error 20026 at a value that is not rich
 * text; a missing item counts as done. */
STATUS EnumerateSourceValues(OmbryRTItem* source, ActionRoutinePtr step, void* context);
/* Replaces the destination's items by the written records; the former
 * items are put back when the new ones cannot be stored. */
STATUS ReplaceWithWritten(OmbryRTItem* destination, bodycontext_info* written);

/* The context of one item copy. */
struct rtitemcopy_info {
  LSXLsiSession* session;
  cdoutput_info* output;     /* copy mode, targeting the destination */
  OmbryRTItem* source;
  OmbryRTItem* destination;
  int same_note;
  foreign_records_info foreign; /* the source's links, files and objects */
  qx_attachment_names named;    /* what the copied records name */
  DWORD records_met;            /* records of the source read so far */
};
/* One stored record of the source (on-disk form): written in host form,
 * with a doclink's export or a note-link resource's self-contained copy
 * after it, and between notes the file or OLE object it names copied. 0 to
 * go on, also past a record that does not convert (left out, with a log
 * line naming it); a write failure. */
STATUS CopyRTItem_OneCDRecord(char* record, WORD signature, DWORD length, void* context);

/* The context of one image copy. */
#define QX_IMAGE_PREFIX_SIZE 512
struct rtimagecopy_info {
  LSXLsiSession* session;
  cdoutput_info* output;
  OmbryRTItem* source;
  OmbryRTItem* destination;
  int same_note;
  int list_given;
  _Image_Offset_Info** list;
  char prefix[QX_IMAGE_PREFIX_SIZE]; /* the image addresses' common start */
  DWORD offset;                      /* running byte offset in the new item */
  int inside_image;
  int node_added;
  DWORD record_count;
  STATUS failure;                    /* a node that could not be added */
};

/* Builds in destination an item of images: with a list, the list's base64
 * images, then every image of the source, each in its own paragraph, and
 * each node's name the image's web address; without a list, a copy of the
 * whole source. 0; 257 (source error 20026) when the source is not rich
 * text; the failing status otherwise. The destination's items stay until
 * the new ones are stored. */
STATUS CopyRTImages(OmbryRTItem* source, OmbryRTItem* destination, int sameNote, int* nodesAdded,
                    _Image_Offset_Info** list);
STATUS CopyRTImages_OneCDRecord(char* record, WORD signature, DWORD length, void* context);
/* Appends a node for every attached file named .jpg, .jpeg, .gif or .png
 * (any case): 546 once all were seen, 1028 without a list. */
STATUS UseAttachmentImages(NOTEHANDLE note, int* found, _Image_Offset_Info** list);
