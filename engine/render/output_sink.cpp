/*
 * The renderer's output sink: the last step of every flush of the output
 * buffer. It wraps the text into lines (quoted-printable soft line breaks
 * when that encoding is on) and hands it to exactly one destination: a zip
 * entry, the caller's file, a MIME spill file it opens in the temporary
 * directory, the ActOnText event, or back into the buffer.
 *
 * Lengths are tracked, never re-measured to a NUL: quoted-printable break
 * marks are NUL bytes inside the text. A flush
 * of more text than one work block holds is delivered in pieces. Every step
 * writes the work block before it reads it, and reads no further than it
 * wrote, so the block is not cleared after use. Nor is the buffer: a NUL at
 * its start empties it, as every writer ends what it writes with a NUL and
 * the measure stops at the first; the next run's start clears what a run
 * left behind it.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/render/line_wrap_internal.h"
#include "engine/render/output_sink_internal.h"
#include "engine/render/xmlproperties.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "platform/addin.h"
#include "platform/nls.h"

using namespace outputsink;

namespace {

/* Text handed through translation and encoding at one time: the encoders
 * grow it at most six times, which the work block holds. */
const DWORD kPiece = 8192;

WORD lmbcsCharLength(const xmlproperties_info* r, const BYTE* p) {
  if (*p >= 0x20 && *p < 0x80) return 1;
  WORD n = 1;
  if (NLS_string_bytes(p, 1, &n, r->session->internal->lmbcs) != NLS_SUCCESS || n == 0) n = 1;
  return n;
}

/* Can this flush's base64 go straight into lines for the event? Base64
 * text has no byte the wrapper breaks at, so its lines depend only on the
 * text's length. */
bool base64Lines(const xmlproperties_info* r, int final) {
  if ((r->encoder_bits & XMLENC_ENCODING_BITS) != XMLENC_BASE64 || r->line_length <= 0) return false;
  if (fileOpen(r) || r->zip != nullptr) return false;
  if (r->flags_a & (XMLA_NEWLINES_CRLF | XMLA_NEWLINES_NL)) return false;
  if (r->mime_part && !final && !(r->flags_f & XMLF_RENDER_BEGIN)) return false;  // opens a spill file
  if (!(r->flags_a & XMLA_OUTPUT_TO_EVENT) || (final && !(r->flags_c & XMLC_OUTPUT_ALL_TO_EVENT))) return false;
  return MeasureXMLText(const_cast<xmlproperties_info*>(r)) <= kPiece;
}

/* Encodes the buffer's text into the work block and hands it on in the
 * wrapper's lines: while the scan of 2W bytes does not reach the end of the
 * text it finds no break and passes W characters on as they are; the last
 * stretch is cut into lines that end in a line end. */
STATUS flushBase64Lines(xmlproperties_info* r, int final) {
  const DWORD L = MeasureXMLText(r);
  r->used_length = (WORD)L;
  char* out = r->session->internal->work_buffer;
  const long C = (long)EncodeXMLBase64(r, reinterpret_cast<const BYTE*>(r->buffer), L, final, out);
  const long W = r->line_length;
  const long span = 2 * W < W + 1000 ? 2 * W : W + 1000;
  long cur = 0;
  while (cur < C && cur + span + 1 < C) cur += W;
  const std::string tail(out + cur, (size_t)(C - cur));
  long o = cur;
  const long base = cur;
  while (cur < C) {
    long n = C - cur + 1;
    if (r->mime_part) {
      if (n > W - 1) {
        n = W - 1;
      } else if (n < W / 2 && cur + W < C && W > 69) {
        n = W - 1;
      }
      if (n == 0) n = W > 1 ? W - 1 : 1;
    }
    const long e = cur + n < C ? cur + n : C;
    if (o + (e - cur) + 3 > (long)QX_SEGMENT_SIZE) {
      noteError(r, ERR_MEMORY);
      return ERR_MEMORY;
    }
    memcpy(out + o, tail.data() + (cur - base), (size_t)(e - cur));
    o += e - cur;
    out[o++] = '\r';
    out[o++] = '\n';
    cur += n;
  }
  out[o] = '\0';
  return deliver(r, out, (DWORD)o, true, final, false);
}

/* Wraps the buffer's text at its own line length before quoted-printable
 * encodes it, where that length is longer than an encoded line may be: the
 * text's line ends become hard line ends of the encoding, and the soft ones
 * still keep every encoded line within the encoding's limit. The lines are
 * cut only where a line end cannot change what is read, as unencoded output
 * is. The wrapped text replaces the buffer's. */
STATUS wrapMarkup(xmlproperties_info* r, int final) {
  const DWORD L = MeasureXMLText(r);
  r->used_length = (WORD)L;
  if (L == 0) return NOERROR;
  wrapper w{r, r->buffer, (long)L, (long)r->markup_line_length, false, fileOpen(r), nullptr,
            r->session->internal->work_buffer, 0, QX_SEGMENT_SIZE};
  w.out[0] = '\0';
  w.mailLimit = false;
  // The encoding ends the output; no line end is added after its last line.
  w.runNeutral(0);
  if (final) r->wrap_column = 0;
  if (w.overflow || w.outLength + 1 > r->capacity) {
    AddInLogMessageText("%s: The wrapped output does not fit one flush", ERR_MEMORY, programName(r));
    noteError(r, ERR_MEMORY);
    return ERR_MEMORY;
  }
  memcpy(r->buffer, w.out, w.outLength);
  if (L > w.outLength) memset(r->buffer + w.outLength, 0, L - w.outLength);
  r->buffer[w.outLength] = '\0';
  r->used_length = (WORD)w.outLength;
  r->known_length = (WORD)w.outLength;
  r->write_position = r->buffer + w.outLength;
  return NOERROR;
}

STATUS flushOne(xmlproperties_info* r, int final) {
  STATUS st = NOERROR;
  if (r->flags_a & XMLA_TRANSLATION) st = ProcessHTMLTranslation(r, final);
  if (st == NOERROR && base64Lines(r, final)) {
    st = flushBase64Lines(r, final);
  } else {
    if (st == NOERROR && r->markup_line_length != 0 && (r->encoder_bits & XMLENC_QP)) st = wrapMarkup(r, final);
    if (st == NOERROR && (r->encoder_bits & XMLENC_ENCODING_BITS)) st = ProcessHTMLEncoding(r, final);
    if (st == NOERROR) st = ProcessHTMLOutput(r, final);
  }
  noteError(r, st);
  return st;
}

}  // namespace

STATUS ProcessHTMLOutput(xmlproperties_info* r, int final) {
  if (r == nullptr || r->buffer == nullptr || r->session == nullptr) return ERR_BAD_ARGUMENT;
  const bool qp = (r->encoder_bits & XMLENC_QP) != 0;
  if ((r->encoder_bits & XMLENC_BASE64) && r->mime_part && fileOpen(r)) {
    // The encoder wrote this flush to the file itself.
    clearBuffer(r);
    r->write_position = r->buffer;
    return NOERROR;
  }
  DWORD L = MeasureXMLText(r);
  r->used_length = (WORD)L;
  if (final && !r->postscript_pending) {
    const bool quoted = ((r->encoder_bits & XMLENC_CSV) && r->collection != nullptr) ||
                        (r->encoder_bits & XMLENC_FORMULA);
    if (quoted && (!r->special_output || L != 0) && L + 2 <= r->capacity) {
      r->buffer[L++] = '"';
      r->buffer[L] = '\0';
      r->used_length = (WORD)L;
    } else if (!quoted && (r->encoder_bits & XMLENC_ICS)) {
      while (L > 0 && r->buffer[L - 1] == '\0') --L;
      r->used_length = (WORD)L;
    }
  }
  if (r->mime_part && r->spill_file == nullptr && r->output_file == nullptr && !final &&
      !(r->flags_f & XMLF_RENDER_BEGIN))
    openSpillFile(r);

  const long W = r->line_length;
  if (W == 0) return deliver(r, r->buffer, L, false, final, false);

  // Encoded text has its own rules: quoted-printable breaks are soft and
  // never change the text; the other encoders make no markup.
  const bool encoded = (r->encoder_bits & XMLENC_ENCODING_BITS) != 0;
  // A found break lies at most 2W bytes on; the line ends and marks follow.
  // Mail's line lengths fit a block on the stack. The markup wrapper
  // copies its lines straight from the text and builds none.
  const DWORD lineRoom = 2 * (DWORD)W + 1040;
  char lineBlock[2048];
  char* line = !encoded || lineRoom <= sizeof lineBlock
                   ? lineBlock
                   : static_cast<char*>(OmbryAllocatePtr(r->session, __LINE__, kTag, lineRoom, FALSE));
  if (line == nullptr) return ERR_MEMORY;
  wrapper w{r, r->buffer, (long)L, W, qp, fileOpen(r), line, r->session->internal->work_buffer, 0,
            QX_SEGMENT_SIZE};
  w.out[0] = '\0';
  w.softEnd = qp && !final && consumes(r, final);
  if (encoded) {
    w.run();
  } else {
    w.runNeutral(final);
  }
  if (line != lineBlock) OmbryDeallocatePtr(r->session, line);
  if (w.overflow) {
    AddInLogMessageText("%s: The wrapped output does not fit one flush", ERR_MEMORY, programName(r));
    noteError(r, ERR_MEMORY);
    return ERR_MEMORY;
  }
  return deliver(r, w.out, w.outLength, true, final, w.file && w.noLineMarks);
}

int XMLFlushDelivers(const xmlproperties_info* r, int final) { return r != nullptr && consumes(r, final) ? 1 : 0; }

STATUS FlushXMLOutput(xmlproperties_info* r, int final) {
  if (r == nullptr || r->buffer == nullptr || r->session == nullptr) return ERR_BAD_ARGUMENT;
  ++r->flush_calls;
  const DWORD L = MeasureXMLText(r);
  if (L <= kPiece || !consumes(r, final)) return flushOne(r, final);
  // More than one work block's worth: deliver it piece by piece, each cut
  // between whole characters.
  char* all = static_cast<char*>(OmbryAllocatePtr(r->session, __LINE__, kTag, L + 1, FALSE));
  if (all == nullptr) return ERR_MEMORY;
  memcpy(all, r->buffer, L);
  all[L] = '\0';
  clearBuffer(r);
  STATUS st = NOERROR;
  DWORD pos = 0;
  while (pos < L && st == NOERROR) {
    DWORD piece = 0;
    while (pos + piece < L) {
      const WORD n = lmbcsCharLength(r, reinterpret_cast<const BYTE*>(all + pos + piece));
      if (piece + n > kPiece && piece > 0) break;
      piece += n;
    }
    if (pos + piece > L) piece = L - pos;
    memcpy(r->buffer, all + pos, piece);
    r->buffer[piece] = '\0';
    r->used_length = (WORD)piece;
    r->known_length = (WORD)piece;
    pos += piece;
    st = flushOne(r, final && pos >= L);
  }
  if (st != NOERROR && pos < L) {
    // Keep what was not delivered behind what the failed piece left.
    const DWORD kept = MeasureXMLText(r);
    const DWORD rest = L - pos;
    if (kept + rest + 1 <= r->capacity) {
      memcpy(r->buffer + kept, all + pos, rest);
      r->buffer[kept + rest] = '\0';
      r->used_length = r->known_length = (WORD)(kept + rest);
    }
  }
  OmbryDeallocatePtr(r->session, all);
  r->write_position = r->buffer + MeasureXMLText(r);
  return st;
}
