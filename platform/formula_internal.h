/*
 * Inside the formula layer: the parsed form of a formula, values, and the
 * parser, printer and evaluator that formula.cpp puts together. Not for use
 * outside formula*.cpp, the view index and the full-text search.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/standin/formula.h"

namespace qxp::formula {

/* Binary operators. The P-forms are the permuted ones. */
enum class Op : BYTE {
  And, Or,
  Eq, Ne, Lt, Gt, Le, Ge,
  PEq, PNe, PLt, PGt, PLe, PGe,
  Add, Sub, PAdd,
  Mul, Div, PMul, PDiv,
  List,
};

/* Precedence ranks, loosest first. */
enum Rank : int { kLogic = 1, kNot, kCompare, kAdd, kMul, kList, kUnary, kPrimary };

struct Function;

struct Node {
  enum Kind : BYTE { Text, Number, Keyword, Name, Call, Negate, Plus, Not, Chain } kind = Text;
  std::string text;      // Text and Keyword: the value; Name: the name as written
  double number = 0;     // Number
  const Function* fn = nullptr;  // Call
  int rank = kPrimary;   // Chain: the rank of its operators
  std::vector<Op> ops;   // Chain: ops[i] joins kids[i] and kids[i + 1]
  std::vector<std::unique_ptr<Node>> kids;
};

struct Statement {
  enum Kind : BYTE { Expr, Select, Assign, Field, Default, Rem } kind = Expr;
  std::string name;  // Assign, Field, Default: the variable; Rem: the comment
  std::unique_ptr<Node> expr;
};

struct Program {
  std::vector<Statement> statements;
  bool hasSelect = false;
};

/* Where a compile error lies. */
struct ParseError {
  STATUS status = NOERROR;
  size_t offset = 0;
  size_t length = 0;
  std::string what;  // e.g. "Unknown @function @Foo"
};

/* Parses formula text; on failure returns the status and fills *error. */
STATUS parse(const char* text, size_t len, Program* program, ParseError* error);
/* The normalised text of a parsed formula. */
std::string print(const Program& program);

/* A time entry: one instant or a range. */
struct TimeEntry {
  TIMEDATE lower{};
  TIMEDATE upper{};
  bool range = false;
};

/* A formula value: a non-empty list of one type. */
struct Value {
  enum Type : BYTE { Text, Number, Time } type = Text;
  std::vector<std::string> texts;
  std::vector<double> numbers;
  std::vector<TimeEntry> times;

  size_t size() const;
  /* Bytes of the value in item form, type word included. */
  size_t itemBytes() const;
  static Value text(std::string s);
  static Value number(double d);
  static Value truth(bool b) { return number(b ? 1 : 0); }
};

/* A value read from item bytes (type word first); unknown or damaged
 * values read as "". */
Value valueFromItem(const BYTE* bytes, size_t len, NOTEHANDLE note, const char* itemName);
/* A value in item form, type word first. */
std::string valueToItem(const Value& v);

/* The outcome of running a program on a note. */
struct Outcome {
  Value result;
  bool selected = false;  // see NSFComputeEvaluate
};
STATUS run(const Program& program, NOTEHANDLE note, Outcome* outcome);

/* Whether a value counts as true for SELECT and for matching: a number whose
 * first value is not 0. */
bool isTrue(const Value& v);

/* The parsed form of a compiled block (cached by its bytes). len is the room
 * the caller knows of at bytes (0: trust the block's own length). */
STATUS programOf(const void* bytes, size_t len, std::shared_ptr<const Program>* ret);
/* The block's total length (header + text + pad), or 0 when it is no
 * compiled formula. */
size_t compiledLength(const void* bytes, size_t room);

/* The @function table. */
struct Context;
struct Function {
  const char* name;  // canonical spelling, with '@'
  int minArgs;
  int maxArgs;
  STATUS (*eval)(Context& cx, const Node& call, Value* out);
};
const Function* findFunction(const char* name, size_t len);

/* Evaluation state, shared with the @functions. */
struct Context {
  NOTEHANDLE note = NULLHANDLE;
  std::vector<std::pair<std::string, Value>> variables;  // names upper-cased
  bool sawSelect = false;
  bool selected = false;
};
STATUS evalNode(Context& cx, const Node& n, Value* out);
/* The value of a name: a variable, else the note's item. */
STATUS evalName(Context& cx, const std::string& name, Value* out);
bool itemPresent(Context& cx, const std::string& name);
/* Fails with ERR_FORMULA_TOO_BIG when the value is past the limit. */
STATUS checkSize(const Value& v);

/* LMBCS: the byte length of the character starting with c (1, 2 or 3). */
inline size_t lmbcsCharLen(BYTE c) {
  if ((c >= 0x01 && c <= 0x06) || c == 0x08 || c == 0x0B || c == 0x0F) return 2;
  if (c >= 0x10 && c <= 0x14) return 3;
  return 1;
}

/* Shortest text that reads back as the same number. */
std::string numberText(double d);

}  // namespace qxp::formula
