/*
 * Pass-through HTML in the text records of a rich-text body.
 *
 * EncodePassthruHTML runs before a body whose text holds HTML is parsed:
 * each stretch between the caller's start and end markers becomes "[" +
 * its text with the HTML-special characters as entities + "]", so that the
 * parse gives the bracketed markup back as text, which the platform passes
 * through. MarkDelimitedHTML turns the two-byte bracket records "[<" and
 * ">]" into pass-through runs with visible delimiters.
 *
 * Encoding can grow a text up to sixfold: the new text is sized by its
 * length, and one that would not fit a record is written as several text
 * records, cut between characters.
 */
#include <cstring>
#include <new>
#include <vector>

#include "engine/session/import_output.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/qxtext.h"
#include "engine/session/record_chain.h"
#include "html/import/html_import.h"
#include "engine/session/bytes.h"
#include "platform/cdrecords.h"
#include "qxplenimar/html_import.h"

namespace {

constexpr DWORD kTextHeader = 8;
/* Most text bytes of one record that this code writes. */
constexpr DWORD kTextRoom = CD_RECORD_MAX - kTextHeader;

/* The text a reader of the record sees: the extra block's when there is
 * one, else the bytes behind the header. */
bool textOf(const record_storage* r, const char** text, DWORD* length) {
  if (r->data == nullptr || r->length <= kTextHeader) return false;
  if (const void* extra = RecordExtra(r); extra != nullptr) {
    const auto* x = static_cast<const recordextra_text*>(extra);
    if (x->text == nullptr) return false;
    if (!(r->flags & RECORD_FLAG_OWNS_TEXT) &&
        (x->text < r->data || x->text > r->data + r->length || x->length > (DWORD)(r->data + r->length - x->text)))
      return false;
    *text = x->text;
    *length = x->length;
    return true;
  }
  *text = r->data + kTextHeader;
  *length = (DWORD)r->length - kTextHeader;
  return true;
}

/* Gives the node new data: header (kTextHeader bytes) + text. The old data
 * and text copy go when the node owned them. False without memory (the
 * node is unchanged). */
bool replaceText(record_storage* r, const char* header, const char* text, DWORD length) {
  const DWORD total = kTextHeader + length;
  char* data = new (std::nothrow) char[total + 1];
  if (data == nullptr) return false;
  memcpy(data, header, kTextHeader);
  if (length != 0) memcpy(data + kTextHeader, text, length);
  data[total] = '\0';
  qxbytes::putU16(data, 2, (WORD)total);
  if (void* extra = RecordExtra(r); extra != nullptr) {
    auto* x = static_cast<recordextra_text*>(extra);
    // An arena node's text copy is the arena's.
    if ((r->flags & RECORD_FLAG_OWNS_TEXT) && !(r->flags & RECORD_FLAG_ARENA_NODE)) delete[] x->text;
    r->flags &= ~RECORD_FLAG_OWNS_TEXT;
    x->text = data + kTextHeader;
    x->length = length;
  }
  if (r->flags & RECORD_FLAG_OWNS_DATA) delete[] r->data;
  r->data = data;
  r->length = total;
  r->flags |= RECORD_FLAG_OWNS_DATA;
  return true;
}

/* A new node of a record made of header + text (no extra block). */
record_storage* newTextNode(const record_storage* like, const char* header, const char* text, DWORD length) {
  record_storage* node = new (std::nothrow) record_storage();
  if (node == nullptr) return nullptr;
  if (!replaceText(node, header, text, length)) {
    delete node;
    return nullptr;
  }
  node->signature = SIG_CDTEXT;
  node->record_number = like->record_number;
  return node;
}

/* An 8-byte CDHTMLBEGIN or CDHTMLEND. */
record_storage* newMarkNode(const record_storage* like, WORD signature) {
  record_storage* node = new (std::nothrow) record_storage();
  char* data = new (std::nothrow) char[kTextHeader];
  if (node == nullptr || data == nullptr) {
    delete node;
    delete[] data;
    return nullptr;
  }
  memset(data, 0, kTextHeader);
  qxbytes::putU16(data, 0, signature);
  qxbytes::putU16(data, 2, (WORD)kTextHeader);
  node->signature = signature;
  node->length = kTextHeader;
  node->data = data;
  node->flags = RECORD_FLAG_OWNS_DATA;
  node->record_number = like->record_number;
  return node;
}

void linkBefore(bodycontext_info* body, record_storage* at, record_storage* node) {
  at->InsertRecordBefore(node);
  if (body->first_record == at) body->first_record = node;
}

bool startsWith(const char* text, DWORD at, DWORD length, const char* marker, DWORD markerLength) {
  return markerLength != 0 && at + markerLength <= length && memcmp(text + at, marker, markerLength) == 0;
}

/* The encoded text of one record, with the places it may be cut. */
struct Encoded {
  std::vector<char> bytes;
  std::vector<DWORD> cuts; /* where a unit (character, entity, bracket) starts */
  void unit(const char* p, size_t n) {
    cuts.push_back((DWORD)bytes.size());
    bytes.insert(bytes.end(), p, p + n);
  }
  void unit(const char* text) { unit(text, strlen(text)); }
};

/* Writes the encoded text into the node (and new text records after it,
 * when it outgrows one); the last node written. NULL without memory. */
record_storage* writePieces(record_storage* r, const Encoded& out) {
  char header[kTextHeader];
  memcpy(header, r->data, kTextHeader);
  const DWORD total = (DWORD)out.bytes.size();
  DWORD from = 0;
  size_t cut = 0;
  record_storage* last = nullptr;
  do {
    DWORD to = total;
    if (total - from > kTextRoom) {
      /* The last unit start that keeps the piece within a record. */
      while (cut + 1 < out.cuts.size() && out.cuts[cut + 1] <= from + kTextRoom) ++cut;
      to = out.cuts[cut] > from ? out.cuts[cut] : from + kTextRoom;
    }
    const char* piece = out.bytes.data() + from;
    if (last == nullptr) {
      if (!replaceText(r, header, piece, to - from)) return nullptr;
      last = r;
    } else {
      record_storage* node = newTextNode(r, header, piece, to - from);
      if (node == nullptr) return nullptr;
      last->InsertRecordAfter(node);
      last = node;
    }
    from = to;
  } while (from < total);
  return last;
}

}  // namespace

STATUS EncodePassthruHTML(bodycontext_info* body, htmlimport_info* import) {
  if (body == nullptr || import == nullptr || import->passthru_start == nullptr || import->passthru_end == nullptr)
    return NOERROR;
  const char* start = import->passthru_start;
  const char* end = import->passthru_end;
  const DWORD startLength = (DWORD)strlen(start);
  const DWORD endLength = (DWORD)strlen(end);
  if (startLength == 0 || endLength == 0) return NOERROR;
  bool open = false, inPass = false, resume = false, justOpened = false;

  for (record_storage* r = GetNextCDRecord(body, nullptr); r != nullptr; r = GetNextCDRecord(body, r)) {
    if (r->signature == SIG_CDHTMLBEGIN) {
      inPass = true;
      continue;
    }
    if (r->signature == SIG_CDHTMLEND) {
      inPass = false;
      continue;
    }
    const char* text = nullptr;
    DWORD length = 0;
    if (r->signature != SIG_CDTEXT || !textOf(r, &text, &length)) continue;
    if (!open && length <= startLength) continue;

    Encoded out;
    bool changed = false, endBefore = false, beginAfter = false;
    DWORD i = 0;
    while (i < length) {
      if (!open) {
        /* A marker counts only with at least one byte after it. */
        if (startsWith(text, i, length, start, startLength) && i + startLength < length) {
          if (inPass) {
            endBefore = true;
            inPass = false;
            resume = true;
          }
          open = justOpened = changed = true;
          out.unit("[");
          i += startLength;
          continue;
        }
        // Step by whole characters: a trail byte may be a marker's byte.
        const DWORD n = (DWORD)qxtext::CharBytes(text + i, length - i);
        out.unit(text + i, n);
        i += n;
        continue;
      }
      changed = true;
      if (justOpened && text[i] != '<') out.unit("<!-- -->");
      justOpened = false;
      /* The end marker also closes at the end of the record: left open, the
       * stretch would swallow the rest of the body. */
      if (startsWith(text, i, length, end, endLength)) {
        open = false;
        out.unit("]");
        i += endLength;
        if (resume) {
          beginAfter = true;
          resume = false;
          inPass = true;
        }
        continue;
      }
      const DWORD n = (DWORD)qxtext::CharBytes(text + i, length - i);
      if (n > 1) {
        out.unit(text + i, n);
        i += n;
        continue;
      }
      switch (text[i]) {
        case '&': out.unit("&amp;"); break;
        case '<': out.unit("&lt;"); break;
        case '>': out.unit("&gt;"); break;
        case '"': out.unit("&quot;"); break;
        default: out.unit(text + i, 1); break;
      }
      ++i;
    }
    if (!changed) continue;

    if (endBefore) {
      record_storage* mark = newMarkNode(r, SIG_CDHTMLEND);
      if (mark == nullptr) return ERR_MEMORY;
      linkBefore(body, r, mark);
    }
    record_storage* last = writePieces(r, out);
    if (last == nullptr) return ERR_MEMORY;
    if (beginAfter) {
      record_storage* mark = newMarkNode(r, SIG_CDHTMLBEGIN);
      if (mark == nullptr) return ERR_MEMORY;
      last->InsertRecordAfter(mark);
      last = mark;
    }
    r = last; /* the new records are not read again */
  }
  return NOERROR;
}

STATUS MarkDelimitedHTML(void*, bodycontext_info* body, const char* startDelimiter, const char* endDelimiter) {
  if (body == nullptr) return NOERROR;
  const char* start = startDelimiter != nullptr ? startDelimiter : "<!--DelimitedStart-->";
  const char* end = endDelimiter != nullptr ? endDelimiter : "<!--DelimitedEnd-->";
  const size_t startLength = strlen(start), endLength = strlen(end);
  bool inPass = false;
  for (record_storage* r = GetNextCDRecord(body, nullptr); r != nullptr; r = GetNextCDRecord(body, r)) {
    if (r->signature == SIG_CDHTMLBEGIN) {
      inPass = true;
    } else if (r->signature == SIG_CDHTMLEND) {
      inPass = false;
    } else if (r->signature == SIG_CDTEXT) {
      const char* text = nullptr;
      DWORD length = 0;
      if (textOf(r, &text, &length) && length == 2) {
        char header[kTextHeader];
        memcpy(header, r->data, kTextHeader);
        if (!inPass && text[0] == '[' && text[1] == '<' && startLength + 1 <= kTextRoom) {
          std::vector<char> now(start, start + startLength);
          now.push_back('<');
          record_storage* mark = newMarkNode(r, SIG_CDHTMLBEGIN);
          if (mark == nullptr || !replaceText(r, header, now.data(), (DWORD)now.size())) {
            ReleaseRecordNode(mark);
            return ERR_MEMORY;
          }
          linkBefore(body, r, mark);
          inPass = true;
        } else if (inPass && text[0] == '>' && text[1] == ']' && endLength + 1 <= kTextRoom) {
          std::vector<char> now(1, '>');
          now.insert(now.end(), end, end + endLength);
          record_storage* mark = newMarkNode(r, SIG_CDHTMLEND);
          if (mark == nullptr || !replaceText(r, header, now.data(), (DWORD)now.size())) {
            ReleaseRecordNode(mark);
            return ERR_MEMORY;
          }
          r->InsertRecordAfter(mark); /* met next: it clears the flag */
        }
      }
    }
    if (inPass && GetNextCDRecord(body, r) == nullptr) {
      record_storage* mark = newMarkNode(r, SIG_CDHTMLEND);
      if (mark == nullptr) return ERR_MEMORY;
      r->InsertRecordAfter(mark);
      inPass = false;
    }
  }
  return NOERROR;
}
