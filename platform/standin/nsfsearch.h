/*
 * The stand-in's own declarations beside platform/nsfsearch.h: for tests, tools
 * and the stand-in itself. The product never includes this file.
 */
#pragma once

#include "platform/nsfsearch.h"
#include "platform/standin/nsfnote.h"

namespace qxp {
/* The seam for selection formulas: decides whether the open note matches.
 * Installed by the formula layer; null removes it. */
typedef STATUS (*SearchFormulaEvaluator)(FORMULAHANDLE hFormula, NOTEHANDLE hNote, BOOL* retMatch);
void setSearchFormulaEvaluator(SearchFormulaEvaluator evaluator);
/* The evaluator installed now (null when none). */
SearchFormulaEvaluator searchFormulaEvaluator();
}  // namespace qxp
