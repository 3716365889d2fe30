/*
 * Formula values: their size in item form, and conversion from and to item
 * values (type word first, the canonical layouts of nsfitem.h).
 */
#include <algorithm>

#include "platform/formula_internal.h"
#include "platform/standin/bytes.h"
#include "platform/standin/nsfitem.h"

namespace qxp::formula {
namespace {

// Decodes item bytes into a Value, which holds texts, numbers or times, and encodes a Value back
// into the same layouts. A Value's type selects which of its vectors counts; the others are
// ignored. valueFromItem turns unusable input into one empty text. valueToItem uses the short form
// for a lone entry that is not a time pair, and a list or range otherwise. itemBytes has to
// predict exactly what valueToItem writes, because checkSize judges values by it, so a layout
// change must be made in both.
TIMEDATE timeAt(const BYTE* p, size_t at) { return TIMEDATE{{getU32(p, at), getU32(p, at + 4)}}; }

void putTime(std::string& out, const TIMEDATE& t) {
  BYTE b[8];
  putU32(b, 0, t.Innards[0]);
  putU32(b, 4, t.Innards[1]);
  out.append(reinterpret_cast<const char*>(b), 8);
}

void putWord(std::string& out, WORD w) {
  BYTE b[2];
  putU16(b, 0, w);
  out.append(reinterpret_cast<const char*>(b), 2);
}

}  // namespace

size_t Value::size() const {
  switch (type) {
    case Text: return texts.size();
    case Number: return numbers.size();
    case Time: return times.size();
  }
  return 0;
}

// The result includes the type word and must follow the branches of valueToItem. For the texts
// "ab" and "c" it is 4 + (2 + 2) + (2 + 1) = 11: type, count, two length words and three bytes of
// text. An empty text list takes 4.
size_t Value::itemBytes() const {
  switch (type) {
    case Text: {
      if (texts.size() == 1) return 2 + texts[0].size();
      size_t n = 4;
      for (const auto& t : texts) n += 2 + t.size();
      return n;
    }
    case Number: return numbers.size() == 1 ? 10 : 2 + RANGE_HEADER_SIZE + 8 * numbers.size();
    case Time: {
      if (times.size() == 1 && !times[0].range) return 10;
      size_t n = 2 + RANGE_HEADER_SIZE;
      for (const auto& t : times) n += t.range ? 16 : 8;
      return n;
    }
  }
  return 0;
}

Value Value::text(std::string s) {
  Value v;
  v.type = Text;
  v.texts.push_back(std::move(s));
  return v;
}

Value Value::number(double d) {
  Value v;
  v.type = Number;
  v.numbers.push_back(d);
  return v;
}

// Only the first entry decides, so the numbers 0, 1 are false and 1, 0 are true; texts, times and
// an empty list are false.
bool isTrue(const Value& v) { return v.type == Value::Number && !v.numbers.empty() && v.numbers[0] != 0; }

// The 2 added bytes are the type word that itemBytes counts, so the limit applies to what follows
// it, list counts and length words included.
STATUS checkSize(const Value& v) { return v.itemBytes() > FORMULA_MAX_VALUE + 2 ? ERR_FORMULA_TOO_BIG : NOERROR; }

Value valueFromItem(const BYTE* bytes, size_t len, NOTEHANDLE note, const char* itemName) {
  Value v;
  if (bytes == nullptr || len < 2) return Value::text("");
  WORD type = getU16(bytes, 0);
  const BYTE* p = bytes + 2;
  size_t n = len - 2;
  switch (type) {
    case TYPE_TEXT:
      return Value::text(std::string(reinterpret_cast<const char*>(p), n));
    case TYPE_TEXT_LIST: {
      v.type = Value::Text;
      if (n >= 2) {
        size_t count = getU16(p, 0);
        // The texts start after the count and all length words: with lengths 2 and 1 they start at
        // 6 and 8, and the data ends at 9. Testing at against n also keeps the reads of the length
        // words in bounds.
        size_t at = 2 + 2 * count;
        for (size_t i = 0; i < count && at <= n; ++i) {
          size_t l = getU16(p, 2 + 2 * i);
          if (at + l > n) break;
          v.texts.emplace_back(reinterpret_cast<const char*>(p + at), l);
          at += l;
        }
      }
      break;
    }
    case TYPE_NUMBER:
      if (n >= 8) return Value::number(getF64(p, 0));
      break;
    case TYPE_NUMBER_RANGE: {
      // The pairs of a number range read as their two ends: numbers have no pair value here.
      v.type = Value::Number;
      if (n < RANGE_HEADER_SIZE) break;
      size_t list = getU16(p, 0), ranges = getU16(p, 2), at = RANGE_HEADER_SIZE;
      // A list cut short stops at its last whole number; fewer than 8 bytes are left then, so no
      // pair is read from the remainder.
      for (size_t i = 0; i < list && at + 8 <= n; ++i, at += 8) v.numbers.push_back(getF64(p, at));
      for (size_t i = 0; i < ranges && at + 16 <= n; ++i, at += 16) {
        v.numbers.push_back(getF64(p, at));
        v.numbers.push_back(getF64(p, at + 8));
      }
      break;
    }
    case TYPE_TIME:
      if (n >= 8) {
        v.type = Value::Time;
        v.times.push_back(TimeEntry{timeAt(p, 0), {}, false});
      }
      break;
    case TYPE_TIME_RANGE: {
      v.type = Value::Time;
      if (n < RANGE_HEADER_SIZE) break;
      size_t list = getU16(p, 0), ranges = getU16(p, 2), at = RANGE_HEADER_SIZE;
      for (size_t i = 0; i < list && at + 8 <= n; ++i, at += 8) v.times.push_back(TimeEntry{timeAt(p, at), {}, false});
      for (size_t i = 0; i < ranges && at + 16 <= n; ++i, at += 16)
        v.times.push_back(TimeEntry{timeAt(p, at), timeAt(p, at + 8), true});
      break;
    }
    case TYPE_COMPOSITE: {
      if (note == NULLHANDLE || itemName == nullptr) break;
      // The text comes from the note, not from bytes, and 65535 is the largest buffer size a WORD
      // can state.
      std::string buf(65535, '\0');
      WORD got = NSFItemConvertToText(note, itemName, buf.data(), static_cast<WORD>(buf.size()), ' ');
      buf.resize(got);
      return Value::text(std::move(buf));
    }
    default:
      break;
  }
  // Empty lists, values without a whole entry and other types end here, so a caller gets at least
  // one entry.
  if (v.size() == 0) return Value::text("");
  return v;
}

std::string valueToItem(const Value& v) {
  std::string out;
  out.reserve(v.itemBytes());
  switch (v.type) {
    case Value::Text:
      if (v.texts.size() == 1) {
        putWord(out, TYPE_TEXT);
        out += v.texts[0];
      } else {
        putWord(out, TYPE_TEXT_LIST);
        putWord(out, static_cast<WORD>(v.texts.size()));
        for (const auto& t : v.texts) putWord(out, static_cast<WORD>(t.size()));
        for (const auto& t : v.texts) out += t;
      }
      break;
    case Value::Number:
      if (v.numbers.size() == 1) {
        putWord(out, TYPE_NUMBER);
        BYTE b[8];
        putF64(b, 0, v.numbers[0]);
        out.append(reinterpret_cast<const char*>(b), 8);
      } else {
        putWord(out, TYPE_NUMBER_RANGE);
        putWord(out, static_cast<WORD>(v.numbers.size()));
        // The pair count is 0, so pairs that valueFromItem split into numbers are written back as
        // single numbers.
        putWord(out, 0);
        for (double d : v.numbers) {
          BYTE b[8];
          putF64(b, 0, d);
          out.append(reinterpret_cast<const char*>(b), 8);
        }
      }
      break;
    case Value::Time:
      if (v.times.size() == 1 && !v.times[0].range) {
        putWord(out, TYPE_TIME);
        putTime(out, v.times[0].lower);
      } else {
        // The layout keeps single times first and pairs after them.
        size_t pairs = std::count_if(v.times.begin(), v.times.end(), [](const TimeEntry& t) { return t.range; });
        putWord(out, TYPE_TIME_RANGE);
        putWord(out, static_cast<WORD>(v.times.size() - pairs));
        putWord(out, static_cast<WORD>(pairs));
        // A pair A-B followed by a single C is written as C, A, B with counts 1 and 1, so reading
        // it back gives C first.
        for (const auto& t : v.times)
          if (!t.range) putTime(out, t.lower);
        for (const auto& t : v.times)
          if (t.range) {
            putTime(out, t.lower);
            putTime(out, t.upper);
          }
      }
      break;
  }
  return out;
}

}  // namespace qxp::formula
