/*
 * The formula language: compiling, decompiling, evaluating, field
 * references, selection through NSFSearch, and hostile formulas.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/standin/formula.h"
#include "platform/standin/handles.h"
#include "platform/standin/nsf.h"
#include "platform/standin/osmem.h"
#include "platform/standin/timedate.h"
#include "platform/status.h"
#include "support/test_env.h"
#include "tests/platform/formula_fixtures.h"

namespace platform_formula_test {

using qxtest::compiled;
using qxtest::evaluate;
using qxtest::typed;

namespace {

// Exercises the formula engine from source text to result: text is compiled to bytes, the bytes
// are evaluated with or without a note, and the typed result is turned into a short string that a
// table row can spell out. Both tables feed parameterised tests, one for values and one for
// compile errors with their offsets. The later tests check the compiled bytes themselves, size and
// nesting limits, reading note items, the match flag and selection through NSFSearch. Each test
// that needs notes makes its own scratch database, so no notes are shared between tests. Handles
// returned by the engine are locked, copied out, unlocked and freed, in that order.
std::string numberText(double d) {
  char buf[32];
  snprintf(buf, sizeof buf, "%g", d);
  return buf;
}

/* A result as short readable text: "text:ab", "list:a|b", "num:3",
 * "nums:1|2", "time", "times:3", or "error:<status>". */
std::string render(const std::string& r, STATUS st) {
  // The status is looked at first because a failed evaluation leaves the bytes empty, which would
  // otherwise read as "short".
  if (st != NOERROR) return "error:" + std::to_string(st);
  if (r.size() < 2) return "short";
  // The first two bytes are the type word, so p and n describe the value alone.
  const char* p = r.data() + 2;
  size_t n = r.size() - 2;
  switch (qxp::getU16(r.data(), 0)) {
    case TYPE_TEXT: return "text:" + std::string(p, n);
    case TYPE_TEXT_LIST: {
      std::string out = "list:";
      WORD count = qxp::getU16(p, 0);
      // A text list is a count word, one length word per entry, then the texts packed without
      // separators. For "a" and "bc" the count is 2, so the texts begin at 2 + 2 * 2 = 6 and the
      // second one at 7.
      size_t at = 2 + 2 * count;
      for (WORD i = 0; i < count; ++i) {
        WORD len = qxp::getU16(p, 2 + 2 * i);
        if (i) out += '|';
        out.append(p + at, len);
        at += len;
      }
      return out;
    }
    case TYPE_NUMBER: return "num:" + numberText(qxp::getF64(p, 0));
    case TYPE_NUMBER_RANGE: {
      std::string out = "nums:";
      // A range opens with two count words, list entries and then pairs, so the first double is at
      // byte 4 and the second at 12. Pairs are not shown.
      for (WORD i = 0; i < qxp::getU16(p, 0); ++i) out += (i ? "|" : "") + numberText(qxp::getF64(p, 4 + 8 * i));
      return out;
    }
    case TYPE_TIME: return "time";
    // Gives the number of single times plus the number of pairs, not the times themselves, since
    // those depend on the clock.
    case TYPE_TIME_RANGE: return "times:" + std::to_string(qxp::getU16(p, 0) + qxp::getU16(p, 2));
  }
  return "type:" + std::to_string(qxp::getU16(r.data(), 0));
}

// Compiles and evaluates in one go and folds a failure into the returned string, so a row can
// expect "error:1128" just as it expects "num:7". An empty result from compiled() means that
// compiling failed, and that has already been reported there.
std::string run(const std::string& text, NOTEHANDLE note = NULLHANDLE) {
  std::string c = compiled(text);
  if (c.empty()) return "did not compile";
  STATUS st;
  std::string r = evaluate(c, note, &st);
  return render(r, st);
}

// For formulas that are expected to fail, where compiled() would report a test failure. It returns
// the status and hands the error position to whichever of the optional pointers are given.
STATUS compileStatus(const std::string& text, WORD* offset = nullptr, WORD* line = nullptr, WORD* column = nullptr) {
  // The handle and the length start with nonzero values, so the checks after a failure prove that
  // the compiler resets them rather than leaving them untouched.
  FORMULAHANDLE h = 99;
  WORD len = 7, off = 0, ln = 0, col = 0, errLen = 0;
  STATUS err = 0;
  STATUS st = NSFFormulaCompile(nullptr, 0, text.data(), static_cast<WORD>(text.size()), &h, &len, &err, &ln, &col,
                                &off, &errLen);
  if (st == NOERROR) {
    OSMemFree(h);
  } else {
    EXPECT_EQ(h, NULLHANDLE);
    EXPECT_EQ(len, 0);
    // The status comes back twice, as the return value and through the error pointer, and the two
    // must agree.
    EXPECT_EQ(err, st);
  }
  if (offset) *offset = off;
  if (line) *line = ln;
  if (column) *column = col;
  return st;
}

// Turns compiled bytes back into source text. The call gets no length, so the bytes must carry
// their own extent.
std::string decompiled(const std::string& bytes) {
  DHANDLE h = NULLHANDLE;
  WORD len = 0;
  EXPECT_EQ(NSFFormulaDecompile(bytes.data(), FALSE, &h, &len), NOERROR);
  // Without this check, a failure reported by the line above would go on to lock a null handle.
  if (h == NULLHANDLE) return std::string();
  std::string text(static_cast<const char*>(OSLockObject(h)), len);
  OSUnlockObject(h);
  OSMemFree(h);
  return text;
}

// The expected value is written in the notation of render().
struct EvalCase {
  const char* formula;
  const char* expected;
};

// Lists combine pairwise, and the last entry of the shorter one is repeated: 1:2 + 10:20:30 gives
// 1+10, 2+20 and 2+30. An operator with a star takes every combination, the left entry varying
// slowest: 1+10, 1+20, 2+10, 2+20. An equality on lists holds when one pair matches. Unary minus
// binds tighter than ':', so -1:2 is -1 and 2, while '!' binds looser than '=', so !1 = 2 means
// !(1 = 2). Rows with 1 / 0 in a part that is not needed show that it is not evaluated.
const EvalCase kEvalCases[] = {
    {"\"a\" + \"b\"", "text:ab"},
    {"1 + 2 * 3", "num:7"},
    {"(1 + 2) * 3", "num:9"},
    {"10 - 2 - 3", "num:5"},
    {"1:2 + 10", "nums:11|12"},  // ':' binds tighter than '+'
    {"(1:2) + (10:20:30)", "nums:11|22|32"},
    {"(1:2) *+ (10:20)", "nums:11|21|12|22"},
    {"-1:2", "nums:-1|2"},
    {"-(1:2)", "nums:-1|-2"},
    {"\"a\":\"b\" = \"b\"", "num:1"},
    {"\"a\":\"b\" = \"c\":\"d\"", "num:0"},
    {"\"a\":\"b\" *= \"c\":\"a\"", "num:1"},
    {"\"a\" = \"A\"", "num:0"},
    {"\"a\" < \"B\"", "num:1"},
    {"2 >= 2 & 3 != 4 & 1 <> 1 = 0", "num:1"},
    {"!1 = 2", "num:1"},
    {"0 & 1 / 0", "num:0"},  // the right side is never reached
    {"1 | 1 / 0", "num:1"},
    {"1 / 0", "error:1128"},
    {"\"a\" + 1", "error:1125"},
    {"\"a\" & 1", "error:1125"},
    {"1 : \"a\"", "error:1125"},
    {"x := 5; y := x * 2; y + 1", "num:11"},
    {"FIELD Subject := \"new\"; Subject", "text:new"},
    {"REM \"a comment\"; 3", "num:3"},
    {"SELECT 1; \"done\"", "text:done"},
    {"", "text:"},
    {"{braced \"text\"}", "text:braced \"text\""},
    {"\"q\\\"uote\\\\\"", "text:q\"uote\\"},
    {"@If(0; \"a\"; 1; \"b\"; \"c\")", "text:b"},
    {"@If(1; \"a\"; 1 / 0)", "text:a"},
    {"@if(0; 1; 2)", "num:2"},
    {"@Text(1.5)", "text:1.5"},
    {"@Text(1:20)", "list:1|20"},
    {"@Implode(\"a\":\"b\":\"c\"; \",\")", "text:a,b,c"},
    {"@Implode(\"a\":\"b\")", "text:a b"},
    {"@Explode(\"a, b;;c\")", "list:a|b|c"},
    {"@Explode(\"a,,b\"; \",\"; 1)", "list:a||b"},
    {"@Elements(\"\")", "num:0"},
    {"@Elements(\"a\":\"b\")", "num:2"},
    {"@Subset(\"a\":\"b\":\"c\"; -2)", "list:b|c"},
    {"@Subset(\"a\":\"b\":\"c\"; 9)", "list:a|b|c"},
    {"@Subset(\"a\"; 0)", "error:1128"},
    {"@Left(\"Hello\"; 2)", "text:He"},
    {"@Right(\"Hello\"; 3)", "text:llo"},
    {"@Left(\"a=b=c\"; \"=\")", "text:a"},
    {"@Right(\"a=b=c\"; \"=\")", "text:b=c"},
    {"@Left(\"abc\"; \"x\")", "text:"},
    {"@Trim(\"  a   b  \":\"\":\"  \")", "text:a b"},
    {"@UpperCase(\"abc\":\"d\")", "list:ABC|D"},
    {"@LowerCase(\"ABC\")", "text:abc"},
    {"@Contains(\"Hello\"; \"ell\")", "num:1"},
    {"@Contains(\"Hello\"; \"ELL\")", "num:0"},
    {"@Contains(\"Hello\"; \"x\":\"lo\")", "num:1"},
    {"@Begins(\"Hello\"; \"He\")", "num:1"},
    {"@Ends(\"Hello\"; \"lo\")", "num:1"},
    {"@Ends(\"Hello\"; \"He\")", "num:0"},
    {"@True & @Yes & @All & !@False & !@No", "num:1"},
    {"@IsDocBeingEdited | @IsNewDoc | @IsDocBeingModified", "num:0"},
    {"@Command([Compose]; \"srv\":\"db.nsf\"; \"Memo\"); @Command([EditGoToField]; \"Subject\");", "text:"},
    {"@NewLine", "text:\n"},
    {"@ThisName + @ThisValue", "text:"},
    {"@IsAvailable(Nothing)", "num:0"},
    {"x := 1; @IsAvailable(x)", "num:1"},
};

// Has no state of its own; it gives the table rows a suite to run under.
class FormulaEvaluation : public ::testing::TestWithParam<EvalCase> {};

// The formula is printed with a mismatch, because the generated test name does not show it.
TEST_P(FormulaEvaluation, GivesTheExpectedValue) {
  EXPECT_EQ(run(GetParam().formula), GetParam().expected) << GetParam().formula;
}

// Turns each row into a test of its own, so one failing formula does not hide the rows after it.
INSTANTIATE_TEST_SUITE_P(Table, FormulaEvaluation, ::testing::ValuesIn(kEvalCases));

// The offset counts bytes from 0 to the place where the error is reported.
struct BadCase {
  const char* formula;
  STATUS status;
  WORD offset;
};

// When something is missing at the end, the offset equals the text length: "(1" gives 2. An
// unclosed string or brace is reported at its opening character, so "1; {unterminated" gives 3.
// Unknown functions and wrong argument counts point at the '@', as in "1 + @NoSuch" with 4. A
// number too large for a double, 1e999, is a syntax error at its first digit.
const BadCase kBadCases[] = {
    {"SELECT Form = ", ERR_FORMULA_SYNTAX, 14},
    {"SELECT", ERR_FORMULA_SYNTAX, 6},
    {"1 +", ERR_FORMULA_SYNTAX, 3},
    {"(1", ERR_FORMULA_SYNTAX, 2},
    {"a b", ERR_FORMULA_SYNTAX, 2},
    {"x := ", ERR_FORMULA_SYNTAX, 5},
    {"\"unterminated", ERR_FORMULA_SYNTAX, 0},
    {"1; {unterminated", ERR_FORMULA_SYNTAX, 3},
    {"@Command([Compose", ERR_FORMULA_SYNTAX, 9},
    {"1e999", ERR_FORMULA_SYNTAX, 0},
    {"1 # 2", ERR_FORMULA_SYNTAX, 2},
    {"@ + 1", ERR_FORMULA_SYNTAX, 0},
    {"x + SELECT", ERR_FORMULA_SYNTAX, 4},
    {"@Foo(1)", ERR_FORMULA_UNKNOWN_FUNC, 0},
    {"1 + @NoSuch", ERR_FORMULA_UNKNOWN_FUNC, 4},
    {"@If(1; 2)", ERR_FORMULA_ARGUMENTS, 0},
    {"@If(1; 2; 3; 4)", ERR_FORMULA_ARGUMENTS, 0},
    {"@IsAvailable(\"Subject\")", ERR_FORMULA_ARGUMENTS, 0},
    {"@Left(\"a\")", ERR_FORMULA_ARGUMENTS, 0},
    {"@Now(1)", ERR_FORMULA_ARGUMENTS, 0},
};

class FormulaCompileError : public ::testing::TestWithParam<BadCase> {};

// Status and offset are checked separately, so a right status at a wrong place still fails.
TEST_P(FormulaCompileError, GivesStatusAndPlace) {
  WORD offset = 0;
  EXPECT_EQ(compileStatus(GetParam().formula, &offset), GetParam().status) << GetParam().formula;
  EXPECT_EQ(offset, GetParam().offset) << GetParam().formula;
}

INSTANTIATE_TEST_SUITE_P(Table, FormulaCompileError, ::testing::ValuesIn(kBadCases));

TEST(FormulaCompile, ReportsLineAndColumnAndExplains) {
  WORD offset, line, column;
  EXPECT_EQ(compileStatus("x := 1;\r\n  @Foo", &offset, &line, &column), ERR_FORMULA_UNKNOWN_FUNC);
  EXPECT_EQ(line, 2);
  EXPECT_EQ(column, 3);
  std::string message;
  EXPECT_EQ(qxp::checkFormula("x := 1;\n  @Foo", &message), ERR_FORMULA_UNKNOWN_FUNC);
  EXPECT_EQ(message, "Unknown @function @Foo at line 2, column 3");
  // The string still holds the message of the failed check, so finding it empty shows that success
  // clears it.
  EXPECT_EQ(qxp::checkFormula("SELECT @All", &message), NOERROR);
  EXPECT_TRUE(message.empty());
}

TEST(FormulaCompile, CompiledFormIsEvenAndSelfContained) {
  for (const char* text : {"1", "\"ab\"", "SELECT Form = \"Memo\"; \"\""}) {
    std::string c = compiled(text);
    // The texts differ in kind and length, so an even size must come from the compiler and not
    // from one lucky input.
    EXPECT_EQ(c.size() % 2, 0u) << text;
  }
  // Moved to another block and the first one freed: the copy still runs.
  FORMULAHANDLE h;
  WORD len;
  std::string text = "x := \"moved\"; x + \"!\"";
  ASSERT_EQ(NSFFormulaCompile(nullptr, 0, text.data(), static_cast<WORD>(text.size()), &h, &len, nullptr, nullptr,
                              nullptr, nullptr, nullptr),
            NOERROR);
  DHANDLE copy;
  // Three spare bytes let the copy start at offset 3, which gives the odd address that the next
  // line wants.
  ASSERT_EQ(OSMemAlloc(0, len + 3, &copy), NOERROR);
  char* dst = static_cast<char*>(OSLockObject(copy)) + 3;  // at an odd address too
  memcpy(dst, OSLockObject(h), len);
  OSUnlockObject(h);
  // The original block goes before the computation starts, so a pointer back into it could not go
  // unnoticed as a valid one.
  OSMemFree(h);
  HCOMPUTE c;
  ASSERT_EQ(NSFComputeStart(0, dst, &c), NOERROR);
  // Clearing the source after the start, but before evaluating, is what makes this a test: a
  // computation still reading from dst would find zeros.
  memset(dst, 0, len);  // the computation keeps its own copy
  DHANDLE r;
  WORD rlen;
  ASSERT_EQ(NSFComputeEvaluate(c, NULLHANDLE, &r, &rlen, nullptr, nullptr, nullptr), NOERROR);
  EXPECT_EQ(render(std::string(static_cast<const char*>(OSLockObject(r)), rlen), NOERROR), "text:moved!");
  OSUnlockObject(r);
  OSMemFree(r);
  EXPECT_EQ(NSFComputeStop(c), NOERROR);
  // Stopping a second time must be reported as a bad handle, so a stopped computation's handle is
  // no longer accepted.
  EXPECT_EQ(NSFComputeStop(c), ERR_BAD_HANDLE);
  OSUnlockObject(copy);
  OSMemFree(copy);
}

// Text regenerated from compiled bytes has one normal form: set spacing, double-quoted strings,
// the usual capitals in function names, and brackets just where the grouping needs them.
TEST(FormulaDecompile, GivesNormalisedTextThatRoundTrips) {
  EXPECT_EQ(decompiled(compiled("SELECT Form=\"Memo\";\"\"")), "SELECT Form = \"Memo\"; \"\"");
  const char* texts[] = {
      "SELECT @Contains(Subject; \"x\") | @IsAvailable(Flag); \"\"",
      "br := @NewLine; \"<meta a>\" + br + \"<meta b>\"; @If(@IsDocBeingEdited; \"<script>1</script>\"; \"<s>\")",
      "@Command([Compose]; \"@DbName\":\"db.nsf\"; \"Memo\"); @Command([EditInsertText]; \"Title\");",
      "a - (b - c) * -(d : e) / --f",
      "!(a = b) & !!c | d *<= e:f",
      "DEFAULT a := 1; FIELD b := a; REM \"r\"; SELECT a = b",
  };
  for (const char* text : texts) {
    // The first pass may change the spelling, but a second pass must change nothing more. The
    // results are compared as well, because a stable text could still have lost a bracket and
    // changed its meaning. Some of these formulas use names without a value; an error then has to
    // be the same error on both sides.
    std::string once = decompiled(compiled(text));
    std::string twice = decompiled(compiled(once));
    EXPECT_EQ(once, twice) << text;
    EXPECT_EQ(run(once), run(text)) << text;
  }
  // Subtraction groups from the left, so the brackets around b - c must stay, while those around a
  // - b in the next check add nothing and are dropped.
  EXPECT_EQ(decompiled(compiled("a - (b - c)")), "a - (b - c)");
  EXPECT_EQ(decompiled(compiled("(a - b) - c")), "a - b - c");
  EXPECT_EQ(decompiled(compiled("- -1")), "-(-1)");
  // A braced string comes back in double quotes, so its inner quotes and its backslash each gain a
  // backslash.
  EXPECT_EQ(decompiled(compiled("{say \"hi\"\\}")), "\"say \\\"hi\\\"\\\\\"");
  EXPECT_EQ(decompiled(compiled("@if(@isnewdoc; 1; 2)")), "@If(@IsNewDoc; 1; 2)");
  EXPECT_EQ(decompiled(compiled("REM {note}; x")), "REM \"note\"; x");
}

TEST(FormulaDecompile, RefusesBytesThatAreNoFormula) {
  char junk[32] = "not a compiled formula at all";
  // The nonzero start value shows that a refusal clears the handle; c below is set up the same
  // way.
  DHANDLE h = 5;
  EXPECT_EQ(NSFFormulaDecompile(junk, FALSE, &h, nullptr), ERR_FORMULA_DAMAGED);
  EXPECT_EQ(h, NULLHANDLE);
  HCOMPUTE c = 5;
  EXPECT_EQ(NSFComputeStart(0, junk, &c), ERR_FORMULA_DAMAGED);
  EXPECT_EQ(c, NULLHANDLE);
  EXPECT_EQ(NSFComputeStart(0, nullptr, &c), ERR_FORMULA_DAMAGED);
  // A damaged text inside a good header is refused as well.
  std::string good = compiled("\"abc\"");
  // Just one byte changes and the header stays intact, so a check of the header alone would let
  // this through.
  good[10] = '(';
  EXPECT_EQ(NSFComputeStart(0, good.data(), &c), ERR_FORMULA_DAMAGED);
  // No computation has this handle. It is rejected even though each output pointer is null.
  EXPECT_EQ(NSFComputeEvaluate(12345, NULLHANDLE, nullptr, nullptr, nullptr, nullptr, nullptr), ERR_BAD_HANDLE);
}

// Unclosed brackets would be a syntax error at the end of the text, but the expected status is the
// one for complexity, so the nesting limit has to stop the compiler on the way down.
TEST(FormulaHostile, DeepNestingIsRefused) {
  for (const std::string& prefix : {std::string("("), std::string("!"), std::string("-"), std::string("@Trim(")}) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += prefix;
    text += "1";
    EXPECT_EQ(compileStatus(text), ERR_FORMULA_TOO_COMPLEX) << prefix;
  }
  // The other side of the limit: brackets nested one level short of FORMULA_MAX_NESTING must still
  // compile and evaluate.
  std::string ok;
  for (int i = 0; i < FORMULA_MAX_NESTING - 1; ++i) ok += "(";
  ok += "1";
  for (int i = 0; i < FORMULA_MAX_NESTING - 1; ++i) ok += ")";
  EXPECT_EQ(run(ok), "num:1");
}

// A long chain of one operator is wide, not deep, and must not run into the nesting limit. The
// loops start at 1 because the string already holds the first operand, giving 10000 and 5000
// operands.
TEST(FormulaHostile, LongRunsStayFlatAndEvaluate) {
  std::string sum = "1";
  for (int i = 1; i < 10000; ++i) sum += "+1";
  EXPECT_EQ(run(sum), "num:10000");
  std::string list = "1";
  for (int i = 1; i < 5000; ++i) list += ":1";
  EXPECT_EQ(run("@Elements(" + list + ")"), "num:5000");
}

TEST(FormulaHostile, HugeValuesGiveAStatus) {
  // Doubling 16 bytes 24 times would give 16 * 2^24 bytes, or 256 MB, from a very short formula.
  // The list version below would reach 2^24 entries. Both have to end in a status.
  std::string doubling = "x := \"0123456789abcdef\"";
  for (int i = 0; i < 24; ++i) doubling += "; x := x + x";
  EXPECT_EQ(run(doubling), "error:" + std::to_string(ERR_FORMULA_TOO_BIG));
  std::string listDoubling = "x := \"a\"";
  for (int i = 0; i < 24; ++i) listDoubling += "; x := x : x";
  EXPECT_EQ(run(listDoubling), "error:" + std::to_string(ERR_FORMULA_TOO_BIG));
  // 400 by 400 combinations make 160000 entries, more than the 65535 that a list's count word can
  // hold.
  std::string many = "1";
  for (int i = 1; i < 400; ++i) many += ":1";
  EXPECT_EQ(run("(" + many + ") *+ (" + many + ")"), "error:" + std::to_string(ERR_FORMULA_TOO_BIG));
  // The list grows from 5 entries to 25 and then 625, and the last expression asks for 625 * 625 *
  // 625. The first of those products, 390625, is already more than a count word can hold.
  EXPECT_EQ(run("x := \"ab\"; x := x : x : x : x; x := x *+ x; x := x *+ x; @Implode(x *+ x *+ x)"),
            "error:" + std::to_string(ERR_FORMULA_TOO_BIG));
}

TEST(FormulaHostile, OverlongTextIsRefused) {
  std::string text(65000, ' ');
  text += "1";
  EXPECT_EQ(run(text), "num:1");  // blanks go when the text is normalised
  // With its quotes the text has 65532 bytes. That still fits the WORD length, so the compiler
  // sees the whole text and the refusal is its own.
  std::string big = "\"" + std::string(65530, 'a') + "\"";
  EXPECT_EQ(compileStatus(big), ERR_FORMULA_TOO_COMPLEX);
}

TEST(FormulaFields, ReadEveryItemType) {
  qxtest::ScratchDb db("fields.nsf");
  qxtest::NoteBuilder note(db);
  std::string numbers;  // number range: 2 list entries, no pairs
  // Two count words take 4 bytes and two doubles 16; the pair count stays at the zero that
  // resize() fills in.
  numbers.resize(4 + 16);
  qxp::putU16(numbers.data(), 0, 2);
  qxp::putF64(numbers.data(), 4, 1.5);
  qxp::putF64(numbers.data(), 12, -2);
  TIMEDATE t1, t2;
  OSCurrentTIMEDATE(&t1);
  t2 = t1;
  t2.Innards[1] += 1;  // the next day
  std::string when(8, '\0');
  qxp::putU32(when.data(), 0, t1.Innards[0]);
  qxp::putU32(when.data(), 4, t1.Innards[1]);
  // The counts take 4 bytes, the single time is at 4, and the pair has its lower end at 12 and its
  // upper end at 20.
  std::string span(4 + 8 + 16, '\0');  // one time and one pair
  qxp::putU16(span.data(), 0, 1);
  qxp::putU16(span.data(), 2, 1);
  memcpy(span.data() + 4, when.data(), 8);
  memcpy(span.data() + 12, when.data(), 8);
  qxp::putU32(span.data(), 20, t2.Innards[0]);
  qxp::putU32(span.data(), 24, t2.Innards[1]);
  std::string body;  // rich text: one CDTEXT record
  std::string run1 = "rich words";
  // The record header takes 8 bytes, and the length word counts it too: 8 + 10 = 18 for "rich
  // words".
  body.resize(8 + run1.size());
  qxp::putU16(body.data(), 0, 0xFF85);
  qxp::putU16(body.data(), 2, static_cast<WORD>(body.size()));
  memcpy(body.data() + 8, run1.data(), run1.size());
  note.text("Subject", "hello")
      .list("Tags", {"a", "b"})
      .number("Count", 3)
      .raw("Nums", TYPE_NUMBER_RANGE, numbers)
      .raw("When", TYPE_TIME, when)
      .raw("Span", TYPE_TIME_RANGE, span)
      .raw("Body", TYPE_COMPOSITE, body);
  NOTEHANDLE h = note.handle();
  // Values come back exactly as the items store them.
  EXPECT_EQ(evaluate(compiled("Subject"), h), typed(TYPE_TEXT, "hello"));
  // Comparing with the literal 3 checks the stored number without building its bytes by hand.
  EXPECT_EQ(evaluate(compiled("Count"), h), evaluate(compiled("3"), NULLHANDLE));
  EXPECT_EQ(evaluate(compiled("Nums"), h), typed(TYPE_NUMBER_RANGE, numbers));
  EXPECT_EQ(evaluate(compiled("When"), h), typed(TYPE_TIME, when));
  EXPECT_EQ(evaluate(compiled("Span"), h), typed(TYPE_TIME_RANGE, span));
  EXPECT_EQ(run("Tags", h), "list:a|b");
  EXPECT_EQ(run("subject + \"!\"", h), "text:hello!");  // names ignore case
  EXPECT_EQ(run("Body", h), "text:rich words");
  EXPECT_EQ(run("Missing", h), "text:");
  EXPECT_EQ(run("@IsAvailable(Tags) & @IsUnavailable(Missing)", h), "num:1");
  // The single number is used with each entry: 3 * 2 + 1.5 = 7.5 and 3 * 2 - 2 = 4.
  EXPECT_EQ(run("Count * 2 + Nums", h), "nums:7.5|4");
  // Adding a number to a time adds seconds, so the left side is t2. Span holds t1 and the pair t1
  // to t2; were the upper end compared, this would be 1.
  EXPECT_EQ(run("When + 86400 = Span", h), "num:0");  // pairs compare by their lower end
  EXPECT_EQ(run("(When + 60) - When", h), "num:60");
  EXPECT_EQ(run("When < When + 1 & When > When - 1", h), "num:1");
  EXPECT_EQ(run("@Text(When) = @Text(When)", h), "num:1");
  // DEFAULT takes effect just for an item the note lacks: Subject keeps "hello" and Missing
  // becomes "m".
  EXPECT_EQ(run("DEFAULT Subject := \"other\"; DEFAULT Missing := \"m\"; Subject + Missing", h), "text:hellom");
  EXPECT_EQ(run("FIELD Subject := \"changed\"; @Elements(Tags)", h), "num:2");
  // Evaluation changed nothing in the note.
  char buf[32];
  // The FIELD and DEFAULT assignments above live in the evaluation alone, so the stored Subject is
  // unchanged and no Missing item has appeared.
  NSFItemGetText(h, "Subject", buf, sizeof buf);
  EXPECT_STREQ(buf, "hello");
  EXPECT_FALSE(NSFItemIsPresent(h, "Missing", 7));
}

TEST(FormulaFields, NoteFunctions) {
  qxtest::ScratchDb db("notefns.nsf");
  qxtest::NoteBuilder note(db);
  // Saved first, because the functions below report the note's stored identity.
  NOTEID id = note.text("Subject", "x").save();
  char expectId[16];
  snprintf(expectId, sizeof expectId, "NT%.8X", id);
  EXPECT_EQ(run("@NoteID", note.handle()), std::string("text:") + expectId);
  ORIGINATORID oid;
  NSFNoteGetInfo(note.handle(), _NOTE_OID, &oid);
  char unid[40];
  // Each half is printed with its second word first, the file part before the note part, as 32 hex
  // digits.
  snprintf(unid, sizeof unid, "%.8X%.8X%.8X%.8X", oid.File.Innards[1], oid.File.Innards[0], oid.Note.Innards[1],
           oid.Note.Innards[0]);
  EXPECT_EQ(run("@DocumentUniqueID", note.handle()), std::string("text:") + unid);
  // Two entries, server and path; the server is empty for a local database.
  EXPECT_EQ(run("@DbName", note.handle()), "list:|notefns.nsf");
  // The comparisons allow equality because the note may be created, saved and read within one
  // clock tick.
  EXPECT_EQ(run("@Created <= @Modified & @Modified <= @Now & @Today <= @Now", note.handle()), "num:1");
  qxtest::writeNotesIni({"UserName=Ada Lovelace/Acme"});
  EXPECT_EQ(run("@UserName"), "text:Ada Lovelace/Acme");
  EXPECT_EQ(run("@NoteID + @DocumentUniqueID"), "text:");  // no note
}

TEST(FormulaCompute, MatchFlagFollowsSelect) {
  struct {
    const char* text;
    BOOL match;
  } cases[] = {
      {"SELECT 1; \"\"", TRUE},
      {"SELECT 0; 1", FALSE},
      {"SELECT 1; SELECT 0", FALSE},  // the last SELECT decides
      {"1", TRUE},                    // no SELECT: the result decides
      {"\"text\"", FALSE},
  };
  for (const auto& c : cases) {
    // 2 is neither TRUE nor FALSE, so a flag that the call leaves unwritten fails its check.
    BOOL match = 2, deleted = 2, modified = 2;
    HCOMPUTE h;
    std::string bytes = compiled(c.text);
    ASSERT_EQ(NSFComputeStart(0, bytes.data(), &h), NOERROR);
    // The result handle and length are null, as a caller may want the flags alone.
    EXPECT_EQ(NSFComputeEvaluate(h, NULLHANDLE, nullptr, nullptr, &match, &deleted, &modified), NOERROR);
    EXPECT_EQ(match, c.match) << c.text;
    EXPECT_EQ(deleted, FALSE);
    EXPECT_EQ(modified, FALSE);
    NSFComputeStop(h);
  }
}

// Passed through NSFSearch's untyped parameter to collect(), which casts it back.
struct Collected {
  std::vector<NOTEID> ids;
};

STATUS collect(void* param, SEARCH_MATCH* match, ITEM_TABLE*) {
  // The callback can also be called for notes that do not match, so the flag decides what is kept.
  if (match->SERetFlags & SE_FMATCH) static_cast<Collected*>(param)->ids.push_back(match->ID.NoteID);
  return NOERROR;
}

// Returns the ids in the order the search reports them. An empty formula passes a null handle,
// which selects all documents.
std::vector<NOTEID> search(DBHANDLE db, const std::string& formula) {
  FORMULAHANDLE h = NULLHANDLE;
  if (!formula.empty()) {
    std::string text = formula + "; \"\"";  // as the engine passes selections
    EXPECT_EQ(NSFFormulaCompile(nullptr, 0, text.data(), static_cast<WORD>(text.size()), &h, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr),
              NOERROR);
  }
  Collected c;
  EXPECT_EQ(NSFSearch(db, h, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, collect, &c, nullptr), NOERROR);
  // The compiled selection stays owned by the caller and must outlive the search.
  if (h) OSMemFree(h);
  return c.ids;
}

TEST(FormulaSearch, SelectsWhatTheFormulaSays) {
  qxtest::ScratchDb db("search.nsf");
  // The builder is a temporary: save() returns the id, and the note is closed at the end of the
  // statement.
  NOTEID memo1 = qxtest::NoteBuilder(db).text("Form", "Memo").text("Subject", "fix the x").save();
  NOTEID memo2 = qxtest::NoteBuilder(db).text("Form", "Memo").text("Subject", "plain").save();
  NOTEID reply = qxtest::NoteBuilder(db).text("Form", "Reply").text("Subject", "box").save();
  NOTEID flagged = qxtest::NoteBuilder(db).text("Form", "Task").text("Subject", "none").number("Flag", 1).save();
  NOTEID counted = qxtest::NoteBuilder(db).text("Form", "Task").number("Count", 9).save();
  NOTEID texty = qxtest::NoteBuilder(db).text("Form", "Task").text("Count", "many").save();
  (void)texty;

  using V = std::vector<NOTEID>;
  EXPECT_EQ(search(db, "SELECT Form = \"Memo\""), (V{memo1, memo2}));
  // "fix the x" and "box" match by their text, and flagged by having the item at all; notes
  // without Subject read as empty text.
  EXPECT_EQ(search(db, "SELECT @Contains(Subject; \"x\") | @IsAvailable(Flag)"), (V{memo1, reply, flagged}));
  EXPECT_EQ(search(db, "SELECT @All"), (V{memo1, memo2, reply, flagged, counted, texty}));
  EXPECT_EQ(search(db, ""), (V{memo1, memo2, reply, flagged, counted, texty}));
  // A note the formula fails on (text compared with a number) is not
  // selected, and the search goes on.
  EXPECT_EQ(search(db, "SELECT Count > 5"), (V{counted}));
}

}  // namespace

}  // namespace platform_formula_test
