/*
 * Hotspots: the record loop of ProcessXMLHotspot (declared with the other
 * construct renderers in xmlwalk.h) and the renderings it hands on to the
 * link code: URL links, links by link record, resource references, link
 * records met directly, text pop-ups, computed text and action notes.
 *
 * The state of one hotspot call lives in a hotspotcall_info on the call's
 * stack; each nested hotspot has its own. Offsets into the output buffer
 * are kept instead of pointers, and the anchor's opening markup is kept as
 * a copy, because a flush in a nested walk empties the buffer.
 */
#pragma once

#include <cstring>
#include <string>

#include "engine/render/xmlproperties.h"

struct record_storage;

/* Room of a URL taken from a hotspot or resource (with its NUL). */
#define XML_HOTSPOT_URL_SIZE 4096

/* A copy of an anchor's opening markup: one of the usual length is kept in
 * place, a longer one on the heap. */
class anchorcopy {
 public:
  void assign(const char* text, size_t n) {
    size_ = n;
    if (n <= sizeof inline_) {
      memcpy(inline_, text, n);
    } else {
      long_.assign(text, n);
    }
  }
  void clear() { size_ = 0; }
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  const char* data() const { return size_ <= sizeof inline_ ? inline_ : long_.data(); }

 private:
  char inline_[160];
  size_t size_ = 0;
  std::string long_;
};

/* The state of one ProcessXMLHotspot call. */
struct hotspotcall_info {
  STATUS status = NOERROR;
  bool anchor_open = false;     /* this call pushed "</a>" or "</acronym>" */
  bool popup = false;           /* ... and it is "</acronym>" */
  bool start_set = false;       /* the hotspot start position is set */
  DWORD start = 0;              /* offset of the hotspot's output in the buffer */
  bool anchor_end_set = false;  /* the anchor end position is set */
  DWORD anchor_end = 0;         /* offset just after the anchor's opening tag */
  DWORD anchor_begin = 0;       /* offset of the anchor's "<a" */
  anchorcopy anchor_markup;     /* the anchor's opening markup, for re-opening it */
  LONG current_note = 0;        /* a link record pointed into the current note */
  bool target_written = false;
};

/* 1 when the target text may be written into an anchor's target
 * attribute: the frame keywords "_blank", "_top", "_self" and "_parent"
 * (any case), or a frame name outside EPUB output; never a text holding a
 * quote, '<', '>', '&' or a blank. */
int IsValidTarget(xmlproperties_info* record, const char* target, WORD length);

/* ---- renderings of the hotspot loop (xml_links.cpp) ----
 * Each is called with the current record on the record concerned and
 * leaves it there unless it says otherwise; *done is set when the hotspot
 * call is to return 0 at once (the current record is then where the
 * caller's walk goes on). The status is the call's. */

/* CDV4HOTSPOTBEGIN type 11 with a URL (flag 0x1000). */
STATUS RenderXMLURLLink(xmlproperties_info* record, hotspotcall_info* call);
/* CDV4HOTSPOTBEGIN type 11 whose target is a link record inside it. */
STATUS RenderXMLLinkByRecord(xmlproperties_info* record, hotspotcall_info* call, WORD endSignature, WORD level,
                             bool* done);
/* A CDLINK2 or CDLINKEXPORT2 met by the loop with no anchor open. */
STATUS RenderXMLLinkRecord(xmlproperties_info* record, hotspotcall_info* call, WORD endSignature, WORD level);
/* A CDRESOURCE met by the loop. */
STATUS RenderXMLResourceLink(xmlproperties_info* record, hotspotcall_info* call, WORD endSignature, WORD level);
/* CDHOTSPOTBEGIN type 1 or 22 without the computed flag. */
STATUS RenderXMLTextPopup(xmlproperties_info* record, hotspotcall_info* call);
/* CDHOTSPOTBEGIN type 1 or 22 with a computed formula. */
STATUS RenderXMLComputedText(xmlproperties_info* record, hotspotcall_info* call, bool* done);
/* CDV4HOTSPOTBEGIN type 2: the note of a disabled action. */
STATUS RenderXMLActionNote(xmlproperties_info* record, hotspotcall_info* call);

/* Offset of the end of the text in the output buffer; the write position
 * moves there. */
DWORD XMLHotspotTextEnd(xmlproperties_info* record);
/* Cuts the text in the output buffer back to offset. */
void XMLHotspotCutText(xmlproperties_info* record, DWORD offset);

/* ---- file attachments (attachment_hotspots.cpp) ---- */
/* The markup of a file attachment hotspot (CDHOTSPOTBEGIN of type 4 or 10
 * at the current record) by AttachmentHandling=: nothing, a link to the
 * web server, the file saved to disk with a link to it, the name, or a
 * reference to a MIME part. Leaves the current record on the begin record
 * unless the hotspot is dropped whole (then on the record after its end).
 * Anchors it opens are the call's. 0, 263, or the status of the lookup,
 * digest, extraction or item append that failed (the markup is written
 * all the same). */
STATUS ProcessXMLAttachmentHotspot(xmlproperties_info* record, hotspotcall_info* call);

/* ---- renderers the hotspot loop hands on ----
 * Sections (xml_sections.cpp), buttons (xml_buttons.cpp), embedded
 * controls and views (xml_embedded.cpp). A failing renderer ends the
 * hotspot. */
/* The header of a collapsible section (the CDBAR at the current record). */
STATUS ProcessXMLHotspotSection(xmlproperties_info* record, WORD endSignature, WORD level);
/* The closing of a collapsible section at the end of its hotspot. */
STATUS CloseXMLHotspotSection(xmlproperties_info* record);
/* A button (the CDBUTTON at the current record): 0, or 257 when the
 * markup of its label's font cannot be written. */
STATUS ProcessXMLButton(xmlproperties_info* record, WORD signature);
/* An embedded control or view (the hotspot begin at the current record). */
STATUS ProcessXMLEmbeddedCtl(xmlproperties_info* record, WORD signature);
STATUS ProcessXMLEmbeddedView(xmlproperties_info* record, WORD signature);
