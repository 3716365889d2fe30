/*
 * Fonts of a record walk: the font specifications of the Font and NotFont
 * levels, the operation's own font (the font of inserted text, or the
 * filter of a font change), and the empty text run that ends a rebuilt
 * body.
 */
#include <cstring>

#include "engine/records/walk_internal.h"
#include "engine/session/record_chain.h"
#include "platform/bytes.h"
#include "qxplenimar/rtchunk.h"

void ParseLevelFonts(chunkprocess_info* process, chunkdef_info* oneShot) {}

STATUS PrepareOperationFont(chunkprocess_info* process) { return NOERROR; }

STATUS WriteClosingTextRun(chunkprocess_info* process) {
  BYTE run[CDTEXT_SIZE];
  memcpy(run, RTItemTextTemplate(process->output.item), CDTEXT_SIZE);
  qxp::putU16(run, CD_SIGNATURE, SIG_CDTEXT);
  qxp::putU16(run, CD_WORD_LENGTH, CDTEXT_SIZE);
  return CopyCDUpdated(reinterpret_cast<const char*>(run), SIG_CDTEXT, CDTEXT_SIZE, &process->output);
}
