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

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/render/xmlproperties.h"
#include "engine/session/lsxsessi.h"
#include "engine/session/pool.h"
#include "platform/standin/nls.h"
#include "qxplenimar/rtchunk.h"
#include "support/output_pins.h"
#include "support/test_env.h"

namespace render_quoted_printable_test {

namespace {


/* The encoding, one character at a time, with the character set asked for
 * the length of every character. */
std::string referenceEncode(const std::string& in, WORD tabWidth, NLS_PINFO lmbcs) {
  // Upper case matters here: decodeQuotedPrintable takes A to F as hex digits but not a to f.
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  const size_t L = in.size();
  const auto* t = reinterpret_cast<const BYTE*>(in.data());
  // The loop header has no step. Each branch below moves i past the bytes it has written, by one
  // at least, so a new branch must do the same or the loop will not end.
  for (size_t i = 0; i < L;) {
    const BYTE c = t[i];
    WORD n = 1;
    // Bytes 0x20 to 0x7F are one byte long without asking; the character set is asked about the
    // rest. If the call fails or answers 0, the byte is taken alone, whatever is left in n.
    if (c < 0x20 || c >= 0x80) {
      if (NLS_string_bytes(t + i, 1, &n, lmbcs) != NLS_SUCCESS || n == 0) n = 1;
      // A text may end inside a multi-byte character, since randomText cuts at a byte count.
      // Without this limit the loop below would read past the end of the text.
      if (n > L - i) n = (WORD)(L - i);
    }
    // A multi-byte character has all its bytes escaped, even those that are plain letters: 10 41
    // 42 becomes =10 =41 =42, not =10AB. This must come before the other branches, which look at
    // the first byte alone.
    if (n > 1) {
      for (WORD j = 0; j < n; ++j) {
        out += '=';
        out += hex[t[i + j] >> 4];
        out += hex[t[i + j] & 0xF];
        // A NUL follows each escaped byte of a multi-byte character, so such a byte takes four
        // places in the buffer, while a single escaped byte takes three. decodeQuotedPrintable
        // skips these NULs.
        out += '\0';
      }
      i += n;
    } else if (c == '\t') {
      // A width of 0 still gives one space, so that a TAB between two words does not vanish.
      out.append(tabWidth != 0 ? tabWidth : 1, ' ');
      ++i;
    } else if (in.compare(i, 5, "From ") == 0) {
      // The test for "From " has to come before the one for printable bytes, which would pass the
      // F through. It applies anywhere in the text, not just at a line's start. i moves by four,
      // so the space is left for the next round: "From me" becomes "=46rom me", while "Fromage"
      // stays as it is.
      out += "=46rom";
      i += 4;
    } else if (c >= 0x20 && c <= 0x7E && c != '=') {
      out += (char)c;
      ++i;
    } else if (c == '\r' || c == '\n') {
      // CR, LF and CR LF each become one CR LF. The LF is skipped only right after a CR, so LF CR
      // gives two line ends, and CR CR LF gives two as well.
      out += "\r\n";
      ++i;
      if (c == '\r' && i < L && t[i] == '\n') ++i;
    } else if (c == '=' && i + 1 < L && (t[i + 1] == '\r' || t[i + 1] == '\n')) {
      // This "=" is left bare and the line end is written in the next round, so "=\n" comes out as
      // "=\r\n", which a decoder reads as a soft break. An "=" that is the last byte of the text
      // does not come here and becomes =3D.
      out += '=';
      ++i;
    } else {
      // What is left: "=" itself, 0x7F, control bytes and single bytes from 0x80 up. For example
      // 0xE9 gives hex[14] and hex[9], so "=E9".
      out += '=';
      out += hex[c >> 4];
      out += hex[c & 0xF];
      ++i;
    }
  }
  return out;
}

// Builds n bytes of text, about one piece in three taken from the table and the others short
// words. The words use a to z alone, so an "F" comes from the table and nowhere else. The pinned
// digests further down depend on the order of the draws and on the table: changing either changes
// the texts and so the digests.
std::string randomText(std::mt19937& rng, size_t n) {
  static const char* pieces[] = {"From ",  "From",  "Fro",   "F",       "=",        "=\r\n", "=\n",   "\r\n",
                                 "\n",     "\r",    "\n\n",  "\r\n\n",  "\t",       " ",     "   ",   "<p>",
                                 "</p>",   "<br>",  "> <",   ";",       "/",        "=3D",   "\x80",  "\xE9",
                                 "\x9A",   "\xFF",  "\x7F",  "\x10\x41\x42", "\x14\x80\x81", "\x12\xC3", "\x01",
                                 "\x1F"};
  std::string s;
  while (s.size() < n) {
    if (rng() % 3 == 0) {
      // Appended as a C string, so a piece with a NUL in it would be cut there; the table has
      // none.
      s += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    } else {
      const size_t k = 1 + rng() % 12;
      for (size_t i = 0; i < k; ++i) s += (char)('a' + rng() % 26);
    }
  }
  // Cuts the last piece to size, so a text can end between a CR and its LF, after "Fro", or inside
  // a multi-byte character. With n of 0 the text is empty.
  s.resize(n);
  return s;
}

// Holds one session, one chunk and one xmlproperties_info filled in by hand, new for each test. A
// test hands over plain text with put(), then calls ProcessHTMLEncoding and reads the encoded
// bytes back from the same buffer, or calls FlushXMLOutput and reads what went to the event or the
// file. Settings such as tab_width, line_length and qp_after_cr stay in r between calls, so the
// tests set those they depend on.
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
    // Must be the size just allocated, since put() clears this many bytes.
    r->capacity = XML_BUFFER_SIZE;
    r->encoder_bits = XMLENC_QP;
  }
  // The buffer goes before r, which holds the pointer to it. The session is a unique_ptr member
  // and outlives this method, so it is still there for the calls that need it.
  void TearDown() override {
    OmbryDeallocatePtr(session.get(), r->buffer);
    OmbryDeallocatePtr(session.get(), r);
    delete chunk;
  }
  // Loads one flush. Neither length field says how long the text is, so the zeros left after it
  // are the mark of its end: the text must hold no NUL and be shorter than the capacity. After
  // ProcessHTMLEncoding, used_length is the number of encoded bytes.
  void put(const std::string& text) {
    // The whole buffer is cleared, not just the part needed, because the encoder wrote its longer
    // output over the previous text and those bytes would otherwise follow a shorter one.
    memset(r->buffer, 0, r->capacity);
    memcpy(r->buffer, text.data(), text.size());
    r->used_length = r->known_length = 0;
  }

  // Owned by the fixture, while chunk and r are plain pointers that TearDown frees.
  std::unique_ptr<LSXLsiSession> session;
  OmbryRTChunk* chunk = nullptr;
  xmlproperties_info* r = nullptr;
};

TEST_F(QuotedPrintableTest, EncoderGivesTheReferenceBytes) {
  // A fixed seed: mt19937 gives the same numbers on every platform, so a round named in a failure
  // can be run again.
  std::mt19937 rng(2718);
  for (int round = 0; round < 600; ++round) {
    // Every tenth round takes a long text of up to 8999 bytes, the others stay below 300, where
    // ends of text and short runs weigh more.
    const size_t n = round % 10 == 0 ? rng() % 9000 : rng() % 300;
    const std::string text = randomText(rng, n);
    // Every seventh round has width 0 for certain; the others draw 0 to 8.
    r->tab_width = (WORD)(round % 7 == 0 ? 0 : rng() % 9);
    put(text);
    ASSERT_EQ(NOERROR, ProcessHTMLEncoding(r, 0));
    // Built with its length, since the encoded text can hold NULs after escaped bytes and a C
    // string would end at the first.
    const std::string got(r->buffer, r->used_length);
    ASSERT_EQ(referenceEncode(text, r->tab_width, session->internal->lmbcs), got) << "round " << round;
  }
}

TEST_F(QuotedPrintableTest, EncoderGivesTheReferenceBytesForEveryPlaceOfAByteWithARule) {
  // Plain text of every length up to past two blocks the encoder looks at
  // whole, with one or two bytes it has a rule for at every place, and
  // runs of "=" as markup's attributes have them.
  const char* const specials[] = {"=", "F", "From ", "\xE9", "\t", "\n", "\r\n", "=\r\n", "=\n",
                                  "\x10\x41\x42", "\x7F", "\x01", "==", "=3D=", "=F="};
  for (size_t n = 0; n <= 70; ++n) {
    // With lengths 0 to 70 there are 2556 places, and 15 specials make 38340 texts. "=3D=" is in
    // the list because text that looks escaped already is escaped again, to "=3D3D=3D".
    for (const char* special : specials) {
      // at runs up to and including n, so the special also stands at the very end, with nothing
      // after it to look ahead to.
      for (size_t at = 0; at <= n; ++at) {
        std::string text(n, 'a');
        // The alphabet in turn rather than one letter, so that a byte lost, doubled or moved shows
        // in the comparison.
        for (size_t k = 0; k < n; ++k) text[k] = (char)('a' + k % 26);
        text.insert(at, special);
        // Longer texts get a second "=" on the other side of the special. With n 50 and at 10 it
        // goes to 27, behind; with at 30 it goes to 15, in front. When it goes behind, it is at
        // least three bytes after the special's start, so it leaves a three-byte special whole but
        // can land inside "From ".
        if (n > 40) text.insert(n / 2 > at ? n / 2 + 2 : at / 2, "=");
        r->tab_width = 2;
        // Each text stands for a new output; a CR remembered from an earlier one would swallow a
        // leading LF.
        r->qp_after_cr = 0;
        put(text);
        ASSERT_EQ(NOERROR, ProcessHTMLEncoding(r, 0));
        ASSERT_EQ(referenceEncode(text, 2, session->internal->lmbcs), std::string(r->buffer, r->used_length))
            << "length " << n << ", " << ::testing::PrintToString(std::string(special)) << " at " << at;
      }
    }
  }
}

TEST_F(QuotedPrintableTest, EncoderStopsWhereTheWorkBlockIsFullOfEscapes) {
  // "=" grows to three bytes: the work block fills in the middle of a run
  // of them, and the flush fails rather than deliver a cut text.
  put(std::string(30000, '='));
  // The 30000 bytes would need 90000 once escaped.
  EXPECT_EQ(ERR_MEMORY, ProcessHTMLEncoding(r, 0));
  // The piece is 48 bytes long with three "=" in it, so it grows to 54 only. 1250 pieces make
  // exactly 60000 bytes, which would encode to 67500: here most of the text is copied as it is and
  // the block still fills.
  std::string mixed;
  while (mixed.size() < 60000) mixed += "a=bcdefghijklmnopqrstuvwxyz0123456789ABCDEGHIJ==";
  put(mixed.substr(0, 60000));
  EXPECT_EQ(ERR_MEMORY, ProcessHTMLEncoding(r, 0));
}

TEST_F(QuotedPrintableTest, EncoderStopsWhereTheWorkBlockIsFull) {
  // Every byte grows to three: the work block fills before the text ends,
  // and the flush fails rather than deliver a cut text.
  put(std::string(30000, '\xE9'));
  // Again 90000 bytes, but reached through a byte whose length the character set decides, not
  // through "=".
  EXPECT_EQ(ERR_MEMORY, ProcessHTMLEncoding(r, 0));
}

TEST_F(QuotedPrintableTest, LineEndsAreTheSameWhereverAFlushEndsAndWhereverTheTextGoes) {
  // A CR and the LF after it make one line end, even when a flush ends
  // between them; any other LF is a line end of its own, and so is a CR
  // alone. The same with a file open for the text (the sink turns the CR LF
  // into the file's LF later): a CR there is no less a line end.
  struct Case {
    // Each string is put and encoded as a flush of its own, in this order.
    std::vector<std::string> flushes;
    std::string expected;
  };
  // In the first case the CR is written as CR LF at once, and qp_after_cr lets the next flush drop
  // its leading LF. A byte between them ends that, as in "one\r", "x\ntwo", where the LF counts
  // again. The last case has four line ends: CR, CR LF, LF and LF.
  const Case cases[] = {
      {{"one\r", "\ntwo"}, "one\r\ntwo"},
      {{"one\r\n\ntwo"}, "one\r\n\r\ntwo"},
      {{"one\r", "\n\ntwo"}, "one\r\n\r\ntwo"},
      {{"one\r\n", "\ntwo"}, "one\r\n\r\ntwo"},
      {{"one\n\ntwo"}, "one\r\n\r\ntwo"},
      {{"one\n", "\ntwo"}, "one\r\n\r\ntwo"},
      {{"one\r", "\rtwo"}, "one\r\n\r\ntwo"},
      {{"one\r", "x\ntwo"}, "one\r\nx\r\ntwo"},
      {{"one\rtwo\rthree"}, "one\r\ntwo\r\nthree"},
      {{"one\r", "\r", "\ntwo"}, "one\r\n\r\ntwo"},
      {{"one\r\r\n\n\ntwo"}, "one\r\n\r\n\r\n\r\ntwo"},
  };
  for (bool toFile : {false, true}) {
    FILE* file = toFile ? tmpfile() : nullptr;
    if (toFile) ASSERT_NE(nullptr, file);
    // The open file is a setting for the encoder here; the bytes compared are still those in the
    // buffer.
    r->output_file = file;
    for (const Case& c : cases) {
      std::string split;
      std::string whole;
      // Reset once per case and not between its flushes, since what is carried from one flush to
      // the next is the thing tested.
      r->qp_after_cr = 0;
      for (const std::string& text : c.flushes) {
        put(text);
        ASSERT_EQ(NOERROR, ProcessHTMLEncoding(r, 0));
        split.append(r->buffer, r->used_length);
        whole += text;
      }
      const std::string name = ::testing::PrintToString(c.flushes) + (toFile ? " to a file" : "");
      EXPECT_EQ(c.expected, split) << name;
      r->qp_after_cr = 0;
      put(whole);
      ASSERT_EQ(NOERROR, ProcessHTMLEncoding(r, 0));
      // Compared with the split result rather than the expected text, so it shows whether the
      // place of the cut matters even when both differ from what is expected.
      EXPECT_EQ(split, std::string(r->buffer, r->used_length)) << name << " in one flush";
    }
    // Cleared before the file is closed, so r is not left pointing at a closed file.
    r->output_file = nullptr;
    if (file != nullptr) fclose(file);
  }
}

/* Undoes the wrapping and the encoding as Python's binascii.a2b_qp does,
 * left to right: "=" before a line end or at the end is a soft break, "="
 * and two hex digits a byte, any other "=" stays as it is. */
std::string decodeQuotedPrintable(const std::string& in) {
  // Lower-case digits are not accepted, so an escape such as "=3d" would stay in the decoded text
  // and show up as a difference.
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    // Must be tested first: past it there is at least one byte after the "=", which keeps the
    // positions passed to compare inside the string.
    if (in[i] == '=' && i + 1 == in.size()) {
      break;
    } else if (in[i] == '=' && in.compare(i + 1, 2, "\r\n") == 0) {
      i += 2;
    } else if (in[i] == '=' && in.compare(i + 1, 1, "\n") == 0) {
      i += 1;
    } else if (in[i] == '=' && i + 2 < in.size() && hex(in[i + 1]) && hex(in[i + 2])) {
      // For "=3D" this gives 0x3D, an "=" that goes straight to the output and is not looked at
      // again, so "=3D41" decodes to "=41" and not to "A".
      out += (char)std::stoi(in.substr(i + 1, 2), nullptr, 16);
      i += 2;
    } else if (in[i] != '\0') {
      // Drops the NULs the encoder puts after the bytes of multi-byte characters. A bare "=" that
      // fits no rule above is kept here.
      out += in[i];
    }
  }
  return out;
}

// Global because the callback gets the chunk and the text but nothing of the test's own. It grows
// with each call, so a test clears it before the output it wants to look at.
std::string gEvents;
WORD collectText(OmbryRTChunk*, const char* text, WORD length) {
  gEvents.append(text, length);
  return 0;
}

TEST_F(QuotedPrintableTest, WrappedLinesDecodeToTheEncodedTextAndKeepTheirLength) {
  // From here on text sent to the event lands in gEvents, once the two output flags are set in r.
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
          // Puts 20 to 219 copies of one run at random places, the end included. They may split a
          // CR LF or a multi-byte character, which is fine: the expected text is made from the
          // same flushes.
          for (size_t k = 0, n = 20 + rng() % 200; k < n; ++k) text.insert(rng() % (text.size() + 1), run);
        }
        flushes.push_back(text);
      }
      r->tab_width = (WORD)(rng() % 5);
      std::string expected;
      // First pass, without a line length: the encoder's output is decoded flush by flush. That is
      // possible because an escape is written whole within one flush.
      r->line_length = 0;
      for (const std::string& text : flushes) {
        put(text);
        ASSERT_EQ(NOERROR, ProcessHTMLEncoding(r, 0));
        expected += decodeQuotedPrintable(std::string(r->buffer, r->used_length));
      }
      // Second pass over the same flushes, now with wrapping and with the output going to the
      // event. The last flush is marked as such by the second argument.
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
      // Decoded as one string, not per flush, because a wrapped line can run on from one flush
      // into the next.
      const std::string decoded = decodeQuotedPrintable(gEvents);
      if (decoded != expected) {
        // Finds the first byte that differs, so that the message shows the surroundings instead of
        // the whole text.
        size_t at = 0;
        while (at < decoded.size() && at < expected.size() && decoded[at] == expected[at]) ++at;
        const size_t from = at > 40 ? at - 40 : 0;
        FAIL() << "W " << W << " round " << round << " differs at " << at << ", output " << ::testing::PrintToString(gEvents.substr(at > 200 ? at - 200 : 0, 400)) << "\nexpected " << ::testing::PrintToString(expected.substr(from, 80))
               << "\ndecoded  " << ::testing::PrintToString(decoded.substr(from, 80));
      }
      size_t start = 0;
      for (size_t p; (p = gEvents.find('\n', start)) != std::string::npos; start = p + 1) {
        // The LF and a CR before it do not count, but the "=" of a soft break does: "abc=\r\n" has
        // length 4.
        const size_t length = p - start - (p > start && gEvents[p - 1] == '\r' ? 1 : 0);
        ASSERT_LE(length, (size_t)W) << "W " << W << " round " << round << ": " << gEvents.substr(start, p - start);
      }
      // The text after the last LF is a line too and has no line end for the loop to find.
      ASSERT_LE(gEvents.size() - start, (size_t)W) << "W " << W << " round " << round;
    }
  }
}

/* Where a flush may end without changing the encoder's bytes: between two
 * letters of a word, no "F" just before (it may begin "From "). */
bool safeCut(const std::string& text, size_t at) {
  auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
  if (at == 0 || at >= text.size() || !letter(text[at - 1]) || !letter(text[at])) return false;
  // Looks back four bytes for an "F". In "xFrom y" a cut at 3 finds the F at 1 and is refused, as
  // the encoder would see "Fr" and "om " apart. In "Fabcdef" a cut at 4 is refused too, while one
  // at 5 looks from 1 on and is allowed. This is stricter than needed, which costs nothing but a
  // later cut.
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
      // At least one byte past the last cut, so the loop moves on. The cut then slides forward to
      // a place safeCut allows, or to the end of the text if there is none.
      size_t end = at + 1 + rng() % 700;
      while (end < text.size() && !safeCut(text, end)) ++end;
      // The random size can reach past the end before safeCut is asked at all.
      if (end > text.size()) end = text.size();
      put(text.substr(at, end - at));
      ASSERT_EQ(NOERROR, ProcessHTMLEncoding(r, 0));
      split.append(r->buffer, r->used_length);
      at = end;
    }
    ASSERT_EQ(whole, split) << "round " << round;
  }
}

/* The wrapped output of the flushes of `texts` decodes to what their
 * encoding without wrapping decodes to (line ends aside: a file keeps LF
 * alone), and no line passes `W` bytes. */
void expectWrappedEncodingOf(xmlproperties_info* r, const std::vector<std::string>& texts, const std::string& wrapped,
                             long W, bool wrappedToFile) {
  // The function encodes the texts again with the caller's r, so the settings it changes are kept
  // here and put back afterwards.
  const WORD tabWidth = r->tab_width;
  const DWORD flagsA = r->flags_a, flagsC = r->flags_c;
  const WORD lineLength = r->line_length;
  r->flags_a = r->flags_c = 0;
  r->line_length = 0;
  r->qp_after_cr = 0;
  // Encoded as for the file the wrapped text went to.
  FILE* file = wrappedToFile ? tmpfile() : nullptr;
  r->output_file = file;
  std::string expected;
  for (const std::string& text : texts) {
    // The same steps as the fixture's put(), which is a protected member and out of reach for a
    // free function.
    memset(r->buffer, 0, r->capacity);
    memcpy(r->buffer, text.data(), text.size());
    r->used_length = r->known_length = 0;
    ASSERT_EQ(NOERROR, ProcessHTMLEncoding(r, 0));
    expected += decodeQuotedPrintable(std::string(r->buffer, r->used_length));
  }
  r->output_file = nullptr;
  if (file != nullptr) fclose(file);
  r->tab_width = tabWidth;
  r->flags_a = flagsA;
  r->flags_c = flagsC;
  r->line_length = lineLength;
  const auto withoutCR = [](std::string s) {
    // Taken out on both sides, so a file's LF and the event's CR LF compare equal. No line end is
    // lost by it, since the encoder writes an LF with each CR.
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    return s;
  };
  const std::string want = withoutCR(expected);
  const std::string got = withoutCR(decodeQuotedPrintable(wrapped));
  size_t at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
  // Both sizes have to be reached: if one text were merely the beginning of the other, no byte
  // would differ, yet the output would be cut short.
  EXPECT_TRUE(at == want.size() && at == got.size())
      << "line length " << W << (wrappedToFile ? " to a file" : " to the event") << ": the decoded text differs at byte " << at
      << "\nexpected " << qxtest::shownBytes(want, at > 40 ? at - 40 : 0, 120) << "\ndecoded  "
      << qxtest::shownBytes(got, at > 40 ? at - 40 : 0, 120);
  size_t start = 0;
  for (size_t p; (p = wrapped.find('\n', start)) != std::string::npos; start = p + 1) {
    const size_t length = p - start - (p > start && wrapped[p - 1] == '\r' ? 1 : 0);
    ASSERT_LE(length, (size_t)W) << qxtest::shownBytes(wrapped, start, p - start);
  }
}

TEST_F(QuotedPrintableTest, WrappedOutputOfRandomFlushesKeepsItsBytes) {
  // The same texts in the same random flushes, wrapped at several line
  // lengths, to the event and to a file: they decode to the text, no line
  // passes its length, and the digests are those of the output the encoder
  // and wrapper have always given, so a change of any byte (a line cut
  // elsewhere, a break mark lost) shows.
  struct Case {
    long W;
    bool file;
    // The digest of all 40 rounds of output for this line length and target.
    uint64_t expected;
  };
  const Case cases[] = {
      {10, false, 7568462402137705586ull},  {40, false, 2866858211970454671ull},
      {76, false, 10200333584619520094ull}, {200, false, 8405536599303493674ull},
      {76, true, 7903026977259308405ull},  {998, true, 6237147956608351636ull},
  };
  chunk->internal->ActOnText = collectText;
  for (const Case& c : cases) {
    // Seeded anew for each case, and no draw depends on the line length or the target, so all six
    // cases wrap the same texts.
    std::mt19937 rng(4242);
    qxtest::OutputPins pins("quoted_printable_random_flushes.pins",
                            "line length " + std::to_string(c.W) + (c.file ? " to a file" : " to the event"));
    for (int round = 0; round < 40; ++round) {
      std::string all;
      FILE* file = c.file ? tmpfile() : nullptr;
      if (c.file) ASSERT_NE(nullptr, file);
      r->output_file = file;
      r->line_length = (WORD)c.W;
      r->tab_width = (WORD)(rng() % 5);
      r->qp_after_cr = 0;
      // A case writes either to the file, with both flags off, or to the event, with no file open.
      r->flags_a = c.file ? 0 : XMLA_OUTPUT_TO_EVENT;
      r->flags_c = c.file ? 0 : XMLC_OUTPUT_ALL_TO_EVENT;
      gEvents.clear();
      const int flushes = 1 + (int)(rng() % 6);
      std::vector<std::string> texts;
      for (int f = 0; f < flushes; ++f) {
        std::string text = randomText(rng, rng() % 7000);
        if (rng() % 2 == 0) {
          // Stretches of accented letters, as mail in other languages has.
          for (size_t k = 0, n = rng() % 600; k < n; ++k) {
            const size_t at = rng() % (text.size() + 1);
            // Draws from 0x80 to 0x9A, 27 values, one letter at a time at random places.
            text.insert(at, 1, (char)(0x80 + rng() % 27));
          }
        }
        put(text);
        ASSERT_EQ(NOERROR, FlushXMLOutput(r, f + 1 == flushes)) << "round " << round;
        texts.push_back(text);
      }
      if (c.file) {
        // After the last write the file position is the end of the output, so it is the size to
        // read back.
        const long size = ftell(file);
        std::string written((size_t)size, '\0');
        // Needed for the read, and also required by C between writing to a stream and reading from
        // it.
        rewind(file);
        ASSERT_EQ((size_t)size, fread(written.data(), 1, (size_t)size, file));
        fclose(file);
        all += written;
      } else {
        all += gEvents;
      }
      r->output_file = nullptr;
      expectWrappedEncodingOf(r, texts, all, c.W, c.file);
      // Marks where a round ends, so that a byte moved from the end of one round to the start of
      // the next still changes what the digest covers.
      all += '|';
      pins.add(all);
    }
    r->output_file = nullptr;
    r->flags_a = 0;
    r->flags_c = 0;
    EXPECT_TRUE(pins.same(c.expected));
  }
}

}  // namespace

}  // namespace render_quoted_printable_test

namespace render_quoted_printable_test {

namespace {

/* Texts with the bytes the line scan has rules for, each at the places
 * where the scan's steps differ: a line's first byte, the bytes before its
 * last column, that column itself and past it. */
const char* const kScanTexts[] = {
    "<div align='left'><span style=\"font-size: 10pt; font-family: sans-serif; \">This Domino app helps with "
    "single-sign on between Microsoft Teams and HCL Domino.</span></div><div align='left'>&nbsp;<br></span>",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "</span></div><div><p></p></span></div><div><p></p></span></div><div><p></p></span></div><div><p></p></span>"
    "</div><div><p></p>",
    "<p>one</p><br><p>two</p><BR><p>three</p><br/><b>four</b> <i>five</i> <u>six</u>< seven >eight<br>nine</p>",
    "a   b     c          d                                      e f g h i j k l m n o p q r s t u v w x y z      "
    "  \r\nnext line with trailing blanks        \r\n   \r\nend",
    "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"
    "&nbsp;&amp;x;y;z;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;",
    "\x10\x41\x42\x10\x41\x42 mixed \x14\x80\x81\x14\x80\x81\x14\x80\x81 text \x12\xC3\x12\xC3\x12\xC3\x12\xC3\x12"
    "\xC3\x12\xC3\x12\xC3\x12\xC3\x12\xC3\x12\xC3 and <b>\x10\x41\x42</b> more",
    "line one\nline two that is rather longer than the others and goes on and on and on past the end\nshort\n\n"
    "<p>\n</p>\n",
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa=bbbb=cccc.dddd\r\n.start\r\n=start "
    "=\r\nsoft",
    "<a href=\"https://example.org/a/very/long/path/without/any/blank/in/it/at/all/index.html?x=1&y=2\">"
    "https://example.org/a/very/long/path/without/any/blank/in/it/at/all/index.html</a> after",
    "<img src=\"a.gif\" alt=\"x\"> <img src=\"b.gif\"> <img src=\"c.gif\"> <img src=\"d.gif\"> <img src=\"e.gif\"> "
    "text</td></tr></table> <table><tr><td>cell</td><td>cell</td></tr></table>",
};

}  // namespace

TEST_F(QuotedPrintableTest, WrappedLinesOfMarkupBreakWhereTheyAlwaysHave) {
  // Each text in one flush to the event, at four line lengths: the lines
  // the wrapper has always cut them into.
  struct Case {
    long W;
    // The index into kScanTexts. A text added anywhere but at the end shifts the ones after it
    // away from their expected lines.
    int text;
    const char* expected;
  };
  // The eleven texts at each of four line lengths. A soft break's "=" counts in the length: at 20
  // the run of x is cut into 19 and "=". An escape is not split: at 76 text 8 has 73 letters
  // before "=3D", which with the break mark would make 77, so the line ends before the escape. At
  // a blank the break usually comes first and the blank opens the next line; some blanks left at a
  // line's end are written as =20.
  const Case cases[] = {
      {76, 0,
         "<div align=3D'left'><span style=3D\"font-size: 10pt; font-family: sans-serif=\r\n; \">This Domin"
         "o app helps with single-sign on between Microsoft Teams and=\r\n HCL Domino.</span></div><div al"
         "ign=3D'left'>&nbsp;<br></span>"},
      {76, 1,
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx=\r\nxxxxxxxxxxxxxxxx"
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx=\r\nxxxxxxxxxxxxxxxxxxxxxxxxx"},
      {76, 2,
         "</span></div><div><p></p></span></div><div><p></p></span></div><div><p></p>=\r\n</span></div><di"
         "v><p></p></span></div><div><p></p>"},
      {76, 3,
         "<p>one</p><br><p>two</p><BR><p>three</p><br/><b>four</b> <i>five</i>=\r\n <u>six</u>< seven >eig"
         "ht<br>nine</p>"},
      {76, 4,
         "a   b     c          d                                      e f g h i j k l=\r\n m n o p q r s t"
         " u v w x y z        \r\nnext line with trailing blanks        \r\n   \r\nend"},
      {76, 5,
         "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;=\r\n&nbsp;&nbsp;&nbsp;&"
         "nbsp;&nbsp;&nbsp;&nbsp;&amp;x;y;z;;;;;;;;;;;;;;;;;;;;;;;=\r\n;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;"
         ";"},
      {76, 6,
         "=10=41=42=10=41=42 mixed =14=80=81=14=80=81=14=80=81 text=\r\n =12=C3=12=C3=12=C3=12=C3=12=C3=12"
         "=C3=12=C3=12=C3=12=C3=12=\r\n=C3 and <b>=10=41=42</b>=\r\n more"},
      {76, 7,
         "line one\r\nline two that is rather longer than the others and goes on and on=\r\n and on past t"
         "he=\r\n end\r\nshort\r\n\r\n<p>\r\n</p>\r\n"},
      {76, 8,
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa=\r\n=3Dbbbb=3Dcccc.ddd"
         "d\r\n.start\r\n=3Dstart=\r\n =\r\nsoft"},
      {76, 9,
         "<a href=3D\"https://example.org/a/very/long/path/without/any/blank/in/it/at/=\r\nall/index.html?"
         "x=3D1&y=3D2\">https://example.org/a/very/long/path/without/an=\r\ny/blank/in/it/at/all/index.htm"
         "l</a> after"},
      {76, 10,
         "<img src=3D\"a.gif\" alt=3D\"x\"> <img src=3D\"b.gif\"> <img src=3D\"c.gif\">=\r\n <img src=3D\""
         "d.gif\"> <img src=3D\"e.gif\"> text</td></tr></table> <table><tr>=\r\n<td>cell</td><td>cell</td>"
         "</tr></table>"},
      {40, 0,
         "<div align=3D'left'>=\r\n<span style=3D\"font-size: 10pt;=\r\n font-family: sans-serif; \">This "
         "Domino=\r\n app helps with single-sign on between=\r\n Microsoft Teams and HCL Domino.</span>=\r"
         "\n</div><div align=3D'left'>&nbsp;<br>=\r\n</span>"},
      {40, 1,
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx=\r\nxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx=\r\nxxxxxxxx"
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx=\r\nxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx=\r\nxxxxxxxxxxxxxxxx"
         "xxx"},
      {40, 2,
         "</span></div><div><p></p></span></div>=\r\n<div><p></p></span></div><div><p></p>=\r\n</span></di"
         "v><div><p></p></span></div>=\r\n<div><p></p>"},
      {40, 3,
         "<p>one</p><br><p>two</p><BR><p>three</p=\r\n><br/><b>four</b> <i>five</i> <u>six</u=\r\n>< seven"
         " >eight<br>nine</p>"},
      {40, 4,
         "a   b     c          d=\r\n                                      e=\r\n f g h i j k l m n o p q "
         "r s t u v w x=\r\n y z      =20=\r\n \r\nnext line with trailing blanks       =20\r\n   \r\nend"},
      {40, 5,
         "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;=\r\n&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;=\r\n&nbsp;&nbsp;&n"
         "bsp;&nbsp;&nbsp;&nbsp;=\r\n&nbsp;&amp;x;y;z;;;;;;;;;;;;;;;;;;;;;;;=\r\n;;;;;;;;;;;;;;;;;;;;;;;;;"
         ";;;;;;;;;;;"},
      {40, 6,
         "=10=41=42=10=41=42 mixed =14=80=\r\n=81=14=80=81=14=80=81 text =12=\r\n=C3=12=C3=12=C3=12=C3=12="
         "C3=12=\r\n=C3=12=C3=12=C3=12=C3=12=C3 and=\r\n <b>=10=41=42</b>=\r\n more"},
      {40, 7,
         "line one\r\nline two that is rather longer than the=\r\n others and goes on and on and on past=\r"
         "\n the end\r\nshort\r\n\r\n<p>\r\n</p>\r\n"},
      {40, 8,
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa=\r\naaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa=3Dbb=\r\nbb=3Dccc"
         "c.dddd\r\n.start\r\n=3Dstart=\r\n =\r\nsoft"},
      {40, 9,
         "<a href=3D\"https://example.org/a/very/l=\r\nong/path/without/any/blank/in/it/at/all=\r\n/index."
         "html?x=3D1&y=3D2\">=\r\nhttps://example.org/a/very/long/path/wi=\r\nthout/any/blank/in/it/at/all"
         "/index.html=\r\n</a> after"},
      {40, 10,
         "<img src=3D\"a.gif\" alt=3D\"x\">=\r\n <img src=3D\"b.gif\">=\r\n <img src=3D\"c.gif\">=\r\n <im"
         "g src=3D\"d.gif\">=\r\n <img src=3D\"e.gif\"> text</td></tr>=\r\n</table> <table><tr><td>cell</t"
         "d>=\r\n<td>cell</td></tr></table>"},
      {20, 0,
         "<div align=3D'left'=\r\n><span style=3D\"fon=\r\nt-size: 10pt;=\r\n font-family: sans-=\r\nserif"
         "; \">This=\r\n Domino app helps=\r\n with single-sign=\r\n on between=\r\n Microsoft Teams=\r\n "
         "and HCL Domino.=\r\n</span></div>=\r\n<div align=3D'left'=\r\n>&nbsp;<br></span>"},
      {20, 1,
         "xxxxxxxxxxxxxxxxxxx=\r\nxxxxxxxxxxxxxxxxxxx=\r\nxxxxxxxxxxxxxxxxxxx=\r\nxxxxxxxxxxxxxxxxxxx=\r\n"
         "xxxxxxxxxxxxxxxxxxx=\r\nxxxxxxxxxxxxxxxxxxx=\r\nxxxxxxxxxxxxxxxxxxx=\r\nxxxxxxxxxxxxxxxxxxx=\r\n"
         "xxxxxxxxxxxxxxxxxxx=\r\nxxxx"},
      {20, 2,
         "</span></div><div>=\r\n<p></p></span></div=\r\n><div><p></p></span=\r\n></div><div><p></p>=\r\n<"
         "/span></div><div>=\r\n<p></p></span></div=\r\n><div><p></p>"},
      {20, 3,
         "<p>one</p><br>=\r\n<p>two</p><BR>=\r\n<p>three</p><br/>=\r\n<b>four</b>=\r\n <i>five</i>=\r\n <u"
         ">six</u>=\r\n< seven >eight<br>=\r\nnine</p>"},
      {20, 4,
         "a   b     c=\r\n          d=\r\n        =20=\r\n        =20=\r\n        =20=\r\n           e f g"
         " h=\r\n i j k l m n o p q=\r\n r s t u v w x y z=\r\n        \r\nnext line with=\r\n trailing bl"
         "anks=\r\n        \r\n   \r\nend"},
      {20, 5,
         "&nbsp;&nbsp;&nbsp;=\r\n&nbsp;&nbsp;&nbsp;=\r\n&nbsp;&nbsp;&nbsp;=\r\n&nbsp;&nbsp;&nbsp;=\r\n&nbs"
         "p;&nbsp;&nbsp;=\r\n&nbsp;&nbsp;&nbsp;=\r\n&nbsp;&amp;x;y;z;;;=\r\n;;;;;;;;;;;;;;;;;;;=\r\n;;;;;;"
         ";;;;;;;;;;;;;=\r\n;;;;;;;;;;;;;;;;;;"},
      {20, 6,
         "=10=41=42=10=\r\n=41=42 mixed =14=\r\n=80=81=14=80=\r\n=81=14=80=81=\r\n text =12=C3=12=\r\n=C3="
         "12=C3=12=\r\n=C3=12=C3=12=\r\n=C3=12=C3=12=\r\n=C3=12=C3=12=\r\n=C3 and <b>=10=41=\r\n=42</b> mo"
         "re"},
      {20, 7,
         "line one\r\nline two that is=\r\n rather longer than=\r\n the others and=\r\n goes on and on and"
         "=\r\n on past the end\r\nshort\r\n\r\n<p>\r\n</p>\r\n"},
      {20, 8,
         "aaaaaaaaaaaaaaaaaaa=\r\naaaaaaaaaaaaaaaaaaa=\r\naaaaaaaaaaaaaaaaaaa=\r\naaaaaaaaaaaaaaaa=3D=\r\n"
         "bbbb=3Dcccc.dddd\r\n.start\r\n=3Dstart =\r\nsoft"},
      {20, 9,
         "<a href=3D\"https://=\r\nexample.org/a/very/=\r\nlong/path/without/a=\r\nny/blank/in/it/at/a=\r\n"
         "ll/index.html?x=3D1=\r\n&y=3D2\">=\r\nhttps://example.org=\r\n/a/very/long/path/w=\r\nithout/any"
         "/blank/in=\r\n/it/at/all/index.ht=\r\nml</a> after"},
      {20, 10,
         "<img src=3D\"a.gif\"=\r\n alt=3D\"x\">=\r\n <img src=3D\"b.gif\"=\r\n>=20=\r\n<img src=3D\"c.gif"
         "\">=\r\n <img src=3D\"d.gif\"=\r\n>=20=\r\n<img src=3D\"e.gif\">=\r\n text</td></tr>=\r\n</table"
         "> <table><tr=\r\n><td>cell</td>=\r\n<td>cell</td></tr>=\r\n</table>"},
      {9, 0,
         "<div=\r\n align=\r\n=3D'left=\r\n'><span=\r\n style=\r\n=3D\"font=\r\n-size: 1=\r\n0pt;=\r\n fon"
         "t-fa=\r\nmily: sa=\r\nns-serif=\r\n; \">This=\r\n Domino=\r\n app=\r\n helps=\r\n with=\r\n sing"
         "le-=\r\nsign on=\r\n between=\r\n Microso=\r\nft Teams=\r\n and HCL=\r\n Domino.=\r\n</span>=\r\n"
         "</div>=\r\n<div=\r\n align=\r\n=3D'left=\r\n'>&nbsp;=\r\n<br>=\r\n</span>"},
      {9, 1,
         "xxxxxxxx=\r\nxxxxxxxx=\r\nxxxxxxxx=\r\nxxxxxxxx=\r\nxxxxxxxx=\r\nxxxxxxxx=\r\nxxxxxxxx=\r\nxxxxx"
         "xxx=\r\nxxxxxxxx=\r\nxxxxxxxx=\r\nxxxxxxxx=\r\nxxxxxxxx=\r\nxxxxxxxx=\r\nxxxxxxxx=\r\nxxxxxxxx=\r"
         "\nxxxxxxxx=\r\nxxxxxxxx=\r\nxxxxxxxx=\r\nxxxxxxxx=\r\nxxxxxxxx=\r\nxxxxxxxx=\r\nxxxxxxx"},
      {9, 2,
         "</span>=\r\n</div>=\r\n<div>=\r\n<p></p>=\r\n</span>=\r\n</div>=\r\n<div>=\r\n<p></p>=\r\n</span"
         ">=\r\n</div>=\r\n<div>=\r\n<p></p>=\r\n</span>=\r\n</div>=\r\n<div>=\r\n<p></p>=\r\n</span>=\r\n"
         "</div>=\r\n<div>=\r\n<p></p>"},
      {9, 3,
         "<p>one=\r\n</p><br>=\r\n<p>two=\r\n</p><BR>=\r\n<p>three=\r\n</p><br/=\r\n><b>four=\r\n</b>=\r\n"
         " <i>five=\r\n</i>=\r\n <u>six=\r\n</u>=\r\n< seven=\r\n >eight=\r\n<br>nine=\r\n</p>"},
      {9, 4,
         "a   b=\r\n     c=\r\n  =20=\r\n       d=\r\n  =20=\r\n  =20=\r\n  =20=\r\n  =20=\r\n  =20=\r\n  "
         "=20=\r\n  =20=\r\n  =20=\r\n  =20=\r\n  =20=\r\n  =20=\r\n     e f=\r\n g h i j=\r\n k l m n=\r\n"
         " o p q r=\r\n s t u v=\r\n w x y z=\r\n  =20=\r\n     \r\nnext=\r\n line=\r\n with=\r\n trailin="
         "\r\ng blanks=\r\n  =20=\r\n     \r\n   \r\nend"},
      {9, 5,
         "&nbsp;=\r\n&nbsp;=\r\n&nbsp;=\r\n&nbsp;=\r\n&nbsp;=\r\n&nbsp;=\r\n&nbsp;=\r\n&nbsp;=\r\n&nbsp;=\r"
         "\n&nbsp;=\r\n&nbsp;=\r\n&nbsp;=\r\n&nbsp;=\r\n&nbsp;=\r\n&nbsp;=\r\n&nbsp;=\r\n&nbsp;=\r\n&nbsp;"
         "=\r\n&nbsp;=\r\n&amp;x;y=\r\n;z;;;;;;=\r\n;;;;;;;;=\r\n;;;;;;;;=\r\n;;;;;;;;=\r\n;;;;;;;;=\r\n;;"
         ";;;;;;=\r\n;;;;;;;;=\r\n;;;;;"},
      {9, 6,
         "=10=41=\r\n=42=10=\r\n=41=42=\r\n mixed=\r\n =14=\r\n=80=81=\r\n=14=80=\r\n=81=14=\r\n=80=81=\r\n"
         " text=\r\n =12=\r\n=C3=12=\r\n=C3=12=\r\n=C3=12=\r\n=C3=12=\r\n=C3=12=\r\n=C3=12=\r\n=C3=12=\r\n"
         "=C3=12=\r\n=C3=12=\r\n=C3 and=\r\n <b>=10=\r\n=41=42=\r\n</b>=\r\n more"},
      {9, 7,
         "line=\r\n one\r\nline two=\r\n that is=\r\n rather=\r\n longer=\r\n than=\r\n the=\r\n others=\r"
         "\n and=\r\n goes on=\r\n and on=\r\n and on=\r\n past=\r\n the=\r\n end\r\nshort\r\n\r\n<p>\r\n<"
         "/p>\r\n"},
      {9, 8,
         "aaaaaaaa=\r\naaaaaaaa=\r\naaaaaaaa=\r\naaaaaaaa=\r\naaaaaaaa=\r\naaaaaaaa=\r\naaaaaaaa=\r\naaaaa"
         "aaa=\r\naaaaaaaa=\r\na=3Dbbbb=\r\n=3Dcccc.=\r\ndddd\r\n.start\r\n=3Dstart=\r\n =\r\nsoft"},
      {9, 9,
         "<a href=\r\n=3D\"http=\r\ns://exam=\r\nple.org/=\r\na/very/l=\r\nong/path=\r\n/without=\r\n/any/"
         "bla=\r\nnk/in/it=\r\n/at/all/=\r\nindex.ht=\r\nml?x=3D1=\r\n&y=3D2\">=\r\nhttps://=\r\nexample.="
         "\r\norg/a/ve=\r\nry/long/=\r\npath/wit=\r\nhout/any=\r\n/blank/i=\r\nn/it/at/=\r\nall/inde=\r\nx"
         ".html=\r\n</a>=\r\n after"},
      {9, 10,
         "<img=\r\n src=3D\"=\r\na.gif\" a=\r\nlt=3D\"x\"=\r\n>=20=\r\n<img=\r\n src=3D\"=\r\nb.gif\">=\r\n"
         " <img=\r\n src=3D\"=\r\nc.gif\">=\r\n <img=\r\n src=3D\"=\r\nd.gif\">=\r\n <img=\r\n src=3D\"=\r"
         "\ne.gif\">=\r\n text=\r\n</td>=\r\n</tr>=\r\n</table>=\r\n <table>=\r\n<tr>=\r\n<td>cell=\r\n</t"
         "d>=\r\n<td>cell=\r\n</td>=\r\n</tr>=\r\n</table>"},
  };
  chunk->internal->ActOnText = collectText;
  for (const Case& c : cases) {
    // All of r's settings are set again per case, as the line scan and the encoder keep state in r
    // from the case before.
    r->line_length = (WORD)c.W;
    r->tab_width = 0;
    r->qp_after_cr = 0;
    r->flags_a = XMLA_OUTPUT_TO_EVENT;
    r->flags_c = XMLC_OUTPUT_ALL_TO_EVENT;
    gEvents.clear();
    put(kScanTexts[c.text]);
    // The one flush is also the last, so the end of the text is sent on and nothing waits for a
    // further call.
    ASSERT_EQ(NOERROR, FlushXMLOutput(r, 1));
    // The expected text is a C string and has no NULs, so this also checks that those the encoder
    // puts into its buffer do not reach the event.
    EXPECT_EQ(std::string(c.expected), gEvents) << "line length " << c.W << ", text " << c.text;
  }
  r->flags_a = 0;
  r->flags_c = 0;
}

}  // namespace render_quoted_printable_test
