/*
 * The quoted-printable encoder, checked against
 * a plain byte-by-byte reference encoder over random text made of what the
 * encoding has rules for: CR, LF and CR LF, "From " and "From", "=" before a
 * line end or not, TABs, spaces before cuts, tags, accented letters and
 * multi-byte LMBCS characters.
 *
 * The encoder must give the reference's bytes exactly, whatever the text
 * and the tab width; wrapped into lines over several flushes, its text must
 * decode to the same bytes, with no line longer than the line length.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/render/xmlproperties.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "platform/nls.h"
#include "qxplenimar/rtchunk.h"
#include "support/test_env.h"

namespace render_quoted_printable_test {

namespace {


/* The encoding, one character at a time, with the character set asked for
 * the length of every character. */
std::string referenceEncode(const std::string& in, WORD tabWidth, bool file, NLS_PINFO lmbcs) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  const size_t L = in.size();
  const auto* t = reinterpret_cast<const BYTE*>(in.data());
  for (size_t i = 0; i < L;) {
    const BYTE c = t[i];
    WORD n = 1;
    if (c < 0x20 || c >= 0x80) {
      if (NLS_string_bytes(t + i, 1, &n, lmbcs) != NLS_SUCCESS || n == 0) n = 1;
      if (n > L - i) n = (WORD)(L - i);
    }
    if (n > 1) {
      for (WORD j = 0; j < n; ++j) {
        out += '=';
        out += hex[t[i + j] >> 4];
        out += hex[t[i + j] & 0xF];
        out += '\0';
      }
      i += n;
    } else if (c == '\t') {
      out.append(tabWidth != 0 ? tabWidth : 1, ' ');
      ++i;
    } else if (in.compare(i, 5, "From ") == 0) {
      out += "=46rom";
      i += 4;
    } else if (c >= 0x20 && c <= 0x7E && c != '=') {
      out += (char)c;
      ++i;
    } else if (c == '\r' && file) {
      ++i;
    } else if (c == '\r' || c == '\n') {
      out += "\r\n";
      ++i;
      if (c == '\r' && i < L && t[i] == '\n') ++i;
    } else if (c == '=' && i + 1 < L && (t[i + 1] == '\r' || t[i + 1] == '\n')) {
      out += '=';
      ++i;
    } else {
      out += '=';
      out += hex[c >> 4];
      out += hex[c & 0xF];
      ++i;
    }
  }
  return out;
}

std::string randomText(std::mt19937& rng, size_t n) {
  static const char* pieces[] = {"From ",  "From",  "Fro",   "F",       "=",        "=\r\n", "=\n",   "\r\n",
                                 "\n",     "\r",    "\n\n",  "\r\n\n",  "\t",       " ",     "   ",   "<p>",
                                 "</p>",   "<br>",  "> <",   ";",       "/",        "=3D",   "\x80",  "\xE9",
                                 "\x9A",   "\xFF",  "\x7F",  "\x10\x41\x42", "\x14\x80\x81", "\x12\xC3", "\x01",
                                 "\x1F"};
  std::string s;
  while (s.size() < n) {
    if (rng() % 3 == 0) {
      s += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    } else {
      const size_t k = 1 + rng() % 12;
      for (size_t i = 0; i < k; ++i) s += (char)('a' + rng() % 26);
    }
  }
  s.resize(n);
  return s;
}

class QuotedPrintableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qxtest::useScratchDataDirectory();
    session = std::make_unique<LSXLsiSession>();
    session->StartSession();
    chunk = new OmbryRTChunk(session.get(), nullptr);
    r = static_cast<xmlproperties_info*>(
        OmbryAllocatePtr(session.get(), __LINE__, "test", sizeof(xmlproperties_info), TRUE));
    r->session = session.get();
    r->chunk = chunk;
    r->buffer = static_cast<char*>(OmbryAllocatePtr(session.get(), __LINE__, "test", XML_BUFFER_SIZE, TRUE));
    r->capacity = XML_BUFFER_SIZE;
    r->encoder_bits = XMLENC_QP;
  }
  void TearDown() override {
    OmbryDeallocatePtr(session.get(), r->buffer);
    OmbryDeallocatePtr(session.get(), r);
    delete chunk;
  }
  void put(const std::string& text) {
    memset(r->buffer, 0, r->capacity);
    memcpy(r->buffer, text.data(), text.size());
    r->used_length = r->known_length = 0;
  }

  std::unique_ptr<LSXLsiSession> session;
  OmbryRTChunk* chunk = nullptr;
  xmlproperties_info* r = nullptr;
};

TEST_F(QuotedPrintableTest, EncoderGivesTheReferenceBytes) {
  std::mt19937 rng(2718);
  for (int round = 0; round < 600; ++round) {
    const size_t n = round % 10 == 0 ? rng() % 9000 : rng() % 300;
    const std::string text = randomText(rng, n);
    r->tab_width = (WORD)(round % 7 == 0 ? 0 : rng() % 9);
    put(text);
    ASSERT_EQ(NOERROR, ProcessHTMLEncoding(r, 0));
    const std::string got(r->buffer, r->used_length);
    ASSERT_EQ(referenceEncode(text, r->tab_width, false, session->internal->lmbcs), got) << "round " << round;
  }
}

TEST_F(QuotedPrintableTest, EncoderStopsWhereTheWorkBlockIsFull) {
  // Every byte grows to three: the work block fills before the text ends,
  // and the flush fails rather than deliver a cut text.
  put(std::string(30000, '\xE9'));
  EXPECT_EQ(ERR_MEMORY, ProcessHTMLEncoding(r, 0));
}

TEST_F(QuotedPrintableTest, LineEndsAreTheSameWhereverAFlushEnds) {
  // A CR and the LF after it make one line end, even when a flush ends
  // between them; any other LF is a line end of its own.
  struct Case {
    std::vector<std::string> flushes;
    std::string expected;
  };
  const Case cases[] = {
      {{"one\r", "\ntwo"}, "one\r\ntwo"},
      {{"one\r\n\ntwo"}, "one\r\n\r\ntwo"},
      {{"one\r", "\n\ntwo"}, "one\r\n\r\ntwo"},
      {{"one\r\n", "\ntwo"}, "one\r\n\r\ntwo"},
      {{"one\n\ntwo"}, "one\r\n\r\ntwo"},
      {{"one\n", "\ntwo"}, "one\r\n\r\ntwo"},
      {{"one\r", "\rtwo"}, "one\r\n\r\ntwo"},
      {{"one\r", "x\ntwo"}, "one\r\nx\r\ntwo"},
      {{"one\r", "\r", "\ntwo"}, "one\r\n\r\ntwo"},
      {{"one\r\r\n\n\ntwo"}, "one\r\n\r\n\r\n\r\ntwo"},
  };
  for (const Case& c : cases) {
    std::string split;
    std::string whole;
    for (const std::string& text : c.flushes) {
      put(text);
      ASSERT_EQ(NOERROR, ProcessHTMLEncoding(r, 0));
      split.append(r->buffer, r->used_length);
      whole += text;
    }
    const std::string name = ::testing::PrintToString(c.flushes);
    EXPECT_EQ(c.expected, split) << name;
    put(whole);
    ASSERT_EQ(NOERROR, ProcessHTMLEncoding(r, 0));
    EXPECT_EQ(split, std::string(r->buffer, r->used_length)) << name << " in one flush";
  }
}

/* Undoes the wrapping and the encoding as Python's binascii.a2b_qp does,
 * left to right: "=" before a line end or at the end is a soft break, "="
 * and two hex digits a byte, any other "=" stays as it is. */
std::string decodeQuotedPrintable(const std::string& in) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '=' && i + 1 == in.size()) {
      break;
    } else if (in[i] == '=' && in.compare(i + 1, 2, "\r\n") == 0) {
      i += 2;
    } else if (in[i] == '=' && in.compare(i + 1, 1, "\n") == 0) {
      i += 1;
    } else if (in[i] == '=' && i + 2 < in.size() && hex(in[i + 1]) && hex(in[i + 2])) {
      out += (char)std::stoi(in.substr(i + 1, 2), nullptr, 16);
      i += 2;
    } else if (in[i] != '\0') {
      out += in[i];
    }
  }
  return out;
}

std::string gEvents;
WORD collectText(OmbryRTChunk*, const char* text, WORD length) {
  gEvents.append(text, length);
  return 0;
}

TEST_F(QuotedPrintableTest, WrappedLinesDecodeToTheEncodedTextAndKeepTheirLength) {
  chunk->internal->ActOnText = collectText;
  std::mt19937 rng(31415);
  for (const long W : {10, 72, 76, 200}) {
    for (int round = 0; round < 150; ++round) {
      // Long runs without a space or tag now and then: only the escape
      // groups' own boundaries are left to break at.
      std::vector<std::string> flushes;
      for (int f = 0; f < 4; ++f) {
        std::string text = randomText(rng, rng() % 2500);
        if (rng() % 3 == 0) {
          const char* runs[] = {"=", "\xE9", "\x14\x80\x81", "x", "From "};
          const std::string run = runs[rng() % 5];
          for (size_t k = 0, n = 20 + rng() % 200; k < n; ++k) text.insert(rng() % (text.size() + 1), run);
        }
        flushes.push_back(text);
      }
      r->tab_width = (WORD)(rng() % 5);
      std::string expected;
      r->line_length = 0;
      for (const std::string& text : flushes) {
        put(text);
        ASSERT_EQ(NOERROR, ProcessHTMLEncoding(r, 0));
        expected += decodeQuotedPrintable(std::string(r->buffer, r->used_length));
      }
      r->line_length = (WORD)W;
      r->flags_a = XMLA_OUTPUT_TO_EVENT;
      r->flags_c = XMLC_OUTPUT_ALL_TO_EVENT;
      gEvents.clear();
      for (size_t f = 0; f < flushes.size(); ++f) {
        put(flushes[f]);
        ASSERT_EQ(NOERROR, FlushXMLOutput(r, f + 1 == flushes.size()));
      }
      r->flags_a = 0;
      r->flags_c = 0;
      const std::string decoded = decodeQuotedPrintable(gEvents);
      if (decoded != expected) {
        size_t at = 0;
        while (at < decoded.size() && at < expected.size() && decoded[at] == expected[at]) ++at;
        const size_t from = at > 40 ? at - 40 : 0;
        FAIL() << "W " << W << " round " << round << " differs at " << at << ", output " << ::testing::PrintToString(gEvents.substr(at > 200 ? at - 200 : 0, 400)) << "\nexpected " << ::testing::PrintToString(expected.substr(from, 80))
               << "\ndecoded  " << ::testing::PrintToString(decoded.substr(from, 80));
      }
      size_t start = 0;
      for (size_t p; (p = gEvents.find('\n', start)) != std::string::npos; start = p + 1) {
        const size_t length = p - start - (p > start && gEvents[p - 1] == '\r' ? 1 : 0);
        ASSERT_LE(length, (size_t)W) << "W " << W << " round " << round << ": " << gEvents.substr(start, p - start);
      }
      ASSERT_LE(gEvents.size() - start, (size_t)W) << "W " << W << " round " << round;
    }
  }
}

/* Where a flush may end without changing the encoder's bytes: between two
 * letters of a word, no "F" just before (it may begin "From "). */
bool safeCut(const std::string& text, size_t at) {
  auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
  if (at == 0 || at >= text.size() || !letter(text[at - 1]) || !letter(text[at])) return false;
  return text.find('F', at >= 4 ? at - 4 : 0) >= at;
}

TEST_F(QuotedPrintableTest, EncoderGivesTheSameBytesWhereverAFlushEndsInAWord) {
  std::mt19937 rng(1618);
  for (int round = 0; round < 200; ++round) {
    const std::string text = randomText(rng, 200 + rng() % 8000);
    r->tab_width = (WORD)(rng() % 5);
    r->qp_after_cr = 0;
    put(text);
    ASSERT_EQ(NOERROR, ProcessHTMLEncoding(r, 0));
    const std::string whole(r->buffer, r->used_length);
    // Flushes of random sizes, each ended at the next place it may end.
    std::string split;
    for (size_t at = 0; at < text.size();) {
      size_t end = at + 1 + rng() % 700;
      while (end < text.size() && !safeCut(text, end)) ++end;
      if (end > text.size()) end = text.size();
      put(text.substr(at, end - at));
      ASSERT_EQ(NOERROR, ProcessHTMLEncoding(r, 0));
      split.append(r->buffer, r->used_length);
      at = end;
    }
    ASSERT_EQ(whole, split) << "round " << round;
  }
}

/* FNV-1a, 64 bits. */
uint64_t digest(const std::string& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

TEST_F(QuotedPrintableTest, WrappedOutputOfRandomFlushesKeepsItsBytes) {
  // The same texts in the same random flushes, wrapped at several line
  // lengths, to the event and to a file: the digests are those of the
  // output the encoder and wrapper have always given, so a change of any
  // byte (a line cut elsewhere, a break mark lost) shows.
  struct Case {
    long W;
    bool file;
    uint64_t expected;
  };
  const Case cases[] = {
      {10, false, 7568462402137705586ull},  {40, false, 2866858211970454671ull},
      {76, false, 10200333584619520094ull}, {200, false, 8405536599303493674ull},
      {76, true, 18167712412211635432ull},  {998, true, 12286453339701923309ull},
  };
  chunk->internal->ActOnText = collectText;
  for (const Case& c : cases) {
    std::mt19937 rng(4242);
    std::string all;
    for (int round = 0; round < 40; ++round) {
      FILE* file = c.file ? tmpfile() : nullptr;
      if (c.file) ASSERT_NE(nullptr, file);
      r->output_file = file;
      r->line_length = (WORD)c.W;
      r->tab_width = (WORD)(rng() % 5);
      r->qp_after_cr = 0;
      r->flags_a = c.file ? 0 : XMLA_OUTPUT_TO_EVENT;
      r->flags_c = c.file ? 0 : XMLC_OUTPUT_ALL_TO_EVENT;
      gEvents.clear();
      const int flushes = 1 + (int)(rng() % 6);
      for (int f = 0; f < flushes; ++f) {
        std::string text = randomText(rng, rng() % 7000);
        if (rng() % 2 == 0) {
          // Stretches of accented letters, as mail in other languages has.
          for (size_t k = 0, n = rng() % 600; k < n; ++k) {
            const size_t at = rng() % (text.size() + 1);
            text.insert(at, 1, (char)(0x80 + rng() % 27));
          }
        }
        put(text);
        ASSERT_EQ(NOERROR, FlushXMLOutput(r, f + 1 == flushes)) << "round " << round;
      }
      if (c.file) {
        const long size = ftell(file);
        std::string written((size_t)size, '\0');
        rewind(file);
        ASSERT_EQ((size_t)size, fread(written.data(), 1, (size_t)size, file));
        fclose(file);
        all += written;
      } else {
        all += gEvents;
      }
      all += '|';
    }
    r->output_file = nullptr;
    r->flags_a = 0;
    r->flags_c = 0;
    EXPECT_EQ(c.expected, digest(all)) << "line length " << c.W << (c.file ? " to a file" : " to the event");
  }
}

}  // namespace

}  // namespace render_quoted_printable_test
