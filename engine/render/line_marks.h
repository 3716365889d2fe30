/*
 * The line wrappers' maps of their text, a bit per byte: the bytes each
 * wrapper has a rule for, found on the processor's vector path (AVX2,
 * SSE2 or plain loops). Every path gives the same maps; the path is a
 * parameter so that each can be run and compared with the others.
 */
#pragma once

#include <cstdint>

#include "engine/session/vector_path.h"

namespace outputsink {

/* The maps the quoted-printable wrapper's run() makes once for the whole
 * text, a bit per byte. They lie in one block that one pointer reaches,
 * which leaves the line loop's registers to its own values, and the
 * marking's too. */
struct scan_marks {
  /* The bytes with a rule (a quoted-printable break mark's NUL
   * included). */
  uint64_t marks[65536 / 64];
  /* Every NUL, CR and LF. */
  uint64_t lineMarks[65536 / 64];
  /* The spaces, the "<" and ">", and the places a tag's break may go. */
  uint64_t spaceMarks[65536 / 64];
  uint64_t angleMarks[65536 / 64];
  uint64_t tagPlaces[65536 / 64];
  /* The spaces, ">" and the "/" of each "</". */
  uint64_t closeSetters[65536 / 64];
  /* The bytes with a rule but "/", which sets no break. */
  uint64_t breakMarks[65536 / 64];
};

/* The encoded-text wrapper's maps of the L bytes at t into m: in marks
 * every byte with a rule (";", "<", ">", "/", LF, a space, and with qp the
 * NUL of a break mark), in lineMarks every NUL, CR and LF, in spaceMarks
 * the spaces, in angleMarks every "<" and ">", in tagPlaces every ">" and
 * every space after a ">" or before a "<", in closeSetters every space,
 * ">" and the "/" of each "</", in breakMarks the bytes with a rule but
 * "/". Returns whether the text holds a NUL, CR or LF. */
bool markSpecialsOn(VectorPath path, const char* t, long L, bool qp, scan_marks* m);

/* The markup wrapper's maps of the L bytes at t, (L + 63) / 64 words
 * each: in text the bytes that end a stretch of text (CR, LF, "<", "&",
 * ";"), in blanks the spaces and tabs, in tag the bytes that end a stretch
 * of a tag (CR, LF, blanks, quotes, ">"), in quotes the two quotes, in
 * wordEnds the bytes that end a word of text and its references (CR, LF,
 * blanks, "<"). */
void markNeutralOn(VectorPath path, const char* t, long L, uint64_t* text, uint64_t* blanks, uint64_t* tag,
                   uint64_t* quotes, uint64_t* wordEnds);

}  // namespace outputsink
