/*
 * The formula language of the platform stand-in: compiling, decompiling and
 * evaluating formulas on notes.
 *
 * Compiled form. A compiled formula is a self-contained, position-independent
 * block of even length, so it can be stored inside records and items
 * (TYPE_FORMULA) and handed back to NSFComputeStart from anywhere:
 *   u32 magic 0x6C6D7266 @0, u16 version 1 @4, u16 flags @6 (0x0001: the
 *   formula has a SELECT statement), u16 text length n @8, the normalised
 *   source text (LMBCS, n bytes) @10, then a zero byte when n is odd.
 * The normalised text is the parsed formula printed back in one canonical
 * spelling (statements joined by "; ", one blank around binary operators,
 * @function names as listed below, strings in double quotes with \" and \\),
 * so decompiling gives text that compiles to the same block. Evaluation
 * parses the text again; parsed formulas are cached by their bytes.
 *
 * The language:
 *   statements separated by ';' (empty statements allowed); the value of the
 *   last one is the result. `SELECT expr` decides whether the note matches;
 *   `name := expr` sets a temporary variable; `FIELD name := expr` and
 *   `DEFAULT name := expr` set the variable only (DEFAULT keeps an existing
 *   field's value): evaluation never changes the note. `REM "text"` is a
 *   comment.
 *   literals: "text" (\" and \\ escapes), {text} (no escapes), numbers
 *   (12, 1.5, .5, 2E3), [Keyword] (a text used by @Command).
 *   names: temporary variables first, then the note's item of that name
 *   (text, text list, number, number range, time, time range; rich text as
 *   its text; other types and missing items read as "").
 *   operators, tightest first: ':' list concatenation; unary '-' '+';
 *   '*' '/' and the permuted '**' and star-slash; '+' '-' and permuted '*+';
 *   comparisons
 *   '=' '!=' '<>' '=!' '><' '<' '>' '<=' '>=' and permuted '*=' '*!=' '*<>'
 *   '*<' '*>' '*<=' '*>='; '!'; '&' '|' (equal rank, left to right,
 *   evaluated left first and only as far as needed). '*-' is not a permuted
 *   operator: "a*-1" multiplies by minus one.
 *   Lists: arithmetic pairs the elements (the shorter list repeats its last
 *   element) and gives a list; comparisons pair them the same way and give
 *   1 when any pair holds, else 0; permuted operators use every pair.
 *   Text '+' concatenates; time +/- number moves by seconds; time - time
 *   gives seconds. '=' and '!=' compare text bytes exactly; '<' '>' compare
 *   text by collation (case and accents count). Logical operands and
 *   conditions are numbers: true when the first value is not 0.
 *   @functions: @All @True @False @Yes @No @If @Text @NewLine @IsAvailable
 *   @IsUnavailable @Contains @Begins @Ends @LowerCase @UpperCase @Trim
 *   @Implode @Explode @Elements @Subset @Left @Right @Created @Modified @Now
 *   @Today @DocumentUniqueID @NoteID @UserName @DbName @ThisName @ThisValue
 *   @IsNewDoc @IsDocBeingLoaded @IsDocBeingRecalculated @IsDocBeingMailed
 *   @IsDocBeingSaved @IsDocBeingEdited @IsDocBeingModified @Command
 *   @PostedCommand. Names are matched without regard to case. The document
 *   states are all false (0); @Command and @PostedCommand give "".
 *   @UserName is notes.ini UserName; @DbName is server : path of the note's
 *   database; @ThisName and @ThisValue give "" outside a field.
 *
 * Limits: source text up to 65524 bytes once normalised; nesting (brackets,
 * calls, prefix operators) up to FORMULA_MAX_NESTING deep; every value,
 * intermediate ones included, at most 65533 bytes in item form. Past a limit
 * the call returns a status; nothing is cut silently.
 */
#pragma once

#include <string>

#include "platform/nsfnote.h"
#include "platform/nsfsearch.h"

/* A running computation (NSFComputeStart). */
typedef DWORD HCOMPUTE;

/* Status words of the formula layer. */
#define ERR_FORMULA_SYNTAX 1121        /* formula syntax error */
#define ERR_FORMULA_UNKNOWN_FUNC 1122  /* unknown @function */
#define ERR_FORMULA_ARGUMENTS 1123     /* wrong arguments for an @function */
#define ERR_FORMULA_TOO_COMPLEX 1124   /* nested too deeply or too long */
#define ERR_FORMULA_TYPE 1125          /* wrong data type for an operator or @function */
#define ERR_FORMULA_TOO_BIG 1126       /* a value grew past the limit */
#define ERR_FORMULA_DAMAGED 1127       /* not a compiled formula of this version */
#define ERR_FORMULA_EVAL 1128          /* evaluation failed (division by zero, bad argument value) */

#define FORMULA_MAX_NESTING 100
#define FORMULA_MAX_TEXT 65524
#define FORMULA_MAX_VALUE 65533

/* Compiles formula text (textLen bytes, LMBCS; the formula name is not
 * used). On success *rethFormula is an OSMemAlloc block holding the compiled
 * formula (*retFormulaLength bytes; the caller frees it). On failure the
 * status is returned, *rethFormula is NULLHANDLE and the error outputs say
 * what and where: the status again, the 1-based line and column (bytes), the
 * byte offset and length of the offending text. Every output may be NULL but
 * rethFormula. */
STATUS NSFFormulaCompile(const char* formulaName, WORD formulaNameLength, const char* formulaText,
                         WORD formulaTextLength, FORMULAHANDLE* rethFormula, WORD* retFormulaLength,
                         STATUS* retCompileError, WORD* retCompileErrorLine, WORD* retCompileErrorColumn,
                         WORD* retCompileErrorOffset, WORD* retCompileErrorLength);

/* The text of a compiled formula (at formulaBuffer) in a new OSMemAlloc block
 * (*retFormulaTextLength bytes, followed by a NUL that the length does not
 * count). The selection switch is accepted and not used: the text keeps its
 * own SELECT. ERR_FORMULA_DAMAGED for bytes that are not a compiled formula. */
STATUS NSFFormulaDecompile(const void* formulaBuffer, BOOL fSelectionFormula, DHANDLE* rethFormulaText,
                           WORD* retFormulaTextLength);

/* Starts a computation on a compiled formula; the formula is copied, so the
 * caller may free its block at once. flags are accepted and not used. */
STATUS NSFComputeStart(WORD flags, const void* compiledFormula, HCOMPUTE* rethCompute);
STATUS NSFComputeStop(HCOMPUTE hCompute);

/* Evaluates on a note (NULLHANDLE: no note; every field reads as ""). The
 * result is a new OSMemAlloc block: the type word (TYPE_TEXT, TYPE_TEXT_LIST,
 * TYPE_NUMBER, TYPE_NUMBER_RANGE, TYPE_TIME or TYPE_TIME_RANGE) and the value
 * in the canonical item layout (nsfitem.h); *retResultLength counts both.
 * retNoteMatchesFormula: the value of the last SELECT that ran, or without
 * one whether the result is a number whose first value is not 0. The other
 * two flags are always FALSE: evaluation never changes or deletes the note.
 * Every output may be NULL. An evaluation error returns its status and no
 * result. */
STATUS NSFComputeEvaluate(HCOMPUTE hCompute, NOTEHANDLE hNote, DHANDLE* rethResult, WORD* retResultLength,
                          BOOL* retNoteMatchesFormula, BOOL* retNoteShouldBeDeleted, BOOL* retNoteModified);

