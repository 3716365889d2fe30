/*
 * Quiet note opens (see note_events.h): a per-thread nesting count.
 */
#include "platform/standin/note_events.h"

namespace qxp {
namespace {
thread_local int tQuietDepth = 0;
}  // namespace

QuietNoteOpens::QuietNoteOpens() { ++tQuietDepth; }
QuietNoteOpens::~QuietNoteOpens() { --tQuietDepth; }
bool noteOpensAreQuiet() { return tQuietDepth > 0; }

}  // namespace qxp
