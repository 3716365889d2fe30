/*
 * Test support (see output_pins.h).
 */
#include "support/output_pins.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/output_digest.h"

namespace qxtest {

namespace {

// One piece's expected size and digest; its place in the vector is the piece's index.
struct Pin {
  size_t length = 0;
  uint64_t digest = 0;
};

std::string pinPath(const std::string& file) { return std::string(QX_FIXTURES_DIR) + "/pins/" + file; }

/* The pins of one case: lines "label<TAB>index<TAB>length<TAB>digest". */
std::vector<Pin> readPins(const std::string& file, const std::string& label) {
  std::vector<Pin> pins;
  std::ifstream in(pinPath(file));
  for (std::string line; std::getline(in, line);) {
    const size_t a = line.find('\t');
    // The whole field before the first tab must equal the label, so "case1" does not pick up the
    // lines of "case10".
    if (a == std::string::npos || line.compare(0, a, label) != 0 || a != label.size()) continue;
    std::istringstream fields(line.substr(a + 1));
    size_t index = 0;
    Pin pin;
    if (!(fields >> index >> pin.length >> pin.digest)) continue;
    // Indexes must run 0, 1, 2 without a gap. When a second set was appended for the same label,
    // its index 0 ends the reading and the first set stays in force.
    if (index != pins.size()) break;
    pins.push_back(pin);
  }
  return pins;
}

}  // namespace

OutputPins::OutputPins(std::string file, std::string label) : file_(std::move(file)), label_(std::move(label)) {}

void OutputPins::add(const std::string& piece) { pieces_.push_back(piece); }

std::string OutputPins::all() const {
  std::string joined;
  for (const std::string& p : pieces_) joined += p;
  return joined;
}

::testing::AssertionResult OutputPins::same(uint64_t expected) const {
  // Written before the comparison, so pins are recorded even when the digest does not match.
  // Appending lets several labels share one file, and is why old files must be removed first.
  if (std::getenv("QX_WRITE_PINS") != nullptr) {
    std::filesystem::create_directories(std::string(QX_FIXTURES_DIR) + "/pins");
    std::ofstream out(pinPath(file_), std::ios::app);
    for (size_t i = 0; i < pieces_.size(); ++i)
      out << label_ << '\t' << i << '\t' << pieces_[i].size() << '\t' << outputDigest(pieces_[i]) << '\n';
  }
  const uint64_t got = outputDigest(all());
  // The pin file is read only on a mismatch; the digest alone decides success.
  if (got == expected) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << label_ << ": the output's digest is " << got << ", not " << expected << ". ";
  const std::vector<Pin> pins = readPins(file_, label_);
  // Sums the sizes of the matching pieces: after pieces of 10 and 5 bytes, the third is reported
  // from byte 15.
  size_t offset = 0;
  for (size_t i = 0; i < pieces_.size(); ++i) {
    const std::string& piece = pieces_[i];
    // A piece without a pin counts as differing, so with no pin file the first piece is reported.
    if (i < pins.size() && pins[i].length == piece.size() && pins[i].digest == outputDigest(piece)) {
      offset += piece.size();
      continue;
    }
    failure << "Piece " << i << " (from byte " << offset << " of the whole) differs";
    if (i < pins.size())
      failure << ": it was " << pins[i].length << " bytes, it is " << piece.size();
    else
      failure << " (" << pins.size() << " pieces pinned in " << pinPath(file_) << ")";
    return failure << ". Its bytes now:\n" << shownBytes(piece, 0, 4000);
  }
  // Reached when every piece matches its pin but the whole does not match expected, for example
  // when pieces are fewer than pins or expected was not updated with them.
  return failure << "Every pinned piece is the same; the pieces are " << pieces_.size() << ", the pins "
                 << pins.size() << " (" << pinPath(file_) << ").";
}

std::string shownBytes(const std::string& text, size_t from, size_t count) {
  std::string shown;
  for (size_t i = from; i < text.size() && i < from + count; ++i) {
    const unsigned char c = (unsigned char)text[i];
    // Shown as an escape and a real line break, so the message keeps the lines of the output.
    if (c == '\n') {
      shown += "\\n\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\\') {
      // Doubled, so that a backslash in the text is not mistaken for the start of an escape.
      shown += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      shown += (char)c;
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    }
  }
  // Marks that bytes remain after the shown range.
  if (from + count < text.size()) shown += "...";
  return shown;
}

}  // namespace qxtest
