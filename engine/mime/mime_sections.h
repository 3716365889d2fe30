/*
 * The MIME writer's hand-offs to the units that write a message's image and
 * icon parts (mime_related.cpp) and attachment and link-file parts
 * (mime_attachments.cpp).
 */
#pragma once

#include <cstdio>

#include "engine/mime/mime_context.h"
#include "platform/global.h"
#include "platform/nsfnote.h"

class LSXLsiSession;
struct bodycontext_info;

/* What the record scan and the renderings found for the image and
 * attachment passes. */
struct mimework_info {
  DWORD images;          /* image headers, bars and tab-label images */
  DWORD shared_images;   /* shared image resources */
  DWORD file_hotspots;   /* file hotspots with data */
  DWORD note_links;      /* note-link resources */
  DWORD link_icons;      /* kinds of link icon the renderings refer to */
  DWORD section_icons;   /* the renderings refer to the section twisty */
  DWORD attachments;     /* attachments of the note */
  bodycontext_info* records;   /* the loaded body the passes walk (NULL when none) */
  DWORD link_icon_flags[4];    /* the renderings cite these icons, in the renderer's order: database, view, document, anchor link */
};

/* The related section's image and icon parts. */
STATUS GenerateMIMEImageParts(mimeconvert_info* ctx, const mimework_info* work);
/* The mixed section's attachment and link-file parts. */
STATUS GenerateMIMEAttachmentParts(mimeconvert_info* ctx, const mimework_info* work);

