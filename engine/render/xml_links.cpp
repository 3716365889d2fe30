/*
 * The links, pop-ups and notes that a hotspot opens: URL links, links whose
 * target is a link record inside the hotspot, resource references, link
 * records met directly, text pop-ups, computed text and the note of an
 * action that cannot run outside the platform; and the check of target
 * frames.
 *
 * URLs taken from note data are written so that they cannot leave their
 * attribute: '&' becomes "&amp;" and a quote, '<' or '>' is
 * percent-encoded; characters past ASCII go out percent-encoded in UTF-8,
 * and a URL that would run script is not written (its text stays,
 * unlinked). Every length read from a record is held to the record.
 */
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/render/xmldoclink.h"
#include "engine/render/xmlgraphic.h"
#include "engine/render/xmlhotspot.h"
#include "engine/render/xmlparagraph.h"
#include "engine/render/xmltext.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/block_scan.h"
#include "engine/session/debug_level.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/qxtext.h"
#include "engine/session/record_chain.h"
#include "engine/session/url_text.h"
#include "platform/addin.h"
#include "engine/render/byte_scans.h"
#include "engine/render/xml_blocks.h"
#include "engine/session/bytes.h"
#include "engine/session/vector_path.h"
#include "platform/cdrecords.h"
#include "qxplenimar/rtchunk.h"
#include "qxplenimar/rtitem.h"

using qxbytes::getU16;
using qxbytes::getU32;

using xmlblocks::isText;

namespace {

/* Hotspot flag bits. */
const DWORD kFlagNoBorder = 0x8;
const DWORD kFlagFormula = 0x10;
const DWORD kFlagScript = 0x100;
const DWORD kFlagHighlight = 0x100000;
const DWORD kFlagEvents = 0x200000;
/* Flag word C: SuppressLinks=. */
const DWORD kSuppressLinks = 0x40;
/* CDEVENT: the script language word and its values. */
const DWORD kEventLanguage = 10;
const WORD kLanguageVovarScript = 3;
const WORD kLanguageJavaScript = 4;

void trace(const char* text) {
  if (debug_level > 2) AddInLogMessageText("%s", NOERROR, text);
}

bool isHotspotEnd(WORD s) { return s == SIG_CDV4HOTSPOTEND || s == SIG_CDHOTSPOTEND || s == SIG_CDV5HOTSPOTEND; }

/* The first record that a walk to the boundary does not look at. */
bool isBoundary(WORD s) {
  return isHotspotEnd(s) || s == SIG_CDTABLEEND || s == SIG_CDNESTEDTABLEEND || s == SIG_CDTABLECELL ||
         s == SIG_CDNESTEDTABLECELL;
}

/* The fields of a hotspot begin record, its data held to the record. */
struct hotspotfields {
  WORD type = 0;
  DWORD flags = 0;
  const char* data = nullptr;
  WORD length = 0;
};

hotspotfields readBegin(const record_storage* n) {
  hotspotfields h;
  if (n == nullptr || n->data == nullptr || n->length < HOTSPOTBEGIN_SIZE) return h;
  h.type = getU16(n->data, HOTSPOTBEGIN_TYPE);
  h.flags = getU32(n->data, HOTSPOTBEGIN_FLAGS);
  DWORD length = getU16(n->data, HOTSPOTBEGIN_DATALENGTH);
  if (length > (DWORD)n->length - HOTSPOTBEGIN_SIZE) length = (DWORD)n->length - HOTSPOTBEGIN_SIZE;
  h.data = n->data + HOTSPOTBEGIN_SIZE;
  h.length = (WORD)length;
  return h;
}

STATUS append(xmlproperties_info* r, const char* text) { return AppendXMLText(r, text, (DWORD)strlen(text)); }
STATUS append(xmlproperties_info* r, const std::string& text) {
  return AppendXMLText(r, text.data(), (DWORD)text.size());
}

/* The note the formulas of the rendering are evaluated against. */
NOTEHANDLE currentNote(const xmlproperties_info* r) {
  if (r->item == nullptr) return NULLHANDLE;
  return r->item->evaluation_note != NULLHANDLE ? r->item->evaluation_note : r->item->note;
}

/* A formula's result text into text, cut to room - 1 bytes (and at a NUL). */
STATUS formulaText(xmlproperties_info* r, const char* formula, WORD length, std::string* text, size_t room) {
  if (length > XML_FORMULA_MAX) length = XML_FORMULA_MAX;
  WORD n = 0;
  STATUS st = EvaluateXMLFormula(r, formula, length, currentNote(r), &n);
  if (st != NOERROR) {
    AddInLogMessageText("%s: A hotspot's formula does not evaluate", st,
                        ProductLabel(r->session));
    return st;
  }
  const size_t kept = n < room - 1 ? n : room - 1;
  text->assign(r->session->scratch_text, strnlen(r->session->scratch_text, kept));
  return NOERROR;
}

/* The URL of a hotspot or resource: its data (to its NUL), or with the
 * formula flag its formula's result, held in *held; at most 4095 bytes. */
STATUS urlText(xmlproperties_info* r, const char* data, WORD length, bool formula, std::string* held,
               std::string_view* url) {
  *url = std::string_view();
  if (formula) {
    if (length == 0) return NOERROR;
    const STATUS st = formulaText(r, data, length, held, XML_HOTSPOT_URL_SIZE);
    *url = *held;
    return st;
  }
  // Up to the NUL character (a zero trail byte is part of its character),
  // whole characters within the room.
  const std::string_view stored(data, length);
  *url = stored.substr(0, qxtext::CutBytes(stored.substr(0, qxtext::BytesBeforeNul(stored)), XML_HOTSPOT_URL_SIZE - 1));
  return NOERROR;
}

/* Whether a byte of a URL may go into an href other than as it is. */
bool hrefSpecial(char c) { return c == '&' || c == '"' || c == '<' || c == '>' || c == '\\' || c == ' '; }

}  // namespace

const char* NextHrefSpecialOn(VectorPath path, const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i amp = _mm_set1_epi8('&'), quote = _mm_set1_epi8('"'), lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>'), backslash = _mm_set1_epi8('\\'), blank = _mm_set1_epi8(' ');
  auto hits = [&](size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, quote)), _mm_cmpeq_epi8(v, lt)),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, backslash)), _mm_cmpeq_epi8(v, blank)));
    return (unsigned)_mm_movemask_epi8(hit);
  };
  if (path >= kVectorSse2 && end - p >= 16) return p + FirstMarkedIn16s(0, (size_t)(end - p), hits);
#endif
  while (p < end && !hrefSpecial(*p)) ++p;
  return p;
}

namespace {

/* The first byte from p on that hrefSpecial holds, or end. */
const char* nextHrefSpecial(const char* p, const char* end) {
  static const VectorPath path = ProcessVectorPath();
  return NextHrefSpecialOn(path, p, end);
}

/* The bytes of url as they go into an href: '&' as "&amp;", a quote, '<'
 * and '>' percent-encoded, and with encodeNames '\\' as '/' and a blank as
 * "%20". out has room for five bytes per byte of url; returns the end. */
char* hrefBytes(char* out, std::string_view url, bool encodeNames) {
  const char* p = url.data();
  const char* const end = p + url.size();
  while (p < end) {
    // Most URLs hold none of these: their bytes go in runs.
    const char* const run = p;
    p = nextHrefSpecial(p, end);
    memcpy(out, run, (size_t)(p - run));
    out += p - run;
    if (p == end) break;
    const char c = *p++;
    const char* code;
    size_t n;
    if (encodeNames && c == '\\') {
      code = "/", n = 1;
    } else if (encodeNames && c == ' ') {
      code = "%20", n = 3;
    } else if (c == '&') {
      code = "&amp;", n = 5;
    } else if (c == '"') {
      code = "%22", n = 3;
    } else if (c == '<') {
      code = "%3C", n = 3;
    } else if (c == '>') {
      code = "%3E", n = 3;
    } else {
      *out++ = c;
      continue;
    }
    memcpy(out, code, n);
    out += n;
  }
  return out;
}

/* "<a href=\"URL\"" for a URL of note data (LMBCS): other than ASCII
 * characters go out percent-encoded in UTF-8. Appended in one piece, as
 * before: the anchor's markup is copied from the buffer afterwards. */
STATUS writeHref(xmlproperties_info* r, std::string_view lmbcs) {
  const bool encodeNames = (r->flags_b & XMLB_URL_ENCODE_NAMES) != 0;
  std::string converted;
  const std::string_view url = URLForOutputView(r->session, lmbcs.data(), lmbcs.size(), &converted);
  static const char kOpen[] = "<a href=\"";
  static const std::string_view kScheme = "http://";
  const size_t most = sizeof kOpen + kScheme.size() + 5 * url.size() + 1;
  // Nearly every URL fits the stack buffer.
  char local[1024];
  std::string heap;
  char* out = local;
  if (most > sizeof local) {
    heap.resize(most);
    out = heap.data();
  }
  char* at = out;
  memcpy(at, kOpen, sizeof kOpen - 1);
  at += sizeof kOpen - 1;
  if (LacksWebScheme(url)) at = hrefBytes(at, kScheme, encodeNames);
  at = hrefBytes(at, url, encodeNames);
  *at++ = '"';
  return AppendXMLText(r, out, (DWORD)(at - out));
}

/* Raises QueryLinkData for a URL; the URL the caller answers, or "". */
std::string linkEventURL(xmlproperties_info* r, std::string_view view) {
  // An answer is what the callback sets during this event.
  if (r->collection == nullptr && r->chunk != nullptr) r->chunk->CleanupEventRetString(1);
  const std::string url(view);
  XMLLinkAnswer answer{};
  QueryLinkData(r, 2, url.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, &answer);
  return answer.texts[0] != nullptr ? std::string(answer.texts[0]) : std::string();
}

/* The target attribute of a CDTARGET or the attributes of a CDIDNAME. */
STATUS targetOrIds(xmlproperties_info* r, hotspotcall_info* call, record_storage* n) {
  if (n->signature == SIG_CDTARGET && n->data != nullptr && n->length >= CDTARGET_SIZE) {
    DWORD length = getU16(n->data, CDTARGET_LENGTH);
    if (length > (DWORD)n->length - CDTARGET_SIZE) length = (DWORD)n->length - CDTARGET_SIZE;
    const char* target = n->data + CDTARGET_SIZE;
    length = (DWORD)strnlen(target, length);
    if (!IsValidTarget(r, target, (WORD)length)) return NOERROR;
    call->target_written = true;
    return append(r, " target=\"" + XMLEscapeAttribute(r, target, length) + "\"");
  }
  if (n->signature == SIG_CDIDNAME) {
    XMLHotspotTextEnd(r);
    STATUS st = CalculateXMLIDName(n, r, nullptr, nullptr, 0);
    XMLHotspotTextEnd(r);
    return st;
  }
  return NOERROR;
}

/* The targets and ids of the records up to the boundary after begin. */
STATUS targetsAndIds(xmlproperties_info* r, hotspotcall_info* call, record_storage* begin) {
  for (record_storage* n = xmlblocks::next(begin); n != nullptr && !isBoundary(n->signature); n = xmlblocks::next(n)) {
    // Most records between are neither: the call is not made for them.
    if (n->signature != SIG_CDTARGET && n->signature != SIG_CDIDNAME) continue;
    STATUS st = targetOrIds(r, call, n);
    if (st != NOERROR) return st;
  }
  return NOERROR;
}

/* The anchor's opening tag is complete: remember where it ends and keep a
 * copy of it for re-opening. */
void noteAnchorEnd(xmlproperties_info* r, hotspotcall_info* call, DWORD begin) {
  if (!call->start_set) return;
  const DWORD end = XMLHotspotTextEnd(r);
  call->anchor_end_set = true;
  call->anchor_end = end;
  call->anchor_begin = begin;
  if (begin <= end && r->buffer[begin] == '<') {
    call->anchor_markup.assign(r->buffer + begin, end - begin);
  } else {
    call->anchor_markup.clear();  // a flush came between: nothing to copy
  }
}

STATUS pushClosing(xmlproperties_info* r, hotspotcall_info* call, const char* tag, bool popup) {
  if (PushXMLStack(r, 0, tag) == nullptr) return ERR_MEMORY;
  call->anchor_open = true;
  call->popup = popup;
  return NOERROR;
}

/* Removes one final ">" of the output. */
void dropFinalBracket(xmlproperties_info* r) {
  const DWORD end = XMLHotspotTextEnd(r);
  if (end > 0 && r->buffer[end - 1] == '>') XMLHotspotCutText(r, end - 1);
}

/* Calls the doclink renderer for the link record n. */
STATUS doclink(xmlproperties_info* r, hotspotcall_info* call, record_storage* n, WORD endSignature, WORD level) {
  record_storage* saved = r->current_record;
  r->current_record = n;
  XMLHotspotTextEnd(r);
  STATUS st = ProcessXMLDoclink(r, endSignature, level, 0, &call->current_note);
  r->current_record = saved;
  XMLHotspotTextEnd(r);
  return st;
}

bool isLinkRecord(WORD s) { return s == SIG_CDLINK2 || s == SIG_CDLINKEXPORT2 || s == SIG_CDRESOURCE; }

}  // namespace

DWORD XMLHotspotTextEnd(xmlproperties_info* r) {
  const DWORD end = MeasureXMLText(r);
  r->write_position = r->buffer + end;
  return end;
}

void XMLHotspotCutText(xmlproperties_info* r, DWORD offset) {
  const DWORD end = MeasureXMLText(r);
  if (offset >= end) return;
  memset(r->buffer + offset, 0, end - offset);
  if (r->known_length > offset) r->known_length = (WORD)offset;
  r->write_position = r->buffer + offset;
}

int IsValidTarget(xmlproperties_info* r, const char* target, WORD length) {
  if (r == nullptr || target == nullptr || length == 0) return 0;
  // No markup character and no control character: by character, as the
  // group byte and trail bytes of a letter beyond ASCII are neither.
  for (WORD i = 0, n = 1; i < length; i += n) {
    n = (WORD)qxtext::CharBytes(target + i, length - i);
    if (n > 1) continue;
    if (target[i] == '"' || target[i] == '<' || target[i] == '>' || target[i] == '&' || target[i] == ' ' ||
        target[i] == '\'' || (unsigned char)target[i] < 0x20)
      return 0;
  }
  if (target[0] == '_') {
    static const struct {
      const char* keyword;
      WORD length;
    } kKeywords[] = {{"_blank", 6}, {"_top", 4}, {"_self", 5}, {"_parent", 7}};
    for (const auto& k : kKeywords)
      if (length == k.length && strncasecmp(target, k.keyword, k.length) == 0) return 1;
    return 0;
  }
  return (r->flags_e & XMLE_PAGE_LINKS) ? 0 : 1;
}

STATUS RenderXMLURLLink(xmlproperties_info* r, hotspotcall_info* call) {
  record_storage* begin = r->current_record;
  const hotspotfields h = readBegin(begin);
  std::string held;
  std::string_view url;
  STATUS st = urlText(r, h.data, h.length, (h.flags & kFlagFormula) != 0, &held, &url);
  if (st != NOERROR) return st;
  const DWORD opening = XMLHotspotTextEnd(r);
  // A script URL is no link: its text stays, unlinked.
  if (r->flags_a & XMLA_RAISE_LINK_URL) {
    const std::string answer = linkEventURL(r, url);
    // Without a URL from the caller the text stays unlinked.
    if (answer.empty() || LeaveOutScriptURL(answer, "link")) return NOERROR;
    st = append(r, "<a href=\"" + answer + "\"");
  } else {
    if (LeaveOutScriptURL(url.data(), url.size(), "link")) return NOERROR;
    st = writeHref(r, url);
  }
  if (st != NOERROR) return st;
  r->anchor_written = 1;
  call->target_written = false;
  st = targetsAndIds(r, call, begin);
  if (st == NOERROR && !call->target_written) st = append(r, " target=\"_self\"");
  if (st == NOERROR) st = append(r, ">");
  if (st != NOERROR) return st;
  noteAnchorEnd(r, call, opening);
  return pushClosing(r, call, "</a>", false);
}

STATUS RenderXMLLinkByRecord(xmlproperties_info* r, hotspotcall_info* call, WORD endSignature, WORD level,
                             bool* done) {
  record_storage* begin = r->current_record;
  const DWORD opening = XMLHotspotTextEnd(r);
  call->current_note = 0;
  call->target_written = false;
  STATUS st = NOERROR;
  record_storage* n = xmlblocks::next(begin);
  for (; st == NOERROR && n != nullptr && !isBoundary(n->signature); n = xmlblocks::next(n)) {
    if (isLinkRecord(n->signature)) {
      st = doclink(r, call, n, endSignature, level);
      dropFinalBracket(r);
    } else {
      st = targetOrIds(r, call, n);
    }
  }
  if (st != NOERROR) return st;
  if (call->current_note && !call->target_written) st = append(r, " target=\"_self\"");
  if (st == NOERROR) st = append(r, ">");
  if (st != NOERROR) return st;
  noteAnchorEnd(r, call, opening);

  // The text runs, inside the anchor: no automatic link may open there.
  const DWORD savedFlags = r->flags_a;
  r->flags_a &= ~(DWORD)XMLA_URL_HOTSPOTS;
  record_storage* stop = xmlblocks::next(begin);
  while (st == NOERROR && stop != nullptr && !isBoundary(stop->signature)) {
    if (!isText(stop)) {
      stop = xmlblocks::next(stop);
      continue;
    }
    r->current_record = stop;
    st = ProcessXMLText(r, SIG_CDV4HOTSPOTBEGIN, 0);
    // The runs in the same font that followed went with it.
    record_storage* after = r->current_record;
    if (after == nullptr || after == stop || after->record_number <= stop->record_number) after = xmlblocks::next(stop);
    stop = after;
  }
  r->flags_a = savedFlags;
  if (st != NOERROR) {
    r->current_record = begin;
    append(r, "</a>");
    return st;
  }

  r->current_record = stop;
  if (stop != nullptr && isHotspotEnd(stop->signature)) {
    if (r->hotspot_depth > 0) --r->hotspot_depth;
    r->current_record = xmlblocks::next(stop);
  } else if (stop != nullptr && isBoundary(stop->signature) &&
             r->section_bars[r->hotspot_depth <= XML_HOTSPOT_DEPTH_MAX ? r->hotspot_depth
                                                                        : XML_HOTSPOT_DEPTH_MAX] == nullptr) {
    if (r->hotspot_depth > 0) --r->hotspot_depth;
  }
  *done = true;
  return append(r, "</a>");
}

STATUS RenderXMLLinkRecord(xmlproperties_info* r, hotspotcall_info* call, WORD endSignature, WORD level) {
  STATUS st = pushClosing(r, call, "</a>", false);
  if (st != NOERROR) return st;
  trace("PXMLH - About to ProcessXMLDoclink #3");
  call->current_note = 0;
  call->target_written = false;
  st = doclink(r, call, r->current_record, endSignature, level);
  if (st == NOERROR && call->current_note) {
    dropFinalBracket(r);
    st = append(r, " target=\"_self\">");
  }
  return st;
}

STATUS RenderXMLResourceLink(xmlproperties_info* r, hotspotcall_info* call, WORD endSignature, WORD level) {
  record_storage* node = r->current_record;
  if (node->data == nullptr || node->length < CDRESOURCE_SIZE) return NOERROR;
  const DWORD flags = getU32(node->data, CDRESOURCE_FLAGS);
  const WORD type = getU16(node->data, CDRESOURCE_TYPE);
  const DWORD hints = (DWORD)getU16(node->data, CDRESOURCE_SERVERHINT) + getU16(node->data, CDRESOURCE_FILEHINT);
  if (type == CDRESOURCE_TYPE_URL) {
    // The name must lie within the record.
    if (CDRESOURCE_SIZE + hints > node->length) return NOERROR;
    DWORD length = getU16(node->data, CDRESOURCE_LENGTH1);
    if (length > node->length - CDRESOURCE_SIZE - hints) length = node->length - CDRESOURCE_SIZE - hints;
    std::string held;
    std::string_view url;
    STATUS st = urlText(r, node->data + CDRESOURCE_SIZE + hints, (WORD)length,
                        (flags & CDRESOURCE_FLAG_FORMULA) != 0, &held, &url);
    if (st != NOERROR) return st;
    // A second anchor would nest inside the open one.
    if ((r->flags_c & kSuppressLinks) || call->anchor_open) return NOERROR;
    const DWORD opening = XMLHotspotTextEnd(r);
    bool opened = false;
    if (r->flags_a & XMLA_RAISE_LINK_URL) {
      const std::string answer = linkEventURL(r, url);
      if (!answer.empty() && !LeaveOutScriptURL(answer, "link")) {
        st = append(r, "<a href=\"" + answer + "\"");
        opened = true;
      }
    } else if (!url.empty() && !LeaveOutScriptURL(url.data(), url.size(), "link")) {
      st = writeHref(r, url);
      opened = true;
    }
    if (st != NOERROR) return st;
    if (!opened) return NOERROR;
    r->anchor_written = 1;
    st = pushClosing(r, call, "</a>", false);
    if (st == NOERROR) st = targetsAndIds(r, call, node);
    if (st == NOERROR) st = append(r, ">");
    if (st != NOERROR) return st;
    noteAnchorEnd(r, call, opening);
    return NOERROR;
  }
  if (type == CDRESOURCE_TYPE_NOTELINK) {
    r->anchor_written = 1;
    trace("PXMLH - About to ProcessXMLDoclink #2");
    if (call->anchor_open && TagOnXMLStack(r, 0, "</a>", 1)) return NOERROR;
    call->current_note = 0;
    call->target_written = false;
    STATUS st = doclink(r, call, node, endSignature, level);
    if (st == NOERROR) st = pushClosing(r, call, "</a>", false);
    if (st != NOERROR) return st;
    dropFinalBracket(r);
    st = targetsAndIds(r, call, node);
    if (st == NOERROR && call->current_note && !call->target_written) st = append(r, " target=\"_self\"");
    if (st == NOERROR) st = append(r, ">");
    return st;
  }
  return NOERROR;
}

STATUS RenderXMLTextPopup(xmlproperties_info* r, hotspotcall_info* call) {
  const hotspotfields h = readBegin(r->current_record);
  if (h.length == 0) return NOERROR;
  std::string text;
  if (h.flags & kFlagFormula) {
    STATUS st = formulaText(r, h.data, h.length, &text, QX_SCRATCH_TEXT_SIZE);
    if (st != NOERROR) return st;
  } else {
    text.assign(h.data, strnlen(h.data, h.length));
  }
  const bool highlight = (h.flags & kFlagHighlight) != 0;
  const bool noBorder = (h.flags & kFlagNoBorder) != 0;
  XMLHotspotTextEnd(r);
  std::string open = "<acronym";
  if (highlight) {
    open += " bgcolor=\"#ffff00\"";
  } else if (!noBorder) {
    open += " bgcolor=\"#c0c0c0\"";
  }
  open += " title=\"";
  STATUS st = append(r, open);
  if (st != NOERROR) return st;
  CopyTranslatedText(r, text.data(), (WORD)(text.size() < 0xFFFF ? text.size() : 0xFFFF), nullptr, 1, 0, 0);
  if (r->sink_error != NOERROR) return r->sink_error;
  std::string rest = "\"";
  if (!(r->flags_a & XMLA_STANDARD_FONT_TAGS)) {
    rest += " style=\"text-decoration: none;";
    if (highlight) {
      rest += "background-color:#ffff00;";
    } else if (!noBorder) {
      rest += "border:1px solid black;";
    }
    rest += "\"";
  }
  rest += ">";
  st = append(r, rest);
  if (st != NOERROR) return st;
  XMLHotspotTextEnd(r);
  return pushClosing(r, call, "</acronym>", true);
}

STATUS RenderXMLComputedText(xmlproperties_info* r, hotspotcall_info*, bool* done) {
  record_storage* begin = r->current_record;
  const hotspotfields h = readBegin(begin);
  if (h.length == 0) return NOERROR;
  std::string text;
  STATUS st = formulaText(r, h.data, h.length, &text, QX_SCRATCH_TEXT_SIZE);
  if (st != NOERROR || text.empty()) return st;
  record_storage* run = nullptr;
  for (record_storage* n = xmlblocks::next(begin); n != nullptr && !isBoundary(n->signature); n = xmlblocks::next(n)) {
    if (isText(n)) {
      run = n;
      break;
    }
    const WORD construct = n->signature == SIG_CDBEGIN ? xmlblocks::constructWord(n) : 0;
    if ((construct == SIG_CDTEXT || construct == SIG_CDTEXT_FFE4) && isText(xmlblocks::next(n))) {
      run = xmlblocks::next(n);
      break;
    }
  }
  if (run == nullptr) {
    XMLHotspotTextEnd(r);
    CopyTranslatedText(r, text.data(), (WORD)text.size(), nullptr, 1, 0, 0);
    return r->sink_error;
  }
  // The text renderer prints the scratch text in the run's font.
  LSXLsiSession* s = r->session;
  memcpy(s->scratch_text, text.data(), text.size());
  s->scratch_text[text.size()] = '\0';
  s->scratch_text_length = (WORD)text.size();
  r->computed_text = 1;
  r->current_record = run;
  st = ProcessXMLText(r, SIG_CDHOTSPOTBEGIN, 0);
  r->computed_text = 0;
  if (st != NOERROR) {
    r->current_record = begin;
    return st;
  }
  record_storage* after = xmlblocks::next(run);
  if (after != nullptr && isHotspotEnd(after->signature)) after = xmlblocks::next(after);
  r->current_record = after;
  XMLHotspotTextEnd(r);
  *done = true;
  return NOERROR;
}

STATUS RenderXMLActionNote(xmlproperties_info* r, hotspotcall_info* call) {
  record_storage* begin = r->current_record;
  const hotspotfields h = readBegin(begin);
  call->start_set = false;
  std::string note = " (disabled ";
  if (h.flags & kFlagEvents) {
    for (record_storage* n = xmlblocks::next(begin); n != nullptr && !isBoundary(n->signature); n = xmlblocks::next(n)) {
      if (n->signature != SIG_CDEVENT || n->data == nullptr || n->length < kEventLanguage + 2) continue;
      const WORD language = getU16(n->data, kEventLanguage);
      if (language == kLanguageJavaScript) note += "JavaScript ";
      if (language == kLanguageVovarScript) note += "VovarScript ";
    }
  } else if (h.flags & kFlagScript) {
    note += "VovarScript ";
  }
  note += "script)";
  snprintf(r->disabled_action_note, sizeof r->disabled_action_note, "%s", note.c_str());
  return NOERROR;
}
