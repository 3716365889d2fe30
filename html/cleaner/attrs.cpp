/*
 * The attribute dictionary and the checks run on each start tag: they
 * narrow the possible HTML versions, note accessibility problems, repair a
 * few values and add a few missing attributes.
 */
#include <string>
#include <unordered_set>
#include <vector>

#include "html/cleaner/markweave.h"

namespace {

// Keeps a hash table of known attribute names and uses it to test the attributes of start tags.
// InitAttrs fills the table from static rows and has to run before names can be found;
// FreeAttrTable empties it. CheckAttributes and checkers such as CheckIMG get repeat flags from
// laterRepeats, then run checkAttribute on the attributes in turn. That ANDs version masks into
// lexer->versions, so the set of possible versions shrinks and does not grow back. The checker
// stored with a name also marks its kind, which IsUrl, IsScript and IsBoolAttribute compare by
// address.
struct attr_row {
  const char* name;
  // A bit mask, combined by AND. Starting from 31, "class" (28) leaves 28, and a "bgcolor" (26)
  // after it leaves 24.
  unsigned versions;
  // Null where the value needs no check; checkAttribute then narrows the versions and calls
  // nothing.
  attr_checker checker;
};

// The row with a null name ends the loop in InitAttrs, so it must stay last. Names are in lower
// case, and lookups do not fold case, so a new row has to be in lower case too.
const attr_row attrlist[] = {
    {"object", 8, nullptr},
    {"frameborder", 16, nullptr},
    {"cols", 24, nullptr},
    {"marginheight", 24, nullptr},
    {"marginwidth", 24, nullptr},
    {"scrolling", 24, nullptr},
    {"alink", 26, nullptr},
    {"bgcolor", 26, nullptr},
    {"clear", 26, nullptr},
    {"code", 26, nullptr},
    {"color", 26, nullptr},
    {"face", 26, nullptr},
    {"language", 26, nullptr},
    {"link", 26, nullptr},
    {"prompt", 26, nullptr},
    {"size", 26, nullptr},
    {"text", 26, nullptr},
    {"vlink", 26, nullptr},
    {"vspace", 26, nullptr},
    {"abbr", 28, nullptr},
    {"accept-charset", 28, nullptr},
    {"accesskey", 28, nullptr},
    {"archive", 28, nullptr},
    {"axis", 28, nullptr},
    {"char", 28, nullptr},
    {"charoff", 28, nullptr},
    {"charset", 28, nullptr},
    {"class", 28, nullptr},
    {"codetype", 28, nullptr},
    {"datetime", 28, nullptr},
    {"dir", 28, nullptr},
    {"for", 28, nullptr},
    {"frame", 28, nullptr},
    {"headers", 28, nullptr},
    {"hreflang", 28, nullptr},
    {"label", 28, nullptr},
    {"lang", 28, nullptr},
    {"media", 28, nullptr},
    {"rules", 28, nullptr},
    {"scheme", 28, nullptr},
    {"scope", 28, nullptr},
    {"span", 28, nullptr},
    {"standby", 28, nullptr},
    {"style", 28, nullptr},
    {"summary", 28, nullptr},
    {"tabindex", 28, nullptr},
    {"target", 28, nullptr},
    {"title", 28, nullptr},
    {"valuetype", 28, nullptr},
    {"cellpadding", 30, nullptr},
    {"cellspacing", 30, nullptr},
    {"colspan", 30, nullptr},
    {"coords", 30, nullptr},
    {"shape", 30, nullptr},
    {"type", 30, nullptr},
    {"accept", 31, nullptr},
    {"alt", 31, nullptr},
    {"content", 31, nullptr},
    {"enctype", 31, nullptr},
    {"height", 31, nullptr},
    {"hspace", 31, nullptr},
    {"http-equiv", 31, nullptr},
    {"maxlength", 31, nullptr},
    {"method", 31, nullptr},
    {"rel", 31, nullptr},
    {"rev", 31, nullptr},
    {"rows", 31, nullptr},
    {"rowspan", 31, nullptr},
    {"start", 31, nullptr},
    {"value", 31, nullptr},
    {"version", 31, nullptr},
    {"width", 31, nullptr},
    {"xmlns", 31, nullptr},
    {"xml:lang", 32, nullptr},
    {"add_date", 64, nullptr},
    {"last_modified", 64, nullptr},
    {"last_visit", 64, nullptr},
    {"wrap", 64, nullptr},
    {"bordercolor", 128, nullptr},
    {"bottommargin", 128, nullptr},
    {"datafld", 128, nullptr},
    {"dataformatas", 128, nullptr},
    {"datapagesize", 128, nullptr},
    {"leftmargin", 128, nullptr},
    {"rightmargin", 128, nullptr},
    {"topmargin", 128, nullptr},
    {"bgproperties", 448, nullptr},
    {"framespacing", 448, nullptr},
    {"gridx", 448, nullptr},
    {"gridy", 448, nullptr},
    {"align", 31, CheckAlign},
    {"noresize", 16, CheckBool},
    {"noshade", 26, CheckBool},
    {"nowrap", 26, CheckBool},
    {"declare", 28, CheckBool},
    {"defer", 28, CheckBool},
    {"disabled", 28, CheckBool},
    {"readonly", 28, CheckBool},
    {"nohref", 30, CheckBool},
    {"border", 31, CheckBool},
    {"checked", 31, CheckBool},
    {"compact", 31, CheckBool},
    {"ismap", 31, CheckBool},
    {"multiple", 31, CheckBool},
    {"selected", 31, CheckBool},
    {"usemap", 31, CheckBool},
    {"showgrid", 448, CheckBool},
    {"showgridx", 448, CheckBool},
    {"showgridy", 448, CheckBool},
    {"id", 28, CheckId},
    {"name", 31, CheckName},
    {"onblur", 28, CheckScript},
    {"onchange", 28, CheckScript},
    {"onclick", 28, CheckScript},
    {"ondblclick", 28, CheckScript},
    {"onkeydown", 28, CheckScript},
    {"onkeypress", 28, CheckScript},
    {"onkeyup", 28, CheckScript},
    {"onload", 28, CheckScript},
    {"onmousedown", 28, CheckScript},
    {"onmousemove", 28, CheckScript},
    {"onmouseout", 28, CheckScript},
    {"onmouseover", 28, CheckScript},
    {"onmouseup", 28, CheckScript},
    {"onsubmit", 28, CheckScript},
    {"onreset", 28, CheckScript},
    {"onselect", 28, CheckScript},
    {"onunload", 28, CheckScript},
    {"onafterupdate", 128, CheckScript},
    {"onbeforeupdate", 128, CheckScript},
    {"onerrorupdate", 128, CheckScript},
    {"onrowenter", 128, CheckScript},
    {"onrowexit", 128, CheckScript},
    {"onbeforeunload", 128, CheckScript},
    {"ondatasetchanged", 128, CheckScript},
    {"ondataavailable", 128, CheckScript},
    {"ondatasetcomplete", 128, CheckScript},
    {"background", 26, CheckUrl},
    {"cite", 28, CheckUrl},
    {"classid", 28, CheckUrl},
    {"codebase", 28, CheckUrl},
    {"data", 28, CheckUrl},
    {"longdesc", 28, CheckUrl},
    {"profile", 28, CheckUrl},
    {"action", 31, CheckUrl},
    {"href", 31, CheckUrl},
    {"src", 31, CheckUrl},
    {"datasrc", 128, CheckUrl},
    {"lowsrc", 448, CheckUrl},
    {"valign", 30, CheckValign},
    {nullptr, 0, nullptr},
};

const unsigned kBuckets = 398;
// Heads of singly linked chains joined through _attrdef::next. The table owns the entries and
// their name copies until FreeAttrTable.
_attrdef* gBuckets[kBuckets];

// Multiplies by 31 and adds the next byte, wrapping at 32 bits. Bytes are read as signed, so one
// of 0x80 or more is sign-extended before it is added, whatever the platform's plain char is. "id"
// gives 105 * 31 + 100 = 3355, and 3355 % 398 is bucket 171.
unsigned hashName(const char* name) {
  uint32_t h = 0;
  for (const signed char* p = reinterpret_cast<const signed char*>(name); *p != 0; ++p) h = h * 31u + (uint32_t)(int32_t)*p;
  return h % kBuckets;
}

// Adds a name or overwrites the entry it already has, so a name occurs once in the table and
// pointers to its entry stay good. Returns null when memory runs out, with nothing left half
// linked.
_attrdef* install(const char* name, unsigned versions, attr_checker checker) {
  _attrdef* a = LookupAttribute(name);
  if (a == nullptr) {
    a = static_cast<_attrdef*>(MemAlloc(sizeof(_attrdef)));
    if (a == nullptr) return nullptr;
    ClearMemory(a, sizeof *a);
    // The entry gets its own copy because DeclareLiteralAttrib passes names from its caller, and
    // FreeAttrTable frees the name of each entry.
    a->name = wstrdup(name);
    if (a->name == nullptr) {
      MemFree(a);
      return nullptr;
    }
    unsigned h = hashName(name);
    a->next = gBuckets[h];
    gBuckets[h] = a;
  }
  a->versions = versions;
  a->attribute_checker = checker;
  // Both flags are reset even on an existing entry, so SetNoWrap and the literal mark have to be
  // applied after install.
  a->nowrap = 0;
  a->literal = 0;
  return a;
}

// False for a node without a tag, so callers need not test node->tag first.
bool hasModel(_node* node, unsigned bits) { return node->tag != nullptr && (node->tag->model & bits) != 0; }

bool valueIs(const char* value, const char* word) { return wstrcasecmp(value, word) == 0; }

}  // namespace

// Shortcuts into the table, set by InitAttrs, that let the checkers compare definitions by pointer
// instead of by name. One stays null if its entry could not be installed, so a null definition
// must be ruled out before comparing.
_attrdef *attr_href, *attr_src, *attr_id, *attr_name, *attr_summary, *attr_alt, *attr_longdesc, *attr_usemap,
    *attr_ismap, *attr_language, *attr_type, *attr_title, *attr_xmlns, *attr_datafld, *attr_value, *attr_content,
    *attr_width, *attr_height;

// The hash is taken over the bytes as given, so case matters: "id" falls in bucket 171 but "ID" in
// bucket 341. Returns null for a null or unknown name.
_attrdef* LookupAttribute(const char* name) {
  if (name == nullptr) return nullptr;
  for (_attrdef* a = gBuckets[hashName(name)]; a != nullptr; a = a->next) {
    if (wstrcmp(a->name, name) == 0) return a;
  }
  return nullptr;
}

void InitAttrs() {
  // The heads are set to null without freeing the chains, so a table already filled must go
  // through FreeAttrTable before this runs again.
  for (unsigned i = 0; i < kBuckets; ++i) gBuckets[i] = nullptr;
  for (const attr_row* row = attrlist; row->name != nullptr; ++row) install(row->name, row->versions, row->checker);
  attr_href = LookupAttribute("href");
  attr_src = LookupAttribute("src");
  attr_id = LookupAttribute("id");
  attr_name = LookupAttribute("name");
  attr_summary = LookupAttribute("summary");
  attr_alt = LookupAttribute("alt");
  attr_longdesc = LookupAttribute("longdesc");
  attr_usemap = LookupAttribute("usemap");
  attr_ismap = LookupAttribute("ismap");
  attr_language = LookupAttribute("language");
  attr_type = LookupAttribute("type");
  attr_title = LookupAttribute("title");
  attr_xmlns = LookupAttribute("xmlns");
  attr_datafld = LookupAttribute("datafld");
  attr_value = LookupAttribute("value");
  attr_content = LookupAttribute("content");
  attr_width = LookupAttribute("width");
  attr_height = LookupAttribute("height");
  // Must follow the installs, which clear nowrap. The null tests are needed because SetNoWrap
  // writes through its argument untested.
  if (attr_alt != nullptr) SetNoWrap(attr_alt);
  if (attr_value != nullptr) SetNoWrap(attr_value);
  if (attr_content != nullptr) SetNoWrap(attr_content);
}

// The attr_ pointers are not reset here and refer to freed entries afterwards; they may be used
// again once InitAttrs has run.
void FreeAttrTable() {
  for (unsigned i = 0; i < kBuckets; ++i) {
    for (_attrdef* a = gBuckets[i]; a != nullptr;) {
      // Read before the entry is freed, since the link lies inside it.
      _attrdef* next = a->next;
      MemFree(a->name);
      MemFree(a);
      a = next;
    }
    gBuckets[i] = nullptr;
  }
}

// Looks the name up in the table afresh, where checkAttribute relies on the definition already
// stored in the attribute.
_attrdef* FindAttribute(_attval* attribute) {
  return attribute == nullptr ? nullptr : LookupAttribute(attribute->name);
}

// The kind of an attribute is the address of its checker. A row given a different checker
// therefore also stops counting as a URL here.
int IsUrl(const char* name) {
  _attrdef* a = LookupAttribute(name);
  return a != nullptr && a->attribute_checker == CheckUrl;
}

int IsScript(const char* name) {
  _attrdef* a = LookupAttribute(name);
  return a != nullptr && a->attribute_checker == CheckScript;
}

int IsBoolAttribute(_attval* attribute) {
  _attrdef* a = FindAttribute(attribute);
  return a != nullptr && a->attribute_checker == CheckBool;
}

int IsLiteralAttribute(const char* name) {
  _attrdef* a = LookupAttribute(name);
  return a != nullptr ? a->literal : 0;
}

// Marks a name as literal, adding it first if it is unknown. A known name keeps its versions and
// checker; a new one gets vers_proprietary and no checker. Returns null if the entry could not be
// allocated.
_attrdef* DeclareLiteralAttrib(const char* name) {
  _attrdef* a = LookupAttribute(name);
  if (a == nullptr) a = install(name, vers_proprietary, nullptr);
  if (a != nullptr) a->literal = 1;
  return a;
}

_attrdef* SetNoWrap(_attrdef* definition) {
  definition->nowrap = 1;
  return definition;
}

/* ---- Checks ---- */

namespace {

// True for an attribute carrying a server-side block in place of an ordinary name and value; such
// attributes are left out when repeats are looked for.
bool holdsBlock(const _attval* a) { return a->asp_node != nullptr || a->php_node != nullptr; }

/* A name as laterRepeats compares it: every byte through ToLower. */
char foldedByte(char c) { return (char)ToLower((signed char)c); }

bool sameFoldedName(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (foldedByte(*a) != foldedByte(*b)) return false;
  }
  // The loop stops at the end of the shorter name, so this is true only when both have ended:
  // "alt" against "altx" compares the terminator with 'x' and fails.
  return *a == *b;
}

/* Up to this many attributes, comparing each pair costs less than a set. */
constexpr size_t kPairwiseAttributes = 16;

/* For every attribute of the element, in list order, whether a later one
 * that holds no server block has the same name ignoring case: one pass
 * with a set of names, so an element with many attributes costs no more
 * than their number. */
std::vector<char> laterRepeats(_node* node) {
  // Holds the short list on the stack, so the usual small element needs no list or set of names on
  // the heap.
  _attval* few[kPairwiseAttributes];
  size_t count = 0;
  // Counting stops at 17, one past the limit, which is enough to tell that the short path does not
  // apply. The 17th attribute is counted but not stored.
  for (_attval* a = node->attributes; a != nullptr && count <= kPairwiseAttributes; a = a->next) {
    if (count < kPairwiseAttributes) few[count] = a;
    ++count;
  }
  if (count <= kPairwiseAttributes) {
    std::vector<char> repeated(count, 0);
    for (size_t i = 0; i < count; ++i) {
      if (few[i]->name == nullptr) continue;
      // Looks at later attributes only, so the last of several equal names is not flagged: class,
      // id, CLASS gives 1, 0, 0. The inner loop ends at the first match.
      for (size_t j = i + 1; j < count && !repeated[i]; ++j)
        repeated[i] = !holdsBlock(few[j]) && few[j]->name != nullptr && sameFoldedName(few[i]->name, few[j]->name);
    }
    return repeated;
  }
  std::vector<_attval*> list;
  for (_attval* a = node->attributes; a != nullptr; a = a->next) list.push_back(a);
  std::vector<char> repeated(list.size(), 0);
  std::unordered_set<std::string> seen;
  // Walks from the end, so that seen holds just the names that come later than the current one.
  // The name is tested before it is inserted; the other way round it would match itself.
  for (size_t i = list.size(); i-- > 0;) {
    const _attval* a = list[i];
    if (a->name == nullptr) continue;
    std::string key(a->name);
    for (char& c : key) c = foldedByte(c);
    repeated[i] = seen.count(key) != 0;
    // A server block's name is not entered, so it cannot make an earlier attribute count as
    // repeated. The key is moved from here and must not be used afterwards.
    if (!holdsBlock(a)) seen.insert(std::move(key));
  }
  return repeated;
}

// Does the work for one attribute: reports a repeat, narrows lexer->versions, then runs the
// checker from the dictionary. The caller supplies the repeat flag, so that a whole list can be
// flagged in one go by laterRepeats. Returns the definition, which is null for an unknown
// attribute.
_attrdef* checkAttribute(_lexer* lexer, _node* node, _attval* attribute, bool repeated) {
  if (!holdsBlock(attribute) && repeated) ReportAttrError(lexer, node, attribute->name, 7);
  _attrdef* definition = attribute->definition;
  if (definition != nullptr) {
    // A title on an a or link element narrows by vers_all instead of its own mask, so it does not
    // by itself rule out the versions its row leaves out.
    if (definition == attr_title && (node->tag == tag_a || node->tag == tag_link)) {
      lexer->versions &= vers_all;
    } else if (!(definition->versions & vers_xml)) {
      // Definitions with the vers_xml bit skip this AND and leave the versions as they are; they
      // are reported instead when neither XML input nor XML output is set.
      lexer->versions &= definition->versions;
    } else if (!XmlTags && !XmlOut) {
      ReportAttrError(lexer, node, attribute->name, 9);
    }
    // Runs after the narrowing, and may narrow further, as CheckValign does for its proprietary
    // values.
    if (definition->attribute_checker != nullptr) definition->attribute_checker(lexer, node, attribute);
  } else if (!XmlTags && node->tag != nullptr && !(node->tag->versions & vers_proprietary) &&
             attribute->asp_node == nullptr) {
    // An unknown attribute is accepted without a report in XML input, on a node without a tag, on
    // a tag that is itself proprietary, and where an ASP block stands in the attribute.
    ReportAttrError(lexer, node, attribute->name, 1);
  }
  return definition;
}

/* The repeated-attribute reports of CheckUniqueAttributes from known flags. */
void reportRepeats(_lexer* lexer, _node* node, const std::vector<char>& repeated) {
  size_t i = 0;
  // Walks the flags and the list in step, so the list must still have the order it had in
  // laterRepeats. The size test ends the walk if attributes were appended since.
  for (_attval* a = node->attributes; a != nullptr && i < repeated.size(); a = a->next, ++i) {
    if (!holdsBlock(a) && repeated[i]) ReportAttrError(lexer, node, a->name, 7);
  }
}

}  // namespace

// Reports once however many later repeats there are, and does not look at earlier attributes; the
// report falls on the earlier of two equal names.
void CheckUniqueAttribute(_lexer* lexer, _node* node, _attval* attribute) {
  if (attribute->name == nullptr) return;
  int repeats = 0;
  for (_attval* a = attribute->next; a != nullptr; a = a->next) {
    if (!holdsBlock(a) && a->name != nullptr && wstrcasecmp(a->name, attribute->name) == 0) ++repeats;
  }
  if (repeats > 0) ReportAttrError(lexer, node, attribute->name, 7);
}

void CheckUniqueAttributes(_lexer* lexer, _node* node) { reportRepeats(lexer, node, laterRepeats(node)); }

// For a single attribute: scans the rest of the list itself instead of building flags for the
// whole element. Over a full list CheckAttributes does the same job without a scan per attribute.
_attrdef* CheckAttribute(_lexer* lexer, _node* node, _attval* attribute) {
  bool repeated = false;
  if (!holdsBlock(attribute) && attribute->name != nullptr) {
    for (_attval* a = attribute->next; a != nullptr && !repeated; a = a->next)
      repeated = !holdsBlock(a) && a->name != nullptr && wstrcasecmp(a->name, attribute->name) == 0;
  }
  return checkAttribute(lexer, node, attribute, repeated);
}

void CheckAttributes(_lexer* lexer, _node* node) {
  const std::vector<char> repeated = laterRepeats(node);
  size_t i = 0;
  for (_attval* a = node->attributes; a != nullptr; a = a->next, ++i)
    checkAttribute(lexer, node, a, i < repeated.size() && repeated[i]);
}

// Reports a missing value with code 3. Otherwise, if FixBackslash is set, it rewrites the value in
// place: img\a.gif becomes img/a.gif. The length does not change, so no new memory is needed.
void CheckUrl(_lexer* lexer, _node* node, _attval* attribute) {
  if (attribute->value == nullptr) {
    ReportAttrError(lexer, node, attribute->name, 3);
    return;
  }
  if (FixBackslash) {
    for (char* p = attribute->value; *p != '\0'; ++p) {
      if (*p == '\\') *p = '/';
    }
  }
}

// Also serves align on images, through CheckAlign, which is why left and right are known here.
// Those two pass only on elements of the image model. Values compare without regard to case, and
// the reports for bad values carry the value instead of the attribute name.
void CheckValign(_lexer* lexer, _node* node, _attval* attribute) {
  const char* value = attribute->value;
  if (value == nullptr) {
    ReportAttrError(lexer, node, attribute->name, 3);
    return;
  }
  if (valueIs(value, "top") || valueIs(value, "middle") || valueIs(value, "bottom") || valueIs(value, "baseline"))
    return;
  if (valueIs(value, "left") || valueIs(value, "right")) {
    if (!hasModel(node, model_image)) ReportAttrError(lexer, node, value, 4);
    return;
  }
  if (valueIs(value, "texttop") || valueIs(value, "absmiddle") || valueIs(value, "absbottom") ||
      valueIs(value, "textbottom")) {
    // These values are understood but narrow the document to the proprietary versions, with report
    // code 6 instead of the 4 for an unknown value.
    lexer->versions &= vers_proprietary;
    ReportAttrError(lexer, node, value, 6);
    return;
  }
  ReportAttrError(lexer, node, value, 4);
}

// On images align takes the vertical values as well as left and right, so the whole decision goes
// to CheckValign; center and justify are accepted on other elements only.
void CheckAlign(_lexer* lexer, _node* node, _attval* attribute) {
  if (hasModel(node, model_image)) {
    CheckValign(lexer, node, attribute);
    return;
  }
  const char* value = attribute->value;
  if (value == nullptr) {
    ReportAttrError(lexer, node, attribute->name, 3);
    return;
  }
  if (!(valueIs(value, "left") || valueIs(value, "center") || valueIs(value, "right") || valueIs(value, "justify")))
    ReportAttrError(lexer, node, value, 4);
}

// The empty checkers serve as marks. IsScript and IsBoolAttribute compare against the addresses of
// CheckScript and CheckBool, so these must remain separate functions with distinct addresses, even
// though their bodies are the same.
void CheckScript(_lexer*, _node*, _attval*) {}
void CheckName(_lexer*, _node*, _attval*) {}
void CheckId(_lexer*, _node*, _attval*) {}
void CheckBool(_lexer*, _node*, _attval*) {}

/* ---- Element checkers ---- */

void CheckHTML(_lexer* lexer, _node* node) {
  const std::vector<char> repeated = laterRepeats(node);
  reportRepeats(lexer, node, repeated);
  size_t index = 0;
  for (_attval* a = node->attributes; a != nullptr; a = a->next, ++index) {
    checkAttribute(lexer, node, a, index < repeated.size() && repeated[index]);
    if (a->definition != nullptr && a->definition == attr_xmlns) lexer->has_xmlns = 1;
  }
}

void CheckTABLE(_lexer* lexer, _node* node) {
  const std::vector<char> repeated = laterRepeats(node);
  reportRepeats(lexer, node, repeated);
  size_t index = 0;
  bool summary = false;
  for (_attval* a = node->attributes; a != nullptr; a = a->next, ++index) {
    _attrdef* d = checkAttribute(lexer, node, a, index < repeated.size() && repeated[index]);
    // The null test matters when attr_summary could not be installed: an unknown attribute also
    // returns null and would otherwise pass for a summary.
    if (d == attr_summary && attr_summary != nullptr) summary = true;
  }
  if (!summary && lexer->doctype_version != 1 && lexer->doctype_version != 2) {
    // A bit of its own beside the 1 from CheckIMG and the 2 from CheckAREA, so a document with all
    // three problems ends up with 7.
    lexer->access_problems |= 4;
    ReportAttrError(lexer, node, "summary", 2);
  }
  if (XmlOut) {
    _attval* border = GetAttrByName(node, "border");
    // XML has no attributes without a value, so a bare border is written as border="1".
    if (border != nullptr && border->value == nullptr) border->value = wstrdup("1");
  }
}

// Reports repeats but does not run checkAttribute, so the dictionary masks are not applied here. A
// width or height takes strict HTML 4.0 out of the possible versions.
void CheckTableCell(_lexer* lexer, _node* node) {
  CheckUniqueAttributes(lexer, node);
  if (GetAttrByName(node, "width") != nullptr || GetAttrByName(node, "height") != nullptr)
    lexer->versions &= ~(unsigned)vers_html40_strict;
}

void CheckCaption(_lexer* lexer, _node* node) {
  CheckUniqueAttributes(lexer, node);
  for (_attval* a = node->attributes; a != nullptr; a = a->next) {
    // Skips an align without a value and goes on looking; the first one that has a value decides,
    // and the loop ends there.
    if (a->name == nullptr || wstrcasecmp(a->name, "align") != 0 || a->value == nullptr) continue;
    if (valueIs(a->value, "left") || valueIs(a->value, "right")) {
      // Side captions narrow more than top or bottom ones: from 31, left leaves 24 while top
      // leaves 30.
      lexer->versions &= 24;
    } else if (valueIs(a->value, "top") || valueIs(a->value, "bottom")) {
      lexer->versions &= 30;
    } else {
      ReportAttrError(lexer, node, a->value, 4);
    }
    break;
  }
}

// Keeps id and name in agreement. With both present a difference is reported and neither is
// changed; with name alone an id is added for XML output. An element without a name is left alone.
void FixId(_lexer* lexer, _node* node) {
  _attval* name = GetAttrByName(node, "name");
  if (name == nullptr) return;
  _attval* id = GetAttrByName(node, "id");
  if (id != nullptr) {
    // Strings are compared only when both exist. Otherwise the pointers decide: two missing values
    // agree, one missing value does not.
    if (id->value != nullptr && name->value != nullptr ? wstrcmp(id->value, name->value) != 0
                                                        : id->value != name->value)
      ReportAttrError(lexer, node, "", 11);
  } else if (XmlOut) {
    AddAttribute(node, "id", name->value);
  }
}

void CheckMap(_lexer* lexer, _node* node) {
  CheckUniqueAttributes(lexer, node);
  FixId(lexer, node);
}

void CheckAnchor(_lexer* lexer, _node* node) {
  CheckUniqueAttributes(lexer, node);
  FixId(lexer, node);
}

void CheckLINK(_lexer* lexer, _node* node) {
  CheckUniqueAttributes(lexer, node);
  _attval* rel = GetAttrByName(node, "rel");
  // The match on rel is exact, so a rel such as "alternate stylesheet" does not get a type.
  if (rel != nullptr && rel->value != nullptr && wstrcmp(rel->value, "stylesheet") == 0 &&
      GetAttrByName(node, "type") == nullptr) {
    ReportAttrError(lexer, node, "type", 2);
    AddAttribute(node, "type", "text/css");
  }
}

void CheckSTYLE(_lexer* lexer, _node* node) {
  CheckUniqueAttributes(lexer, node);
  if (GetAttrByName(node, "type") == nullptr) {
    ReportAttrError(lexer, node, "type", 2);
    AddAttribute(node, "type", "text/css");
  }
}

// Derives a missing type from language. With no language attribute JavaScript is assumed; with a
// language that has no value, or one not recognised below, nothing is added.
void CheckSCRIPT(_lexer* lexer, _node* node) {
  CheckUniqueAttributes(lexer, node);
  if (GetAttrByName(node, "type") != nullptr) return;
  _attval* language = GetAttrByName(node, "language");
  if (language == nullptr || language->value == nullptr) {
    if (language == nullptr) AddAttribute(node, "type", "text/javascript");
    return;
  }
  char head[11];
  // Ten characters are enough to drop a version suffix: "JavaScript1.2" becomes "JavaScript" and
  // matches. The terminator is set separately because a ten-character copy need not include one.
  wstrncpy(head, language->value, 10);
  head[10] = '\0';
  if (wstrncasecmp(head, "javascript", 10) == 0 || wstrncasecmp(head, "jscript", 7) == 0)
    AddAttribute(node, "type", "text/javascript");
}

void CheckIMG(_lexer* lexer, _node* node) {
  const std::vector<char> repeated = laterRepeats(node);
  reportRepeats(lexer, node, repeated);
  size_t index = 0;
  bool hasAlt = false, hasSrc = false, hasUsemap = false, hasIsmap = false, hasDatafld = false;
  for (_attval* a = node->attributes; a != nullptr; a = a->next, ++index) {
    _attrdef* d = checkAttribute(lexer, node, a, index < repeated.size() && repeated[index]);
    // Unknown attributes leave here, so a null definition cannot equal an attr_ pointer that is
    // itself null.
    if (d == nullptr) continue;
    if (d == attr_alt) hasAlt = true;
    if (d == attr_src) hasSrc = true;
    if (d == attr_usemap) hasUsemap = true;
    if (d == attr_ismap) hasIsmap = true;
    if (d == attr_datafld) hasDatafld = true;
    if (d == attr_width || d == attr_height) lexer->versions &= ~(unsigned)vers_html20;
  }
  if (!hasAlt) {
    lexer->access_problems |= 1;
    ReportAttrError(lexer, node, "alt", 2);
    // Added after the loop, so the new alt does not pass through checkAttribute. The problem is
    // recorded and reported even when alt_text supplies a value.
    if (alt_text != nullptr) AddAttribute(node, "alt", alt_text);
  }
  // An image bound to data through datafld may do without a src.
  if (!hasSrc && !hasDatafld) ReportAttrError(lexer, node, "src", 2);
  if (hasIsmap && !hasUsemap) ReportAttrError(lexer, node, "ismap", 8);
}

void CheckAREA(_lexer* lexer, _node* node) {
  const std::vector<char> repeated = laterRepeats(node);
  reportRepeats(lexer, node, repeated);
  size_t index = 0;
  bool hasAlt = false, hasHref = false;
  for (_attval* a = node->attributes; a != nullptr; a = a->next, ++index) {
    _attrdef* d = checkAttribute(lexer, node, a, index < repeated.size() && repeated[index]);
    if (d != nullptr && d == attr_alt) hasAlt = true;
    if (d != nullptr && d == attr_href) hasHref = true;
  }
  // Unlike CheckIMG, this adds no alt even when alt_text is set; it records the problem and
  // reports it.
  if (!hasAlt) {
    lexer->access_problems |= 2;
    ReportAttrError(lexer, node, "alt", 2);
  }
  if (!hasHref) ReportAttrError(lexer, node, "href", 2);
}

void CheckHR(_lexer* lexer, _node* node) {
  if (GetAttrByName(node, "src") != nullptr) ReportAttrError(lexer, node, "src", 6);
}
