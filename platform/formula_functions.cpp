/*
 * The @functions of the formula language and their table.
 *
 * Each takes its arguments unevaluated (so @If evaluates only the branch it
 * needs) and returns a status; text is LMBCS and is cut only at character
 * boundaries. None of them changes the note.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/formula_internal.h"
#include "platform/standin/nls.h"
#include "platform/standin/nsfdb.h"
#include "platform/standin/osenv.h"
#include "platform/standin/timedate.h"

namespace qxp::formula {
namespace {

// Implements the @functions and the table that maps their names to code. findFunction looks a name
// up, and evalNode calls the entry with the Context and the unevaluated call node. Each function
// evaluates the arguments it needs through arg, textArg or numberArg, which lead back into
// evalNode, and passes their errors on. Text functions work element by element on lists and step
// through characters with lmbcsCharLen. Functions that describe the note give empty text when
// there is no note.
STATUS arg(Context& cx, const Node& call, size_t i, Value* v) { return evalNode(cx, *call.kids[i], v); }

// Numbers and times are refused, not converted; a formula must use @Text for that.
STATUS textArg(Context& cx, const Node& call, size_t i, Value* v) {
  if (STATUS st = arg(cx, call, i, v)) return st;
  return v->type == Value::Text ? NOERROR : ERR_FORMULA_TYPE;
}

// Takes the first element of a list and ignores the rest. It relies on a number value having at
// least one element.
STATUS numberArg(Context& cx, const Node& call, size_t i, double* d) {
  Value v;
  if (STATUS st = arg(cx, call, i, &v)) return st;
  if (v.type != Value::Number) return ERR_FORMULA_TYPE;
  *d = v.numbers[0];
  return NOERROR;
}

/* Byte offsets of the characters of an LMBCS text, and its length at the end. */
std::vector<size_t> charStarts(const std::string& s) {
  // The final entry is the text's length, so there is one more entry than characters and at[n] is
  // a valid cut point for n from 0 to the character count. A 1-byte character followed by a 2-byte
  // one gives 0, 1, 3.
  std::vector<size_t> at;
  for (size_t i = 0; i < s.size(); i += lmbcsCharLen(static_cast<BYTE>(s[i]))) at.push_back(i);
  at.push_back(s.size());
  return at;
}

/* Position of needle in hay at a character boundary, or npos. */
size_t findAtChar(const std::string& hay, const std::string& needle) {
  // An empty needle matches at the start. So @Contains with "" is true, @Left with "" gives "" and
  // @Right with "" gives the whole text.
  if (needle.empty()) return 0;
  // Advancing by whole characters keeps a match from starting on the second byte of a multi-byte
  // character.
  for (size_t i = 0; i + needle.size() <= hay.size(); i += lmbcsCharLen(static_cast<BYTE>(hay[i])))
    if (hay.compare(i, needle.size(), needle) == 0) return i;
  return std::string::npos;
}

Value textList(std::vector<std::string> items) {
  Value v;
  v.type = Value::Text;
  v.texts = std::move(items);
  // A value must have at least one element, as other code reads texts[0] and binary rejects empty
  // lists. An empty result therefore becomes a single "".
  if (v.texts.empty()) v.texts.emplace_back();
  return v;
}

STATUS constant(double d, Value* out) {
  *out = Value::number(d);
  return NOERROR;
}

STATUS fnTrue(Context&, const Node&, Value* out) { return constant(1, out); }
STATUS fnFalse(Context&, const Node&, Value* out) { return constant(0, out); }
// Serves several table entries and is also the fallback for a missing note. It does not evaluate
// its arguments, so errors inside an @Command call go unnoticed.
STATUS fnEmpty(Context&, const Node&, Value* out) {
  *out = Value::text("");
  return NOERROR;
}
STATUS fnNewLine(Context&, const Node&, Value* out) {
  *out = Value::text("\n");
  return NOERROR;
}

// Conditions sit at even positions, each followed by its result, and the last argument is the else
// value. With 5 arguments, 0 and 2 are conditions, 1 and 3 their results, and 4 the else. Branches
// not taken are not evaluated, so they cannot fail.
STATUS fnIf(Context& cx, const Node& call, Value* out) {
  size_t n = call.kids.size();
  for (size_t i = 0; i + 1 < n; i += 2) {
    Value c;
    if (STATUS st = arg(cx, call, i, &c)) return st;
    if (c.type != Value::Number) return ERR_FORMULA_TYPE;
    if (isTrue(c)) return arg(cx, call, i + 1, out);
  }
  return arg(cx, call, n - 1, out);
}

// A time that cannot be converted gives empty text rather than an error.
std::string timeText(const TimeEntry& t) {
  char buf[170];
  WORD len = 0;
  STATUS st;
  if (t.range) {
    TIMEDATE_PAIR pair{t.lower, t.upper};
    st = ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, buf, sizeof buf, &len);
  } else {
    st = ConvertTIMEDATEToText(nullptr, nullptr, &t.lower, buf, sizeof buf, &len);
  }
  return st == NOERROR ? std::string(buf, len) : std::string();
}

// Converts element by element, so a list of numbers becomes a text list of the same length. Text
// passes through unchanged.
STATUS fnText(Context& cx, const Node& call, Value* out) {
  Value v;
  if (STATUS st = arg(cx, call, 0, &v)) return st;
  std::vector<std::string> items;
  switch (v.type) {
    case Value::Text: *out = std::move(v); return NOERROR;
    case Value::Number:
      for (double d : v.numbers) items.push_back(numberText(d));
      break;
    case Value::Time:
      for (const auto& t : v.times) items.push_back(timeText(t));
      break;
  }
  *out = textList(std::move(items));
  return NOERROR;
}

STATUS fnIsAvailable(Context& cx, const Node& call, Value* out) {
  // Reads the name from the node instead of evaluating it: a missing item evaluates to "", which
  // could not be told apart from an item that is present but empty.
  return constant(itemPresent(cx, call.kids[0]->text) ? 1 : 0, out);
}
STATUS fnIsUnavailable(Context& cx, const Node& call, Value* out) {
  return constant(itemPresent(cx, call.kids[0]->text) ? 0 : 1, out);
}

/* @Contains, @Begins, @Ends: true when some element of the first argument
 * holds some element of the second (bytes compared exactly). */
template <typename Test>
STATUS anyPair(Context& cx, const Node& call, Value* out, Test test) {
  Value a, b;
  // Both arguments are evaluated and type-checked before the first comparison, so a bad second
  // argument is reported whatever the first one holds.
  if (STATUS st = textArg(cx, call, 0, &a)) return st;
  if (STATUS st = textArg(cx, call, 1, &b)) return st;
  for (const auto& x : a.texts)
    for (const auto& y : b.texts)
      if (test(x, y)) return constant(1, out);
  return constant(0, out);
}
STATUS fnContains(Context& cx, const Node& call, Value* out) {
  return anyPair(cx, call, out, [](const std::string& x, const std::string& y) { return findAtChar(x, y) != std::string::npos; });
}
STATUS fnBegins(Context& cx, const Node& call, Value* out) {
  // When y is longer than x, compare sees just the bytes x has, and the result is not 0. The start
  // of x is a character boundary by itself, so no further test is needed.
  return anyPair(cx, call, out, [](const std::string& x, const std::string& y) { return x.compare(0, y.size(), y) == 0; });
}
STATUS fnEnds(Context& cx, const Node& call, Value* out) {
  return anyPair(cx, call, out, [](const std::string& x, const std::string& y) {
    // Without this test the subtraction below would wrap around.
    if (y.size() > x.size()) return false;
    // The match must start on a character of x, not inside one.
    std::vector<size_t> at = charStarts(x);
    size_t from = x.size() - y.size();
    // The offsets from charStarts are ascending, as binary_search requires. An empty y gives from
    // equal to x.size(), which is the last entry, so the test holds.
    return std::binary_search(at.begin(), at.end(), from) && x.compare(from, y.size(), y) == 0;
  });
}

// Translates each element on its own, so the list keeps its length and order.
STATUS changeCase(Context& cx, const Node& call, Value* out, WORD mode) {
  Value v;
  if (STATUS st = textArg(cx, call, 0, &v)) return st;
  for (auto& t : v.texts) {
    // An empty text must be skipped, because a returned length of 0 is taken as a failure below.
    if (t.empty()) continue;
    // Case mapping can lengthen a text; three times and a NUL always hold it.
    std::string buf(std::min<size_t>(t.size() * 3 + 1, 65535), '\0');
    WORD len = OSTranslate(mode, t.data(), static_cast<WORD>(t.size()), buf.data(), static_cast<WORD>(buf.size()));
    if (len == 0) return ERR_FORMULA_EVAL;
    // Cuts the buffer down to the bytes actually written.
    buf.resize(len);
    t = std::move(buf);
  }
  *out = std::move(v);
  return NOERROR;
}
STATUS fnLowerCase(Context& cx, const Node& call, Value* out) { return changeCase(cx, call, out, OS_TRANSLATE_UPPER_TO_LOWER); }
STATUS fnUpperCase(Context& cx, const Node& call, Value* out) { return changeCase(cx, call, out, OS_TRANSLATE_LOWER_TO_UPPER); }

// Drops leading and trailing blanks and shrinks inner runs to one. A blank is just noted, and
// written when another character follows: "  a  b " becomes "a b", since the last blank has
// nothing after it. Only the space character counts.
std::string trimText(const std::string& s) {
  std::string r;
  bool pendingBlank = false;
  for (char c : s) {
    if (c == ' ') {
      pendingBlank = !r.empty();
      continue;
    }
    if (pendingBlank) r += ' ';
    pendingBlank = false;
    r += c;
  }
  return r;
}

STATUS fnTrim(Context& cx, const Node& call, Value* out) {
  Value v;
  if (STATUS st = textArg(cx, call, 0, &v)) return st;
  std::vector<std::string> items;
  for (const auto& t : v.texts) {
    std::string r = trimText(t);
    // Elements that become empty are removed, so the list can get shorter; if none is left,
    // textList supplies a single "".
    if (!r.empty()) items.push_back(std::move(r));
  }
  *out = textList(std::move(items));
  return NOERROR;
}

// Joins the elements with the separator between them, not after the last. Of a separator list, the
// first element is used.
STATUS fnImplode(Context& cx, const Node& call, Value* out) {
  Value v, sep;
  if (STATUS st = textArg(cx, call, 0, &v)) return st;
  std::string separator = " ";
  if (call.kids.size() > 1) {
    if (STATUS st = textArg(cx, call, 1, &sep)) return st;
    separator = sep.texts[0];
  }
  std::string r;
  for (size_t i = 0; i < v.texts.size(); ++i) {
    if (i) r += separator;
    r += v.texts[i];
    // Tested in each round, so a long separator cannot build a huge text before the limit is
    // noticed.
    if (r.size() > FORMULA_MAX_VALUE) return ERR_FORMULA_TOO_BIG;
  }
  *out = Value::text(std::move(r));
  return NOERROR;
}

// Splits each element at separator characters and puts all pieces into one list. With the default
// separators "a,b,,c" gives a, b and c; a third argument other than 0 also keeps the empty piece
// between the two commas.
STATUS fnExplode(Context& cx, const Node& call, Value* out) {
  Value v, seps;
  if (STATUS st = textArg(cx, call, 0, &v)) return st;
  std::string separators = " ,;";
  if (call.kids.size() > 1) {
    if (STATUS st = textArg(cx, call, 1, &seps)) return st;
    separators = seps.texts[0];
  }
  double includeEmpty = 0, newlines = 1;
  if (call.kids.size() > 2)
    if (STATUS st = numberArg(cx, call, 2, &includeEmpty)) return st;
  if (call.kids.size() > 3)
    if (STATUS st = numberArg(cx, call, 3, &newlines)) return st;
  // Separators are whole characters of the separator text.
  std::vector<std::string> sepChars;
  for (size_t i = 0; i < separators.size();) {
    size_t k = lmbcsCharLen(static_cast<BYTE>(separators[i]));
    sepChars.push_back(separators.substr(i, k));
    i += k;
  }
  // Carriage return and newline are separate entries, so a "\r\n" pair yields an empty piece
  // between them when empty pieces are kept.
  if (newlines != 0) {
    sepChars.emplace_back("\r");
    sepChars.emplace_back("\n");
  }
  std::vector<std::string> items;
  size_t total = 0;
  for (const auto& t : v.texts) {
    std::string piece;
    // Ends the current piece. The clear is needed after the move as well, because a moved-from
    // string has no guaranteed content.
    auto flush = [&]() {
      if (!piece.empty() || includeEmpty != 0) {
        // Counting two bytes on top of each piece makes a long run of empty pieces reach the limit
        // too.
        total += piece.size() + 2;
        items.push_back(std::move(piece));
      }
      piece.clear();
    };
    for (size_t i = 0; i < t.size();) {
      size_t k = lmbcsCharLen(static_cast<BYTE>(t[i]));
      std::string ch = t.substr(i, k);
      i += k;
      if (std::find(sepChars.begin(), sepChars.end(), ch) != sepChars.end()) {
        flush();
      } else {
        piece += ch;
      }
      if (total > FORMULA_MAX_VALUE) return ERR_FORMULA_TOO_BIG;
    }
    // The text after the last separator has nothing to end it, so it is flushed here. This also
    // keeps pieces from running across two elements.
    flush();
  }
  *out = textList(std::move(items));
  return NOERROR;
}

STATUS fnElements(Context& cx, const Node& call, Value* out) {
  Value v;
  if (STATUS st = arg(cx, call, 0, &v)) return st;
  size_t n = v.size();
  // A missing item reads as "", so a single empty text counts as no elements. A list of several
  // empty texts is counted in full.
  if (v.type == Value::Text && n == 1 && v.texts[0].empty()) n = 0;
  return constant(static_cast<double>(n), out);
}

// Takes elements from the front for a positive count and from the back for a negative one. For
// 1:2:3:4 and -2, n is 2 and from is 4 - 2 = 2, which gives 3:4.
STATUS fnSubset(Context& cx, const Node& call, Value* out) {
  Value v;
  double d = 0;
  if (STATUS st = arg(cx, call, 0, &v)) return st;
  if (STATUS st = numberArg(cx, call, 1, &d)) return st;
  if (d >= -0.5 && d < 0.5) return ERR_FORMULA_EVAL;  // zero elements is not a value
  size_t size = v.size();
  double want = d < 0 ? -d : d;
  // Compared as doubles first, so a huge count returns the whole list instead of overflowing the
  // cast.
  size_t n = want >= static_cast<double>(size) ? size : static_cast<size_t>(want);
  size_t from = d < 0 ? size - n : 0;
  // Generic, so one lambda serves the vectors of texts, numbers and times.
  auto cut = [&](auto& items) { items = std::vector(items.begin() + from, items.begin() + from + n); };
  switch (v.type) {
    case Value::Text: cut(v.texts); break;
    case Value::Number: cut(v.numbers); break;
    case Value::Time: cut(v.times); break;
  }
  *out = std::move(v);
  return NOERROR;
}

/* @Left and @Right: by a count of characters, or around the first
 * occurrence of a text. */
STATUS leftRight(Context& cx, const Node& call, Value* out, bool left) {
  Value v, by;
  if (STATUS st = textArg(cx, call, 0, &v)) return st;
  if (STATUS st = arg(cx, call, 1, &by)) return st;
  for (auto& t : v.texts) {
    if (by.type == Value::Number) {
      double d = by.numbers[0];
      std::vector<size_t> at = charStarts(t);
      size_t chars = at.size() - 1;
      // Clamps the count to 0 and the number of characters before it is used as an index. For
      // "abcd" and 2, @Left cuts at at[2] and gives "ab"; @Right starts at at[4 - 2] and gives
      // "cd".
      size_t n = d <= 0 ? 0 : d >= static_cast<double>(chars) ? chars : static_cast<size_t>(d);
      t = left ? t.substr(0, at[n]) : t.substr(at[chars - n]);
    } else if (by.type == Value::Text) {
      const std::string& needle = by.texts[0];
      size_t pos = findAtChar(t, needle);
      // An element without the searched text becomes "" but stays in the list, so positions still
      // match the input.
      if (pos == std::string::npos) {
        t.clear();
      } else {
        // For "key=value" and "=", pos is 3: the left part is "key", and the right part starts at
        // 3 + 1 and is "value". Both sides use the first occurrence.
        t = left ? t.substr(0, pos) : t.substr(pos + needle.size());
      }
    } else {
      return ERR_FORMULA_TYPE;
    }
  }
  *out = std::move(v);
  return NOERROR;
}
STATUS fnLeft(Context& cx, const Node& call, Value* out) { return leftRight(cx, call, out, true); }
STATUS fnRight(Context& cx, const Node& call, Value* out) { return leftRight(cx, call, out, false); }

// Clears the other vectors because out may still hold an earlier value.
STATUS timeValue(const TIMEDATE& t, Value* out) {
  out->type = Value::Time;
  out->texts.clear();
  out->numbers.clear();
  out->times.assign(1, TimeEntry{t, {}, false});
  return NOERROR;
}

// The creation time is the Note part of the note's originator ID.
STATUS fnCreated(Context& cx, const Node& call, Value* out) {
  if (cx.note == NULLHANDLE) return fnEmpty(cx, call, out);
  ORIGINATORID oid{};
  NSFNoteGetInfo(cx.note, _NOTE_OID, &oid);
  return timeValue(oid.Note, out);
}

STATUS fnModified(Context& cx, const Node& call, Value* out) {
  if (cx.note == NULLHANDLE) return fnEmpty(cx, call, out);
  TIMEDATE t{};
  NSFNoteGetInfo(cx.note, _NOTE_MODIFIED, &t);
  if (t.Innards[0] == 0 && t.Innards[1] == 0) return fnCreated(cx, call, out);  // never saved
  return timeValue(t, out);
}

STATUS fnNow(Context&, const Node&, Value* out) {
  TIMEDATE t;
  OSCurrentTIMEDATE(&t);
  return timeValue(t, out);
}

// Today is midnight in local time. The current time is therefore converted to local fields, its
// clock fields are zeroed, and the result is converted back to GM; zeroing the GM time directly
// would give the wrong day for part of the day in most zones.
STATUS fnToday(Context&, const Node&, Value* out) {
  TIME tm{};
  OSCurrentTIMEDATE(&tm.GM);
  if (TimeGMToLocal(&tm)) return ERR_FORMULA_EVAL;
  tm.hour = tm.minute = tm.second = tm.hundredth = 0;
  if (TimeLocalToGM(&tm)) return ERR_FORMULA_EVAL;
  return timeValue(tm.GM, out);
}

STATUS fnDocumentUniqueID(Context& cx, const Node& call, Value* out) {
  if (cx.note == NULLHANDLE) return fnEmpty(cx, call, out);
  ORIGINATORID oid{};
  NSFNoteGetInfo(cx.note, _NOTE_OID, &oid);
  char buf[40];
  // Gives 32 hexadecimal digits, the File part before the Note part, each with Innards[1] first.
  // The precision of 8 keeps leading zeros, so the length is constant.
  snprintf(buf, sizeof buf, "%.8X%.8X%.8X%.8X", oid.File.Innards[1], oid.File.Innards[0], oid.Note.Innards[1],
           oid.Note.Innards[0]);
  *out = Value::text(buf);
  return NOERROR;
}

STATUS fnNoteID(Context& cx, const Node& call, Value* out) {
  if (cx.note == NULLHANDLE) return fnEmpty(cx, call, out);
  NOTEID id = 0;
  NSFNoteGetInfo(cx.note, _NOTE_ID, &id);
  char buf[16];
  // Padded to eight digits: an ID of 0x8F6 becomes "NT000008F6".
  snprintf(buf, sizeof buf, "NT%.8X", id);
  *out = Value::text(buf);
  return NOERROR;
}

STATUS fnUserName(Context&, const Node&, Value* out) {
  char buf[256];
  OSGetEnvironmentString("UserName", buf, sizeof buf);
  *out = Value::text(buf);
  return NOERROR;
}

// Returns two elements in every case, server and path, so formulas can pick either one by
// position. Without a note or a database path both are "".
STATUS fnDbName(Context& cx, const Node&, Value* out) {
  std::string server, path;
  if (cx.note != NULLHANDLE) {
    DBHANDLE db = NULLHANDLE;
    NSFNoteGetInfo(cx.note, _NOTE_DB, &db);
    char canonical[MAXPATH + 1] = "";
    if (db != NULLHANDLE && NSFDbPathGet(db, canonical, nullptr) == NOERROR) {
      path = canonical;
      // A path such as "Srv!!mail/a.nsf" splits into "Srv" and "mail/a.nsf"; the 2 added to bang
      // skips the marks. Without the marks the server stays "" and the whole text is the path.
      size_t bang = path.find("!!");
      if (bang != std::string::npos) {
        server = path.substr(0, bang);
        path.erase(0, bang + 2);
      }
    }
  }
  *out = textList({server, path});
  return NOERROR;
}

// Each row holds a name, the smallest and largest number of arguments, and the code. The functions
// index call.kids without checking, so the minimum must cover every argument read unconditionally;
// optional ones, as in @Explode, are tested against kids.size(). The search is linear, so the
// order of the rows does not matter to it.
const Function kFunctions[] = {
    {"@All", 0, 0, fnTrue},
    {"@Begins", 2, 2, fnBegins},
    {"@Command", 1, 255, fnEmpty},
    {"@Contains", 2, 2, fnContains},
    {"@Created", 0, 0, fnCreated},
    {"@DbName", 0, 0, fnDbName},
    {"@DocumentUniqueID", 0, 0, fnDocumentUniqueID},
    {"@Elements", 1, 1, fnElements},
    {"@Ends", 2, 2, fnEnds},
    {"@Explode", 1, 4, fnExplode},
    {"@False", 0, 0, fnFalse},
    {"@If", 3, 255, fnIf},
    {"@Implode", 1, 2, fnImplode},
    {"@IsAvailable", 1, 1, fnIsAvailable},
    {"@IsDocBeingEdited", 0, 0, fnFalse},
    {"@IsDocBeingLoaded", 0, 0, fnFalse},
    {"@IsDocBeingMailed", 0, 0, fnFalse},
    {"@IsDocBeingModified", 0, 0, fnFalse},
    {"@IsDocBeingRecalculated", 0, 0, fnFalse},
    {"@IsDocBeingSaved", 0, 0, fnFalse},
    {"@IsNewDoc", 0, 0, fnFalse},
    {"@IsUnavailable", 1, 1, fnIsUnavailable},
    {"@Left", 2, 2, fnLeft},
    {"@LowerCase", 1, 1, fnLowerCase},
    {"@Modified", 0, 0, fnModified},
    {"@NewLine", 0, 0, fnNewLine},
    {"@No", 0, 0, fnFalse},
    {"@NoteID", 0, 0, fnNoteID},
    {"@Now", 0, 0, fnNow},
    {"@PostedCommand", 1, 255, fnEmpty},
    {"@Right", 2, 2, fnRight},
    {"@Subset", 2, 2, fnSubset},
    {"@Text", 1, 2, fnText},
    {"@ThisName", 0, 0, fnEmpty},
    {"@ThisValue", 0, 0, fnEmpty},
    {"@Today", 0, 0, fnToday},
    {"@Trim", 1, 1, fnTrim},
    {"@True", 0, 0, fnTrue},
    {"@UpperCase", 1, 1, fnUpperCase},
    {"@UserName", 0, 0, fnUserName},
    {"@Yes", 0, 0, fnTrue},
};

}  // namespace

// The name is given by pointer and length and needs no NUL. The returned pointer leads into the
// static table, so nodes may keep it for the life of the process.
const Function* findFunction(const char* name, size_t len) {
  auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  for (const Function& f : kFunctions) {
    // Equal lengths are required first, so "@Is" cannot match a longer name and the loop below
    // stays inside both strings.
    if (strlen(f.name) != len) continue;
    size_t i = 0;
    while (i < len && fold(f.name[i]) == fold(name[i])) ++i;
    if (i == len) return &f;
  }
  return nullptr;
}

}  // namespace qxp::formula
