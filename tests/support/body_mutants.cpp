/*
 * Damages a framed rich-text body in one chosen way and judges what became of a known paragraph
 * placed behind the damage. MutateBody copies the bytes before a randomly picked record, adds the
 * damaged or extra record and the known paragraph, and then appends the remaining records.
 * KnownParagraphIn frames the result afresh and looks for the paragraph's text. The mutant depends
 * on the order and number of draws from the caller's generator, so an added or moved draw changes
 * the later mutants of the same seed.
 */
#include "support/body_mutants.h"

#include <algorithm>
#include <string>

#include "cdkit/cdkit.h"

namespace qxtest {

namespace {

using Bytes = std::vector<BYTE>;
using qxcdkit::RecordBuilder;

/* The bytes of frame f as stored (with its pad byte). */
Bytes recordOf(const Bytes& body, const RecordFrame& f) {
  // The stored length leaves out the pad byte: a record of 7 bytes at 10 ends at 18. The minimum
  // covers a last odd record stored without its pad.
  const size_t end = std::min(body.size(), f.at + f.length + (f.length & 1));
  return Bytes(body.begin() + (long)f.at, body.begin() + (long)end);
}

/* Header size and the length field of a record by its first bytes. */
size_t headerSize(const Bytes& r) {
  // The second byte tells the header form: 0xFF means a word length follows, 0x00 a long, and any
  // other value is itself the length.
  if (r.size() >= 2 && r[1] == 0xFF) return 4;  // word
  if (r.size() >= 2 && r[1] == 0x00) return 6;  // long
  return 2;                                      // byte
}
// Writes the length low byte first in the form the header already has. A byte header keeps only
// the low 8 bits, so 0 or 0x7FFF (stored as 0xFF) makes it read as a long or word header.
void setLength(Bytes& r, DWORD length) {
  const size_t h = headerSize(r);
  if (h == 4 && r.size() >= 4) {
    r[2] = (BYTE)length;
    r[3] = (BYTE)(length >> 8);
  } else if (h == 6 && r.size() >= 6) {
    for (int i = 0; i < 4; ++i) r[2 + i] = (BYTE)(length >> (8 * i));
  } else if (r.size() >= 2) {
    r[1] = (BYTE)length;
  }
}

bool isEnd(WORD s) {
  return s == SIG_CDEND || s == SIG_CDTABLEEND || s == SIG_CDV4HOTSPOTEND || s == SIG_CDHOTSPOTEND ||
         s == SIG_CDHTMLEND;
}
bool isBegin(WORD s) {
  return s == SIG_CDBEGIN || s == SIG_CDTABLEBEGIN || s == SIG_CDV4HOTSPOTBEGIN || s == SIG_CDHOTSPOTBEGIN ||
         s == SIG_CDHTMLBEGIN;
}

}  // namespace

// Indexed by MutantKind, so the order must follow the enum.
const char* const kMutantKindNames[kMutantKinds] = {
    "bad record lengths", "swapped signatures", "short fixed parts", "unbalanced begin/end",
    "unclosed link",      "unclosed hotspot",   "unclosed table"};

// The frames must not be empty, since pick takes a remainder by their count, and they must lie in
// body order.
Bytes MutateBody(const Bytes& body, const std::vector<RecordFrame>& f, MutantKind kind, std::mt19937& rng,
                 const Bytes& known) {
  auto pick = [&](size_t n) { return (size_t)(rng() % n); };
  size_t k = pick(f.size());
  Bytes out(body.begin(), body.begin() + (long)f[k].at);
  Bytes record = recordOf(body, f[k]);
  auto rest = [&](size_t from) {
    if (from < f.size()) out.insert(out.end(), body.begin() + (long)f[from].at, body.end());
  };
  switch (kind) {
    case kBadLength: {
      const DWORD length = f[k].length;
      // Only the length field changes; the record's bytes stay. For a length of 10 the near misses
      // are 9, 11 and 27, and the last choice claims two bytes more than the body has from this
      // record on.
      const DWORD choices[] = {0, 1, 3, length > 1 ? length - 1 : 5, length + 1, length * 2 + 7, 0x7FFF,
                               (DWORD)(body.size() - f[k].at + 2)};
      setLength(record, choices[pick(sizeof choices / sizeof choices[0])]);
      out.insert(out.end(), record.begin(), record.end());
      out.insert(out.end(), known.begin(), known.end());
      rest(k + 1);
      break;
    }
    case kSwappedSignatures: {
      std::vector<size_t> same;
      for (size_t j = 0; j < f.size(); ++j)
        if (f[j].kind == f[k].kind && f[j].signature != f[k].signature) same.push_back(j);
      // Without another signature of the same header kind the record goes in unchanged. In a byte
      // header the second byte is the length, so that comes over with the signature.
      if (!same.empty()) {
        const Bytes other = recordOf(body, f[same[pick(same.size())]]);
        record[0] = other[0];
        if (headerSize(record) == 2 || headerSize(record) == 4) record[1] = other[1];
      }
      out.insert(out.end(), record.begin(), record.end());
      out.insert(out.end(), known.begin(), known.end());
      rest(k + 1);
      break;
    }
    case kShortFixedPart: {
      const size_t h = headerSize(record);
      const size_t length = f[k].length;
      // Keeps the header and stops before the old end: header 4 and length 20 give a cut from 4 to
      // 19. An odd cut such as 7 is stored as 8 bytes with a zero pad, while the length field says
      // 7.
      const size_t cut = length > h ? h + pick(length - h) : h;
      record.resize(cut + (cut & 1));
      if (cut & 1) record[cut] = 0;
      setLength(record, (DWORD)cut);
      out.insert(out.end(), record.begin(), record.end());
      out.insert(out.end(), known.begin(), known.end());
      rest(k + 1);
      break;
    }
    case kUnbalanced: {
      // An end or begin left out (the first after k), or an end of another
      // construct put in.
      size_t j = k;
      while (j < f.size() && !isEnd(f[j].signature) && !isBegin(f[j].signature)) ++j;
      if (j < f.size() && rng() % 2 == 0) {
        // The output is rebuilt up to j, because the records between k and j must stay; only
        // record j is dropped.
        out.assign(body.begin(), body.begin() + (long)f[j].at);
        out.insert(out.end(), known.begin(), known.end());
        rest(j + 1);
      } else {
        RecordBuilder extra;
        switch (pick(4)) {
          case 0: extra.end(SIG_CDTEXT); break;
          case 1: extra.tableEnd(); break;
          case 2: extra.hotspotEnd(); break;
          default: extra.end(SIG_CDV4HOTSPOTBEGIN); break;
        }
        out.insert(out.end(), extra.bytes().begin(), extra.bytes().end());
        out.insert(out.end(), known.begin(), known.end());
        // Nothing was removed in this branch, so the body goes on with record k itself.
        rest(k);
      }
      break;
    }
    case kOpenLink:
    case kOpenHotspot:
    case kOpenTable: {
      RecordBuilder open;
      if (kind == kOpenLink) {
        // The explicit count of 25 keeps the terminating zero in the string, which a plain literal
        // would lose.
        open.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 11, 0x1008, std::string("https://example.org/open\0", 25))
            .begin(SIG_CDTEXT);
      } else if (kind == kOpenHotspot) {
        // By place, so that the draw of every other mutant stays as it was:
        // a file hotspot, a hotspot computed without a formula, or an
        // embedded control without its control record.
        switch (k % 3) {
          case 0: open.hotspotBegin(SIG_CDHOTSPOTBEGIN, 4, 0, "popup text"); break;
          case 1: open.hotspotBegin(SIG_CDHOTSPOTBEGIN, 1, 0x40000); break;
          default: open.hotspotBegin(SIG_CDV4HOTSPOTBEGIN, 28, 0); break;
        }
      } else {
        open.tableBegin().tableCell(0, 0);
      }
      out.insert(out.end(), open.bytes().begin(), open.bytes().end());
      out.insert(out.end(), known.begin(), known.end());
      rest(k);
      break;
    }
    default:
      break;
  }
  return out;
}

KnownParagraph KnownParagraphIn(const Bytes& mutant, const char* knownText) {
  const std::vector<RecordFrame> f = RecordFrames(mutant);
  if (f.empty()) return KnownParagraph::kUnframed;
  const RecordFrame& last = f.back();
  const size_t end = last.at + last.length;
  // A difference of one byte is the pad after a last record of odd length, which its length does
  // not count.
  if (end != mutant.size() && end + 1 != mutant.size()) return KnownParagraph::kUnframed;
  const std::string known(knownText);
  for (const RecordFrame& r : f) {
    // A text record no longer than its fixed part holds no characters to search.
    if ((r.signature != SIG_CDTEXT && r.signature != SIG_CDTEXT_FFE4) || r.length <= CDTEXT_SIZE) continue;
    const std::string text(mutant.begin() + (long)(r.at + CDTEXT_SIZE), mutant.begin() + (long)(r.at + r.length));
    if (text.find(known) != std::string::npos) return KnownParagraph::kText;
  }
  return KnownParagraph::kHidden;
}

}  // namespace qxtest
