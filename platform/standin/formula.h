/*
 * The stand-in's own declarations beside platform/formula.h: for tests, tools
 * and the stand-in itself. The product never includes this file.
 */
#pragma once

#include <string>

#include "platform/formula.h"
#include "platform/standin/nsfnote.h"
#include "platform/standin/nsfsearch.h"

namespace qxp {

/* Compiles text (NUL-terminated) and explains a failure in words, e.g.
 * "Unknown @function @Foo at line 1, column 8" (empty on success). For tools
 * and logs; NSFFormulaCompile is the same check. */
STATUS checkFormula(const char* text, std::string* retMessage);

/* Makes NSFSearch evaluate selection formulas through this layer. Done when
 * the program starts and by every call above; callable any number of times. */
void installFormulaSearch();

}  // namespace qxp
