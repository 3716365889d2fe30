/*
 * The destinations of the output sink: a zip entry, the caller's file, a
 * MIME spill file opened in the temporary directory, the ActOnText event,
 * or back into the buffer. Exactly one takes each flush's text.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/render/markup_numbers.h"
#include "engine/render/output_sink_internal.h"
#include "engine/render/xmlproperties.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/ombryzip.h"
#include "engine/session/pool.h"
#include "engine/session/scratch_names.h"
#include "platform/addin.h"
#include "platform/nls.h"
#include "platform/timedate.h"
#include "qxplenimar/collection.h"

namespace outputsink {
namespace {

/* Drops a CR that comes before an LF; returns the new length. */
DWORD crlfToLf(char* text, DWORD n) {
  // The bytes between two CRs move down in one step.
  const char* cr = static_cast<const char*>(memchr(text, '\r', n));
  if (cr == nullptr) return n;
  DWORD w = (DWORD)(cr - text);
  DWORD i = w;
  while (i < n) {
    // text[i] is a CR.
    if (i + 1 < n && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    text[w++] = text[i++];
    const char* next = static_cast<const char*>(memchr(text + i, '\r', n - i));
    const DWORD stop = next != nullptr ? (DWORD)(next - text) : n;
    memmove(text + w, text + i, stop - i);
    w += stop - i;
    i = stop;
  }
  if (w < n) memset(text + w, 0, n - w);
  return w;
}

STATUS writeFile(xmlproperties_info* r, FILE* file, const char* text, DWORD n) {
  errno = 0;
  if (n > 0 && fwrite(text, 1, n, file) != n) {
    AddInLogMessageText("%s: Writing the rendered output to a file failed: %s", ERR_IO, programName(r),
                        strerror(errno != 0 ? errno : EIO));
    return ERR_IO;
  }
  return NOERROR;
}

/* Text for the caller's file or a zip entry: LMBCS is turned into the
 * native set unless the run translated it already. */
STATUS nativeText(xmlproperties_info* r, const char* text, DWORD n, char** out, DWORD* outLength) {
  *out = nullptr;
  *outLength = n;
  if (r->flags_a & XMLA_TRANSLATION) return NOERROR;
  char* block = static_cast<char*>(OmbryAllocatePtr(r->session, __LINE__, kTag, XML_BUFFER_SIZE, FALSE));
  if (block == nullptr) return ERR_MEMORY;
  *outLength = n > 0 ? OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, text, (WORD)n, block, XML_BUFFER_SIZE) : 0;
  *out = block;
  return NOERROR;
}

/* A spill file's buffer kept by the thread between spill files: a mail
 * spills a part per message, and a 64 KB block freed at the top of the heap
 * goes back to the system and is fetched again each time. */
struct SpillBufferCache {
  char* kept = nullptr;
  ~SpillBufferCache() { free(kept); }
};
thread_local SpillBufferCache tSpillBuffers;

char* takeSpillBuffer() {
  char* buffer = tSpillBuffers.kept;
  tSpillBuffers.kept = nullptr;
  return buffer != nullptr ? buffer : static_cast<char*>(malloc(kSpillBufferSize));
}

}  // namespace

/* Opens the MIME spill file: exclusive creation, mode 0600, the next number
 * when a name is taken. The name is put together by hand: a mail opens one
 * for each message. */
void openSpillFile(xmlproperties_info* r) {
  for (int i = 0; i < 100; ++i) {
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    const long ticks = (long)(TimeExtractTicks(&now) % 10000);
    const WORD number = (WORD)(i + r->spill_counter);
    // "$MIME_PART_", the caller's word and the number in eight digits each,
    // "_" and the ticks.
    static const char kPrefix[] = "$MIME_PART_";
    char* name = r->spill_name;
    memcpy(name, kPrefix, sizeof kPrefix - 1);
    char* end = markupnumbers::putUnsignedPadded(name + sizeof kPrefix - 1, r->caller_word, 8);
    end = markupnumbers::putUnsignedPadded(end, number, 8);
    *end++ = '_';
    end = markupnumbers::putUnsigned(end, (unsigned long long)ticks);
    *end = '\0';
    // On disk under this process's id, so that a start-up after a kill can
    // tell whose it was; attached under the bare name.
    if (!SpillFilePath(r->spill_path, sizeof r->spill_path, temp_directory, name)) continue;
    const int fd = open(r->spill_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    r->spill_file = fdopen(fd, "wb");
    if (r->spill_file == nullptr) {
      close(fd);
      unlink(r->spill_path);
      continue;
    }
    // A part of most mails fits the buffer whole: written in one call.
    if (r->spill_buffer == nullptr) r->spill_buffer = takeSpillBuffer();
    if (r->spill_buffer != nullptr) setvbuf(r->spill_file, r->spill_buffer, _IOFBF, kSpillBufferSize);
    ++r->spill_counter;
    return;
  }
  r->spill_name[0] = '\0';
  r->spill_path[0] = '\0';
}

/* Hands n bytes (wrapped or the buffer's own) to the destination; keeps
 * them in the buffer when there is none. noCR: the text is known to hold
 * no CR, which a spill file would drop. */
STATUS deliver(xmlproperties_info* r, char* text, DWORD n, bool wrapped, int final, bool noCR) {
  STATUS st = NOERROR;
  const bool qp = (r->encoder_bits & XMLENC_QP) != 0;
  if (r->zip != nullptr && r->zip_entry != nullptr) {
    char* native = nullptr;
    DWORD length = n;
    st = nativeText(r, text, n, &native, &length);
    if (st == NOERROR) {
      st = WriteXMLZipEntry(r->zip, r->zip_entry, native != nullptr ? native : text, length, r->zip_new_entry, 0, 0);
      r->zip_new_entry = 0;
    }
    if (native != nullptr) OmbryDeallocatePtr(r->session, native);
  } else if (r->output_file != nullptr) {
    char* native = nullptr;
    DWORD length = n;
    st = nativeText(r, text, n, &native, &length);
    if (st == NOERROR) {
      char* what = native != nullptr ? native : text;
      if (wrapped || !qp) length = crlfToLf(what, length);
      st = writeFile(r, r->output_file, what, length);
    }
    if (native != nullptr) OmbryDeallocatePtr(r->session, native);
  } else if (r->spill_file != nullptr) {
    if (!noCR) n = crlfToLf(text, n);
    st = writeFile(r, r->spill_file, text, n);
  } else if ((r->flags_a & XMLA_OUTPUT_TO_EVENT) && (!final || (r->flags_c & XMLC_OUTPUT_ALL_TO_EVENT))) {
    if (r->collection != nullptr) {
      r->collection->RaiseActOnText(text, (WORD)n);
    } else if (r->chunk != nullptr) {
      r->chunk->RaiseActOnText(text, (WORD)n);
    }
  } else {
    // No destination: the text stays in the buffer, NULs and all.
    if (wrapped) {
      const DWORD old = r->used_length;
      if (n + 1 > r->capacity) {
        noteError(r, ERR_MEMORY);
        return ERR_MEMORY;
      }
      memcpy(r->buffer, text, n);
      if (old > n) memset(r->buffer + n, 0, old - n);
    } else if (qp) {
      // Break marks are only for the wrapper.
      DWORD w = 0;
      for (DWORD i = 0; i < n; ++i)
        if (text[i] != '\0') text[w++] = text[i];
      if (w < n) memset(text + w, 0, n - w);
      n = w;
    }
    r->buffer[n] = '\0';
    r->used_length = (WORD)n;
    r->known_length = (WORD)n;
    r->write_position = r->buffer + n;
    return NOERROR;
  }
  clearBuffer(r);
  r->write_position = r->buffer;
  noteError(r, st);
  return st;
}

/* Will the sink consume the text of this flush (rather than keep it)? */
bool consumes(const xmlproperties_info* r, int final) {
  if ((r->zip != nullptr && r->zip_entry != nullptr) || r->output_file != nullptr || r->spill_file != nullptr)
    return true;
  if (r->mime_part && !final && !(r->flags_f & XMLF_RENDER_BEGIN)) return true;
  return (r->flags_a & XMLA_OUTPUT_TO_EVENT) && (!final || (r->flags_c & XMLC_OUTPUT_ALL_TO_EVENT));
}

}  // namespace outputsink

using namespace outputsink;

STATUS WriteXMLZipEntry(zipstorage* zip, const char* entryName, const char* data, DWORD length, int openNew,
                        int close, int storeOnly) {
  const int r = OmbryAddToZipFile(zip, entryName, data, length, openNew, close, storeOnly);
  if (r == 0) return NOERROR;
  LSXLsiSession* session = zip != nullptr ? zip->session : nullptr;
  AddInLogMessageText("%s: Unable to write the zip entry %s (zip status %d)", ERR_IO,
                      ProductLabel(session),
                      entryName != nullptr ? entryName : "", r);
  return ERR_IO;
}

void ReleaseXMLSpillBuffer(xmlproperties_info* record) {
  char* buffer = record->spill_buffer;
  record->spill_buffer = nullptr;
  if (buffer == nullptr) return;
  if (tSpillBuffers.kept == nullptr)
    tSpillBuffers.kept = buffer;
  else
    free(buffer);
}
