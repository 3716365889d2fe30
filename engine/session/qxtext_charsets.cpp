/*
 * Character sets by name (qxtext.h): the platform's name table, read
 * together with ICU's alias table, so that every IANA name and common label
 * names its set, and a set carries the platform's id where it has one.
 *
 * The platform's table keeps its own readings of the names ICU does not know
 * (ANSI, EUC, NECESJIS, THAI) and of the few it reads otherwise (GB, a
 * British ASCII to ICU; UNICODE, UTF-16 with a byte-order mark to ICU), so
 * ids stored by name keep their meaning; ICU reads every other name. The
 * one name the table files under another set (ISO-2022-KR under EUC-KR) is
 * read as the set it names, which has no platform id.
 */
#include <strings.h>

#include <cstring>
#include <mutex>
#include <vector>

#include <unicode/ucnv.h>

#include "engine/session/charsets.h"
#include "engine/session/qxtext.h"
#include "platform/addin.h"

/* Lookups by CSID take the first row that carries it, so the order of rows
 * with the same CSID (0x26, 0xA0, 0x100, 0xCE3, 0xD0A) matters. */
const csid_charset_entry csid_charset_table[] = {
    {0xAB, {"UTF-8", "UTF8"}},
    {0x20, {"ISO-8859-1", "ISO88591", "latin1", "iso-ir-100", "ISO_8859-1", "l1", "IBM819", "ISOLatin1"}},
    {0x1F, {"US-ASCII", "ASCII", "US", "iso-ir-6", "ISO646", "ISO646-US", "IBM367"}},
    {0xAA, {"UTF-7", "UTF7"}},
    {0xCE3, {"BASE64"}},
    {0xCE7, {"EUC-KR", "ISO-2022-KR", "EUCK", "ISOKR"}},
    {0x17, {"EUC"}},
    {0x19, {"TCA"}},
    {0x1A, {"BIG5"}},
    {0x1B, {"GBK", "GB", "GB2312", "GB18030"}},
    {0x1C, {"NECESJIS"}},
    {0x21, {"ISO88592"}},
    {0x22, {"ISO88593"}},
    {0x23, {"ISO88594"}},
    {0x24, {"ISO88595"}},
    {0x25, {"ISO88596"}},
    {0x26, {"ISO88597"}},
    {0x26, {"IBMCP813"}},
    {0x27, {"ISO88598"}},
    {0x28, {"iso-8859-9", "ISO88599"}},
    {0x40, {"IBMCP37"}},
    {0x52, {"ANSI"}},
    {0x90, {"THAI"}},
    {0xA0, {"UNICODE"}},
    {0xA0, {"ISO10646"}},
    {0x100, {"LMBCS10"}},
    {0x101, {"LMBCS11"}},
    {0x102, {"LMBCS12"}},
    {0x100, {"LMBCS"}},
    {0xB00, {"T61"}},
    {0xB01, {"T50"}},
    {0xB10, {"ASN1"}},
    {0xC00, {"IBMCP856"}},
    {0xCCB, {"EACC"}},
    {0xCCC, {"ISO-2022-JP", "ISO2022JP"}},
    {0xCCD, {"JIS"}},
    {0xCCE, {"CCCII"}},
    {0xCE3, {"BASE64"}},
    {0xCE4, {"JIS2"}},
    {0xCE5, {"EUCJ"}},
    {0xCE6, {"EUCT"}},
    {0xCE8, {"EUCC"}},
    {0xCE9, {"IA5JIS"}},
    {0xCEA, {"IBMCP921"}},
    {0xCEB, {"IBMCP922"}},
    {0xCEC, {"KOI8"}},
    {0x55, {"windows-1255"}},
    {0xCED, {"IBMCP720"}},
    {0xCEE, {"IBMCP1258"}},
    {0xCEF, {"ISO885910"}},
    {0xCF0, {"JP1TEXT"}},
    {0xCF1, {"VIQRI"}},
    {0xCF2, {"VISCII"}},
    {0xCF3, {"VISCII1"}},
    {0xCF4, {"VISCII2"}},
    {0xD0A, {"VISCII3"}},
    {0xD0A, {"TCVN3"}},
    {0xD1C, {"ISO88598i"}},
    {0xD1D, {"ISO88598e"}},
    {0xD1E, {"ISCII"}},
    {0, {nullptr}},
};

namespace {

constexpr const char* kLmbcsName = "LMBCS";

/* The set behind each platform id (the platform's own choice of converter
 * for each, so that a set read by name and one loaded by id agree); null
 * where nothing converts it. The Windows sets 0x50 and 0x51 have no row of
 * names: names holding their numbers reach them. */
struct CsidSet {
  WORD csid;
  const char* icuName;
};

constexpr CsidSet kCsidSets[] = {
    {0x00AB, "UTF-8"},        {0x0020, "ISO-8859-1"},    {0x001F, "US-ASCII"},     {0x00AA, "UTF-7"},
    {0x0CE3, nullptr},        {0x0CE7, "EUC-KR"},        {0x0017, "EUC-JP"},       {0x0019, nullptr},
    {0x001A, "Big5"},         {0x001B, "GB18030"},       {0x001C, "windows-31j"},  {0x0021, "ISO-8859-2"},
    {0x0022, "ISO-8859-3"},   {0x0023, "ISO-8859-4"},    {0x0024, "ISO-8859-5"},   {0x0025, "ISO-8859-6"},
    {0x0026, "ISO-8859-7"},   {0x0027, "ISO-8859-8"},    {0x0028, "ISO-8859-9"},   {0x0040, "ibm-37"},
    {0x0050, "windows-1250"}, {0x0051, "windows-1251"},  {0x0052, "windows-1252"}, {0x0055, "windows-1255"},
    {0x0090, "windows-874"},  {0x00A0, "UTF-16LE"},      {0x0100, kLmbcsName},     {0x0101, kLmbcsName},
    {0x0102, kLmbcsName},     {0x0B00, nullptr},         {0x0B01, "US-ASCII"},     {0x0B10, nullptr},
    {0x0C00, "ibm-856"},      {0x0CCB, nullptr},         {0x0CCC, "ISO-2022-JP"},  {0x0CCD, "ISO-2022-JP"},
    {0x0CCE, nullptr},        {0x0CE4, "ISO-2022-JP-2"}, {0x0CE5, "EUC-JP"},       {0x0CE6, "EUC-TW"},
    {0x0CE8, "EUC-CN"},       {0x0CE9, "ISO-2022-JP"},   {0x0CEA, "ibm-921"},      {0x0CEB, "ibm-922"},
    {0x0CEC, "KOI8-R"},       {0x0CED, "ibm-720"},       {0x0CEE, "ibm-1258"},     {0x0CEF, "ISO-8859-10"},
    {0x0CF0, nullptr},        {0x0CF1, nullptr},         {0x0CF2, nullptr},        {0x0CF3, nullptr},
    {0x0CF4, nullptr},        {0x0D0A, nullptr},         {0x0D1C, "ISO-8859-8-I"}, {0x0D1D, "ISO-8859-8-E"},
    {0x0D1E, "ISCII,version=0"},
};

/* ICU's canonical name of a name, "LMBCS" for any of ICU's LMBCS names (the
 * platform's LMBCS is read by the platform), empty when ICU lacks it. */
std::string icuCanonical(const char* name) {
  if (name == nullptr || name[0] == '\0') return {};
  if (name == kLmbcsName) return kLmbcsName;
  UErrorCode e = U_ZERO_ERROR;
  const char* canonical = ucnv_getAlias(name, 0, &e);
  if (U_FAILURE(e) || canonical == nullptr) {
    // A converter name with options ("ISCII,version=0") is no alias.
    e = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(name, &e);
    if (U_FAILURE(e) || cnv == nullptr) return {};
    std::string opened = ucnv_getName(cnv, &e);
    ucnv_close(cnv);
    return U_SUCCESS(e) ? opened : std::string();
  }
  if (strncasecmp(canonical, "LMBCS", 5) == 0) return kLmbcsName;
  return canonical;
}

/* The canonical names of kCsidSets, worked out once. */
const std::vector<std::string>& csidCanonicals() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const CsidSet& row : kCsidSets) v.push_back(icuCanonical(row.icuName));
    return v;
  }();
  return names;
}

/* The canonical name of the set of a platform id; empty when none converts
 * it; found is false for an id the platform lacks. */
std::string canonicalOfCsid(WORD csid, bool* found) {
  const std::vector<std::string>& names = csidCanonicals();
  for (size_t i = 0; i < std::size(kCsidSets); ++i)
    if (kCsidSets[i].csid == csid) {
      *found = true;
      return names[i];
    }
  *found = false;
  return {};
}

/* The first platform id whose set is canonical; 0 when none is. */
WORD csidOfCanonical(const std::string& canonical) {
  if (canonical.empty()) return 0;
  const std::vector<std::string>& names = csidCanonicals();
  for (size_t i = 0; i < std::size(kCsidSets); ++i)
    if (names[i] == canonical) return kCsidSets[i].csid;
  return 0;
}

/* The platform table's id of a name, 0 when no row names it. */
WORD tableCsid(const char* name) {
  for (const csid_charset_entry* row = csid_charset_table; row->names[0] != nullptr; ++row)
    for (int i = 0; i < QX_CSID_NAMES_PER_ROW && row->names[i] != nullptr; ++i)
      if (strcasecmp(name, row->names[i]) == 0) return static_cast<WORD>(row->csid);
  return 0;
}

/* The Windows set of a name holding its number ("cp1252", "x-win1250"). */
WORD windowsNumberCsid(const char* name) {
  if (strlen(name) <= 3) return 0;
  if (strstr(name, "1252") != nullptr) return 0x52;
  if (strstr(name, "1251") != nullptr) return 0x51;
  if (strstr(name, "1250") != nullptr) return 0x50;
  return 0;
}

/* Names the table files under a set whose bytes differ: ISO-2022-KR is the
 * 7-bit mail form of Korean, not EUC-KR. Gives ICU's set for such a name. */
bool misfiled(const char* name, std::string* canonical) {
  for (const char* misread : {"ISO-2022-KR", "ISOKR"})
    if (strcasecmp(name, misread) == 0) {
      *canonical = icuCanonical("ISO-2022-KR");
      return true;
    }
  return false;
}

qxtext::Charset ofCsid(WORD csid) {
  qxtext::Charset set;
  bool found = false;
  set.canonical = canonicalOfCsid(csid, &found);
  set.csid = found ? csid : 0;
  set.known = found;
  return set;
}

}  // namespace

namespace qxtext {

bool Charset::asciiCompatible() const {
  if (!convertible()) return false;
  if (lmbcs() || utf8() || usAscii()) return true;
  static const UChar kProbe[] = u"\r\n\t =<>?_\"'&;:/AZaz09";
  const char kBytes[] = "\r\n\t =<>?_\"'&;:/AZaz09";
  UErrorCode e = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(canonical.c_str(), &e);
  // ISO-8859-16, read from the engine's own table where ICU lacks it.
  if (U_FAILURE(e) || cnv == nullptr) return canonical == "iso-8859_16-2001";
  char out[64];
  const int32_t n = ucnv_fromUChars(cnv, out, sizeof out, kProbe, -1, &e);
  ucnv_close(cnv);
  return U_SUCCESS(e) && n == (int32_t)strlen(kBytes) && memcmp(out, kBytes, (size_t)n) == 0;
}

Charset FindCharset(std::string_view name) {
  Charset set;
  if (name.empty()) return set;
  const std::string text(name.substr(0, name.find('\0')));
  if (text.empty()) return set;
  std::string icu;
  if (!misfiled(text.c_str(), &icu)) {
    if (const WORD row = tableCsid(text.c_str())) return ofCsid(row);
    icu = icuCanonical(text.c_str());
  }
  if (!icu.empty()) {
    set.canonical = icu;
    set.csid = csidOfCanonical(icu);
    if (set.csid == 0 && icu != kLmbcsName) set.csid = windowsNumberCsid(text.c_str());
    set.known = true;
    return set;
  }
  if (const WORD windows = windowsNumberCsid(text.c_str())) return ofCsid(windows);
  return set;
}

Charset CharsetOrDefault(std::string_view name, std::string_view fallback, const char* what) {
  Charset set = FindCharset(name);
  if (set.known) return set;
  if (!name.empty()) {
    const std::string text(name.substr(0, 64));
    AddInLogMessageText("Unknown character set '%s' for %s: read as %.*s", NOERROR, text.c_str(),
                        what != nullptr ? what : "text", (int)fallback.size(), fallback.data());
  }
  return FindCharset(fallback);
}

Charset FindPageCharset(std::string_view name) {
  Charset set = FindCharset(name);
  if (set.known && (set.canonical == FindCharset("ISO-8859-1").canonical || set.usAscii()))
    return FindCharset("windows-1252");
  return set;
}

Charset CharsetOfCsid(WORD csid) { return ofCsid(csid); }

std::string MimeName(const Charset& set) {
  if (set.canonical.empty() || set.lmbcs()) return set.canonical;
  for (const char* standard : {"MIME", "IANA", "WINDOWS"}) {
    UErrorCode e = U_ZERO_ERROR;
    const char* name = ucnv_getStandardName(set.canonical.c_str(), standard, &e);
    if (U_SUCCESS(e) && name != nullptr) return name;
  }
  return set.canonical;
}

}  // namespace qxtext

WORD CSIDFromString(const char* name, WORD defaultCsid) {
  if (name == nullptr || name[0] == '\0') return defaultCsid;
  const qxtext::Charset set = qxtext::FindCharset(name);
  return set.csid != 0 ? set.csid : defaultCsid;
}

const char* CharsetFromCSID(WORD csid, const char* defaultName) {
  if (csid == 0) return defaultName;
  for (const csid_charset_entry* row = csid_charset_table; row->names[0] != nullptr; ++row)
    if (row->csid == csid) return row->names[0];
  return defaultName;
}
