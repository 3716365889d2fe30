/*
 * The canary text of the road tests: accented Latin, the euro sign and
 * curly quotes, Greek, Cyrillic, Hebrew, CJK, a character outside the BMP,
 * and characters whose stored (LMBCS) form has the trail bytes that byte
 * scanners take for ASCII: '{', '}', '\', '<', '"' and 0x00. Those are
 * found by asking the platform for each candidate's bytes, so the canary
 * follows the platform's table rather than a list picked by hand.
 *
 * Every field of a test note carries the canary behind its own tag
 * («F17»), so a reader that misses a text names the field it came from.
 */
#pragma once

#include <string>
#include <vector>

namespace qxtest {

/* A character of the canary chosen for a trail byte of its stored form. */
struct TrailCharacter {
  unsigned char trail = 0;  // the byte sought ('{', '}', '\\', '<', '"', 0)
  char32_t code = 0;        // the character found, 0 when none was
  std::string utf8;
  std::string lmbcs;        // the character's stored form alone
};

/* The trail bytes the canary must hold. */
const std::vector<unsigned char>& CanaryTrailBytes();

/* For each trail byte, the first CJK, kana or Hangul character whose stored
 * form alone holds it after its group byte. */
const std::vector<TrailCharacter>& CanaryTrailCharacters();

/* The canary in UTF-8. */
const std::string& CanaryUtf8();

/* The tag of field n: "«F" n "»" (UTF-8). */
std::string CanaryTag(int field);

/* Tag and canary of field n, in UTF-8. */
std::string TaggedCanary(int field);

/* UTF-8 to the platform's LMBCS and back, through the platform. */
std::string PlatformLmbcs(const std::string& utf8);
std::string PlatformUtf8(const std::string& lmbcs);

/* Canary text in the stored form: as the platform stores it, but for the
 * character with a zero trail byte, which keeps that form. */
std::string CanaryLmbcs(const std::string& utf8);

/* The trail bytes (those after a group byte 0x01-0x1F) of LMBCS text, each
 * once, in order of first appearance. */
std::string LmbcsTrailBytes(const std::string& lmbcs);

/* The longest prefix of whole characters of UTF-8 text whose LMBCS form
 * fits in room bytes (stored as CanaryLmbcs stores it); and the first n Unicode characters of UTF-8 text. */
std::string Utf8PrefixWithinLmbcsBytes(const std::string& utf8, size_t room);
std::string Utf8PrefixChars(const std::string& utf8, size_t n);

}  // namespace qxtest
