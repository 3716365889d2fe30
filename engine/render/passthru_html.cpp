/*
 * Line breaks in the form the markup mode asks for (and the clearing break
 * after a floated image), and pass-through HTML: the text between a
 * CDHTMLBEGIN and its CDHTMLEND goes to the output unescaped, since the
 * author wrote it as markup. Its characters outside ASCII are written as
 * the rest of the text's are (character references), so that they read
 * the same whatever character set the output is labelled with.
 */
#include <cctype>
#include <cstring>
#include <string_view>

#include "engine/render/xmltext.h"
#include "engine/render/xmlwalk.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/record_chain.h"
#include "platform/cdrecords.h"
#include "platform/nls.h"
#include "platform/status.h"

WORD XMLCharLength(xmlproperties_info* r, const BYTE* p, DWORD remaining) {
  if (remaining == 0) return 0;
  if (*p >= 0x20 && *p < 0x80) return 1;
  // A character near the end is measured on a copy, so that a group byte
  // never makes the platform read past the record.
  BYTE copy[8] = {};
  memcpy(copy, p, remaining < sizeof copy - 1 ? remaining : sizeof copy - 1);
  WORD n = 1;
  NLS_PINFO info = r != nullptr && r->session != nullptr && r->session->internal != nullptr
                       ? r->session->internal->lmbcs
                       : 0;
  if (NLS_string_bytes(copy, 1, &n, info) != NLS_SUCCESS || n == 0) n = 1;
  return n > remaining ? (WORD)remaining : n;
}

STATUS XMLFlushIfDue(xmlproperties_info* r) {
  if (r == nullptr || r->flush_size == 0 || r->buffer == nullptr) return NOERROR;
  const DWORD point = ((r->flush_size + 4) / 4) * 3;
  if (XMLTextBound(r) <= point || MeasureXMLText(r) <= point) return NOERROR;
  return FlushXMLPending(r);
}

xmlproperties_info* AddBRElement(xmlproperties_info* r, LONG clearAllowed, LONG tight) {
  if (r == nullptr) return r;
  const bool html = r->markup_mode == XML_MODE_HTML;
  // [html][tight]: the break texts, and those that clear a float (by
  // style, or with font tags by attribute). Tens of them a page.
  static constexpr std::string_view kBreak[2][2] = {{"<br />", "<br style=\"line-height:1px;\" />"},
                                                    {"<br>", "<br style=\"line-height:1px;\">"}};
  static constexpr std::string_view kClearing[2][2] = {
      {"<br style=\"clear:both;\"/>", "<br style=\"clear:both;line-height:1px;\"/>"},
      {"<br style=\"clear:both;\">", "<br style=\"clear:both;line-height:1px;\">"}};
  static constexpr std::string_view kClearingTag[2] = {"<br clear=\"all\"/>", "<br clear=\"all\">"};
  std::string_view text = kBreak[html][tight != 0];
  bool clearing = false;
  if (r->float_pending && clearAllowed) {
    clearing = true;
    text = (r->flags_a & XMLA_STANDARD_FONT_TAGS) ? kClearingTag[html] : kClearing[html][tight != 0];
  }
  // A break that finds no room is not written; the float stays pending.
  if (AppendXMLText(r, text.data(), (DWORD)text.size()) != NOERROR) return r;
  if (clearing) {
    if (r->flags_d & XMLD_LOG_IMPROVEMENTS) ++r->clear_break_count;
    r->float_pending = 0;
  }
  return r;
}

namespace {

bool alnumAscii(BYTE c) { return c < 0x80 && isalnum(c); }

/* One text run's text, from byte 8 to its length. */
STATUS copyRun(xmlproperties_info* r, const record_storage* node) {
  const BYTE* data = reinterpret_cast<const BYTE*>(node->data);
  const DWORD length = node->length;
  for (DWORD p = CDTEXT_TEXT; p < length;) {
    const WORD n = XMLCharLength(r, data + p, length - p);
    STATUS st = NOERROR;
    if (n >= 2 || data[p] >= 0x80) {
      // A stretch of characters outside ASCII (two halves of a character
      // past the first plane stay together), through the text escaping:
      // it holds no markup. No symbol font applies to markup.
      DWORD e = p;
      while (e < length) {
        const WORD m = XMLCharLength(r, data + e, length - e);
        if (m < 2 && data[e] < 0x80) break;
        e += m > 0 ? m : 1;
      }
      if (e - p > 0xFFFF) e = p + n;
      const WORD symbol = r->symbol_kind;
      r->symbol_kind = 0;
      if (r->write_position == nullptr) r->write_position = r->buffer + MeasureXMLText(r);
      st = CopyTranslatedTextToBuffer(r, reinterpret_cast<const char*>(data + p), (WORD)(e - p), nullptr,
                                      r->write_position, 1, 0, 0, 1, 1);
      r->write_position = r->buffer + MeasureXMLText(r);
      r->symbol_kind = symbol;
      if (st != NOERROR) return st;
      const bool due = r->flush_size != 0 && (p / 50 != e / 50);
      p = e;
      if (due) {
        st = XMLFlushIfDue(r);
        if (st != NOERROR) return st;
      }
      continue;
    }
    if (n < 2 && data[p] != 0) {
      st = AppendXMLText(r, reinterpret_cast<const char*>(data + p), 1);
    } else if (n < 2) {
      // A line break inside the run: a blank between two words, else the
      // line end that AddNewlines= asks for.
      if (p > CDTEXT_TEXT && p + 1 < length && alnumAscii(data[p - 1]) && alnumAscii(data[p + 1])) {
        st = AppendXMLText(r, " ", 1);
      } else if (r->flags_a & XMLA_NEWLINES_NL) {
        st = AppendXMLText(r, "\n", 1);
      } else if (r->flags_a & XMLA_NEWLINES_CRLF) {
        st = AppendXMLText(r, "\r\n", 2);
      }
    } else {
      st = AppendXMLText(r, reinterpret_cast<const char*>(data + p), n);
    }
    if (st != NOERROR) return st;
    if (r->flush_size != 0 && p % 50 == 0) {
      st = XMLFlushIfDue(r);
      if (st != NOERROR) return st;
    }
    p += n > 0 ? n : 1;
  }
  return r->flush_size != 0 ? XMLFlushIfDue(r) : NOERROR;
}

}  // namespace

STATUS ProcessXMLPassthruHTML(xmlproperties_info* r, WORD) {
  if (r == nullptr || r->buffer == nullptr) return ERR_BAD_ARGUMENT;
  STATUS st = EnsureXMLRoom(r, 0);
  if (st != NOERROR) return st;
  const DWORD last = r->end_record != nullptr ? r->end_record->record_number : 0xFFFFFFFF;
  for (record_storage* node = r->current_record; node != nullptr; node = r->current_record) {
    if (node->signature == SIG_CDHTMLEND || node->record_number > last || node->next == nullptr) break;
    if ((node->signature == SIG_CDTEXT || node->signature == SIG_CDTEXT_FFE4) && node->length > CDTEXT_TEXT &&
        node->data != nullptr) {
      st = copyRun(r, node);
    } else if (node->signature == SIG_CDPARAGRAPH && r->newline_on_paragraph) {
      st = AppendXMLText(r, "\r\n", 2);
    }
    if (st != NOERROR) return st;
    r->current_record = node->next;
  }
  return EnsureXMLRoom(r, 0);
}
