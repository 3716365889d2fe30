/*
 * Formula text to parsed form and back: the lexer, a recursive-descent
 * parser with bounded nesting, and the printer that gives the normalised
 * text stored in compiled formulas.
 *
 * Runs of one rank (a + b - c, a : b : c) are kept as one n-ary Chain node,
 * so a long list or sum does not deepen the tree: the depth of the tree is
 * bounded by the nesting the parser allows, and so is every recursion over it.
 */
#include <charconv>
#include <cstring>

#include "platform/formula_internal.h"

namespace qxp::formula {
namespace {

// One lexed unit. number counts only for Num and op only for Oper. text is a copy without quotes,
// braces or square brackets and with escapes resolved, so a token does not point into the source.
struct Token {
  enum Kind : BYTE {
    End, Str, Num, Ident, At, Keyword, LParen, RParen, Semi, Assign, Not, Oper
  } kind = End;
  size_t pos = 0;
  // Length in the source, delimiters included, for error positions. It can differ from
  // text.size(): "a\"b" takes 6 bytes of source and gives a text of 3.
  size_t len = 0;
  std::string text;  // Str, Keyword: the value; Ident, At: the name
  double number = 0;
  Op op = Op::Add;
};

// Bytes from 0x80 up count as letters one by one, which fits lmbcsCharLen, where they are one-byte
// characters.
bool isIdentStart(BYTE c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$' || c >= 0x80; }
bool isIdentChar(BYTE c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }
bool isDigit(BYTE c) { return c >= '0' && c <= '9'; }

// Folds ASCII letters only, whatever the locale. The result serves to recognise the statement
// words in any case; the tree keeps names as written.
std::string upper(const std::string& s) {
  std::string u = s;
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

// Cuts the text into tokens on demand. It borrows the buffer, which must outlive it but needs no
// terminating zero, as reads are checked against n_. Its whole state is a pointer, a length and a
// position, so a copy is a bookmark the parser can return to.
class Lexer {
 public:
  Lexer(const char* text, size_t len) : s_(reinterpret_cast<const BYTE*>(text)), n_(len) {}

  // Skips blanks, then picks the token by its first byte with up to two more bytes of lookahead.
  // At the end of the text it yields End with NOERROR, and does so again on each further call.
  STATUS next(Token* t, ParseError* err) {
    while (i_ < n_ && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
    *t = Token();
    t->pos = i_;
    if (i_ >= n_) return NOERROR;
    BYTE c = s_[i_];
    auto one = [&](Token::Kind k, size_t len) {
      t->kind = k;
      t->len = len;
      i_ += len;
      return NOERROR;
    };
    auto op = [&](Op o, size_t len) {
      t->op = o;
      return one(Token::Oper, len);
    };
    // 0 stands for a byte past the end; no operator contains it, so a final * falls through to
    // plain Mul.
    BYTE d = i_ + 1 < n_ ? s_[i_ + 1] : 0;
    BYTE e = i_ + 2 < n_ ? s_[i_ + 2] : 0;
    switch (c) {
      case '"': return quoted(t, err);
      case '{': return braced(t, err);
      case '[': return keyword(t, err);
      case '(': return one(Token::LParen, 1);
      case ')': return one(Token::RParen, 1);
      case ';': return one(Token::Semi, 1);
      case ':': return d == '=' ? one(Token::Assign, 2) : op(Op::List, 1);
      // Ne has four spellings, !=, =!, <> and ><. Because =! is taken whole, a=!b means a != b,
      // while a = !b with a space gives Eq and then Not, which the parser refuses.
      case '=': return d == '!' ? op(Op::Ne, 2) : op(Op::Eq, 1);
      case '!': return d == '=' ? op(Op::Ne, 2) : one(Token::Not, 1);
      case '<':
        if (d == '>') return op(Op::Ne, 2);
        return d == '=' ? op(Op::Le, 2) : op(Op::Lt, 1);
      case '>':
        if (d == '<') return op(Op::Ne, 2);
        return d == '=' ? op(Op::Ge, 2) : op(Op::Gt, 1);
      case '&': return op(Op::And, 1);
      case '|': return op(Op::Or, 1);
      case '+': return op(Op::Add, 1);
      case '-': return op(Op::Sub, 1);
      case '/': return op(Op::Div, 1);
      case '*':
        // The longest match wins: *<= is PLe, *< is PLt. *+ is taken as PAdd, so multiplying by a
        // signed value needs a space, as in a * +b. *- has no permuted form and gives Mul, then
        // Sub. *! without a following = gives Mul and leaves the ! for the next token.
        switch (d) {
          case '=': return op(Op::PEq, 2);
          case '+': return op(Op::PAdd, 2);
          case '*': return op(Op::PMul, 2);
          case '/': return op(Op::PDiv, 2);
          case '!': if (e == '=') return op(Op::PNe, 3); break;
          case '<':
            if (e == '>') return op(Op::PNe, 3);
            return e == '=' ? op(Op::PLe, 3) : op(Op::PLt, 2);
          case '>': return e == '=' ? op(Op::PGe, 3) : op(Op::PGt, 2);
        }
        return op(Op::Mul, 1);
      case '@': {
        size_t j = i_ + 1;
        while (j < n_ && isIdentChar(s_[j])) ++j;
        if (j == i_ + 1) return fail(err, ERR_FORMULA_SYNTAX, i_, 1, "'@' without a function name");
        t->kind = Token::At;
        t->text.assign(reinterpret_cast<const char*>(s_ + i_), j - i_);
        t->len = j - i_;
        i_ = j;
        return NOERROR;
      }
    }
    if (isDigit(c) || (c == '.' && isDigit(d))) return number(t, err);
    if (isIdentStart(c)) {
      size_t j = i_;
      while (j < n_ && isIdentChar(s_[j])) ++j;
      t->kind = Token::Ident;
      t->text.assign(reinterpret_cast<const char*>(s_ + i_), j - i_);
      t->len = j - i_;
      i_ = j;
      return NOERROR;
    }
    return fail(err, ERR_FORMULA_SYNTAX, i_, lmbcsCharLen(c), "Unexpected character");
  }

  // Hands the status back so that callers can report and return in one step. Static and public
  // because Parser and parse() report through it too.
  static STATUS fail(ParseError* err, STATUS st, size_t pos, size_t len, std::string what) {
    err->status = st;
    err->offset = pos;
    err->length = len;
    err->what = std::move(what);
    return st;
  }

 private:
  // Multi-byte LMBCS characters are taken whole, so a trail byte that looks
  // like a quote or a backslash does not end the string.
  STATUS quoted(Token* t, ParseError* err) {
    size_t start = i_++;
    std::string v;
    while (i_ < n_) {
      BYTE c = s_[i_];
      if (c == '"') {
        ++i_;
        t->kind = Token::Str;
        t->text = std::move(v);
        t->len = i_ - start;
        return NOERROR;
      }
      // A backslash makes the next character literal, whatever it is: \" gives a quote and \n
      // gives the letter n. One at the very end of the text ends in the unterminated error.
      if (c == '\\') {
        if (++i_ >= n_) break;
        c = s_[i_];
      }
      size_t k = lmbcsCharLen(c);
      // A lead byte near the end may announce more bytes than are left; the cut keeps append
      // inside the buffer.
      if (i_ + k > n_) k = n_ - i_;
      v.append(reinterpret_cast<const char*>(s_ + i_), k);
      i_ += k;
    }
    return fail(err, ERR_FORMULA_SYNTAX, start, n_ - start, "Unterminated string");
  }

  // This form has no escapes: a backslash is an ordinary character and the first } ends the text.
  // It yields the same Str kind as quotes, so {a"b} is printed as "a\"b".
  STATUS braced(Token* t, ParseError* err) {
    size_t start = i_++;
    std::string v;
    while (i_ < n_) {
      BYTE c = s_[i_];
      if (c == '}') {
        ++i_;
        t->kind = Token::Str;
        t->text = std::move(v);
        t->len = i_ - start;
        return NOERROR;
      }
      size_t k = lmbcsCharLen(c);
      if (i_ + k > n_) k = n_ - i_;
      v.append(reinterpret_cast<const char*>(s_ + i_), k);
      i_ += k;
    }
    return fail(err, ERR_FORMULA_SYNTAX, start, n_ - start, "Unterminated string");
  }

  // Gives up at another bracket, a quote, a semicolon or a line end, so a missing ] is caught
  // early. As the text cannot contain ], the printer can put the brackets back without escaping.
  STATUS keyword(Token* t, ParseError* err) {
    size_t start = i_++;
    size_t j = i_;
    while (j < n_ && s_[j] != ']' && s_[j] != '[' && s_[j] != '"' && s_[j] != ';' && s_[j] != '\r' &&
           s_[j] != '\n')
      ++j;
    if (j >= n_ || s_[j] != ']' || j == i_)
      return fail(err, ERR_FORMULA_SYNTAX, start, j - start, "Unterminated or empty [keyword]");
    t->kind = Token::Keyword;
    t->text.assign(reinterpret_cast<const char*>(s_ + i_), j - i_);
    i_ = j + 1;
    t->len = i_ - start;
    return NOERROR;
  }

  // Finds the extent of the literal by hand, then lets from_chars convert it, whatever the locale.
  // A sign is not part of a number: -5 arrives as Sub and 5, and signedExpr joins them.
  STATUS number(Token* t, ParseError* err) {
    size_t start = i_, j = i_;
    while (j < n_ && isDigit(s_[j])) ++j;
    if (j < n_ && s_[j] == '.') {
      ++j;
      while (j < n_ && isDigit(s_[j])) ++j;
    }
    if (j < n_ && (s_[j] == 'e' || s_[j] == 'E')) {
      // The exponent is taken only if a digit follows, after an optional sign; otherwise j stays
      // before the e. So 2e5 is one number, but 2e is the number 2 followed by the name e.
      size_t k = j + 1;
      if (k < n_ && (s_[k] == '+' || s_[k] == '-')) ++k;
      if (k < n_ && isDigit(s_[k])) {
        while (k < n_ && isDigit(s_[k])) ++k;
        j = k;
      }
    }
    // from_chars does not take a leading '.', so read ".5" as "0.5".
    std::string digits(reinterpret_cast<const char*>(s_ + start), j - start);
    if (digits[0] == '.') digits.insert(0, "0");
    double v = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // Refuses overflow, such as 1e999, and a literal that from_chars did not consume to its end.
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size())
      return fail(err, ERR_FORMULA_SYNTAX, start, j - start, "Number out of range");
    t->kind = Token::Num;
    t->number = v;
    t->len = j - start;
    i_ = j;
    return NOERROR;
  }

  const BYTE* s_;
  size_t n_;
  size_t i_ = 0;
};

// The rank decides which level of chain() takes an operator. And and Or share one, so a | b & c
// becomes a single chain in written order, not a | (b & c). A new Op needs a case here, one in
// opText and a spelling in Lexer::next.
int rankOf(Op op) {
  switch (op) {
    case Op::And: case Op::Or: return kLogic;
    case Op::Eq: case Op::Ne: case Op::Lt: case Op::Gt: case Op::Le: case Op::Ge:
    case Op::PEq: case Op::PNe: case Op::PLt: case Op::PGt: case Op::PLe: case Op::PGe: return kCompare;
    case Op::Add: case Op::Sub: case Op::PAdd: return kAdd;
    case Op::Mul: case Op::Div: case Op::PMul: case Op::PDiv: return kMul;
    case Op::List: return kList;
  }
  return kPrimary;
}

// The one spelling used in normalised text. Each has to read back through Lexer::next as the same
// Op, or printing would change the formula's meaning.
const char* opText(Op op) {
  switch (op) {
    case Op::And: return "&";
    case Op::Or: return "|";
    case Op::Eq: return "=";
    case Op::Ne: return "!=";
    case Op::Lt: return "<";
    case Op::Gt: return ">";
    case Op::Le: return "<=";
    case Op::Ge: return ">=";
    case Op::PEq: return "*=";
    case Op::PNe: return "*!=";
    case Op::PLt: return "*<";
    case Op::PGt: return "*>";
    case Op::PLe: return "*<=";
    case Op::PGe: return "*>=";
    case Op::Add: return "+";
    case Op::Sub: return "-";
    case Op::PAdd: return "*+";
    case Op::Mul: return "*";
    case Op::Div: return "/";
    case Op::PMul: return "**";
    case Op::PDiv: return "*/";
    case Op::List: return ":";
  }
  return "?";
}

// Recursive descent with one token of lookahead. Apart from program(), which loads the first
// token, each parsing method starts with tok_ on the first token of its construct and on success
// leaves it on the first token after. On failure *err_ is filled and the parse is given up.
class Parser {
 public:
  Parser(const char* text, size_t len, ParseError* err) : lex_(text, len), err_(err) {}

  // Stray semicolons are skipped, so ;;a; gives one statement. Empty text is no error here and
  // leaves a program without statements.
  STATUS program(Program* p) {
    STATUS st = advance();
    while (st == NOERROR && tok_.kind != Token::End) {
      if (tok_.kind == Token::Semi) {
        st = advance();
        continue;
      }
      Statement s;
      if ((st = statement(&s)) != NOERROR) break;
      if (s.kind == Statement::Select) p->hasSelect = true;
      p->statements.push_back(std::move(s));
      if (tok_.kind == Token::Semi) {
        st = advance();
      } else if (tok_.kind != Token::End) {
        st = fail(ERR_FORMULA_SYNTAX, "Expected ';' between statements");
      }
    }
    return st;
  }

 private:
  STATUS advance() { return lex_.next(&tok_, err_); }

  STATUS fail(STATUS st, std::string what) {
    // End has length 0 and is reported as 1: the text "a +" fails at offset 3 with length 1, just
    // past its last byte.
    return Lexer::fail(err_, st, tok_.pos, tok_.len ? tok_.len : 1, std::move(what));
  }

  // One nesting level more; bounded so that hostile text cannot exhaust the stack.
  struct Nest {
    explicit Nest(int& d) : d_(d) { ++d_; }
    ~Nest() { --d_; }
    int& d_;
  };
  // Tested after a Nest has counted the new level, so FORMULA_MAX_NESTING levels pass and the next
  // one fails.
  bool tooDeep() const { return depth_ > FORMULA_MAX_NESTING; }

  // Statement words are recognised before the look for :=, so select := 1 is read as a SELECT with
  // a missing value, not as an assignment.
  STATUS statement(Statement* s) {
    STATUS st;
    if (tok_.kind == Token::Ident) {
      std::string word = upper(tok_.text);
      if (word == "SELECT") {
        s->kind = Statement::Select;
        if ((st = advance()) != NOERROR) return st;
        return expression(&s->expr);
      }
      if (word == "REM") {
        s->kind = Statement::Rem;
        if ((st = advance()) != NOERROR) return st;
        if (tok_.kind != Token::Str) return fail(ERR_FORMULA_SYNTAX, "REM needs a text");
        // A REM keeps its text in name and leaves expr null, so code that walks statements must
        // check the kind before using expr.
        s->name = tok_.text;
        return advance();
      }
      if (word == "FIELD" || word == "DEFAULT") {
        s->kind = word == "FIELD" ? Statement::Field : Statement::Default;
        if ((st = advance()) != NOERROR) return st;
        if (tok_.kind != Token::Ident) return fail(ERR_FORMULA_SYNTAX, "Expected a field name");
        s->name = tok_.text;
        if ((st = advance()) != NOERROR) return st;
        if (tok_.kind != Token::Assign) return fail(ERR_FORMULA_SYNTAX, "Expected ':='");
        if ((st = advance()) != NOERROR) return st;
        return expression(&s->expr);
      }
      // name := expr needs a look past the name; the lexer is cheap to copy.
      Lexer save = lex_;
      Token name = tok_;
      if ((st = advance()) != NOERROR) return st;
      if (tok_.kind == Token::Assign) {
        s->kind = Statement::Assign;
        s->name = name.text;
        if ((st = advance()) != NOERROR) return st;
        return expression(&s->expr);
      }
      // No assignment, so the name is read again as the start of an expression. Lexer and token
      // must go back together, since lex_ stands just behind tok_.
      lex_ = save;
      tok_ = name;
    }
    s->kind = Statement::Expr;
    return expression(&s->expr);
  }

  STATUS expression(std::unique_ptr<Node>* out) { return chain(kLogic, out); }

  // A run of binary operators of one rank, or what the next rank gives.
  STATUS chain(int rank, std::unique_ptr<Node>* out) {
    std::unique_ptr<Node> first;
    STATUS st = operand(rank, &first);
    if (st != NOERROR) return st;
    std::unique_ptr<Node> node;
    // Without an operator of this rank, first passes through unchanged, so a Chain has at least
    // two kids and one op fewer than kids. For a + b * c at kAdd, the second operand comes back as
    // a kMul chain of b and c, and the result is a kAdd chain of a and that chain.
    while (tok_.kind == Token::Oper && rankOf(tok_.op) == rank) {
      if (!node) {
        node = std::make_unique<Node>();
        node->kind = Node::Chain;
        node->rank = rank;
        node->kids.push_back(std::move(first));
      }
      node->ops.push_back(tok_.op);
      if ((st = advance()) != NOERROR) return st;
      std::unique_ptr<Node> next;
      if ((st = operand(rank, &next)) != NOERROR) return st;
      node->kids.push_back(std::move(next));
    }
    *out = node ? std::move(node) : std::move(first);
    return NOERROR;
  }

  // Steps down to the next tighter rank. The number of steps is fixed, so only the constructs that
  // recurse without such a limit (!, signs, brackets and calls) count a nesting level.
  STATUS operand(int rank, std::unique_ptr<Node>* out) {
    switch (rank) {
      case kLogic: return notExpr(out);
      case kCompare: return chain(kAdd, out);
      case kAdd: return chain(kMul, out);
      case kMul: return chain(kList, out);
      default: return signedExpr(out);
    }
  }

  // ! covers a whole comparison: !a = b means !(a = b). It is not accepted as an operand of a
  // comparison or anything tighter, so a = !b must be written a = (!b).
  STATUS notExpr(std::unique_ptr<Node>* out) {
    if (tok_.kind != Token::Not) return chain(kCompare, out);
    Nest nest(depth_);
    if (tooDeep()) return fail(ERR_FORMULA_TOO_COMPLEX, "Formula is nested too deeply");
    STATUS st = advance();
    if (st != NOERROR) return st;
    auto n = std::make_unique<Node>();
    n->kind = Node::Not;
    // An empty slot for the recursive call to fill. If that fails, n is destroyed, so no node with
    // a null kid gets out.
    n->kids.emplace_back();
    if ((st = notExpr(&n->kids[0])) != NOERROR) return st;
    *out = std::move(n);
    return NOERROR;
  }

  // Signs bind tighter than the binary operators: -a : b is a list of -a and b. Sub and Add are
  // taken as signs only where an operand is due, so in a - -b the first is binary and the second a
  // sign.
  STATUS signedExpr(std::unique_ptr<Node>* out) {
    if (tok_.kind == Token::Oper && (tok_.op == Op::Sub || tok_.op == Op::Add)) {
      Nest nest(depth_);
      if (tooDeep()) return fail(ERR_FORMULA_TOO_COMPLEX, "Formula is nested too deeply");
      auto n = std::make_unique<Node>();
      n->kind = tok_.op == Op::Sub ? Node::Negate : Node::Plus;
      STATUS st = advance();
      if (st != NOERROR) return st;
      n->kids.emplace_back();
      if ((st = signedExpr(&n->kids[0])) != NOERROR) return st;
      *out = std::move(n);
      return NOERROR;
    }
    return primary(out);
  }

  STATUS primary(std::unique_ptr<Node>* out) {
    STATUS st;
    auto n = std::make_unique<Node>();
    switch (tok_.kind) {
      case Token::Str:
      case Token::Keyword:
        n->kind = tok_.kind == Token::Str ? Node::Text : Node::Keyword;
        n->text = std::move(tok_.text);
        break;
      case Token::Num:
        n->kind = Node::Number;
        n->number = tok_.number;
        break;
      case Token::Ident: {
        // Refused as names because one of them at the start of a printed statement, as from
        // (select), would read back as the statement word.
        std::string word = upper(tok_.text);
        if (word == "SELECT" || word == "FIELD" || word == "DEFAULT" || word == "REM")
          return fail(ERR_FORMULA_SYNTAX, "'" + tok_.text + "' must begin a statement");
        n->kind = Node::Name;
        n->text = std::move(tok_.text);
        break;
      }
      case Token::At:
        return call(out);
      case Token::LParen: {
        // Brackets leave no node of their own: ((a)) is just the node of a, and the printer works
        // out from the ranks where they are needed.
        Nest nest(depth_);
        if (tooDeep()) return fail(ERR_FORMULA_TOO_COMPLEX, "Formula is nested too deeply");
        if ((st = advance()) != NOERROR) return st;
        if ((st = expression(out)) != NOERROR) return st;
        if (tok_.kind != Token::RParen) return fail(ERR_FORMULA_SYNTAX, "Expected ')'");
        return advance();
      }
      case Token::End:
        return fail(ERR_FORMULA_SYNTAX, "Formula ends where a value is expected");
      default:
        return fail(ERR_FORMULA_SYNTAX, "Expected a value");
    }
    if ((st = advance()) != NOERROR) return st;
    *out = std::move(n);
    return NOERROR;
  }

  STATUS call(std::unique_ptr<Node>* out) {
    Nest nest(depth_);
    if (tooDeep()) return fail(ERR_FORMULA_TOO_COMPLEX, "Formula is nested too deeply");
    // A copy, because advance() overwrites tok_ and the argument error below has to point at the
    // function name.
    Token at = tok_;
    const Function* fn = findFunction(at.text.data(), at.text.size());
    if (fn == nullptr) return fail(ERR_FORMULA_UNKNOWN_FUNC, "Unknown @function " + at.text);
    auto n = std::make_unique<Node>();
    n->kind = Node::Call;
    n->fn = fn;
    STATUS st = advance();
    if (st != NOERROR) return st;
    if (tok_.kind == Token::LParen) {
      if ((st = advance()) != NOERROR) return st;
      if (tok_.kind != Token::RParen) {
        for (;;) {
          // An argument cannot be empty: in (a;) the expression after the semicolon meets the
          // closing bracket and fails.
          n->kids.emplace_back();
          if ((st = expression(&n->kids.back())) != NOERROR) return st;
          if (tok_.kind == Token::Semi) {
            if ((st = advance()) != NOERROR) return st;
            continue;
          }
          if (tok_.kind != Token::RParen) return fail(ERR_FORMULA_SYNTAX, "Expected ';' or ')' in arguments");
          break;
        }
      }
      if ((st = advance()) != NOERROR) return st;
    }
    int count = static_cast<int>(n->kids.size());
    bool ok = count >= fn->minArgs && count <= fn->maxArgs;
    // @If takes pairs plus one last argument, so 3 arguments pass this test and 4 fail.
    if (ok && strcmp(fn->name, "@If") == 0) ok = count % 2 == 1;
    // These two need a bare name, not a computed value. kids[0] is read here, so their table rows
    // must have a minArgs of at least 1.
    if (ok && (strcmp(fn->name, "@IsAvailable") == 0 || strcmp(fn->name, "@IsUnavailable") == 0))
      ok = n->kids[0]->kind == Node::Name;
    if (!ok)
      return Lexer::fail(err_, ERR_FORMULA_ARGUMENTS, at.pos, at.len,
                         "Wrong number or kind of arguments for " + std::string(fn->name));
    *out = std::move(n);
    return NOERROR;
  }

  Lexer lex_;
  ParseError* err_;
  Token tok_;
  int depth_ = 0;
};

// The inverse of Lexer::quoted. It too steps by whole characters, so a trail byte that looks like
// a quote or backslash gets no escape in front of it.
void quote(const std::string& s, std::string& out) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    BYTE c = static_cast<BYTE>(s[i]);
    size_t k = lmbcsCharLen(c);
    if (k == 1 && (c == '"' || c == '\\')) out += '\\';
    out.append(s, i, k);
    i += k;
  }
  out += '"';
}

void printNode(const Node& n, int need, std::string& out);

// Adds brackets when the node binds more loosely than its place allows. In (a + b) * c the sum has
// kAdd, below the needed kMul, and is bracketed; in a * b + c the product has kMul, above kAdd,
// and is not.
void printChild(const Node& n, int need, std::string& out) {
  int own = n.kind == Node::Chain ? n.rank : n.kind == Node::Not ? kNot
          : (n.kind == Node::Negate || n.kind == Node::Plus) ? kUnary : kPrimary;
  if (own < need) {
    out += '(';
    printNode(n, kLogic, out);
    out += ')';
  } else {
    printNode(n, need, out);
  }
}

void printNode(const Node& n, int need, std::string& out) {
  switch (n.kind) {
    case Node::Text: quote(n.text, out); break;
    case Node::Keyword: out += '[' + n.text + ']'; break;
    case Node::Number: out += numberText(n.number); break;
    case Node::Name: out += n.text; break;
    case Node::Call:
      out += n.fn->name;
      // @Foo() and @Foo give the same tree, so both print without brackets.
      if (!n.kids.empty()) {
        out += '(';
        for (size_t i = 0; i < n.kids.size(); ++i) {
          if (i) out += "; ";
          printChild(*n.kids[i], kLogic, out);
        }
        out += ')';
      }
      break;
    case Node::Not:
      out += '!';
      printChild(*n.kids[0], kNot, out);
      break;
    case Node::Negate:
    case Node::Plus: {
      out += n.kind == Node::Negate ? '-' : '+';
      const Node& k = *n.kids[0];
      // "--x" would read back as one token pair either way, but "-(-x)" says what it is.
      if (k.kind == Node::Negate || k.kind == Node::Plus) {
        out += '(';
        printNode(k, kLogic, out);
        out += ')';
      } else {
        printChild(k, kUnary, out);
      }
      break;
    }
    case Node::Chain:
      printChild(*n.kids[0], n.rank, out);
      for (size_t i = 1; i < n.kids.size(); ++i) {
        if (n.rank == kList) {
          out += " : ";
        } else {
          // The spaces matter: a * +b printed without them would read back as a *+ b.
          out += ' ';
          out += opText(n.ops[i - 1]);
          out += ' ';
        }
        // Left to right: a right operand of the same rank needs brackets.
        printChild(*n.kids[i], n.rank + 1, out);
      }
      break;
  }
}

}  // namespace

std::string numberText(double d) {
  // to_chars would write a negative zero as "-0".
  if (d == 0) return "0";  // also -0
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that convert back to the same double.
  // 64 bytes are ample for that, so r.ec is not checked.
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

STATUS parse(const char* text, size_t len, Program* program, ParseError* error) {
  *program = Program();
  *error = ParseError();
  // Checked before any parsing; a text of exactly FORMULA_MAX_TEXT bytes still passes.
  if (len > FORMULA_MAX_TEXT)
    return Lexer::fail(error, ERR_FORMULA_TOO_COMPLEX, 0, len, "Formula text is too long");
  Parser p(text, len, error);
  STATUS st = p.program(program);
  // Drops the statements parsed before the error, so a caller never sees half a formula.
  if (st != NOERROR) *program = Program();
  return st;
}

// Rebuilds the text from the tree alone, so spacing, redundant brackets and stray semicolons are
// lost: a:=(1);;b prints as a := 1; b. An empty program gives an empty string.
std::string print(const Program& program) {
  std::string out;
  for (size_t i = 0; i < program.statements.size(); ++i) {
    const Statement& s = program.statements[i];
    if (i) out += "; ";
    switch (s.kind) {
      case Statement::Select: out += "SELECT "; break;
      case Statement::Assign: out += s.name + " := "; break;
      case Statement::Field: out += "FIELD " + s.name + " := "; break;
      case Statement::Default: out += "DEFAULT " + s.name + " := "; break;
      case Statement::Rem:
        out += "REM ";
        quote(s.name, out);
        // Skips the printNode call below, as a REM has no expr to print.
        continue;
      case Statement::Expr: break;
    }
    printNode(*s.expr, kLogic, out);
  }
  return out;
}

}  // namespace qxp::formula
