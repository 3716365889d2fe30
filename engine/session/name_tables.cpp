/*
 * Name tables and their lookups (see name_tables.h): target types, the
 * settable properties of each target type, content types by file extension,
 * JavaScript reserved words, quote choice and case conversion.
 */
#include "engine/session/name_tables.h"

#include <cstring>

// Turns names into small numbers and back by linear scans over constant tables. A target type's id
// is its position in this table, and the same number picks the row of property_parameter_table,
// which points to that type's list of property names; a property id is in turn a position in that
// list. The order of entries is therefore part of the data, and moving one renumbers what follows.
// The content type and JavaScript word lists are sorted instead, end in a null entry, and are
// scanned only until a greater entry appears. The lookups keep no state and need no order of
// calls; only the two case converters write, into the caller's own text.
const char* const target_type_table[QX_TARGET_TYPE_COUNT] = {
    "Everything",  // 0
    "Table",  // 1
    "Hotspot",  // 2
    "Button",  // 3
    "Section",  // 4
    "Row",  // 5
    "Column",  // 6
    "File",  // 7
    "Doclink",  // 8
    "Text",  // 9
    "StylizedText",  // 10
    "RawText",  // 11
    "Record",  // 12
    "OleObject",  // 13
    "Anchor",  // 14
    "Graphic",  // 15
    "Hyperlink",  // 16
    "ActionHotspot",  // 17
    "Popup",  // 18
    "Field",  // 19
    "Event",  // 20
    "Paragraph",  // 21
    "XML",  // 22
    "Subform",  // 23
    "ComputedText",  // 24
    "HTML",  // 25
    "XHTML",  // 26
    "HR",  // 27
    "PassthruHTML",  // 28
    "Layer",  // 29
    "LayoutRegion",  // 30
    "URLLink",  // 31
    "ImageMap",  // 32
    "GraphicHotspot",  // 33
    "Ignored",  // 34
    "NonBlankText",  // 35
    "ParagraphList",  // 36
    "DelimitedHTML",  // 37
    "PageBreak",  // 38
    "TaggedText",  // 39
    "TextParagraph",  // 40
    "BulletList",  // 41
    "NumberList",  // 42
    "PreSectionParagraph",  // 43
    "PreTableParagraph",  // 44
    "PreRTFieldParagraph",  // 45
    "RTField",  // 46
};

namespace {

// Ids 0 (TableWidth) to 28 (TabFont), given by position. A new name belongs at the end, since an
// insertion shifts the ids of the names after it.
const char* const kTableProperties[] = {
    "TableWidth",          "RowDisplay",          "RowCycleMilliseconds", "Transition",
    "CellBorderStyle",     "CellBorderColor",     "TableColorStyle",      "TableColor",
    "TableBodyColor",      "BorderStyle",         "BorderColor",          "BorderEffects",
    "BorderShadow",        "BorderThicknessLeft", "BorderThicknessTop",   "BorderThicknessRight",
    "BorderThicknessBottom", "R4Spacing",         "TableName",            "TableHTMLId",
    "TableHTMLClass",      "TableHTMLStyle",      "TableHTMLTitle",       "TableHTMLOther",
    "TableHTMLName",       "TabSide",             "TabsEqual",            "TabsIndent",
    "TabFont",
};

// Ids 0 to 16. Property ids have meaning only together with a target type: BorderColor is 0 here
// but 10 in the table list.
const char* const kSectionProperties[] = {
    "BorderColor",      "BorderStyle",      "BorderInvisible",     "ExpandEditing",    "ExpandPreview",
    "ExpandPrinting",   "ExpandReading",    "Expanded",            "PreviewOnly",      "EditorsOnly",
    "TitleHiddenExpanded", "SectionHTMLId", "SectionHTMLClass",    "SectionHTMLStyle", "SectionHTMLTitle",
    "SectionHTMLOther", "SectionHTMLName",
};

/* Ids 8 to 16 are unused slots. */
const char* const kGraphicProperties[] = {
    "AltText", "Caption", "GraphicHTMLId", "GraphicHTMLClass", "GraphicHTMLStyle", "GraphicHTMLTitle",
    "GraphicHTMLOther", "GraphicHTMLName", "", "", "", "", "", "", "", "", "",
};

// Ids 0 to 11. Width and Height are 10 and 11 here, while the layer list has them at 15 and 16.
const char* const kHRProperties[] = {
    "FitToWindow", "HRHTMLId", "HRHTMLClass", "HRHTMLStyle", "HRHTMLTitle", "HRHTMLOther",
    "HRHTMLName",  "No3DShadow", "UseColor", "UseGradient", "Width",      "Height",
};

// Ids 0 (Top) to 16 (Height).
const char* const kLayerProperties[] = {
    "Top",           "Left",          "LayerHTMLId",       "LayerHTMLClass",     "LayerHTMLStyle",
    "LayerHTMLTitle", "LayerHTMLOther", "LayerHTMLName",   "Scheme",             "ZIndex",
    "BrowserLeftOffset", "BrowserRightOffset", "BackgroundImage", "BackgroundRepeat", "BackgroundColor",
    "Width",         "Height",
};

/* The list of the rows that have none. */
const char* const kNoProperties[] = {nullptr};

// Takes the array by reference so that the compiler deduces its length; a plain pointer does not
// compile here, which rules out a wrong count. It counts every element, empty and null ones
// included: the graphic list gives 17 although only 8 slots have names, and kNoProperties would
// give 1, so the rows that use it state 0 themselves.
template <size_t N>
constexpr WORD countOf(const char* const (&)[N]) {
  return (WORD)N;
}

}  // namespace

// Rows are reached by index, so they must stay in the order of target_type_table; the leading
// number repeats the index, and the lookups below do not read it. Count and names are independent:
// rows 32 and 33 have counts of 1 and 8 but no names, so LookupPropertyID returns 1 or 8 for
// whatever name it is given, while LookupPropertyString returns null. Rows that point to
// kNoProperties have a count of 0 and give the same results here as rows with a null list.
const property_parameter_info property_parameter_table[QX_TARGET_TYPE_COUNT] = {
    {0, 0, nullptr},
    {1, countOf(kTableProperties), kTableProperties},
    {2, 0, nullptr},
    {3, 0, nullptr},
    {4, countOf(kSectionProperties), kSectionProperties},
    {5, 0, nullptr},
    {6, 0, nullptr},
    {7, 0, nullptr},
    {8, 0, nullptr},
    {9, 0, nullptr},
    {10, 0, nullptr},
    {11, 0, nullptr},
    {12, 0, nullptr},
    {13, 0, nullptr},
    {14, 0, nullptr},
    {15, countOf(kGraphicProperties), kGraphicProperties},
    {16, 0, nullptr},
    {17, 0, nullptr},
    {18, 0, nullptr},
    {19, 0, kNoProperties},
    {20, 0, nullptr},
    {21, 0, nullptr},
    {22, 0, nullptr},
    {23, 0, nullptr},
    {24, 0, nullptr},
    {25, 0, nullptr},
    {26, 0, nullptr},
    {27, countOf(kHRProperties), kHRProperties},
    {28, 0, nullptr},
    {29, countOf(kLayerProperties), kLayerProperties},
    {30, 0, nullptr},
    {31, 0, nullptr},
    {32, 1, nullptr},
    {33, 8, nullptr},
    {34, 0, nullptr},
    {35, 0, nullptr},
    {36, 0, nullptr},
    {37, 0, nullptr},
    {38, 0, nullptr},
    {39, 0, nullptr},
    {40, 0, nullptr},
    {41, 0, nullptr},
    {42, 0, nullptr},
    {43, 0, nullptr},
    {44, 0, nullptr},
    {45, 0, kNoProperties},
    {46, 0, kNoProperties},
};

/* cdf stands twice; the first row wins. */
const content_type_info content_type_table[] = {
    {"acx", "application/internet-property-stream"},
    {"ai", "application/postscript"},
    {"aif", "audio/x-aiff"},
    {"aifc", "audio/x-aiff"},
    {"aiff", "audio/x-aiff"},
    {"asc", "application/pgp-signature"},
    {"asf", "video/x-ms-asf"},
    {"asr", "video/x-ms-asf"},
    {"asx", "video/x-ms-asf"},
    {"au", "audio/basic"},
    {"avi", "video/x-msvideo"},
    {"axs", "application/olescript"},
    {"bas", "text/plain"},
    {"bcpio", "application/x-bcpio"},
    {"bin", "application/octet-stream"},
    {"bmp", "image/bmp"},
    {"c", "text/plain"},
    {"cat", "application/vnd.ms-pkiseccat"},
    {"cdf", "application/x-cdf"},
    {"cdf", "application/x-netcdf"},
    {"cer", "application/x-x509-ca-cert"},
    {"class", "application/octet-stream"},
    {"clp", "application/x-msclip"},
    {"cmx", "image/x-cmx"},
    {"cod", "image/cis-cod"},
    {"cpio", "application/x-cpio"},
    {"crd", "application/x-mscardfile"},
    {"crl", "application/pkix-crl"},
    {"crt", "application/x-x509-ca-cert"},
    {"csh", "application/x-csh"},
    {"css", "text/css"},
    {"dcr", "application/x-director"},
    {"der", "application/x-x509-ca-cert"},
    {"dir", "application/x-director"},
    {"dll", "application/x-msdownload"},
    {"dms", "application/octet-stream"},
    {"doc", "application/msword"},
    {"docm", "application/vnd.ms-word.document.macroEnabled.12"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"dot", "application/msword"},
    {"dotm", "application/vnd.ms-word.template.macroEnabled.12"},
    {"dotx", "application/vnd.openxmlformats-officedocument.wordprocessingml.template"},
    {"dvi", "application/x-dvi"},
    {"dxr", "application/x-director"},
    {"eml", "message/rfc822"},
    {"eps", "application/postscript"},
    {"etx", "text/x-setext"},
    {"evy", "application/envoy"},
    {"exe", "application/octet-stream"},
    {"fif", "application/fractals"},
    {"flr", "x-world/x-vrml"},
    {"gif", "image/gif"},
    {"gtar", "application/x-gtar"},
    {"gz", "application/x-gzip"},
    {"h", "text/plain"},
    {"hdf", "application/x-hdf"},
    {"hlp", "application/winhlp"},
    {"hqx", "application/mac-binhex40"},
    {"hta", "application/hta"},
    {"htc", "text/x-component"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"htt", "text/webviewhtml"},
    {"ico", "image/x-icon"},
    {"ics", "text/calendar"},
    {"ief", "image/ief"},
    {"iii", "application/x-iphone"},
    {"ins", "application/x-internet-signup"},
    {"isp", "application/x-internet-signup"},
    {"jfif", "image/pipeg"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "application/x-javascript"},
    {"latex", "application/x-latex"},
    {"lha", "application/octet-stream"},
    {"lsf", "video/x-la-asf"},
    {"lsx", "video/x-la-asf"},
    {"lzh", "application/octet-stream"},
    {"m13", "application/x-msmediaview"},
    {"m14", "application/x-msmediaview"},
    {"m3u", "audio/x-mpegurl"},
    {"man", "application/x-troff-man"},
    {"mdb", "application/x-msaccess"},
    {"me", "application/x-troff-me"},
    {"mht", "message/rfc822"},
    {"mhtml", "message/rfc822"},
    {"mid", "audio/mid"},
    {"mny", "application/x-msmoney"},
    {"mov", "video/quicktime"},
    {"movie", "video/x-sgi-movie"},
    {"mp2", "video/mpeg"},
    {"mp3", "audio/mpeg"},
    {"mpa", "video/mpeg"},
    {"mpe", "video/mpeg"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"mpp", "application/vnd.ms-project"},
    {"mpv2", "video/mpeg"},
    {"ms", "application/x-troff-ms"},
    {"msg", "application/vnd.ms-outlook"},
    {"mvb", "application/x-msmediaview"},
    {"nc", "application/x-netcdf"},
    {"nws", "message/rfc822"},
    {"oda", "application/oda"},
    {"odb", "application/vnd.oasis.opendocument.database"},
    {"odc", "application/vnd.oasis.opendocument.chart"},
    {"odf", "application/vnd.oasis.opendocument.formula"},
    {"odg", "application/vnd.oasis.opendocument.graphics"},
    {"odi", "application/vnd.oasis.opendocument.image"},
    {"odm", "application/vnd.oasis.opendocument.text-master"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"otg", "application/vnd.oasis.opendocument.graphics-template"},
    {"oth", "application/vnd.oasis.opendocument.text-web"},
    {"otp", "application/vnd.oasis.opendocument.presentation-template"},
    {"ots", "application/vnd.oasis.opendocument.spreadsheet-template"},
    {"ott", "application/vnd.oasis.opendocument.text-template"},
    {"oxt", "application/vnd.openofficeorg.extension"},
    {"p10", "application/pkcs10"},
    {"p12", "application/x-pkcs12"},
    {"p7b", "application/x-pkcs7-certificates"},
    {"p7c", "application/x-pkcs7-mime"},
    {"p7m", "application/x-pkcs7-mime"},
    {"p7r", "application/x-pkcs7-certreqresp"},
    {"p7s", "application/x-pkcs7-signature"},
    {"pbm", "image/x-portable-bitmap"},
    {"pdf", "application/pdf"},
    {"pfx", "application/x-pkcs12"},
    {"pgm", "image/x-portable-graymap"},
    {"pko", "application/ynd.ms-pkipko"},
    {"pma", "application/x-perfmon"},
    {"pmc", "application/x-perfmon"},
    {"pml", "application/x-perfmon"},
    {"pmr", "application/x-perfmon"},
    {"pmw", "application/x-perfmon"},
    {"png", "image/png"},
    {"pnm", "image/x-portable-anymap"},
    {"pot", "application/vnd.ms-powerpoint"},
    {"potm", "application/vnd.ms-powerpoint.template.macroEnabled.12"},
    {"potx", "application/vnd.openxmlformats-officedocument.presentationml.template"},
    {"ppam", "application/vnd.ms-powerpoint.addin.macroEnabled.12"},
    {"ppm", "image/x-portable-pixmap"},
    {"pps", "application/vnd.ms-powerpoint"},
    {"ppsm", "application/vnd.ms-powerpoint.slideshow.macroEnabled.12"},
    {"ppsx", "application/vnd.openxmlformats-officedocument.presentationml.slideshow"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptm", "application/vnd.ms-powerpoint.presentation.macroEnabled.12"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"prf", "application/pics-rules"},
    {"ps", "application/postscript"},
    {"pub", "application/x-mspublisher"},
    {"qt", "video/quicktime"},
    {"ra", "audio/x-pn-realaudio"},
    {"ram", "audio/x-pn-realaudio"},
    {"ras", "image/x-cmu-raster"},
    {"rgb", "image/x-rgb"},
    {"rmi", "audio/mid"},
    {"roff", "application/x-troff"},
    {"rtf", "application/rtf"},
    {"rtx", "text/richtext"},
    {"scd", "application/x-msschedule"},
    {"sct", "text/scriptlet"},
    {"setpay", "application/set-payment-initiation"},
    {"setreg", "application/set-registration-initiation"},
    {"sh", "application/x-sh"},
    {"shar", "application/x-shar"},
    {"sit", "application/x-stuffit"},
    {"snd", "audio/basic"},
    {"spc", "application/x-pkcs7-certificates"},
    {"spl", "application/futuresplash"},
    {"src", "application/x-wais-source"},
    {"sst", "application/vnd.ms-pkicertstore"},
    {"stl", "application/vnd.ms-pkistl"},
    {"stm", "text/html"},
    {"sv4cpio", "application/x-sv4cpio"},
    {"sv4crc", "application/x-sv4crc"},
    {"svg", "image/svg+xml"},
    {"swf", "application/x-shockwave-flash"},
    {"t", "application/x-troff"},
    {"tar", "application/x-tar"},
    {"tcl", "application/x-tcl"},
    {"tex", "application/x-tex"},
    {"texi", "application/x-texinfo"},
    {"texinfo", "application/x-texinfo"},
    {"tgz", "application/x-compressed"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"tr", "application/x-troff"},
    {"trm", "application/x-msterminal"},
    {"tsv", "text/tab-separated-values"},
    {"txt", "text/plain"},
    {"uls", "text/iuls"},
    {"ustar", "application/x-ustar"},
    {"vcf", "text/x-vcard"},
    {"vrml", "x-world/x-vrml"},
    {"wav", "audio/x-wav"},
    {"wcm", "application/vnd.ms-works"},
    {"wdb", "application/vnd.ms-works"},
    {"wks", "application/vnd.ms-works"},
    {"wmf", "application/x-msmetafile"},
    {"wps", "application/vnd.ms-works"},
    {"wri", "application/x-mswrite"},
    {"wrl", "x-world/x-vrml"},
    {"wrz", "x-world/x-vrml"},
    {"xaf", "x-world/x-vrml"},
    {"xbm", "image/x-xbitmap"},
    {"xla", "application/vnd.ms-excel"},
    {"xlam", "application/vnd.ms-excel.addin.macroEnabled.12"},
    {"xlc", "application/vnd.ms-excel"},
    {"xlm", "application/vnd.ms-excel"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsb", "application/vnd.ms-excel.sheet.binary.macroEnabled.12"},
    {"xlsm", "application/vnd.ms-excel.sheet.macroEnabled.12"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xlt", "application/vnd.ms-excel"},
    {"xltm", "application/vnd.ms-excel.template.macroEnabled.12"},
    {"xltx", "application/vnd.openxmlformats-officedocument.spreadsheetml.template"},
    {"xlw", "application/vnd.ms-excel"},
    {"xof", "x-world/x-vrml"},
    {"xpm", "image/x-xpixmap"},
    {"xwd", "image/x-xwindowdump"},
    {"z", "application/x-compress"},
    {"zip", "application/zip"},
    {nullptr, nullptr},
};

// Sorted by byte value, as strcmp orders it, which puts the capitalized Infinity and NaN before
// all lower-case words. ValidJSVarname stops at the first greater word, so an entry out of order
// could be missed. The closing null ends the scan.
const char* const javascript_restricted_table[] = {
    "Infinity", "NaN", "abstract", "arguments", "boolean", "break", "byte", "case", "catch", "char", "class",
    "const", "continue", "debugger", "default", "delete", "do", "double", "else", "enum", "eval", "export",
    "extends", "false", "final", "finally", "float", "for", "function", "goto", "if", "implements", "import",
    "in", "instanceof", "int", "interface", "let", "long", "native", "new", "null", "package", "private",
    "protected", "public", "return", "short", "static", "super", "switch", "synchronized", "this", "throw",
    "throws", "transient", "true", "try", "typeof", "var", "void", "volatile", "while", "with", "yield", nullptr,
};

namespace {

// The answer for a null file name and for an extension that is not in the table.
const char* const kDefaultContentType = "application/octet-stream";

}  // namespace

// Matches by prefix and without regard to case, so table order decides between names that begin
// alike. "ParagraphList" gives 21 (Paragraph), not 36, and "GraphicHotspot" gives 15 (Graphic),
// not 33. Use LookupTargetTypeExact where the longer names must be told apart.
WORD LookupTargetType(const char* name) {
  if (name == nullptr) return TARGET_EVERYTHING;
  // The first name that begins the given one wins: text after a type name is
  // ignored, so "TextParagraph" is Text.
  for (WORD i = 0; i < QX_TARGET_TYPE_COUNT; ++i) {
    // Each of the QX_TARGET_TYPE_COUNT slots needs a string: raising the count without adding a
    // name leaves a null slot, which strlen cannot take.
    const char* type = target_type_table[i];
    // Only the length of the table name is compared, so the given name may be longer but not
    // shorter. "Rowset" matches Row on three characters and gives 5; "Tab" fails against Table
    // because its terminator meets the l.
    if (strncasecmp(name, type, strlen(type)) == 0) return i;
  }
  // Unknown names end here, and so does an empty one, since no table name is empty.
  return TARGET_EVERYTHING;
}

// Compares whole names, still without regard to case, so each table entry can be reached:
// "textparagraph" gives 40 here, where LookupTargetType gives 9.
WORD LookupTargetTypeExact(const char* name) {
  if (name == nullptr) return TARGET_EVERYTHING;
  for (WORD i = 0; i < QX_TARGET_TYPE_COUNT; ++i)
    if (strcasecmp(name, target_type_table[i]) == 0) return i;
  return TARGET_EVERYTHING;
}

// The reverse of the name lookups. The fallback is handed back as it came, so the result can be
// null if the caller passes null.
const char* LookupTargetTypeName(WORD targetType, const char* fallback) {
  return targetType < QX_TARGET_TYPE_COUNT ? target_type_table[targetType] : fallback;
}

// Returns null in four cases: a target type out of range, a type without a name list, an id at or
// past the count, and an empty slot. For example, type 27 with id 10 gives "Width", and type 15
// with id 8 gives null because that slot is empty. The returned text is a constant of this table
// and must not be freed.
const char* LookupPropertyString(WORD targetType, WORD propertyId) {
  if (targetType >= QX_TARGET_TYPE_COUNT) return nullptr;
  const property_parameter_info& row = property_parameter_table[targetType];
  // The null test is needed besides the range test: type 33 with id 3 is within its count of 8 but
  // has no list to index.
  if (row.names == nullptr || propertyId >= row.count) return nullptr;
  const char* name = row.names[propertyId];
  // Turns an unused slot into null, so callers have one value to test for "no such property".
  return (name != nullptr && *name != '\0') ? name : nullptr;
}

// Reports a miss as the row's count, one past the last valid id, and not as a fixed value. For
// type 4, "expanded" gives 7 and an unknown name gives 17. A caller has to compare the result with
// the count of the same type; 0 may be the first property, a type with no properties or a type out
// of range.
WORD LookupPropertyID(WORD targetType, const char* propertyName) {
  if (targetType >= QX_TARGET_TYPE_COUNT) return 0;
  const property_parameter_info& row = property_parameter_table[targetType];
  // A missing list or name counts as a miss. Testing this first also keeps null pointers away from
  // strcasecmp.
  if (row.names == nullptr || propertyName == nullptr || *propertyName == '\0') return row.count;
  for (WORD id = 0; id < row.count; ++id) {
    const char* name = row.names[id];
    // Empty slots are passed over, so the unused graphic ids 8 to 16 are never returned as a
    // match.
    if (name != nullptr && *name != '\0' && strcasecmp(name, propertyName) == 0) return id;
  }
  return row.count;
}

// Looks up the text after the last dot, without regard to case: "archive.tar.gz" is searched as
// "gz" and gives application/x-gzip. The result is never null and points to constant text.
const char* LookupContentType(const char* fileName) {
  if (fileName == nullptr) return kDefaultContentType;
  // Without a usable dot the whole name serves as the key, so a bare extension such as "pdf" works
  // too. A name that ends in a dot also stays whole and, as no extension in the table contains a
  // dot, gets the default.
  const char* key = fileName;
  const char* dot = strrchr(fileName, '.');
  if (dot != nullptr && dot[1] != '\0') key = dot + 1;
  // The null extension in the last row ends the scan for keys that sort after "zip".
  for (const content_type_info* row = content_type_table; row->extension != nullptr; ++row) {
    int order = strcasecmp(row->extension, key);
    if (order == 0) return row->mime_type;
    // The table is in alphabetical order, so once a row sorts after the key no later row can
    // match. For "jsp" the scan passes "js" and stops at "latex". A new extension must be added at
    // its sorted place, or this exit may skip it.
    if (order > 0) break;
  }
  return kDefaultContentType;
}

// Picks the first of the single quote, double quote and bar that does not occur in the text, in
// that order of preference. Text containing it's gets the double quote; text with both kinds of
// quote gets the bar.
char ChooseDelimiter(const char* text, size_t length) {
  // Length is an upper limit: the search ends at a terminator if one comes earlier, and text
  // without a terminator is not read past length. Null text counts as empty.
  size_t n = text ? strnlen(text, length) : 0;
  static const char kQuotes[] = {'\'', '"', '|'};
  for (char quote : kQuotes) {
    // Empty text takes the single quote at once, and the test of n comes first so that memchr is
    // not called with a null pointer.
    if (n == 0 || memchr(text, quote, n) == nullptr) return quote;
  }
  // Reached only when all three candidates occur in the text.
  return '~';
}

// Returns 0 for null and for a listed word, otherwise 1. The list alone decides, so 1 says only
// that the name is not one of its words. Case counts, as it does in JavaScript: "class" gives 0
// and "Class" gives 1.
int ValidJSVarname(const char* name) {
  if (name == nullptr) return 0;
  for (const char* const* word = javascript_restricted_table; *word != nullptr; ++word) {
    int order = strcmp(*word, name);
    if (order == 0) return 0;
    // Relies on the list being sorted by strcmp. For "index" the scan passes "in" and stops at
    // "instanceof", since s sorts after d.
    if (order > 0) break;
  }
  return 1;
}

// Changes the text in place and returns the same pointer, so calls can be nested; null is passed
// through. The text must be writable, which a string literal is not. Only A to Z change, whatever
// the locale, so bytes outside ASCII, such as those of UTF-8 sequences, are kept and the length
// stays the same.
char* strlwr(char* text) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p != '\0'; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = (char)(*p - 'A' + 'a');
  return text;
}

// The counterpart of strlwr, with the same rules for null, writable text and bytes outside ASCII.
// A letter moves by its distance from a: q is 113, and 113 - 97 + 65 gives 81, which is Q.
char* strupr(char* text) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p != '\0'; ++p)
    if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 'a' + 'A');
  return text;
}
