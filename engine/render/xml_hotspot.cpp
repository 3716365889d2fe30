/*
 * Hotspots: ProcessXMLHotspot walks the records of one hotspot from its
 * begin record to its end, writes the markup the begin record asks for,
 * hands the content to nested walks of the stream walker, re-opens an
 * anchor that a nested walk closed (at a paragraph break), and closes what
 * it opened at the end record.
 *
 * The hotspot depth counts the hotspots (and sections) that enclose the
 * current record, from 0 to 49. A call that fails closes what it opened
 * and gives back the depth it raised, so the rest of the document is
 * neither linked nor counted inside it.
 */
#include <cstring>

#include "engine/render/closing_stack.h"
#include "engine/render/xmlhotspot.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/debug_level.h"
#include "engine/session/record_chain.h"
#include "platform/addin.h"
#include "engine/render/xml_blocks.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"

using qxbytes::getU16;
using qxbytes::getU32;

using xmlblocks::lastOrdinal;
using xmlblocks::isText;

namespace {

/* Hotspot flag bits. */
const DWORD kFlagLinkRecord = 0x1;
const DWORD kFlagFormula = 0x10;
const DWORD kFlagURL = 0x1000;
const DWORD kFlagComputed = 0x40000;
/* Hotspot types. */
const WORD kTypePopup = 1;
const WORD kTypeAction = 2;
const WORD kTypeButton = 3;
const WORD kTypeFile = 4;
const WORD kTypeFileOld = 10;
const WORD kTypeLink = 11;
const WORD kTypeSection = 12;
const WORD kTypeSectionTitle = 13;
const WORD kTypeView = 19;
const WORD kTypePopupOld = 22;
const WORD kTypeControl = 28;
/* Option bits: SuppressLinks= (C), SectionsInCSS= (B), QuillonexSections= (E). */
const DWORD kSuppressLinks = 0x40;
const DWORD kSectionsInCSS = 0x200;
const DWORD kQuillonexSections = 0x20;
/* End records of embedded controls that follow their hotspot. */
const WORD kSigEmbeddedEnd = 0xFFEA;

void trace(const char* text) {
  if (debug_level > 2) AddInLogMessageText("%s", NOERROR, text);
}

void advance(xmlproperties_info* r) { r->current_record = xmlblocks::next(r->current_record); }

bool isHotspotEnd(WORD s) { return s == SIG_CDV4HOTSPOTEND || s == SIG_CDHOTSPOTEND || s == SIG_CDV5HOTSPOTEND; }
bool isTableEnd(WORD s) { return s == SIG_CDTABLEEND || s == SIG_CDNESTEDTABLEEND; }
bool isTableCell(WORD s) { return s == SIG_CDTABLECELL || s == SIG_CDNESTEDTABLECELL; }
bool isLinkConstruct(WORD s) { return s == SIG_CDLINK2 || s == SIG_CDLINKEXPORT2; }

bool isContent(WORD s) {
  switch (s) {
    case SIG_CDPARAGRAPH:
    case SIG_CDPABREFERENCE:
    case SIG_CDGRAPHIC:
    case SIG_CDTABLEBEGIN:
    case SIG_CDSTYLENAME:
    case SIG_CDNESTEDTABLEBEGIN:
    case SIG_CDPABDEFINITION:
    case SIG_CDTEXT:
    case SIG_CDTEXT_FFE4:
    case SIG_CDPRETABLEBEGIN: return true;
    default: return false;
  }
}

/* Text runs with text, graphics and tables: the document's content, never a
 * button's or an embedded view's own records. Where one stands inside such
 * a hotspot, the hotspot renders it as content rather than pass it over. */
bool holdsContent(const record_storage* n) {
  const WORD s = n->signature;
  return (isText(s) && n->length > CDTEXT_SIZE) || s == SIG_CDGRAPHIC || s == SIG_CDTABLEBEGIN ||
         s == SIG_CDNESTEDTABLEBEGIN || s == SIG_CDPRETABLEBEGIN;
}

/* Ends the records of a button or embedded hotspot. */
bool endsHotspotScan(WORD s) {
  return s == SIG_CDHOTSPOTEND || s == SIG_CDV4HOTSPOTEND || isTableEnd(s) || isTableCell(s);
}

struct beginfields {
  WORD type = 0;
  DWORD flags = 0;
};

beginfields readBegin(const record_storage* n) {
  beginfields b;
  if (n == nullptr || n->data == nullptr || n->length < HOTSPOTBEGIN_SIZE) return b;
  b.type = getU16(n->data, HOTSPOTBEGIN_TYPE);
  b.flags = getU32(n->data, HOTSPOTBEGIN_FLAGS);
  return b;
}

void raiseDepth(xmlproperties_info* r) {
  if (r->hotspot_depth < XML_HOTSPOT_DEPTH_MAX) ++r->hotspot_depth;
}

void lowerDepth(xmlproperties_info* r) {
  if (r->hotspot_depth > 0) --r->hotspot_depth;
}

void setStart(xmlproperties_info* r, hotspotcall_info* call) {
  if (call->start_set) return;
  call->start = XMLHotspotTextEnd(r);
  call->start_set = true;
}

/* The one loop state besides the call's: whether the call returns now. */
struct loopstate {
  xmlproperties_info* r;
  hotspotcall_info* call;
  WORD endSignature;
  WORD level;
  bool done = false;
};

/* Content and other constructs: a nested walk, and the anchor re-opened
 * when the walk closed it. */
void nestedWalk(loopstate& s) {
  xmlproperties_info* r = s.r;
  hotspotcall_info* call = s.call;
  record_storage* node = r->current_record;
  const bool anchorBefore = closingstack::anchorOpen(r);
  call->status = ProcessXMLStream(r, s.endSignature, (WORD)(s.level + 1), 0);
  if (call->status != NOERROR) return;
  if (s.endSignature != 0 && s.level != 0 && r->current_record != nullptr) {
    record_storage* before = xmlblocks::previous(r->current_record);
    if (before != nullptr && before->signature == SIG_CDEND &&
        EndSignatureMatchesBeginning(s.endSignature, xmlblocks::constructWord(before))) {
      s.done = true;
      return;
    }
  }
  if (anchorBefore && !closingstack::anchorOpen(r) && call->anchor_open && !call->popup && call->start_set &&
      call->anchor_end_set && !call->anchor_markup.empty()) {
    // The walk closed this hotspot's anchor (at a paragraph break): take
    // back a "</a>" that closed nothing, else open the anchor again. The
    // markup is the call's own copy: a flush may have emptied the buffer.
    const anchorcopy& markup = call->anchor_markup;
    const DWORD end = XMLHotspotTextEnd(r);
    const DWORD at = call->anchor_end;
    if (end == at + 4 && at >= markup.size() && memcmp(r->buffer + at - markup.size(), markup.data(), markup.size()) == 0 &&
        memcmp(r->buffer + at, "</a>", 4) == 0) {
      XMLHotspotCutText(r, at);
    } else {
      const DWORD begin = end;
      call->status = AppendXMLText(r, markup.data(), (DWORD)markup.size());
      if (call->status != NOERROR) return;
      call->anchor_begin = begin;
      call->anchor_end = XMLHotspotTextEnd(r);
    }
    if (PushXMLStack(r, 0, "</a>") == nullptr) {
      call->status = ERR_MEMORY;
      call->anchor_open = false;
      AppendXMLText(r, "</a>", 4);
      return;
    }
  }
  // A walk that did not move on would be met again.
  if (r->current_record == node) advance(r);
}

/* A CDV5HOTSPOTBEGIN: an empty hotspot is passed over whole; otherwise its
 * output starts here. */
void v5Begin(loopstate& s) {
  xmlproperties_info* r = s.r;
  record_storage* node = r->current_record;
  // The look passes records that any begin before them passes as well: a
  // begin inside the last look's stretch stops where that one stopped, and
  // a run of unended begins is not looked through again from each.
  record_storage* const stop = r->hotspot_look_stop;
  const bool known = r->hotspot_look_from != 0 && node->record_number > r->hotspot_look_from &&
                     (stop == nullptr || node->record_number < stop->record_number);
  record_storage* n = known ? stop : xmlblocks::next(node);
  for (; n != nullptr && !known; n = xmlblocks::next(n)) {
    ++r->records_searched;
    const WORD sig = n->signature;
    if (sig == SIG_CDV4HOTSPOTEND) break;
    if (isText(sig) && n->length <= CDTEXT_SIZE) continue;
    if ((sig == SIG_CDBEGIN || sig == SIG_CDEND) && isText(xmlblocks::constructWord(n))) continue;
    if (sig == SIG_CDRESOURCE || sig == SIG_CDCOLOR || sig == SIG_CDV5HOTSPOTBEGIN || sig == SIG_CDTARGET) continue;
    if (sig == SIG_CDV4HOTSPOTBEGIN) {
      const WORD type = readBegin(n).type;
      if (type != kTypeSection && type != kTypeSectionTitle && type != kTypeButton) continue;
    }
    break;
  }
  if (!known && node->record_number != 0) {
    r->hotspot_look_from = node->record_number;
    r->hotspot_look_stop = n;
  }
  record_storage* const end = n != nullptr && n->signature == SIG_CDV4HOTSPOTEND ? n : nullptr;
  const bool content = n != nullptr && end == nullptr;
  if (!content && end != nullptr) {
    r->current_record = xmlblocks::next(end);
    s.done = true;
    return;
  }
  setStart(r, s.call);
  advance(r);
}

/* The button walk of a type 3 hotspot. */
void buttonWalk(loopstate& s, bool v4) {
  xmlproperties_info* r = s.r;
  record_storage* n = xmlblocks::next(r->current_record);
  for (; n != nullptr; n = xmlblocks::next(n)) {
    const WORD sig = n->signature;
    if (endsHotspotScan(sig) || holdsContent(n)) break;
    if (sig != SIG_CDBUTTON) continue;
    if (r->flags_d & XMLD_LOG_IMPROVEMENTS) ++r->clear_break_count;
    XMLHotspotTextEnd(r);
    r->current_record = n;
    s.call->status = ProcessXMLButton(r, SIG_CDBUTTON);
    if (s.call->status != NOERROR) return;
  }
  r->current_record = n;
  if (n == nullptr || !isHotspotEnd(n->signature)) return;
  bool closed = false;
  while (n != nullptr && (isHotspotEnd(n->signature) || n->signature == SIG_CDEND)) {
    const bool closing = n->signature == SIG_CDEND &&
                         (xmlblocks::constructWord(n) == SIG_CDHOTSPOTEND || xmlblocks::constructWord(n) == SIG_CDV4HOTSPOTEND);
    n = xmlblocks::next(n);
    if (closing) {
      closed = true;
      break;
    }
  }
  r->current_record = n;
  lowerDepth(r);
  // Past the construct's end the records are the walker's again (pass-through
  // markup after a button is markup, not the button's text).
  if (v4 || closed) s.done = true;
}

/* Embedded controls and views: rendered whole, then the hotspot is over. */
void embedded(loopstate& s, WORD type, WORD signature, bool v4) {
  xmlproperties_info* r = s.r;
  if (r->flags_d & XMLD_LOG_IMPROVEMENTS) ++r->clear_break_count;
  XMLHotspotTextEnd(r);
  record_storage* const begin = r->current_record;
  s.call->status = type == kTypeControl ? ProcessXMLEmbeddedCtl(r, signature) : ProcessXMLEmbeddedView(r, signature);
  if (s.call->status != NOERROR) {
    // A view or control that cannot be rendered is left out, named in the
    // log; content that stands inside its hotspot is the document's and is
    // rendered.
    const STATUS st = s.call->status;
    if (st == ERR_MEMORY || st == ERR_IO || begin == nullptr) return;
    record_storage* n = xmlblocks::next(begin);
    while (n != nullptr && !endsHotspotScan(n->signature) && !holdsContent(n)) n = xmlblocks::next(n);
    if (n == nullptr || !holdsContent(n)) return;
    XMLNoteLeftOut(r, begin, type == kTypeView ? "embedded view" : "embedded control", st);
    s.call->status = NOERROR;
    r->current_record = n;
    return;
  }
  // A hotspot without its view or control record, or that the records, its
  // cell or the next hotspot end before it is closed, is damaged: where the
  // view or control ends cannot be told, and the content after its begin is
  // the document's, rendered as it stands.
  const WORD own = type == kTypeControl ? SIG_CDEMBEDDEDCTL : SIG_CDEMBEDDEDVIEW;
  bool held = false;
  record_storage* stop = begin != nullptr ? xmlblocks::next(begin) : nullptr;
  for (; stop != nullptr && !endsHotspotScan(stop->signature) && stop->signature != SIG_CDHOTSPOTBEGIN &&
         stop->signature != SIG_CDV4HOTSPOTBEGIN && stop->signature != SIG_CDV5HOTSPOTBEGIN;
       stop = xmlblocks::next(stop))
    held = held || stop->signature == own;
  if (begin != nullptr && (!held || stop == nullptr || !isHotspotEnd(stop->signature))) {
    record_storage* c = xmlblocks::next(begin);
    while (c != stop && !holdsContent(c)) c = xmlblocks::next(c);
    if (c != stop) {
      r->current_record = c;
      return;
    }
  }
  record_storage* n = r->current_record;
  while (n != nullptr && n->signature != SIG_CDHOTSPOTEND && n->signature != SIG_CDV4HOTSPOTEND &&
         !isTableEnd(n->signature) && !isTableCell(n->signature))
    n = xmlblocks::next(n);
  if (v4) {
    while (n != nullptr && (n->signature == SIG_CDHOTSPOTEND || n->signature == SIG_CDV4HOTSPOTEND ||
                            n->signature == kSigEmbeddedEnd || n->signature == SIG_CDEMBEDDEDCTL ||
                            n->signature == SIG_CDV5HOTSPOTEND || n->signature == SIG_CDEND))
      n = xmlblocks::next(n);
  }
  r->current_record = n;
  lowerDepth(r);
  s.done = true;
}

void hotspotBegin(loopstate& s) {
  xmlproperties_info* r = s.r;
  record_storage* node = r->current_record;
  record_storage* before = xmlblocks::previous(node);
  if (before != nullptr && before->signature != SIG_CDV4HOTSPOTBEGIN) raiseDepth(r);
  const beginfields b = readBegin(node);
  const bool popupType = b.type == kTypePopup || b.type == kTypePopupOld;
  if (popupType && (b.flags & kFlagFormula) && (b.flags & kFlagComputed)) {
    s.call->status = RenderXMLComputedText(r, s.call, &s.done);
    if (!s.done && s.call->status == NOERROR) advance(r);
    return;
  }
  if (popupType && !(b.flags & kFlagComputed)) {
    s.call->status = RenderXMLTextPopup(r, s.call);
    if (s.call->status == NOERROR) advance(r);
    return;
  }
  switch (b.type) {
    case kTypeFile:
    case kTypeFileOld:
      s.call->status = ProcessXMLAttachmentHotspot(r, s.call);
      if (s.call->status == NOERROR && r->current_record == node) advance(r);
      return;
    case kTypePopup:
      // Computed without a formula: nothing to compute, and the text it
      // holds is the document's, rendered as it stands.
      advance(r);
      return;
    case kTypeButton: buttonWalk(s, false); return;
    case kTypeControl:
    case kTypeView: embedded(s, b.type, SIG_CDHOTSPOTBEGIN, false); return;
    default: advance(r); return;
  }
}

void v4Begin(loopstate& s) {
  xmlproperties_info* r = s.r;
  setStart(r, s.call);
  raiseDepth(r);
  r->section_bars[r->hotspot_depth] = nullptr;
  const beginfields b = readBegin(r->current_record);
  switch (b.type) {
    case kTypeSection:
    case kTypeSectionTitle:
      // The section's bar is recorded by the section renderer.
      advance(r);
      return;
    case kTypeButton: buttonWalk(s, true); return;
    case kTypeControl:
    case kTypeView: embedded(s, b.type, SIG_CDV4HOTSPOTBEGIN, true); return;
    default: break;
  }
  if (!s.call->anchor_open && !(r->flags_c & kSuppressLinks)) {
    if (b.type == kTypeLink && (b.flags & kFlagURL)) {
      s.call->status = RenderXMLURLLink(r, s.call);
    } else if (b.type == kTypeLink && (b.flags & kFlagLinkRecord)) {
      s.call->status = RenderXMLLinkByRecord(r, s.call, s.endSignature, s.level, &s.done);
      if (s.done || s.call->status != NOERROR) return;
    } else if (b.type == kTypeAction) {
      s.call->status = RenderXMLActionNote(r, s.call);
    }
  }
  if (s.call->status == NOERROR) advance(r);
}

/* Closes the plain sections' content divisions that carry depth as id,
 * with what was opened inside them; a division without id is left. */
void closeSectionDivisions(xmlproperties_info* r, WORD depth) {
  while (depth > 0 && TagOnXMLStackWithID(r, 0, "</div>", 0) == depth) {
    xmlstack_info* entry = r->stack1;
    while (entry != nullptr && !(strcmp(entry->tag, "</div>") == 0 && entry->id != 0)) entry = entry->next;
    if (entry == nullptr) return;
    while (r->stack1 != nullptr && r->stack1 != entry)
      if (!PopXMLStack(r, 0, nullptr, 1, 0, 0, 0, 0)) return;
    if (!PopXMLStack(r, 0, nullptr, 1, 0, 0, 0, 0)) return;
  }
}

void endOfHotspot(loopstate& s) {
  xmlproperties_info* r = s.r;
  hotspotcall_info* call = s.call;
  trace("PXMLH - #5");
  if ((r->flags_e & kQuillonexSections) && r->hotspot_depth > 0 && r->section_bars[r->hotspot_depth] != nullptr) {
    call->status = CloseXMLHotspotSection(r);
    if (call->status != NOERROR) return;
  }
  const WORD depth = r->hotspot_depth;
  lowerDepth(r);
  if (call->anchor_open) {
    if (call->popup && TagOnXMLStack(r, 0, "</acronym>", 0)) {
      PopXMLStack(r, 0, "</acronym>", 1, 1, 0, 0, 0);
      call->popup = false;
    } else {
      PopXMLStack(r, 0, "</a>", 1, 1, 0, 0, 0);
    }
    call->anchor_open = false;
  }
  if ((r->flags_b & kSectionsInCSS) && !r->attachment_hotspot_open) closeSectionDivisions(r, depth);
  r->attachment_hotspot_open = 0;
  r->anchor_written = 0;
  XMLHotspotTextEnd(r);
  record_storage* node = r->current_record;
  record_storage* next = xmlblocks::next(node);
  if (node->signature == SIG_CDHOTSPOTEND && next != nullptr && next->signature == SIG_CDHOTSPOTEND)
    next = xmlblocks::next(next);
  if (next != nullptr && next->signature == SIG_CDEND) next = xmlblocks::next(next);
  r->current_record = next;
  s.done = true;
}

/* What the call opened is closed again when it fails. */
void closeAfterFailure(xmlproperties_info* r, hotspotcall_info* call) {
  if (!call->anchor_open) return;
  if (call->popup && TagOnXMLStack(r, 0, "</acronym>", 0)) {
    PopXMLStack(r, 0, "</acronym>", 1, 1, 0, 0, 0);
  } else {
    PopXMLStack(r, 0, "</a>", 1, 1, 0, 0, 0);
  }
  call->anchor_open = false;
}

}  // namespace

STATUS ProcessXMLHotspot(xmlproperties_info* r, WORD endSignature, WORD level) {
  if (r == nullptr || r->session == nullptr || r->buffer == nullptr) return ERR_BAD_ARGUMENT;
  r->attachment_hotspot_open = 0;
  if (r->hotspot_depth > XML_HOTSPOT_DEPTH_MAX) r->hotspot_depth = XML_HOTSPOT_DEPTH_MAX;
  hotspotcall_info call;
  loopstate s{r, &call, endSignature, level};
  const WORD entryDepth = r->hotspot_depth;
  trace("PXMLH - IN");
  const DWORD last = lastOrdinal(r);
  while (call.status == NOERROR && !s.done && r->current_record != nullptr &&
         r->current_record->record_number <= last) {
    record_storage* node = r->current_record;
    const WORD sig = node->signature;
    if (isHotspotEnd(sig)) {
      endOfHotspot(s);
    } else if (isContent(sig)) {
      nestedWalk(s);
    } else if (sig == SIG_CDBEGIN) {
      if (isLinkConstruct(xmlblocks::constructWord(node))) {
        advance(r);
      } else {
        nestedWalk(s);
      }
    } else if (sig == SIG_CDEND) {
      if (isLinkConstruct(xmlblocks::constructWord(node))) {
        advance(r);
      } else {
        s.done = true;
      }
    } else if (isTableEnd(sig)) {
      if (level != 0) {
        s.done = true;
      } else {
        advance(r);
      }
    } else if (sig == SIG_CDV5HOTSPOTBEGIN) {
      v5Begin(s);
    } else if (sig == SIG_CDHOTSPOTBEGIN) {
      hotspotBegin(s);
    } else if (sig == SIG_CDV4HOTSPOTBEGIN) {
      v4Begin(s);
    } else if (sig == SIG_CDBAR) {
      call.status = ProcessXMLHotspotSection(r, endSignature, level);
      if (call.status == NOERROR) advance(r);
    } else if (isLinkConstruct(sig)) {
      if (!call.anchor_open) call.status = RenderXMLLinkRecord(r, &call, endSignature, level);
      if (call.status == NOERROR) advance(r);
    } else if (sig == SIG_CDRESOURCE) {
      call.status = RenderXMLResourceLink(r, &call, endSignature, level);
      if (call.status == NOERROR) advance(r);
    } else {
      advance(r);
    }
  }
  if (call.status != NOERROR) {
    closeAfterFailure(r, &call);
    r->hotspot_depth = entryDepth;
  }
  trace("PXMLH - OUT");
  return call.status;
}
