/*
 * The img element of a graphic (ProcessXMLGraphic): whether it is written
 * at all, the records that describe its image, the map in front of it, the
 * source (a data URL, an image-resource reference, a file or resource of
 * xmlimages.h, an in-place URL or a MIME content id) and the attribute
 * rules of xml_image_attributes.cpp.
 *
 * Note text that reaches an attribute (resource names, storage-link
 * references) is escaped there; the author's prepared attribute text is
 * written as the author gave it.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/mime/mime_related.h"
#include "engine/render/xml_blocks.h"
#include "engine/render/xml_chars.h"
#include "engine/render/xmldoclink.h"
#include "engine/render/xmlgraphic.h"
#include "engine/render/xmlhotspot.h"
#include "engine/render/xmlimages.h"
#include "engine/render/xmlparagraph.h"
#include "engine/render/xmltext.h"
#include "engine/render/xmlwalk.h"
#include "engine/rtitem/scanners.h"
#include "engine/session/qxtext.h"
#include "engine/session/base64.h"
#include "engine/session/debug_level.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/platform_access.h"
#include "engine/session/pool.h"
#include "engine/session/record_chain.h"
#include "engine/session/sprintf.h"
#include "engine/session/url_text.h"
#include "platform/addin.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "platform/nsfnote.h"
#include "platform/osenv.h"
#include "qxplenimar/base64.h"
#include "qxplenimar/collection.h"
#include "qxplenimar/rtitem.h"

using xmlblocks::next;
using xmlblocks::previous;
using xmlblocks::u16;

namespace {

const char kTag[] = "xmlgraphic";
/* Data-image limits above this write large data URLs in slices. */
const DWORD kSmallDataLimit = 65406;
/* Room kept below the flush size for the markup around a slice. */
const DWORD kFlushMargin = 40;
/* Flag bits read here. */
const DWORD kEpub = 0x200;              /* flag word E */
const DWORD kPassThrough = 0x80;        /* flag word E */
const DWORD kSuppressImages = 0x10;     /* flag word C */
const DWORD kRelativeToPage = 0x4;      /* flag word B: ImageRelativeToPage= */
const DWORD kUseAttachCaption = 0x200;  /* flag word F */
const WORD kImageResourceClass = 19;
const WORD kSigUnnamedImage = 0xFF87;

void trace(const char* format, long value = 0) {
  if (debug_level > 2) AddInLogMessageText(format, NOERROR, value);
}

const char* label(xmlproperties_info* r) {
  return ProductLabel(r->session);
}

DWORD u32(const record_storage* node, DWORD at) {
  if (node == nullptr || node->data == nullptr || node->length < at + 4) return 0;
  return qxbytes::getU32(node->data, at);
}

bool logImprovements(const xmlproperties_info* r) { return (r->flags_d & XMLD_LOG_IMPROVEMENTS) != 0; }
bool epub(const xmlproperties_info* r) { return (r->flags_e & kEpub) != 0; }
bool wai(const xmlproperties_info* r) { return (r->flags_a & XMLA_WAI) != 0; }

STATUS append(xmlproperties_info* r, const std::string& text) {
  return AppendXMLText(r, text.data(), (DWORD)text.size());
}

/* ---- step 1 to 3: graphics that are not written ---- */

bool iconRecord(WORD signature) {
  switch (signature) {
    case SIG_CDGRAPHIC:
    case SIG_CDIMAGEHEADER:
    case SIG_CDIMAGESEGMENT:
    case SIG_CDSTORAGELINK:
    case SIG_CDBITMAPHEADER:
    case SIG_CDBITMAPSEGMENT:
    case SIG_CDCOLORTABLE:
    case SIG_CDPATTERNTABLE:
    case SIG_CDCAPTION:
    case kSigUnnamedImage: return true;
    default: return false;
  }
}

/* The icon of an attachment whose hotspot renders without it. */
bool attachmentIconLeftOut(const xmlproperties_info* r) {
  if (!r->attachment_hotspot_open) return false;
  const bool caption = (r->flags_f & kUseAttachCaption) != 0;
  if (caption && !r->mime_part && !epub(r) && !(r->flags_e & kPassThrough)) return false;
  switch (r->attachment_handling) {
    case 8: return !caption;
    case 4:
    case 2: return r->attachment_no_image_in_link != 0;
    case 1: return epub(r);
    default: return false;
  }
}

bool nothingToDo(const xmlproperties_info* r) {
  if (r->image_handling == 0) return true;
  if (!r->mime_part || !r->attachment_hotspot_open) return false;
  return r->attachment_handling == 4 || (r->attachment_handling == 8 && !(r->flags_f & kUseAttachCaption));
}

/* Records at which the skip of a suppressed image stops. */
bool suppressStop(WORD signature) {
  switch (signature) {
    case SIG_CDEND:
    case SIG_CDTEXT:
    case SIG_CDTEXT_FFE4:
    case SIG_CDHOTSPOTEND:
    case SIG_CDV4HOTSPOTEND:
    case SIG_CDV5HOTSPOTEND:
    case SIG_CDTABLECELL:
    case SIG_CDNESTEDTABLECELL:
    case SIG_CDTABLEEND:
    case SIG_CDNESTEDTABLEEND: return true;
    default: return false;
  }
}

/* ---- step 5 and 6: the image records ---- */

bool endsImageRecords(WORD signature) {
  return signature == SIG_CDEND || signature == SIG_CDTEXT || signature == SIG_CDTEXT_FFE4;
}

STATUS gather(xmlproperties_info* r, xmlgraphic_info* g) {
  for (record_storage* n = r->current_record; n != nullptr; n = next(n)) {
    // The next graphic's records are its own, even without a text run or
    // construct end between the two.
    if (endsImageRecords(n->signature) || (n->signature == SIG_CDGRAPHIC && g->graphic != nullptr)) {
      g->stop = n;
      break;
    }
    switch (n->signature) {
      case SIG_CDGRAPHIC:
        if (g->graphic == nullptr) g->graphic = n;
        break;
      case SIG_CDIMAGEHEADER:
        g->image_header = n;
        g->image_type = n->length >= CDIMAGEHEADER_SIZE ? u16(n, CDIMAGEHEADER_IMAGETYPE) : (WORD)1;
        break;
      case SIG_CDBITMAPHEADER: g->bitmap_header = n; break;
      case SIG_CDCAPTION: g->caption = n; break;
      case SIG_CDALTTEXT: g->alt_text = n; break;
      case SIG_CDFLOAT: g->float_record = n; break;
      case SIG_CDVERTICALALIGN: g->vertical_align = n; break;
      case SIG_CDSTORAGELINK: g->storage_link = n; break;
      case SIG_CDBORDERINFO:
        g->border = n;
        if (logImprovements(r)) ++r->clear_break_count;
        break;
      case SIG_CDMAPELEMENT: g->map = n; break;
      case SIG_CDIDNAME: {
        g->id_name = n;
        const char* other = nullptr;
        WORD length = 0;
        if (!GetXMLIDNameText(n, XMLIDNAME_OTHER, &other, &length) || length == 0) break;
        // An earlier identity record's text is no longer referenced.
        if (g->attributes != nullptr) OmbryDeallocatePtr(r->session, g->attributes);
        g->attributes = nullptr;
        trace("PXMLGr - Step 12");
        STATUS st = PrepareXMLAttributeText(r, other, length, &g->attributes);
        if (st != NOERROR) return st;
        break;
      }
      default: break;
    }
  }
  return NOERROR;
}

/* The map of a graphic that follows the graphic's CDEND. */
record_storage* mapAfter(const xmlgraphic_info* g) {
  if (g->stop == nullptr || g->stop->signature != SIG_CDEND) return nullptr;
  record_storage* n = next(g->stop);
  if (n == nullptr) return nullptr;
  if (n->signature == SIG_CDMAPELEMENT) return n;
  if (n->signature != SIG_CDBEGIN || xmlblocks::constructWord(n) != SIG_CDMAPELEMENT) return nullptr;
  for (n = next(n); n != nullptr; n = next(n)) {
    if (n->signature == SIG_CDMAPELEMENT) return n;
    if (n->signature == SIG_CDEND) return nullptr;
  }
  return nullptr;
}

/* ---- names of the note and the graphic ---- */

ORIGINATORID noteOriginator(xmlproperties_info* r) {
  ORIGINATORID oid{};
  OmbryRTItem* item = r->item;
  const bool ownNote = r->mime_entry && item != nullptr && item->evaluation_note != NULLHANDLE;
  if (r->originator_given && !ownNote) return r->originator;
  if (item == nullptr) return oid;
  const NOTEHANDLE note = item->evaluation_note != NULLHANDLE ? item->evaluation_note : item->note;
  if (note != NULLHANDLE) NSFNoteGetInfo(note, _NOTE_OID, &oid);
  return oid;
}

std::string unidText(const ORIGINATORID& oid) {
  return Sprintf("%.8lX%.8lX%.8lX%.8lX", (unsigned long)oid.File.Innards[1], (unsigned long)oid.File.Innards[0],
                (unsigned long)oid.Note.Innards[1], (unsigned long)oid.Note.Innards[0]);
}

const char* itemName(const xmlproperties_info* r) {
  return r->item != nullptr && r->item->item_name != nullptr ? r->item->item_name : "";
}

/* The address of a graphic or bitmap header inside the stored item: the
 * block the loader attached, or computed from the item's loaded body with
 * the record given. */
struct imageAddress {
  bool stored = false;
  WORD body_item = 0;
  WORD offset = 0;
};

imageAddress storedAddress(const record_storage* node) {
  imageAddress a;
  const auto* block = node != nullptr ? static_cast<const recordextra_image*>(RecordExtra(node)) : nullptr;
  if (block == nullptr) return a;
  a.stored = true;
  a.body_item = block->segment;
  a.offset = (WORD)block->offset;
  return a;
}

imageAddress computedAddress(xmlproperties_info* r, record_storage* numbered, record_storage* node) {
  imageAddress a;
  bodycontext_info** loaded = RTItemLoadedRecords(r->item);
  bodyitem_info* body = loaded != nullptr && *loaded != nullptr ? (*loaded)->first_bodyitem : nullptr;
  const DWORD number = numbered != nullptr ? numbered->record_number : 0;
  while (body != nullptr && body->last_record < number) body = body->next;
  if (body != nullptr) a.body_item = body->index;
  // Graphics are met in order: each count back stops at the one before.
  if (node != nullptr) a.offset = CalculateImageOffsetWord(r->item, body, node, &r->image_offset);
  return a;
}

/* ---- step 11: the source of the CDGRAPHIC ---- */

/* The flush of a data URL: the buffer goes out when the flush size says. */
STATUS flushIf(xmlproperties_info* r, bool due) {
  if (!due || r->flush_size == 0) return NOERROR;
  return FlushXMLPending(r);
}

/* The text the output buffer holds; cheap while the write position rests
 * on the text's end, as it does between the slices of a data URL. */
DWORD heldText(xmlproperties_info* r) { return XMLTextBound(r); }

/* A data URL of the image. 1 when written (or failed on the way: *status
 * says), 0 when the rule does not apply. The image is encoded a slice at a
 * time straight from its records, so no block of the whole text is made. */
int dataURL(xmlproperties_info* r, const xmlgraphic_info* g, bool large, STATUS* status) {
  record_storage* header = g->image_header;
  if (header == nullptr || r->data_images == 0) return 0;
  const DWORD dataSize = u32(header, CDIMAGEHEADER_DATASIZE);
  if (large ? dataSize >= 0x80000000u : dataSize > r->data_images) return 0;
  const unsigned length = Base64StreamLengthFromCDRecords(header, 0, 0);
  ImageReader reader;
  if (length == 0 || !reader.start(header)) return 0;
  const DWORD limit = r->flush_size > kFlushMargin ? r->flush_size - kFlushMargin : 0;
  DWORD held = heldText(r);
  STATUS st = flushIf(r, limit < held || limit < length || held > 0);
  if (st == NOERROR) st = append(r, Sprintf(" src=\"data:image/%s;base64,", XMLImageSubtype(g->image_type)));
  static_assert(XML_DATA_URL_SLICE % 4 == 0 && XML_DATA_URL_SLICE / 4 * 3 <= kImageReadMax);
  const WORD sliceBytes = XML_DATA_URL_SLICE / 4 * 3;
  char slice[XML_DATA_URL_SLICE];
  bool first = true;
  const BYTE* p = nullptr;
  for (size_t n; st == NOERROR && (n = reader.next(sliceBytes, &p)) > 0;) {
    for (size_t at = 0; st == NOERROR && at < n; at += sliceBytes) {
      const size_t k = Base64EncodeRun(p + at, n - at < sliceBytes ? n - at : sliceBytes, slice);
      if (!first) st = flushIf(r, limit < heldText(r) + XML_DATA_URL_SLICE);
      first = false;
      if (st == NOERROR) st = AppendXMLText(r, slice, (DWORD)k);
    }
  }
  if (st == NOERROR) st = AppendXMLText(r, "\"", 1);
  if (st == NOERROR) st = flushIf(r, limit < heldText(r) + XML_DATA_URL_SLICE);
  if (st == NOERROR && wai(r) && g->alt_text == nullptr)
    st = append(r, Sprintf(" alt=\"Inline %s data image\"", XMLImageSubtype(g->image_type)));
  *status = st;
  return 1;
}

/* The content id of an image in a MIME part. */
std::string contentId(WORD typeNumber, const imageAddress& a, const ORIGINATORID& oid) {
  return Sprintf(" src=\"cid:_%d_%.6d%.6X%.8lX%.8lX\"", typeNumber, a.body_item, a.offset,
                (unsigned long)oid.Note.Innards[1], (unsigned long)oid.Note.Innards[0]);
}

WORD contentIdType(WORD imageType) { return imageType == 1 ? 1 : imageType == 3 ? 3 : 2; }

/* Whether the MIME writer's image list stands for the graphic. */
bool inImageList(const xmlproperties_info* r, const record_storage* graphic) {
  for (auto* e = static_cast<const _Image_Offset_Info*>(r->image_list); e != nullptr; e = e->next) {
    trace("PXMLGr - ST17x(c) %ld", (long)e->reserved);
    if (e->buffer == nullptr && e->reserved == graphic->record_number) return true;
  }
  return false;
}

/* The platform's own link icons, known by their alternate text. */
const char* linkIconSource(xmlproperties_info* r, const record_storage* alt) {
  if (alt == nullptr || alt->data == nullptr || alt->length < CDALTTEXT_SIZE) return nullptr;
  const WORD n = u16(alt, CDALTTEXT_LENGTH);
  if (n < 12 || n > 14 || CDALTTEXT_SIZE + n > alt->length) return nullptr;
  const char* text = alt->data + CDALTTEXT_SIZE;
  struct icon {
    const char* name;
    size_t length;
    WORD flag;
    const char* source;
  };
  static const icon kIcons[] = {{"Notes doclink", 13, XML_LINK_ICON_DOCUMENT, " src=cid:_a_doclink"},
                                {"Notes viewlink", 14, XML_LINK_ICON_VIEW, " src=cid:_a_viewlink"},
                                {"Notes dblink", 12, XML_LINK_ICON_DATABASE, " src=cid:_a_dblink"}};
  for (const icon& i : kIcons) {
    if (n < i.length || memcmp(text, i.name, i.length) != 0) continue;
    DWORD* flag = XMLLinkIconFlag(r, i.flag);
    if (flag != nullptr) *flag = 1;
    return i.source;
  }
  return nullptr;
}

/* The reference text of a storage link, within its record. */
std::string storageReference(xmlproperties_info* r, const record_storage* link) {
  const WORD n = u16(link, CDSTORAGELINK_LENGTH);
  if (link->data == nullptr || link->length < CDSTORAGELINK_SIZE || CDSTORAGELINK_SIZE + n > link->length) return {};
  return XMLEscapeURL(r, link->data + CDSTORAGELINK_SIZE, n);
}

/* The URL of a storage link of URL type as an attribute value: percent-
 * encoded past ASCII; empty for a script URL. */
std::string storageURL(xmlproperties_info* r, const record_storage* link) {
  const WORD n = u16(link, CDSTORAGELINK_LENGTH);
  if (link->data == nullptr || link->length < CDSTORAGELINK_SIZE || CDSTORAGELINK_SIZE + n > link->length) return {};
  const char* text = link->data + CDSTORAGELINK_SIZE;
  if (LeaveOutScriptURL(text, strnlen(text, n), "image")) return {};
  const std::string url = URLForOutput(r->session, text, n);
  return XMLEscapeURL(r, url.data(), url.size());
}

/* Step 14: the in-place forms of the default image handling. */
STATUS inPlace(xmlproperties_info* r, const xmlgraphic_info* g, const ORIGINATORID& oid) {
  // Without an in-place directory the URLs begin at the server's root; a
  // directory of "/" would make them network-path references ("//0/...").
  const char* p = r->inplace_image_url != nullptr ? r->inplace_image_url : "";
  const char* e = r->open_strings[4] != nullptr ? r->open_strings[4] : "?OpenElement&FieldElemFormat=";
  const bool relative = (r->flags_b & kRelativeToPage) != 0;
  const std::string unid = unidText(oid);
  const std::string item = XMLEscapeURL(r, itemName(r), strlen(itemName(r)));
  const std::string ext = XMLImageExtension(g->image_type);
  const bool noAlt = wai(r) && g->alt_text == nullptr;
  const WORD storage = g->storage_link != nullptr ? u16(g->storage_link, CDSTORAGELINK_TYPE) : 0;
  if (storage == 1) {
    const std::string ref = storageReference(r, g->storage_link);
    return append(r, relative ? " src=\"" + unid + "/$File/" + ref + "/" + ref + ".gif?OpenElement\""
                              : " src=\"" + std::string(p) + "/0/" + unid + "/$File/" + ref + "/" + ref +
                                    ".gif?OpenElement\"");
  }
  if (storage == 4) return append(r, " src=\"" + storageURL(r, g->storage_link) + "\"");

  if (g->bitmap_header != nullptr) {
    imageAddress a = storedAddress(g->bitmap_header);
    if (!a.stored) a = computedAddress(r, g->bitmap_header, previous(g->bitmap_header));
    STATUS st;
    if (r->mime_part && storedAddress(g->bitmap_header).stored) {
      st = append(r, contentId(1, a, oid));
    } else {
      trace("PXMLGr - ST17ze %ld", SIG_CDBITMAPHEADER);
      const std::string place = Sprintf("/%d.%x", a.body_item, a.offset);
      st = append(r, relative ? " src=\"" + std::string(p) + "/" + item + place + e + "gif\" border='0'"
                              : " src=\"" + std::string(p) + "/0/" + unid + "/" + item + place + e +
                                    "gif\" border='0'");
    }
    if (st == NOERROR && noAlt) st = append(r, " alt=\"Inline GIF image\"");
    return st;
  }

  imageAddress a = storedAddress(g->graphic);
  STATUS st = NOERROR;
  const std::string place = Sprintf("/%d.%x", a.body_item, a.offset);
  if (a.stored) {
    trace("PXMLGr - ST17x %ld", SIG_CDGRAPHIC);
    if (r->mime_part) {
      const std::string id = contentId(contentIdType(g->image_type), a, oid);
      const char* icon = inImageList(r, g->graphic) ? nullptr : linkIconSource(r, g->alt_text);
      trace(icon != nullptr ? "PXMLGr - ST17x#1" : "PXMLGr - ST17x#2");
      st = append(r, icon != nullptr ? std::string(icon) : id);
    } else if (relative) {
      st = append(r, " src=\"" + std::string(p) + "/" + item + place + e + ext + "\"");
    } else if (epub(r)) {
      st = append(r, Sprintf(" src=\"../images/%s-%s%d_%x.%s\"", unid.c_str(), item.c_str(), a.body_item, a.offset,
                            ext.c_str()));
    } else {
      st = append(r, " src=\"" + std::string(p) + "/0/" + unid + "/" + item + place + e + ext + "\"");
    }
    if (st == NOERROR && noAlt) {
      const char* name = r->attachment_display_escaped;
      st = append(r, r->attachment_hotspot_open && name[0] != '\0'
                         ? Sprintf(" alt=\"%s\"", name)
                         : Sprintf(" alt=\"Inline %s image\"", XMLImageTypeName(g->image_type)));
    }
    return st;
  }
  trace("PXMLGr - ST17za %ld", SIG_CDGRAPHIC);
  a = computedAddress(r, g->graphic, g->graphic);
  const std::string computed = Sprintf("/%d.%x", a.body_item, a.offset);
  st = append(r, relative ? " src=\"" + std::string(p) + "/" + item + computed + e + ext + "\""
                          : " src=\"" + std::string(p) + "/0/" + unid + "/" + item + computed + e + ext + "\"");
  if (st == NOERROR && noAlt) st = append(r, Sprintf(" alt=\"Inline %s image\"", XMLImageTypeName(g->image_type)));
  return st;
}

xmlimage_info imageInfo(xmlproperties_info* r, const xmlgraphic_info* g, const ORIGINATORID& oid) {
  xmlimage_info image;
  image.graphic = g->graphic;
  image.image_header = g->image_header;
  image.bitmap_header = g->bitmap_header;
  image.storage_link = g->storage_link;
  image.id_name = g->id_name;
  image.alt_text = g->alt_text != nullptr;
  image.image_type = g->image_type;
  snprintf(image.unid, sizeof image.unid, "%s", unidText(oid).c_str());
  imageAddress a = storedAddress(g->graphic);
  if (!a.stored) a = computedAddress(r, g->graphic, g->graphic);
  image.body_item = a.body_item;
  image.offset = a.offset;
  return image;
}

STATUS graphicSource(xmlproperties_info* r, const xmlgraphic_info* g) {
  trace("PXMLGr - Step 17");
  const ORIGINATORID oid = noteOriginator(r);
  STATUS st = NOERROR;
  if (r->data_images > kSmallDataLimit && dataURL(r, g, true, &st)) return st;
  if (dataURL(r, g, false, &st)) return st;
  if (r->image_handling == 2 || r->image_handling == 4) {
    const xmlimage_info image = imageInfo(r, g, oid);
    return r->image_handling == 2 ? ProcessXMLImageFile(r, &image) : ProcessXMLImageResource(r, &image);
  }
  if (r->image_handling == 1) return inPlace(r, g, oid);
  return NOERROR;
}

/* ---- step 13: image-resource references ---- */

/* The first named image resource among the image records. */
record_storage* resourceReference(const xmlgraphic_info* g, record_storage* first) {
  for (record_storage* n = first; n != nullptr && n != g->stop; n = next(n)) {
    if (n->signature != SIG_CDRESOURCE) continue;
    if (u16(n, CDRESOURCE_TYPE) == CDRESOURCE_TYPE_NAMEDELEMENT && u16(n, CDRESOURCE_CLASS) == kImageResourceClass)
      return n;
  }
  return nullptr;
}

/* Where the referenced resource's database is. */
STATUS resourceDatabase(xmlproperties_info* r, const record_storage* res, DWORD fileHintAt, WORD fileHint,
                        DWORD replicaAt, std::string* path) {
  const DWORD low = u32(res, replicaAt), high = u32(res, replicaAt + 4);
  if (low != 0) {
    if (fileHint != 0) {
      *path = qxtext::CStringForm(std::string_view(res->data + fileHintAt, fileHint));
      return NOERROR;
    }
    switch (low) {
      case 3584: {
        char server[256] = "", file[256] = "";
        OSGetEnvironmentString("MailServer", server, sizeof server - 1);
        OSGetEnvironmentString("MailFile", file, sizeof file - 1);
        std::string mail = server[0] != '\0' ? std::string(server) + "!!" : std::string();
        mail += file;
        path->assign(mail, 0, 255);
        return NOERROR;
      }
      case 3585: *path = "names.nsf"; return NOERROR;
      case 3586: *path = "Headline.nsf"; return NOERROR;
      case 3587: *path = "bookmark.nsf"; return NOERROR;
      default: {
        TIMEDATE id;
        id.Innards[0] = low;
        id.Innards[1] = high;
        char found[XML_PATH_SIZE * 4] = "";
        const STATUS st = FindFilepathFromReplica(r->session, id, found);
        *path = found;
        return st;
      }
    }
  }
  OmbryCollection* c = r->collection;
  const WORD n = r->database_number;
  if ((r->item == nullptr || r->item->note_id == 0) && c != nullptr && n != 0 && n <= c->DatabaseCount &&
      n <= QX_COLLECTION_DATABASES && c->DatabaseHandle[n - 1] != NULLHANDLE && c->DatabasePath[n - 1] != nullptr)
    *path = c->DatabasePath[n - 1];
  return NOERROR;
}

/* The resource's name: its stored text up to the first '|', or its
 * formula's result. */
STATUS resourceName(xmlproperties_info* r, const record_storage* res, DWORD nameAt, WORD length, std::string* name) {
  const char* stored = res->data + nameAt;
  if (!(u32(res, CDRESOURCE_FLAGS) & CDRESOURCE_FLAG_FORMULA)) {
    name->assign(stored, qxtext::BytesBeforeNul(std::string_view(stored, length)));
  } else {
    WORD n = 0;
    const NOTEHANDLE note = r->item != nullptr ? r->item->evaluation_note : NULLHANDLE;
    const STATUS st = EvaluateXMLFormula(r, stored, length, note, &n);
    name->assign(st == NOERROR ? r->session->scratch_text : "", st == NOERROR ? n : 0);
    if (st != NOERROR) return st;
  }
  const size_t bar = qxtext::FindAscii(*name, '|');
  if (bar != std::string::npos) name->resize(bar);
  return NOERROR;
}

/* The image of a resource as a data URL source, written in slices within
 * the flush size; false (nothing written) when no database of the item
 * holds it. *status receives a failed write. */
bool embeddedResource(xmlproperties_info* r, const record_storage* res, const std::string& name, STATUS* status) {
  bool opened = false;
  const DBHANDLE db = MimeImageResourceDatabase(r->session, r->item, nullptr, res, name, &opened);
  DWORD length = 0;
  LONG large = 0;
  char* text = db != NULLHANDLE ? GenerateBase64streamFromImageResource(r->session, db, name.c_str(), nullptr,
                                                                          &length, &large, nullptr, 0, 0, nullptr)
                                : nullptr;
  if (opened) NSFDbClose(db);
  if (text == nullptr) return false;
  const DWORD limit = r->flush_size > kFlushMargin ? r->flush_size - kFlushMargin : 0;
  STATUS st = flushIf(r, limit < heldText(r) + XML_DATA_URL_SLICE);
  if (st == NOERROR)
    st = append(r, Sprintf(" src=\"data:image/%s;base64,", MimeImageResourceSubtype(name)));
  for (DWORD at = 0; st == NOERROR && at < length; at += XML_DATA_URL_SLICE) {
    st = flushIf(r, limit < heldText(r) + XML_DATA_URL_SLICE);
    if (st == NOERROR) st = AppendXMLText(r, text + at, std::min<DWORD>(XML_DATA_URL_SLICE, length - at));
  }
  if (st == NOERROR) st = AppendXMLText(r, "\"", 1);
  if (large)
    delete[] text;
  else
    OmbryDeallocatePtr(r->session, text);
  *status = st;
  return true;
}

/* Writes the source an image-resource reference gives. 0 or a platform
 * step's status; 263 when the name's copy cannot be had. *written is set
 * when the rule applied. */
STATUS resourceSource(xmlproperties_info* r, const xmlgraphic_info* g, const record_storage* res, bool* written,
                      std::string* missing) {
  const WORD server = u16(res, CDRESOURCE_SERVERHINT), file = u16(res, CDRESOURCE_FILEHINT);
  const WORD length = u16(res, CDRESOURCE_LENGTH1);
  const DWORD fileAt = CDRESOURCE_SIZE + server;
  const DWORD replicaAt = fileAt + file;
  const DWORD nameAt = replicaAt + 8;
  // A record whose hints and name do not fit it names nothing.
  if (res->data == nullptr || res->length < CDRESOURCE_SIZE || nameAt + length > res->length) {
    AddInLogMessageText("%s: A graphic's image-resource reference is damaged; it is not used", NOERROR, label(r));
    return NOERROR;
  }
  STATUS status = NOERROR;
  const bool toDisk = r->image_handling == 2 && (r->flags_g & XMLG_RESOURCES_TO_DISK) != 0;
  std::string dbPath;
  if (toDisk) status = resourceDatabase(r, res, fileAt, file, replicaAt, &dbPath);
  std::string name;
  const STATUS named = resourceName(r, res, nameAt, length, &name);
  if (named != NOERROR) status = named;
  // The name is held in a pool copy while it is written, as the other
  // pool failures of the element report it.
  char* copy = OmbryAllocatePtrAndCopy(r->session, __LINE__, kTag, name.empty() ? "" : name.c_str(), 0);
  if (copy == nullptr) return ERR_MEMORY;
  *written = true;
  const bool noAlt = g->alt_text == nullptr;
  STATUS st = NOERROR;
  if (epub(r) && r->collection == nullptr) {
    // The book of one item holds no resource files: the image travels
    // inside the page, to become an entry of the book.
    if (!embeddedResource(r, res, name, &st)) *missing = "image resource '" + name + "'";
    if (st == NOERROR && noAlt && missing->empty())
      st = append(r, " alt=\"Image resource: " + XMLEscapeAttribute(r, name.data(), name.size()) + "\"");
  } else if (epub(r)) {
    // The book stores a resource beside the pages only when the database
    // the page cites finds it, under a name of its own making.
    const std::string entry = XMLCollectionBookResourceName(name.c_str());
    const std::string url = XMLEscapeURL(r, entry.data(), entry.size());
    if (!XMLCollectionBookHoldsResource(r, name.c_str()))
      *missing = "image resource '" + name + "'";
    else
      st = append(r, Sprintf(" src=\"imageres/db%d/", r->database_number) + url + "\"");
    if (st == NOERROR && noAlt && missing->empty())
      st = append(r, " alt=\"Image resource: " + XMLEscapeAttribute(r, name.data(), name.size()) + "\"");
  } else if (toDisk) {
    const xmlimage_info image = imageInfo(r, g, noteOriginator(r));
    const STATUS fetched = ProcessXMLResourceToDisk(r, &image, copy, dbPath.c_str());
    if (fetched == ERR_MEMORY || fetched == ERR_IO) {
      st = fetched;
    } else if (fetched != NOERROR) {
      // Nothing was written to point at.
      *missing = "image resource '" + name + "'";
    }
  } else if (r->mime_part) {
    if (logImprovements(r)) ++r->clear_break_count;
    std::string flat = name;
    for (char& c : flat)
      if (c == '\\' || c == '/') c = '_';
    // A cid: needs the part the writer makes from the resource.
    if (!MimeImageResourceAvailable(r->session, r->item, r->collection, res, flat))
      *missing = "image resource '" + name + "'";
    else st = append(r, " src=\"cid:" + XMLEscapeURL(r, flat.data(), flat.size()) + "\"");
    if (st == NOERROR && missing->empty() && wai(r) && noAlt) {
      const std::string alt = XMLEscapeAttribute(r, flat.data(), flat.size());
      const DWORD low = u32(res, replicaAt), high = u32(res, replicaAt + 4);
      std::string text;
      switch (low) {
        case 3584: text = alt + " from user mail file"; break;
        case 3585: text = alt + " from address book"; break;
        case 3586: text = alt + " from headlines"; break;
        case 3587: text = alt + " from bookmark db"; break;
        default:
          text = low == 0 && high == 0 ? alt
                                       : alt + Sprintf(" from __%.8lX%.8lX.nsf", (unsigned long)high, (unsigned long)low);
      }
      st = append(r, " alt=\"" + text + "\"");
    }
  } else {
    const char* open = r->open_strings[3] != nullptr ? r->open_strings[3] : "?OpenImageResource";
    st = append(r, " src=\"" + XMLEscapeURL(r, name.data(), name.size()) + open + "\"");
  }
  OmbryDeallocatePtr(r->session, copy);
  return st != NOERROR ? st : status;
}

/* An image that cannot be had: its element is taken back and its
 * alternate text stands in its place, so that nothing points at an image
 * the output lacks. */
STATUS leaveOut(xmlproperties_info* r, const xmlgraphic_info* g, DWORD start, const std::string& what) {
  XMLHotspotCutText(r, start);
  AddInLogMessageText("%s: The %s cannot be had; the image is left out and its alternate text kept", NOERROR,
                      label(r), what.c_str());
  const record_storage* alt = g->alt_text;
  const WORD length = alt != nullptr && alt->data != nullptr && alt->length >= CDALTTEXT_SIZE
                          ? u16(alt, CDALTTEXT_LENGTH)
                          : (WORD)0;
  if (length != 0 && CDALTTEXT_SIZE + length <= alt->length) {
    CopyTranslatedText(r, alt->data + CDALTTEXT_SIZE, length, nullptr, 1, 0, 0);
    if (r->sink_error != NOERROR) return r->sink_error;
  }
  // An attachment icon's caption frame closes as it would after the image.
  return CloseXMLAttachmentCaption(r, g);
}

/* ---- the attribute text ---- */

/* The quoting of AutoQuoteHTMLParams=, measured first (out NULL) and then
 * written. */
size_t autoQuote(const char* text, WORD length, char* out) {
  size_t n = 0;
  auto put = [&](const char* s) {
    const size_t k = strlen(s);
    if (out != nullptr) memcpy(out + n, s, k);
    n += k;
  };
  char one[2] = {0, 0};
  bool open = false;
  for (WORD i = 0; i < length; ++i) {
    const char c = text[i];
    const char d = i + 1 < length ? text[i + 1] : '\0';
    // An '=' inside an open value (a URL's query) belongs to the value.
    if (c == '=' && !open && d != '"' && d != '\'') {
      put("=\"");
      open = true;
    } else if (c == '<') {
      put("&lt;");
    } else if (c == '>') {
      put("&gt;");
    } else if (open && c == ' ') {
      put("\" ");
      open = false;
    } else if (open && (c == '"' || c == '\'')) {
      put("&quot;");
    } else {
      one[0] = c;
      if (c == '\0') {
        if (out != nullptr) out[n] = '\0';
        ++n;
      } else {
        put(one);
      }
    }
  }
  if (open) put("\"");
  return n;
}

}  // namespace

/* ---- shared names ---- */

const char* XMLImageExtension(WORD type) { return type == 1 ? "gif" : type == 3 ? "png" : "jpg"; }
const char* XMLImageTypeName(WORD type) { return type == 1 ? "GIF" : type == 3 ? "PNG" : "JPEG"; }
const char* XMLImageSubtype(WORD type) { return type == 1 ? "gif" : type == 3 ? "png" : "jpeg"; }

STATUS PrepareXMLAttributeText(xmlproperties_info* r, const char* text, WORD length, char** out) {
  *out = nullptr;
  if (text == nullptr || length == 0) return NOERROR;
  const bool quote = (r->flags_c & 0x2) != 0;
  const size_t size = quote ? autoQuote(text, length, nullptr) : length;
  ombry_allocation* block = OmbryAllocate(r->session, __LINE__, kTag, (DWORD)size + 1, FALSE);
  if (block == nullptr || block->data == nullptr) {
    if (block != nullptr) OmbryDeallocate(r->session, block);
    return ERR_MEMORY;
  }
  char* copy = static_cast<char*>(block->data);
  if (quote) {
    autoQuote(text, length, copy);
  } else {
    memcpy(copy, text, length);
  }
  copy[size] = '\0';
  *out = copy;
  return NOERROR;
}

namespace {

/* Attribute text; in a URL quotes and blanks are percent-encoded instead.
 * Cut only between whole characters or entities, within room. */
std::string escapeWithin(xmlproperties_info* r, const char* text, size_t length, size_t room, bool url) {
  std::string out;
  for (size_t i = 0; i < length && text[i] != '\0';) {
    const BYTE c = (BYTE)text[i];
    std::string piece;
    size_t step = 1;
    switch (c) {
      case '&': piece = "&amp;"; break;
      case '<': piece = "&lt;"; break;
      case '>': piece = "&gt;"; break;
      case '"': piece = url ? "%22" : "&quot;"; break;
      case '\'': piece = url ? "%27" : "&#39;"; break;
      case ' ': piece = url ? "%20" : " "; break;
      default: {
        const WORD n = XMLCharLength(r, reinterpret_cast<const BYTE*>(text + i), (DWORD)(length - i));
        step = n == 0 ? 1 : n;
        if (XMLCharCutShort(r, reinterpret_cast<const BYTE*>(text + i), (DWORD)(length - i))) {
          piece = url ? "%EF%BF%BD" : XML_CUT_CHARACTER;
          break;
        }
        if (step == 1 && c < 0x80) {
          piece.assign(text + i, 1);
          break;
        }
        // A character beyond ASCII leaves as a reference (a URL: its UTF-8
        // bytes percent-encoded), right in any output set.
        const std::string_view all(text, qxtext::BytesBeforeNul({text, length}));
        size_t bytes = 0;
        const char32_t code = qxtext::CodePointAt(all, i, &bytes);
        if (bytes > step) step = bytes;
        piece = url ? qxtext::PercentEncode(all.substr(i, step)) : "&#" + std::to_string((unsigned long)code) + ";";
      }
    }
    if (out.size() + piece.size() >= room) break;
    out += piece;
    i += step;
  }
  return out;
}

}  // namespace

std::string XMLEscapeAttribute(xmlproperties_info* r, const char* text, size_t length, size_t room) {
  return escapeWithin(r, text, length, room, false);
}

std::string XMLEscapeURL(xmlproperties_info* r, const char* text, size_t length, size_t room) {
  return escapeWithin(r, text, length, room, true);
}

/* ---- the renderer ---- */

STATUS ProcessXMLGraphic(xmlproperties_info* r, WORD, WORD level) {
  if (r == nullptr || r->current_record == nullptr) return NOERROR;
  debug_level = CheckDebugLevel();
  trace("PXMLGr - IN");

  if (attachmentIconLeftOut(r)) {
    trace("PXMLGr - Step 1");
    for (record_storage* n = next(r->current_record); n != nullptr && iconRecord(n->signature); n = next(n))
      r->current_record = n;
    return NOERROR;
  }
  if (nothingToDo(r)) {
    trace("PXMLGr - Step 2");
    return NOERROR;
  }
  if ((r->flags_c & kSuppressImages) && !r->attachment_hotspot_open) {
    r->write_position = r->buffer + MeasureXMLText(r);
    if (debug_level > 0) AddInLogMessageText("Image suppressed due to SuppressImages setting", NOERROR);
    record_storage* n = r->current_record;
    while (next(n) != nullptr && !suppressStop(n->signature)) n = next(n);
    // The walker steps onto the record where the skip stopped; a graphic
    // that is itself that record stays current, or it would be met again.
    if (n != r->current_record && previous(n) != nullptr) r->current_record = previous(n);
    return NOERROR;
  }

  trace("PXMLGr - Step 5");
  r->session->message2[0] = '\0';
  xmlgraphic_info g;
  STATUS status = gather(r, &g);
  if (status != NOERROR) {
    if (g.attributes != nullptr) OmbryDeallocatePtr(r->session, g.attributes);
    return status;
  }
  if (g.graphic == nullptr) g.graphic = r->current_record;

  trace("PXMLGr - Step 6");
  if (g.map == nullptr) g.map = mapAfter(&g);
  if (g.map != nullptr) {
    trace("PXMLGr - Step 7");
    if (logImprovements(r)) ++r->clear_break_count;
    r->write_position = r->buffer + MeasureXMLText(r);
    status = ProcessXMLMap(r, g.map, SIG_CDGRAPHIC, (WORD)(level + 1));
  }

  trace("PXMLGr - Step 8");
  const DWORD start = XMLHotspotTextEnd(r);
  STATUS st = AppendXMLText(r, "<img", 4);
  bool sourceWritten = false;
  std::string missing;
  if (st == NOERROR) {
    trace("PXMLGr - Step 9");
    record_storage* res = resourceReference(&g, r->current_record);
    if (res != nullptr) {
      const STATUS written = resourceSource(r, &g, res, &sourceWritten, &missing);
      if (written == ERR_MEMORY || written == ERR_IO) st = written;
      else if (written != NOERROR) status = written;
    }
  }
  if (st == NOERROR && missing.empty() && g.bitmap_header != nullptr && (r->mime_part || epub(r)) &&
      r->image_handling == 1 && !sourceWritten && g.storage_link == nullptr)
    // No part or book entry is made of a bitmap that stayed unconverted.
    missing = Sprintf("platform bitmap of record %ld", (long)g.bitmap_header->record_number);
  if (st == NOERROR && missing.empty() && g.storage_link != nullptr && u16(g.storage_link, CDSTORAGELINK_TYPE) == 1 &&
      (r->mime_part || epub(r)) && r->image_handling == 1 && !sourceWritten && g.graphic != nullptr)
    // Nor of an image left in its attachment: a server address in a
    // message or a book points at nothing.
    missing = Sprintf("image kept in an attachment at record %ld", (long)g.graphic->record_number);
  if (st == NOERROR && !missing.empty()) {
    st = leaveOut(r, &g, start, missing);
    if (g.attributes != nullptr) OmbryDeallocatePtr(r->session, g.attributes);
    trace("PXMLGr - OUT");
    return st;
  }

  xmlimageattr_state state;
  for (record_storage* n = r->current_record; st == NOERROR && n != nullptr && n != g.stop; n = next(n)) {
    trace("PXMLGr - Step 6 %ld", (long)n->signature);
    if (n->signature == SIG_CDGRAPHIC && n == g.graphic) {
      const bool nothing = g.image_header == nullptr && g.bitmap_header == nullptr && g.storage_link == nullptr;
      if (next(n) == nullptr || (nothing && r->image_handling != 1 && !sourceWritten)) {
        trace("PXMLGr - Step 6a");
        XMLHotspotCutText(r, start);
        if (g.attributes != nullptr) OmbryDeallocatePtr(r->session, g.attributes);
        trace("PXMLGr - OUT");
        return NOERROR;
      }
      if (!sourceWritten) {
        const DWORD before = XMLHotspotTextEnd(r);
        const STATUS source = graphicSource(r, &g);
        sourceWritten = true;
        // Memory, or a write the system refused (a full disk): the output
        // would lack the image, so the export fails.
        if (source == ERR_MEMORY || source == ERR_IO) {
          st = source;
          break;
        }
        if (source != NOERROR && r->image_handling == 2 && XMLHotspotTextEnd(r) == before) {
          // The image file could not be written: nothing to point at.
          st = leaveOut(r, &g, start, Sprintf("image of record %ld", (long)g.graphic->record_number));
          if (g.attributes != nullptr) OmbryDeallocatePtr(r->session, g.attributes);
          trace("PXMLGr - OUT");
          return st;
        }
        if (source != NOERROR) status = source;
      }
    }
    st = WriteXMLImageRecordAttributes(r, &g, n, &state);
  }
  if (st == NOERROR) st = CloseXMLImageElement(r, &g, &state);
  if (g.attributes != nullptr) OmbryDeallocatePtr(r->session, g.attributes);
  trace("PXMLGr - OUT");
  return st != NOERROR ? st : status;
}
