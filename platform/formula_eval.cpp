/*
 * Formula evaluation: statements, names, and the operators with their list
 * semantics. The @functions are in formula_functions.cpp.
 *
 * Nothing here writes to the note: FIELD and DEFAULT only set variables.
 * Every value is checked against the size limit as it is made, so a formula
 * cannot build an unbounded list or text.
 */
#include <algorithm>
#include <cstring>

#include "platform/formula_internal.h"
#include "platform/standin/nls.h"
#include "platform/standin/nsfitem.h"
#include "platform/standin/osmem.h"
#include "platform/standin/timedate.h"

namespace qxp::formula {
namespace {

// Evaluates a parsed formula by walking its tree. run executes the statements in order against a
// Context that holds the note, the variables and the SELECT state; evalNode computes one
// expression and calls itself for the operands. Operator chains go to logical, list or binary, and
// binary hands element pairs to compareAt or arithAt. Names look in the variables before the note.
// Failures travel upward as a status and end the run at once.
constexpr int64_t kTicksPerDay = 8640000;
// Julian days of 0001-01-01 and 9999-12-31, the span the time calls convert.
constexpr int64_t kFirstDay = 1721426;
// Bounding the day here also keeps it inside the 24 bits that shiftTime writes it into.
constexpr int64_t kLastDay = 5373484;
// The most pairs a permuted operator may form before the size check could see them.
constexpr size_t kMaxPairs = 65535;

// Folds a to z and leaves other bytes as they are. Variable names are stored and searched in this
// form.
std::string upperAscii(const std::string& s) {
  std::string u = s;
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

// Flattens a time into one count of hundredths of a second, so that differences and shifts across
// midnight are plain arithmetic. The day sits in the low 24 bits of Innards[1]; the top byte is
// masked off. The 64-bit cast matters, as the product is far beyond 32 bits.
int64_t hundredths(const TIMEDATE& t) { return static_cast<int64_t>(t.Innards[1] & 0xFFFFFF) * kTicksPerDay + t.Innards[0]; }

// Adds seconds to a time, carrying into the day. With 8639000 hundredths gone and 90 seconds
// added, the sum 8648000 becomes the next day with 8000 hundredths. The top byte of Innards[1] is
// carried over from the input.
STATUS shiftTime(const TIMEDATE& t, double seconds, TIMEDATE* out) {
  double h = static_cast<double>(hundredths(t)) + seconds * 100.0;
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // too, before the cast to an integer.
  if (!(h >= kFirstDay * kTicksPerDay && h < (kLastDay + 1) * kTicksPerDay)) return ERR_FORMULA_EVAL;
  int64_t v = static_cast<int64_t>(h < 0 ? h - 0.5 : h + 0.5);
  out->Innards[0] = static_cast<DWORD>(v % kTicksPerDay);
  out->Innards[1] = (t.Innards[1] & 0xFF000000u) | static_cast<DWORD>(v / kTicksPerDay);
  return NOERROR;
}

// This test and isPermuted depend on the order of the Op members: comparisons must stay between Eq
// and PGe, and the permuted ones between PEq and PGe.
bool isCompare(Op op) { return op >= Op::Eq && op <= Op::PGe; }
bool isPermuted(Op op) {
  return (op >= Op::PEq && op <= Op::PGe) || op == Op::PAdd || op == Op::PMul || op == Op::PDiv;
}
// Strips the permutation from an operator, so that compareAt and arithAt need to know the plain
// forms alone; pairing is left to binary.
Op plain(Op op) {
  switch (op) {
    case Op::PEq: return Op::Eq;
    case Op::PNe: return Op::Ne;
    case Op::PLt: return Op::Lt;
    case Op::PGt: return Op::Gt;
    case Op::PLe: return Op::Le;
    case Op::PGe: return Op::Ge;
    case Op::PAdd: return Op::Add;
    case Op::PMul: return Op::Mul;
    case Op::PDiv: return Op::Div;
    default: return op;
  }
}

/* Compares element i of a with element j of b: the outcome of op as 0/1. */
STATUS compareAt(Op op, const Value& a, size_t i, const Value& b, size_t j, bool* holds) {
  if (a.type != b.type) return ERR_FORMULA_TYPE;
  int c = 0;
  switch (a.type) {
    case Value::Text: {
      const std::string& x = a.texts[i];
      const std::string& y = b.texts[j];
      // Equality is decided on bytes and returns before the collation call, which serves the
      // ordering operators.
      if (op == Op::Eq || op == Op::Ne) {
        *holds = (x == y) == (op == Op::Eq);
        return NOERROR;
      }
      c = IntlTextCompare(x.data(), static_cast<WORD>(x.size()), y.data(), static_cast<WORD>(y.size()),
                          INTL_ACCENT_SENSITIVE | INTL_CASE_SENSITIVE);
      break;
    }
    case Value::Number: {
      double x = a.numbers[i], y = b.numbers[j];
      c = x < y ? -1 : x > y ? 1 : 0;
      break;
    }
    case Value::Time:
      // Time ranges are compared by their lower ends.
      c = TimeDateCollate(&a.times[i].lower, &b.times[j].lower);
      break;
  }
  switch (op) {
    case Op::Eq: *holds = c == 0; break;
    case Op::Ne: *holds = c != 0; break;
    case Op::Lt: *holds = c < 0; break;
    case Op::Gt: *holds = c > 0; break;
    case Op::Le: *holds = c <= 0; break;
    case Op::Ge: *holds = c >= 0; break;
    default: return ERR_FORMULA_TYPE;
  }
  return NOERROR;
}

/* Arithmetic on element i of a and element j of b, appended to out (whose
 * type the first element decides). */
STATUS arithAt(Op op, const Value& a, size_t i, const Value& b, size_t j, Value* out, bool first) {
  // The first pair fixes the result type and later pairs must agree with it.
  auto setType = [&](Value::Type t) {
    if (first) out->type = t;
    return out->type == t ? NOERROR : ERR_FORMULA_TYPE;
  };
  if (a.type == Value::Text && b.type == Value::Text && op == Op::Add) {
    if (STATUS st = setType(Value::Text)) return st;
    // Checked before the joined text is built, so an oversized string is not allocated.
    if (a.texts[i].size() + b.texts[j].size() > FORMULA_MAX_VALUE) return ERR_FORMULA_TOO_BIG;
    out->texts.push_back(a.texts[i] + b.texts[j]);
    return NOERROR;
  }
  if (a.type == Value::Number && b.type == Value::Number) {
    double x = a.numbers[i], y = b.numbers[j], r = 0;
    switch (op) {
      case Op::Add: r = x + y; break;
      case Op::Sub: r = x - y; break;
      case Op::Mul: r = x * y; break;
      case Op::Div:
        // Division by zero fails the evaluation instead of putting an infinity into the list.
        if (y == 0) return ERR_FORMULA_EVAL;
        r = x / y;
        break;
      default: return ERR_FORMULA_TYPE;
    }
    if (STATUS st = setType(Value::Number)) return st;
    out->numbers.push_back(r);
    return NOERROR;
  }
  if (a.type == Value::Time && b.type == Value::Time && op == Op::Sub) {
    if (STATUS st = setType(Value::Number)) return st;
    // The difference is in hundredths, so 150 becomes 1.5 seconds.
    out->numbers.push_back(static_cast<double>(hundredths(a.times[i].lower) - hundredths(b.times[j].lower)) / 100.0);
    return NOERROR;
  }
  // A number may stand on either side of '+', but subtraction needs the time on the left.
  bool timePlus = (op == Op::Add || op == Op::Sub) && a.type == Value::Time && b.type == Value::Number;
  bool plusTime = op == Op::Add && a.type == Value::Number && b.type == Value::Time;
  if (timePlus || plusTime) {
    const TimeEntry& t = timePlus ? a.times[i] : b.times[j];
    double secs = timePlus ? b.numbers[j] : a.numbers[i];
    if (op == Op::Sub) secs = -secs;
    // Starting from a copy keeps the range flag; both ends then move by the same amount, so a
    // range keeps its length.
    TimeEntry r = t;
    if (STATUS st = shiftTime(t.lower, secs, &r.lower)) return st;
    if (t.range)
      if (STATUS st = shiftTime(t.upper, secs, &r.upper)) return st;
    if (STATUS st = setType(Value::Time)) return st;
    out->times.push_back(r);
    return NOERROR;
  }
  return ERR_FORMULA_TYPE;
}

// Applies one operator to two lists. Plain operators pair by position and repeat the shorter
// list's last element: 1:2:3 + 10:20 gives 11:22:23, since for k = 2 the right index stays at 1.
// Permuted operators pair everything: with 2 and 3 elements, k = 4 gives i = 4 / 3 = 1 and j = 4 %
// 3 = 1.
STATUS binary(Op op, const Value& a, const Value& b, Value* out) {
  size_t an = a.size(), bn = b.size();
  // Empty lists must be stopped here, because an - 1 and bn - 1 below would wrap around.
  if (an == 0 || bn == 0) return ERR_FORMULA_EVAL;
  bool permuted = isPermuted(op);
  Op base = plain(op);
  if (permuted && an * bn > kMaxPairs) return ERR_FORMULA_TOO_BIG;
  size_t pairs = permuted ? an * bn : std::max(an, bn);
  if (isCompare(op)) {
    bool any = false;
    // Stops at the first pair that holds; the answer is a single 0 or 1, whatever the list
    // lengths.
    for (size_t k = 0; k < pairs && !any; ++k) {
      size_t i = permuted ? k / bn : std::min(k, an - 1);
      size_t j = permuted ? k % bn : std::min(k, bn - 1);
      if (STATUS st = compareAt(base, a, i, b, j, &any)) return st;
    }
    *out = Value::truth(any);
    return NOERROR;
  }
  Value r;
  for (size_t k = 0; k < pairs; ++k) {
    size_t i = permuted ? k / bn : std::min(k, an - 1);
    size_t j = permuted ? k % bn : std::min(k, bn - 1);
    if (STATUS st = arithAt(base, a, i, b, j, &r, k == 0)) return st;
    // Texts grow fastest; stop as soon as the running size passes the limit.
    if (r.type == Value::Text && (k & 255) == 255)
      if (STATUS st = checkSize(r)) return st;
  }
  if (STATUS st = checkSize(r)) return st;
  *out = std::move(r);
  return NOERROR;
}

// Folds a chain of '&' and '|' from left to right with equal rank. In 1 | A & B the first value is
// true, so A is skipped, but B is still evaluated because the next operator is '&'.
STATUS logical(Context& cx, const Node& n, Value* out) {
  Value v;
  if (STATUS st = evalNode(cx, *n.kids[0], &v)) return st;
  if (v.type != Value::Number) return ERR_FORMULA_TYPE;
  bool acc = isTrue(v);
  for (size_t i = 1; i < n.kids.size(); ++i) {
    // Evaluated left first and only as far as needed, so a guard such as
    // @IsAvailable(X) & X > 1 never reaches the comparison on a missing X.
    bool isAnd = n.ops[i - 1] == Op::And;
    // Skipping leaves acc unchanged and moves on to the next operator, which may still need its
    // operand. A skipped operand is not type-checked either.
    if (isAnd ? !acc : acc) continue;
    if (STATUS st = evalNode(cx, *n.kids[i], &v)) return st;
    if (v.type != Value::Number) return ERR_FORMULA_TYPE;
    acc = isTrue(v);
  }
  *out = Value::truth(acc);
  return NOERROR;
}

// Joins the operands of ':' into one list. The first operand sets the type and nothing is
// converted, so 1:"a" is a type error.
STATUS list(Context& cx, const Node& n, Value* out) {
  Value acc;
  for (size_t i = 0; i < n.kids.size(); ++i) {
    Value v;
    if (STATUS st = evalNode(cx, *n.kids[i], &v)) return st;
    if (i == 0) {
      acc = std::move(v);
      continue;
    }
    if (v.type != acc.type) return ERR_FORMULA_TYPE;
    // Both sides have the same type here, so all three vectors can be appended without a switch.
    acc.texts.insert(acc.texts.end(), v.texts.begin(), v.texts.end());
    acc.numbers.insert(acc.numbers.end(), v.numbers.begin(), v.numbers.end());
    acc.times.insert(acc.times.end(), v.times.begin(), v.times.end());
    if (STATUS st = checkSize(acc)) return st;
  }
  *out = std::move(acc);
  return NOERROR;
}

// Expects a name already folded by upperAscii. The pointer leads into cx.variables, so it should
// not be kept while variables are added.
Value* findVariable(Context& cx, const std::string& upperName) {
  for (auto& [name, value] : cx.variables)
    if (name == upperName) return &value;
  return nullptr;
}

// Overwrites an existing entry in place, so each name occurs once and the linear search finds its
// current value.
void setVariable(Context& cx, const std::string& name, Value v) {
  std::string key = upperAscii(name);
  if (Value* existing = findVariable(cx, key)) {
    *existing = std::move(v);
    return;
  }
  cx.variables.emplace_back(std::move(key), std::move(v));
}

}  // namespace

// A variable counts as present, so after FIELD X := 1 a test for X succeeds even when the note
// lacks that item.
bool itemPresent(Context& cx, const std::string& name) {
  if (findVariable(cx, upperAscii(name))) return true;
  if (cx.note == NULLHANDLE || name.size() > ITEM_NAME_MAX) return false;
  return NSFItemIsPresent(cx.note, name.data(), static_cast<WORD>(name.size())) != FALSE;
}

STATUS evalName(Context& cx, const std::string& name, Value* out) {
  if (Value* v = findVariable(cx, upperAscii(name))) {
    *out = *v;
    return NOERROR;
  }
  *out = Value::text("");
  // The length test also protects the cast to WORD in the item call below.
  if (cx.note == NULLHANDLE || name.size() > ITEM_NAME_MAX) return NOERROR;
  WORD type = 0;
  BLOCKID value{};
  DWORD len = 0;
  // A failed lookup is not an error: the name reads as "", which was stored in out above.
  if (NSFItemInfo(cx.note, name.data(), static_cast<WORD>(name.size()), nullptr, &type, &value, &len) != NOERROR)
    return NOERROR;
  const BYTE* p = static_cast<const BYTE*>(OSLockObject(value.pool));
  if (p == nullptr) return NOERROR;
  *out = valueFromItem(p + value.block, len, cx.note, name.c_str());
  OSUnlockObject(value.pool);
  return checkSize(*out);
}

// Computes one node into out. The contents of out count only when NOERROR is returned, since some
// branches write to it before they can fail.
STATUS evalNode(Context& cx, const Node& n, Value* out) {
  switch (n.kind) {
    case Node::Text:
    case Node::Keyword:
      *out = Value::text(n.text);
      return NOERROR;
    case Node::Number:
      *out = Value::number(n.number);
      return NOERROR;
    case Node::Name:
      return evalName(cx, n.text, out);
    case Node::Call:
      // Function results are size-checked here, in one place, whatever the function does itself.
      if (STATUS st = n.fn->eval(cx, n, out)) return st;
      return checkSize(*out);
    case Node::Negate:
    case Node::Plus: {
      if (STATUS st = evalNode(cx, *n.kids[0], out)) return st;
      if (out->type != Value::Number) return ERR_FORMULA_TYPE;
      if (n.kind == Node::Negate)
        for (double& d : out->numbers) d = -d;
      return NOERROR;
    }
    case Node::Not: {
      Value v;
      if (STATUS st = evalNode(cx, *n.kids[0], &v)) return st;
      if (v.type != Value::Number) return ERR_FORMULA_TYPE;
      *out = Value::truth(!isTrue(v));
      return NOERROR;
    }
    case Node::Chain: {
      if (n.rank == kLogic) return logical(cx, n, out);
      if (n.rank == kList) return list(cx, n, out);
      Value acc;
      if (STATUS st = evalNode(cx, *n.kids[0], &acc)) return st;
      // Folds left to right, with ops[i - 1] standing between operands i - 1 and i. In 10 - 4 - 3,
      // acc goes from 10 to 6 to 3.
      for (size_t i = 1; i < n.kids.size(); ++i) {
        Value rhs, r;
        if (STATUS st = evalNode(cx, *n.kids[i], &rhs)) return st;
        if (STATUS st = binary(n.ops[i - 1], acc, rhs, &r)) return st;
        acc = std::move(r);
      }
      *out = std::move(acc);
      return NOERROR;
    }
  }
  // Reached only for a node kind that the switch does not handle.
  return ERR_FORMULA_DAMAGED;
}

// Runs the statements in order with fresh variables, so nothing carries over from one note to the
// next. The result is the value of the last statement other than REM, or "" when there is none.
STATUS run(const Program& program, NOTEHANDLE note, Outcome* outcome) {
  Context cx;
  cx.note = note;
  Value last = Value::text("");
  for (const Statement& s : program.statements) {
    Value v;
    switch (s.kind) {
      case Statement::Rem:
        continue;
      case Statement::Expr:
        if (STATUS st = evalNode(cx, *s.expr, &v)) return st;
        break;
      case Statement::Select:
        if (STATUS st = evalNode(cx, *s.expr, &v)) return st;
        cx.sawSelect = true;
        // A later SELECT replaces the earlier decision: SELECT 1; SELECT 0 does not match.
        cx.selected = isTrue(v);
        break;
      case Statement::Assign:
      case Statement::Field:
        if (STATUS st = evalNode(cx, *s.expr, &v)) return st;
        // Passed as a copy, because v is still needed as the statement's value below.
        setVariable(cx, s.name, v);
        break;
      case Statement::Default:
        // When the name exists, its value is copied into a variable and the default expression is
        // not evaluated, so errors in it do not show.
        if (itemPresent(cx, s.name)) {
          if (STATUS st = evalName(cx, s.name, &v)) return st;
        } else if (STATUS st = evalNode(cx, *s.expr, &v)) {
          return st;
        }
        setVariable(cx, s.name, v);
        break;
    }
    last = std::move(v);
  }
  // Must be read before last is moved into the result on the next line.
  outcome->selected = cx.sawSelect ? cx.selected : isTrue(last);
  outcome->result = std::move(last);
  return NOERROR;
}

}  // namespace qxp::formula
