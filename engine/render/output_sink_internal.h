/*
 * What the output sink's files share: the destinations a flush hands its
 * text to (output_destinations.cpp) and the small record helpers the flush
 * steps (output_sink.cpp) and the wrapper (line_wrap_internal.h) use.
 */
#pragma once

#include "engine/render/xmlproperties.h"
#include "engine/session/lsxsessi.h"

namespace outputsink {

/* The pool tag of the sink's blocks. */
inline constexpr char kTag[] = "xmlsink";

inline const char* programName(const xmlproperties_info* r) { return ProductLabel(r->session); }

inline bool fileOpen(const xmlproperties_info* r) { return r->output_file != nullptr || r->spill_file != nullptr; }

inline void noteError(xmlproperties_info* r, STATUS st) {
  if (st != NOERROR && r->sink_error == NOERROR) r->sink_error = st;
}

/* Empties the buffer: the text it held stays behind the NUL, never read
 * before it is written again. */
inline void clearBuffer(xmlproperties_info* r) {
  if (r->capacity > 0) r->buffer[0] = '\0';
  r->used_length = 0;
  r->known_length = 0;
}

/* Opens the MIME spill file in the temporary directory; leaves spill_file
 * null when no name could be taken. */
void openSpillFile(xmlproperties_info* r);

/* Hands n bytes (wrapped or the buffer's own) to the destination; keeps
 * them in the buffer when there is none. noCR: the text is known to hold
 * no CR, which a spill file would drop. */
STATUS deliver(xmlproperties_info* r, char* text, DWORD n, bool wrapped, int final, bool noCR);

/* Will the sink consume the text of this flush (rather than keep it)? */
bool consumes(const xmlproperties_info* r, int final);

}  // namespace outputsink
