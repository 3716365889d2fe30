/*
 * Importers of single elements that the body walk hands over whole: links
 * (a), form controls (input, textarea), images (img, v:imagedata) and
 * positioned divs (layers), with the rules they share about what an import
 * may delete. Internal to the HTML import.
 */
#pragma once

#include <cstddef>

#include "platform/global.h"

struct _node;
struct chunkprocess_info;
struct htmlimport_info;

/* a: a named anchor, a doclink, a file hotspot or a URL hotspot; leaves
 * in_link, link_text_taken, skip_children, skip_next_image, icon_supplied,
 * current_node and font_colour for the walk. 0, 263, or the status of the
 * last record written. */
WORD ImportHTMLHotspot(chunkprocess_info* process, htmlimport_info* import, _node* anchor, WORD depth);

/* input and textarea: an embedded edit control. The status of the hotspot
 * end; 0 and nothing written for a missing node or another element. */
WORD ImportHTMLInput(chunkprocess_info* process, htmlimport_info* import, _node* element, WORD depth);

/* img and v:imagedata: the image's records (and its image map's areas) at
 * the insertion point. The status of the last writing step, 0 when nothing
 * was written. */
SWORD ImportHTMLGraphic(chunkprocess_info* process, htmlimport_info* import, _node* element, WORD depth);

/* A positioned div: its layer. The status of GenerateLayer, or 263. */
STATUS ImportHTMLLayer(chunkprocess_info* process, htmlimport_info* import, _node* element, WORD depth);

/* 1 when the node, a following sibling or a descendant of any of them is a
 * div with a background colour other than white. */
int IncludesDivBackgrounds(_node* first);

/* 1 when this import may delete the image notes and profile documents its
 * content names: only on an editor's road (an editor flavour named in the
 * options, where the editor stored those notes for this document) and
 * without PreserveImageNotes=Yes. Mail and every other import write the
 * same records and delete nothing. */
int ImportMayDeleteNotes(const htmlimport_info* import);

/* Appends "name=<q>value<q> " to out (size bytes, NUL-terminated) with the
 * first of ' " | ~ that the value lacks as the quote; a value holding all
 * four is dropped (returns 0), as is one that would not fit. 1 when
 * appended. */
int AppendQuotedProperty(char* out, size_t size, const char* name, const char* value);

/* 1 when the src of an image names the attachment icon the MIME converter
 * wrote: its last path segment itself ends in ".icon.gif". */
int IsAttachmentIconSource(const char* src);
