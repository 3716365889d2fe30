/*
 * The named character references the parser resolves and the printer
 * writes, each with its code and its bytes in the platform's multi-byte
 * character set, and the hash dictionary over their names.
 */
#include "html/cleaner/markweave.h"

/* A non-breaking space written as "&nbsp;" is read as a plain space. */
const _entity entities[] = {
    {"nbsp", 32, nullptr},
    {"iexcl", 161, "\xad"},
    {"cent", 162, "\xbd"},
    {"pound", 163, "\x9c"},
    {"curren", 164, "\xcf"},
    {"yen", 165, "\xbe"},
    {"brvbar", 166, "\xdd"},
    {"sect", 167, "\xf5"},
    {"uml", 168, "\xf9"},
    {"copy", 169, "\xb8"},
    {"ordf", 170, "\xa6"},
    {"laquo", 171, "\xae"},
    {"not", 172, "\xaa"},
    {"shy", 173, "\xf0"},
    {"reg", 174, "\xa9"},
    {"macr", 175, "\xee"},
    {"deg", 176, "\xf8"},
    {"plusmn", 177, "\xf1"},
    {"sup2", 178, "\xfd"},
    {"sup3", 179, "\xfc"},
    {"acute", 180, "\xef"},
    {"micro", 181, "\xe6"},
    {"para", 182, "\xf4"},
    {"middot", 183, "\xfa"},
    {"cedil", 184, "\xf7"},
    {"sup1", 185, "\xfb"},
    {"ordm", 186, "\xa7"},
    {"raquo", 187, "\xaf"},
    {"frac14", 188, "\xac"},
    {"frac12", 189, "\xab"},
    {"frac34", 190, "\xf3"},
    {"iquest", 191, "\xa8"},
    {"Agrave", 192, "\xb7"},
    {"Aacute", 193, "\xb5"},
    {"Acirc", 194, "\xb6"},
    {"Atilde", 195, "\xc7"},
    {"Auml", 196, "\x8e"},
    {"Aring", 197, "\x8f"},
    {"AElig", 198, "\x92"},
    {"Ccedil", 199, "\x80"},
    {"Egrave", 200, "\xd4"},
    {"Eacute", 201, "\x90"},
    {"Ecirc", 202, "\xd2"},
    {"Euml", 203, "\xd3"},
    {"Igrave", 204, "\xde"},
    {"Iacute", 205, "\xd6"},
    {"Icirc", 206, "\xd7"},
    {"Iuml", 207, "\xd8"},
    {"ETH", 208, "\xd1"},
    {"Ntilde", 209, "\xa5"},
    {"Ograve", 210, "\xe3"},
    {"Oacute", 211, "\xe0"},
    {"Ocirc", 212, "\xe2"},
    {"Otilde", 213, "\xe5"},
    {"Ouml", 214, "\x99"},
    {"times", 215, "\x9e"},
    {"Oslash", 216, "\x9d"},
    {"Ugrave", 217, "\xeb"},
    {"Uacute", 218, "\xe9"},
    {"Ucirc", 219, "\xea"},
    {"Uuml", 220, "\x9a"},
    {"Yacute", 221, "\xed"},
    {"THORN", 222, "\xe8"},
    {"szlig", 223, "\xe1"},
    {"agrave", 224, "\x85"},
    {"aacute", 225, "\xa0"},
    {"acirc", 226, "\x83"},
    {"atilde", 227, "\xc6"},
    {"auml", 228, "\x84"},
    {"aring", 229, "\x86"},
    {"aelig", 230, "\x91"},
    {"ccedil", 231, "\x87"},
    {"egrave", 232, "\x8a"},
    {"eacute", 233, "\x82"},
    {"ecirc", 234, "\x88"},
    {"euml", 235, "\x89"},
    {"igrave", 236, "\x8d"},
    {"iacute", 237, "\xa1"},
    {"icirc", 238, "\x8c"},
    {"iuml", 239, "\x8b"},
    {"eth", 240, "\xd0"},
    {"ntilde", 241, "\xa4"},
    {"ograve", 242, "\x95"},
    {"oacute", 243, "\xa2"},
    {"ocirc", 244, "\x93"},
    {"otilde", 245, "\xe4"},
    {"ouml", 246, "\x94"},
    {"divide", 247, "\xf6"},
    {"oslash", 248, "\x9b"},
    {"ugrave", 249, "\x97"},
    {"uacute", 250, "\xa3"},
    {"ucirc", 251, "\x96"},
    {"uuml", 252, "\x81"},
    {"yacute", 253, "\xec"},
    {"thorn", 254, "\xe7"},
    {"yuml", 255, "\x98"},
    {"fnof", 402, "\x9f"},
    {"Alpha", 913, "\x02\xa4"},
    {"Beta", 914, "\x02\xa5"},
    {"Gamma", 915, "\x02\xa6"},
    {"Delta", 916, "\x02\xa7"},
    {"Epsilon", 917, "\x02\xa8"},
    {"Zeta", 918, "\x02\xa9"},
    {"Eta", 919, "\x02\xaa"},
    {"Theta", 920, "\x02\xac"},
    {"Iota", 921, "\x02\xad"},
    {"Kappa", 922, "\x02\xb5"},
    {"Lambda", 923, "\x02\xb6"},
    {"Mu", 924, "\x02\xb7"},
    {"Nu", 925, "\x02\xb8"},
    {"Xi", 926, "\x02\xbd"},
    {"Omicron", 927, "\x02\xbe"},
    {"Pi", 928, "\x02\xc6"},
    {"Rho", 929, "\x02\xc7"},
    {"Sigma", 931, "\x02\xcf"},
    {"Tau", 932, "\x02\xd0"},
    {"Upsilon", 933, "\x02\xd1"},
    {"Phi", 934, "\x02\xd2"},
    {"Chi", 935, "\x02\xd3"},
    {"Psi", 936, "\x02\xd4"},
    {"Omega", 937, "\x02\xd5"},
    {"alpha", 945, "\x02\xd6"},
    {"beta", 946, "\x02\xd7"},
    {"gamma", 947, "\x02\xd8"},
    {"delta", 948, "\x02\xdd"},
    {"epsilon", 949, "\x02\xde"},
    {"zeta", 950, "\x02\xe0"},
    {"eta", 951, "\x02\xe1"},
    {"theta", 952, "\x02\xe2"},
    {"iota", 953, "\x02\xe3"},
    {"kappa", 954, "\x02\xe4"},
    {"lambda", 955, "\x02\xe5"},
    {"mu", 956, "\x02\xe6"},
    {"nu", 957, "\x02\xe7"},
    {"xi", 958, "\x02\xe8"},
    {"omicron", 959, "\x02\xe9"},
    {"pi", 960, "\x02\xea"},
    {"rho", 961, "\x02\xeb"},
    {"sigmaf", 962, "\x02\xed"},
    {"sigma", 963, "\x02\xec"},
    {"tau", 964, "\x02\xee"},
    {"upsilon", 965, "\x02\xf2"},
    {"phi", 966, "\x02\x6d"},
    {"chi", 967, "\x02\xf4"},
    {"psi", 968, "\x02\xf6"},
    {"omega", 969, "\x02\xfa"},
    {"thetasym", 977, "\x14\x03\xd1"},
    {"upsih", 978, "\x14\x03\xd2"},
    {"piv", 982, "\x14\x03\xd6"},
    {"bull", 8226, "\x01\x07"},
    {"hellip", 8230, "\x01\x28"},
    {"prime", 8242, "\x02\x69"},
    {"Prime", 8243, "\x02\x6a"},
    {"oline", 8254, "\x02\x09"},
    {"frasl", 8260, "\x02\x78"},
    {"weierp", 8472, "\x14\x21\x18"},
    {"image", 8465, "\x02\x52"},
    {"real", 8476, "\x02\x53"},
    {"trade", 8482, "\x01\x76"},
    {"alefsym", 8501, "\x02\x51"},
    {"larr", 8592, "\x01\x1b"},
    {"uarr", 8593, "\x01\x18"},
    {"rarr", 8594, "\x01\x1a"},
    {"darr", 8595, "\x01\x19"},
    {"harr", 8596, "\x01\x1d"},
    {"crarr", 8629, "\x14\x21\xb5"},
    {"lArr", 8656, "\x02\x1b"},
    {"uArr", 8657, "\x02\x18"},
    {"rArr", 8658, "\x02\x1a"},
    {"dArr", 8659, "\x02\x19"},
    {"hArr", 8660, "\x02\x1d"},
    {"forall", 8704, "\x02\x66"},
    {"part", 8706, "\x02\x50"},
    {"exist", 8707, "\x02\x67"},
    {"empty", 8709, "\x02\x7d"},
    {"nabla", 8711, "\x02\x41"},
    {"isin", 8712, "\x02\x5c"},
    {"notin", 8713, "\x02\x5d"},
    {"ni", 8715, "\x02\x5b"},
    {"prod", 8719, "\x11\xa2\xb3"},
    {"sum", 8721, "\x10\x87\x94"},
    {"minus", 8722, "\x14\x22\x12"},
    {"lowast", 8727, "\x14\x22\x17"},
    {"radic", 8730, "\x02\x7b"},
    {"prop", 8733, "\x02\x6c"},
    {"infin", 8734, "\x02\x6b"},
    {"ang", 8736, "\x02\x40"},
    {"and", 8743, "\x10\x81\xc8"},
    {"or", 8744, "\x10\x81\xc9"},
    {"cap", 8745, "\x02\x6f"},
    {"cup", 8746, "\x02\x6e"},
    {"int", 8747, "\x02\x65"},
    {"there4", 8756, "\x10\x81\x88"},
    {"sim", 8764, "\x11\xa1\xad"},
    {"cong", 8773, "\x02\x71"},
    {"asymp", 8776, "\x02\x77\xc9"},
    {"ne", 8800, "\x02\x76"},
    {"equiv", 8801, "\x02\x70"},
    {"le", 8804, "\x02\x73"},
    {"ge", 8805, "\x02\x72"},
    {"sub", 8834, "\x02\x7e"},
    {"sup", 8835, "\x02\x7f"},
    {"nsub", 8836, "\x14\x22\x84"},
    {"sube", 8838, "\x02\x5e"},
    {"supe", 8839, "\x02\x5f"},
    {"oplus", 8853, "\x02\x61"},
    {"otimes", 8855, "\x02\x60"},
    {"perp", 8869, "\x10\x81\xdb"},
    {"sdot", 8901, "\x14\x22\xc5"},
    {"lceil", 8968, "\x14\x23\x08"},
    {"rceil", 8969, "\x14\x23\x09"},
    {"lfloor", 8970, "\x14\x23\x0a"},
    {"rfloor", 8971, "\x14\x23\x0b"},
    {"lang", 9001, "\x14\x23\x29"},
    {"rang", 9002, "\x14\x23\x2a"},
    {"loz", 9674, "\x01\x4a"},
    {"spades", 9824, "\x01\x06"},
    {"clubs", 9827, "\x01\x05"},
    {"hearts", 9829, "\x01\x03"},
    {"diams", 9830, "\x01\x04"},
    {"quot", 34, nullptr},
    {"amp", 38, nullptr},
    {"lt", 60, nullptr},
    {"gt", 62, nullptr},
    {"OElig", 338, "\x01\x40"},
    {"oelig", 339, "\x01\x41"},
    {"Scaron", 352, "\x06\xe6"},
    {"scaron", 353, "\x06\xe7"},
    {"Yuml", 376, "\x01\x42"},
    {"circ", 710, "\x03\x88"},
    {"tilde", 732, "\x03\x98"},
    {"ensp", 8194, "\x14\x20\x02"},
    {"emsp", 8195, "\x14\x20\x03"},
    {"thinsp", 8201, "\x14\x20\x09"},
    {"zwnj", 8204, "\x04\x9d"},
    {"zwj", 8205, "\x04\x9e"},
    {"lrm", 8206, "\x03\xfd"},
    {"rlm", 8207, "\x03\xfe"},
    {"ndash", 8211, "\x01\x29"},
    {"mdash", 8212, "\x01\x2a"},
    {"lsquo", 8216, "\x01\x2b"},
    {"rsquo", 8217, "\x01\x2c"},
    {"sbquo", 8218, "\x01\x37"},
    {"ldquo", 8220, "\x01\x26"},
    {"rdquo", 8221, "\x01\x38"},
    {"bdquo", 8222, "\x01\x36"},
    {"dagger", 8224, "\x01\x70"},
    {"Dagger", 8225, "\x01\x71"},
    {"permil", 8240, "\x02\x7a"},
    {"lsaquo", 8249, "\x01\x2e"},
    {"rsaquo", 8250, "\x01\x2f"},
    {"euro", 8364, "\x14\x20\xac"},
    {nullptr, 0, nullptr},
};

namespace {

// Names that fall into the same bucket are chained through next, so the number limits chain length
// and not how many names fit.
const unsigned kBuckets = 797;
_entitydef* gBuckets[kBuckets];

// Upper and lower case hash differently, which suits a table where "Alpha" and "alpha" are
// separate names. "lt" gives 108 * 31 + 116 = 3464, which modulo 797 is bucket 276.
unsigned hashName(const char* name) {
  uint32_t h = 0;
  // Reading the bytes as signed char fixes the result on every platform, whether plain char is
  // signed or not. A byte of 0xE9 counts as -23, and the unsigned 32-bit sum wraps without
  // undefined behaviour.
  for (const signed char* p = reinterpret_cast<const signed char*>(name); *p != 0; ++p) h = h * 31u + (uint32_t)(int32_t)*p;
  return h % kBuckets;
}

// The name must be bare, without the ampersand or a semicolon, as it is compared whole with the
// stored names.
_entitydef* lookup(const char* name) {
  for (_entitydef* e = gBuckets[hashName(name)]; e != nullptr; e = e->next) {
    if (wstrcmp(e->name, name) == 0) return e;
  }
  return nullptr;
}

// Adds a name or, when it is already present, only changes its code, so a name never has two
// entries. If memory runs out the name is left out, and EntityCode then answers 0 for it.
void install(const char* name, int code) {
  _entitydef* e = lookup(name);
  if (e == nullptr) {
    e = static_cast<_entitydef*>(MemAlloc(sizeof(_entitydef)));
    if (e == nullptr) return;
    // The dictionary owns this copy, and FreeEntities releases it together with the entry.
    e->name = wstrdup(name);
    if (e->name == nullptr) {
      MemFree(e);
      return;
    }
    unsigned h = hashName(name);
    // New entries go to the head of the chain. This happens only after both allocations have
    // succeeded, so lookup never meets an entry without a name.
    e->next = gBuckets[h];
    gBuckets[h] = e;
  }
  e->code = code;
}

int hexDigit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // A negative result cannot be confused with the digit 0, and numericValue uses it to stop.
  return -1;
}

/* A numeric reference's value; 0 for no digits, and for a value that is no
 * character (a surrogate, or past U+10FFFF), so the reference stays text. */
int numericValue(const char* p, int base) {
  // The check inside the loop keeps this small: the largest value before it is 0x10FFFF * 16 + 15,
  // or 17825791, which fits even a 32-bit long.
  long value = 0;
  for (; *p != '\0'; ++p) {
    int d = base == 16 ? hexDigit((unsigned char)*p) : ((*p >= '0' && *p <= '9') ? *p - '0' : -1);
    // The first character that is no digit ends the number, so "65" and "65;" both give 65. If it
    // is the very first one, value is still 0.
    if (d < 0) break;
    value = value * base + d;
    // Returning at once also prevents overflow on long runs of digits. Hexadecimal 10FFFF is
    // accepted, while 110000 gives 0.
    if (value > 0x10FFFF) return 0;
  }
  // Tested only after the last digit, because a valid number may pass through this range: D8000 is
  // a legal code, yet its first four digits alone make D800.
  if (value >= 0xD800 && value <= 0xDFFF) return 0;
  return (int)value;
}

}  // namespace

// Fills the dictionary from the static table and must run before EntityCode can resolve names.
// Numeric references and EntityName work without it.
void InitEntities() {
  // The heads are overwritten without freeing what they lead to, so the dictionary must be unused
  // or emptied by FreeEntities at this point.
  for (unsigned i = 0; i < kBuckets; ++i) gBuckets[i] = nullptr;
  // The null name in the last row ends the table, so new rows must go above it.
  for (const _entity* e = entities; e->name != nullptr; ++e) install(e->name, e->code);
}

void FreeEntities() {
  for (unsigned i = 0; i < kBuckets; ++i) {
    for (_entitydef* e = gBuckets[i]; e != nullptr;) {
      // The link is saved first, since e cannot be read once it has been freed.
      _entitydef* next = e->next;
      MemFree(e->name);
      MemFree(e);
      e = next;
    }
    // With the heads cleared, lookups find nothing, a second call does no harm, and InitEntities
    // may fill the table again.
    gBuckets[i] = nullptr;
  }
}

// Takes a reference with its leading ampersand and returns its character code, or 0 when it is not
// one. Callers can therefore leave the text as it stands on 0. "&#65" and "&#x41" both give 65,
// the latter as 4 * 16 + 1.
int EntityCode(const char* text) {
  if (text == nullptr || text[0] != '&') return 0;
  // Each character is examined only after the one before it proved not to be the terminator, so a
  // short text such as "&" or "&#" is not read past its end.
  if (text[1] == '#') {
    if (text[2] == 'x') return numericValue(text + 3, 16);
    return numericValue(text + 2, 10);
  }
  // Unlike the numeric forms, a name has to match to the end of the text, so "&lt" gives 60 but
  // "&lt;" finds nothing.
  _entitydef* e = lookup(text + 1);
  return e != nullptr ? e->code : 0;
}

// The reverse of the name lookup, done by a linear search of the static table. The result points
// into that table and must not be freed.
const char* EntityName(int code) {
  for (const _entity* e = entities; e->name != nullptr; ++e) {
    // The first row with the code wins. Code 32 gives "nbsp", because its row carries 32, and 160
    // has no row and gives null.
    if (e->code == code) return e->name;
  }
  // Null tells the caller that the character has no name in the table.
  return nullptr;
}
