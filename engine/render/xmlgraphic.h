/*
 * Graphics: the img element of a CDGRAPHIC with the records that describe
 * its image, the image map in front of it, and the attributes that size,
 * label, frame and float it. ProcessXMLGraphic itself is declared with the
 * other construct renderers in xmlwalk.h; image files and image resources
 * are in xmlimages.h.
 */
#pragma once

#include <string>

#include "engine/render/xmlproperties.h"

struct record_storage;

/* Characters of a data URL written at a time, with a flush test before
 * each, so that the output buffer never holds a whole image. */
#define XML_DATA_URL_SLICE 1024

/* The records of one graphic, from the CDGRAPHIC up to the CDEND, text run
 * or end of the chain that ends them; of a kind met more than once the
 * last counts. */
struct xmlgraphic_info {
  record_storage* graphic = nullptr;
  record_storage* image_header = nullptr;
  record_storage* bitmap_header = nullptr;
  record_storage* caption = nullptr;
  record_storage* alt_text = nullptr;
  record_storage* float_record = nullptr;
  record_storage* vertical_align = nullptr;
  record_storage* storage_link = nullptr;
  record_storage* border = nullptr;
  record_storage* map = nullptr;
  record_storage* id_name = nullptr;
  record_storage* stop = nullptr;        /* the record that ended the gathering, or NULL */
  char* attributes = nullptr;            /* prepared other-attributes text (pool), or NULL */
  WORD image_type = 1;                   /* 1 GIF (and bitmaps), 3 PNG, other JPEG */
};

/* Names of an image type: "gif", "png" or "jpg"; "GIF", "PNG" or "JPEG";
 * the data-URL subtype "gif", "png" or "jpeg". */
const char* XMLImageExtension(WORD imageType);
const char* XMLImageTypeName(WORD imageType);
const char* XMLImageSubtype(WORD imageType);

/* The other-attributes text of an identity record made ready for the img
 * element: unchanged, or with AutoQuoteHTMLParams= every unquoted value put
 * between double quotes and '<', '>' and quotes inside values made
 * entities. *out is a pool block of the exact size (NULL for an empty
 * text). 0, or 263 when the block cannot be had. */
STATUS PrepareXMLAttributeText(xmlproperties_info* record, const char* text, WORD length, char** out);

/* The name a map without a name of its own goes by:
 * "m<replica high><replica low>-<item>-<record number>". */
std::string XMLMadeMapName(xmlproperties_info* record, const record_storage* map);
/* The map's own name (its stored text, within its record), or "". */
std::string XMLMapOwnName(const record_storage* map);

/* Writes the map element of an image map: record is the CDMAPELEMENT or
 * the CDBEGIN that encloses it. The construct signature and nesting level
 * are not used. The current record is not moved. Always 0 (what does not
 * fit a full output buffer is left out). */
STATUS ProcessXMLMap(xmlproperties_info* record, record_storage* map, WORD signature, WORD level);

/* Text escaped for an attribute value ('&', '<', '>' and both quotes),
 * at most room - 1 bytes, cut only between whole characters or entities. */
std::string XMLEscapeAttribute(xmlproperties_info* record, const char* text, size_t length, size_t room = 4096);
/* Text for a URL inside an attribute: escaped as above, with quotes and
 * blanks percent-encoded. */
std::string XMLEscapeURL(xmlproperties_info* record, const char* text, size_t length, size_t room = 4096);

/* ---- image attributes (xml_image_attributes.cpp) ---- */

/* What the attribute rules settle in one call. */
struct xmlimageattr_state {
  bool height_done = false;
  bool width_done = false;
  bool border_seen = false;
  bool style_started = false;  /* side buffer 2 holds the element's style text */
};

/* The attributes one image record adds to the open img element. 0, or
 * 263 when the output buffer is full. */
STATUS WriteXMLImageRecordAttributes(xmlproperties_info* record, const xmlgraphic_info* graphic,
                                     record_storage* node, xmlimageattr_state* state);
/* Float or alignment, border, default size, style, map reference and the
 * end of the element (with the caption frame of an attachment icon). 0,
 * or 263 when the output buffer is full. */
STATUS CloseXMLImageElement(xmlproperties_info* record, const xmlgraphic_info* graphic, xmlimageattr_state* state);
/* The caption frame an attachment icon's hotspot opened (UseAttachCaption=),
 * closed after its image or in its place; nothing when none is open. 0, or
 * 263 when the output buffer is full. */
STATUS CloseXMLAttachmentCaption(xmlproperties_info* record, const xmlgraphic_info* graphic);
