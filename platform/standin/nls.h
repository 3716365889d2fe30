/*
 * The stand-in's own declarations beside platform/nls.h: for tests, tools
 * and the stand-in itself. The product never includes this file.
 */
#pragma once

#include "platform/nls.h"

namespace qxp {

/* The ICU converter name behind a character-set id, or null when there is
 * none (NLS_load_charset then fails). */
const char* nlsConverterName(WORD csid);

/* The platform's LMBCS bytes for a character where they differ from ICU's
 * encoder (the LMBCS encoder writes these); returns their count, 0 when ICU's
 * bytes stand. */
int lmbcsPreferredBytes(uint32_t code, BYTE out[3]);
size_t lmbcsPreferredCount();

}  // namespace qxp
