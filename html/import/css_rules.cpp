/*
 * The CSS rule model: rule sets, rules, compound selectors and their
 * matching against nodes of the parsed tree.
 */
#include "html/import/css_rules.h"

#include <strings.h>

#include <cstring>
#include <initializer_list>
#include <new>

#include "html/cleaner/markweave.h"

namespace {

/* The element text of a compound without one; never freed. */
const char kNoElement[1] = {'\0'};

// The result is new[] memory of n + 1 bytes, always ended with a zero, or NULL when memory runs
// out. The caller owns it. With n at 0 the source is not read, so it may be NULL.
char* copyOf(const char* text, size_t n) {
  char* copy = new (std::nothrow) char[n + 1];
  if (copy == nullptr) return nullptr;
  if (n != 0) memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

// A NULL text gives an empty copy, so a NULL result means only that memory ran out.
char* copyOf(const char* text) { return copyOf(text, text != nullptr ? strlen(text) : 0); }

// Reads next before the delete, and accepts NULL as well as an entry whose name or value was never
// set. AddAttribMatch relies on that to drop a half-built entry.
void freeMatches(_attribmatch* m) {
  while (m != nullptr) {
    _attribmatch* following = m->next;
    delete[] m->name;
    delete[] m->value;
    delete m;
    m = following;
  }
}

bool hasElement(const _selector* s) { return s->element != nullptr && s->element[0] != '\0'; }

int countOf(const _attribmatch* m) {
  int n = 0;
  for (; m != nullptr; m = m->next) ++n;
  return n;
}

// Two NULLs are equal, but NULL and an empty text differ. Kinds that store no value therefore
// compare equal to each other here.
bool sameText(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return strcmp(a, b) == 0;
}

/* Every entry of a has a counterpart in b of the same kind, name and value. */
bool sameMatches(const _attribmatch* a, const _attribmatch* b) {
  // This looks in one direction only: extra entries in b go unnoticed, so MatchExactly also
  // compares the lengths of the lists.
  for (; a != nullptr; a = a->next) {
    const _attribmatch* found = b;
    while (found != nullptr &&
           !(found->kind == a->kind && sameText(found->name, a->name) && sameText(found->value, a->value)))
      found = found->next;
    if (found == nullptr) return false;
  }
  return true;
}

/* The sort key of a rule on the id or class list. */
const char* keyOf(const _CSSRules* rule) {
  // The head of attribs is the condition added last, so that one supplies the key. A rule without
  // a selector, a condition or a value sorts as the empty text.
  const _attribmatch* first = rule->selector != nullptr ? rule->selector->attribs : nullptr;
  return first != nullptr && first->value != nullptr ? first->value : "";
}

const char* elementOf(const _CSSRules* rule) {
  return rule->selector != nullptr && rule->selector->element != nullptr ? rule->selector->element : "";
}

/* Files by key, byte order: an equal first key goes right after the first
 * entry, otherwise before the first later entry at or after the key. */
void fileByKey(_CSSRules** list, _CSSRules* rule) {
  const char* key = keyOf(rule);
  if (*list == nullptr || strcmp(key, keyOf(*list)) < 0) {
    rule->next = *list;
    *list = rule;
    return;
  }
  _CSSRules* at = *list;
  // With the keys a, c and a new c, the walk stops at a and the new rule lands before the old c.
  // Only when the head itself has the key does the new rule go behind it.
  if (strcmp(key, keyOf(at)) != 0)
    while (at->next != nullptr && strcmp(keyOf(at->next), key) < 0) at = at->next;
  rule->next = at->next;
  at->next = rule;
}

const char* attrValue(const _attval* a) { return a->value != nullptr ? a->value : ""; }

/* One condition against the node's attributes. */
bool conditionHolds(const _attribmatch* c, const _node* node) {
  // The length is taken once for all attributes; a condition without a value counts as length 0.
  const size_t want = c->value != nullptr ? strlen(c->value) : 0;
  for (const _attval* a = node->attributes; a != nullptr; a = a->next) {
    // Attribute names compare without regard to case. Except for the length test of
    // CSS_MATCH_EQUALS, the first attribute with the right name decides the result.
    if (a->name == nullptr || strcasecmp(a->name, c->name) != 0) continue;
    const char* value = attrValue(a);
    const size_t have = strlen(value);
    switch (c->kind) {
      case CSS_MATCH_PRESENT:
        return true;
      case CSS_MATCH_EQUALS:
        if (have != want) continue;  // another attribute of that name may fit
        return want == 0 || strcasecmp(value, c->value) == 0;
      case CSS_MATCH_WORD: {
        if (have < want || want == 0) return false;
        const char* hit = strstr(value, c->value);
        if (hit == nullptr) return false;
        // Both ends of the hit must touch a blank or the edge of the text. For "red" in "big red"
        // the hit is at offset 4, with a blank before it and the closing zero after it, so it
        // holds; in "redder" a 'd' follows and it fails. hit[-1] is read only when the hit is not
        // at the start.
        const bool starts = hit == value || hit[-1] == ' ';
        const bool ends = hit[want] == '\0' || hit[want] == ' ';
        return starts && ends;
      }
      case CSS_MATCH_PREFIX:
        if (have < want || strncasecmp(value, c->value, want) != 0) return false;
        // The value is either the whole text or is followed by a hyphen: "en" fits "en" and
        // "en-US" but not "english", where value[2] is 'g'.
        return have == want || value[want] == '-';
      default:
        return false;
    }
  }
  return false;
}

/* The compound alone against the node (steps without next). */
bool compoundHolds(const _selector* s, const _node* node, int noId, int noClass, WORD pseudo) {
  if ((s->pseudos != nullptr) != (pseudo != 0)) return false;
  if (hasElement(s) && (node->name == nullptr || strcasecmp(node->name, s->element) != 0)) return false;
  for (const _attribmatch* c = s->attribs; c != nullptr; c = c->next) {
    // The exclusion comes before the comparison, so with noClass set a compound with a class
    // condition fails even on a node that has the class.
    if ((noClass && strcasecmp(c->name, "class") == 0) || (noId && strcasecmp(c->name, "id") == 0)) return false;
    if (!conditionHolds(c, node)) return false;
  }
  return true;
}

}  // namespace

/* ---- _selector ---- */

_selector::_selector(const char* elementName, WORD selectorFlags) : element(kNoElement), flags(selectorFlags) {
  if (elementName != nullptr && elementName[0] != '\0') {
    char* copy = copyOf(elementName);
    if (copy != nullptr) element = copy;
  }
}

_selector::~_selector() {
  // The address tells an owned copy from the shared empty text, which must never reach delete[].
  // Code that sets element has to keep to one of these two.
  if (element != kNoElement) delete[] element;
  freeMatches(attribs);
  freeMatches(pseudos);
}

int _selector::AddAttribMatch(const char* name, const char* value, WORD kind) {
  if (name == nullptr || name[0] == '\0' || kind < CSS_MATCH_PRESENT || kind > CSS_MATCH_AFTER) return 0;
  if ((kind == CSS_MATCH_WORD || kind == CSS_MATCH_PREFIX) && (value == nullptr || value[0] == '\0')) return 0;
  auto* m = new (std::nothrow) _attribmatch;
  if (m == nullptr) return 0;
  m->name = copyOf(name);
  m->kind = kind;
  const bool keepsValue = kind >= CSS_MATCH_EQUALS && kind <= CSS_MATCH_PREFIX;
  // An equality condition given without a value is stored with an empty text, so for this kind a
  // NULL value after the copy can only mean failed memory.
  if (keepsValue) m->value = copyOf(value != nullptr ? value : "");
  if (m->name == nullptr || (keepsValue && m->value == nullptr)) {
    freeMatches(m);
    return 0;
  }
  // Adding at the front matters beyond this list, because rules are filed by the head of attribs.
  // If "note" is added as a class and then "top" as an id, the rule is filed under the id "top".
  _attribmatch** list = kind <= CSS_MATCH_PREFIX ? &attribs : &pseudos;
  m->next = *list;
  *list = m;
  return 1;
}

// Walks both chains in step. Element names compare without case, condition names and values byte
// for byte, and the order of conditions within a compound does not matter. A NULL other gives 0.
int _selector::MatchExactly(const _selector* other, int ignorePseudo) const {
  const _selector* a = this;
  const _selector* b = other;
  while (a != nullptr) {
    if (b == nullptr || a->flags != b->flags) return 0;
    if (hasElement(a) != hasElement(b) || (hasElement(a) && strcasecmp(a->element, b->element) != 0)) return 0;
    if ((a->next == nullptr) != (b->next == nullptr)) return 0;
    if (countOf(a->attribs) != countOf(b->attribs) || !sameMatches(a->attribs, b->attribs)) return 0;
    if (!ignorePseudo &&
        (countOf(a->pseudos) != countOf(b->pseudos) || !sameMatches(a->pseudos, b->pseudos)))
      return 0;
    a = a->next;
    b = b->next;
  }
  return 1;
}

// Starts at the subject and climbs the tree as it follows next. For a p compound with
// CSS_NEXT_ANCESTOR leading to div, and a p node inside td inside div, p is tested first, td is
// passed over, and div ends the chain with 1.
int _selector::MatchSelector(const _node* node, int noId, int noClass, WORD pseudo) const {
  const _selector* s = this;
  const _node* n = node;
  while (s != nullptr) {
    if (n == nullptr || !compoundHolds(s, n, noId, noClass, pseudo)) return 0;
    const bool toParent = (s->flags & CSS_NEXT_PARENT) != 0;
    // The parent step wins when both flags are set.
    const bool toAncestor = !toParent && (s->flags & CSS_NEXT_ANCESTOR) != 0;
    // The chain also ends here when neither flag is set, and next is then not looked at. A final
    // compound with neither an element nor an attribute condition matches nothing.
    if (s->next == nullptr || (!toParent && !toAncestor)) return hasElement(s) || s->attribs != nullptr ? 1 : 0;
    const _selector* following = s->next;
    if (toParent) {
      n = n->parent;
    } else {
      /* The nearest ancestor that the next compound fits: for descendant
       * chains any later match is also found from there. */
      const _node* a = n->parent;
      while (a != nullptr && !compoundHolds(following, a, noId, noClass, pseudo)) a = a->parent;
      if (a == nullptr) return 0;
      n = a;
    }
    s = following;
  }
  return 1;
}

/* ---- _CSSRules ---- */

_CSSRules::~_CSSRules() {
  // A selector's destructor leaves next alone, so the rule has to walk the chain and read each
  // link before deleting its compound.
  while (selector != nullptr) {
    _selector* following = selector->next;
    delete selector;
    selector = following;
  }
  delete[] stylestr;
  FreeStyleProps(styleprops);
}

// Each call makes its compound the new subject, so a chain is built from the outermost ancestor
// inwards. For "div p.note" add div first, then p with "note" and CSS_NEXT_ANCESTOR; the flags
// describe the link to the compound added before.
void _CSSRules::AddSelector(const char* elementName, const char* className, WORD selectorFlags) {
  const bool withElement = elementName != nullptr && elementName[0] != '\0';
  const bool withClass = className != nullptr && className[0] != '\0';
  if (!withElement && !withClass) return;
  auto* s = new (std::nothrow) _selector(elementName, selectorFlags);
  if (s == nullptr) return;
  if (withClass && !s->AddAttribMatch("class", className, CSS_MATCH_WORD) && !withElement) {
    delete s;
    return;
  }
  s->next = selector;
  selector = s;
}

void _CSSRules::AddStylestr(const char* text, WORD length) {
  if (text == nullptr || length == 0 || length > CSS_BLOCK_MAX) return;
  char* copy = copyOf(text, length);
  // The new copy is made before the old text is released, so a failed allocation leaves the rule
  // as it was.
  if (copy == nullptr) return;
  delete[] stylestr;
  stylestr = copy;
}

int _CSSRules::AppendStylestr(const char* text, WORD length) {
  if (text == nullptr || length == 0 || length > CSS_BLOCK_MAX) return 1;
  const size_t old = stylestr != nullptr ? strlen(stylestr) : 0;
  /* The blocks stay separate declarations: without a ';' between them the
   * next block's first declaration would read as part of the last value. */
  size_t end = old;
  while (end != 0 && (stylestr[end - 1] == ' ' || stylestr[end - 1] == '\t' || stylestr[end - 1] == '\n' ||
                      stylestr[end - 1] == '\r'))
    --end;
  const bool needsSemicolon = end != 0 && stylestr[end - 1] != ';';
  // Appending "margin: 0" (9) to "color: red" (10) needs 2 separator characters and gives 21 in
  // total. If the old text already ends in ';' one blank is enough, and an empty old text needs
  // none.
  const size_t separator = old != 0 ? (needsSemicolon ? 2 : 1) : 0;
  const size_t total = old + separator + length;
  if (total > CSS_STYLESTR_MAX) return 2;
  char* joined = new (std::nothrow) char[total + 1];
  // Lack of memory is reported like a refused block, and the old text stays in place.
  if (joined == nullptr) return 1;
  size_t at = 0;
  if (old != 0) {
    memcpy(joined, stylestr, old);
    at = old;
    if (needsSemicolon) joined[at++] = ';';
    joined[at++] = ' ';
  }
  memcpy(joined + at, text, length);
  joined[total] = '\0';
  delete[] stylestr;
  stylestr = joined;
  return 0;
}

_styleprop* _CSSRules::Props() {
  // The list is parsed once and then kept, so the text should be complete before the first call.
  // The rule keeps ownership of the list; callers must not free it.
  if (styleprops == nullptr && stylestr != nullptr) styleprops = CreateTrimmedProps(stylestr);
  return styleprops;
}

_styleprop* CreateTrimmedProps(const char* text) {
  _styleprop* list = CreateProps(nullptr, text);
  for (_styleprop* p = list; p != nullptr; p = p->next) {
    if (p->value == nullptr) continue;
    size_t n = strlen(p->value);
    // Shortens the value in place within the cleaner's own buffer, so the list can still be freed
    // as usual. A value of blanks only becomes empty.
    while (n != 0 && (p->value[n - 1] == ' ' || p->value[n - 1] == '\t' || p->value[n - 1] == '\n' ||
                      p->value[n - 1] == '\r'))
      p->value[--n] = '\0';
  }
  return list;
}

int _CSSRules::MatchCSSRules(const _node* node, int noId, int noClass, WORD pseudo) const {
  // Only element nodes with a name can match; text, comments and end tags give 0 even for a rule
  // without a selector, which otherwise applies to every element.
  if (node == nullptr || (node->type != type_start && node->type != type_startend) || node->name == nullptr) return 0;
  if (selector == nullptr) return 1;
  return selector->MatchSelector(node, noId, noClass, pseudo);
}

/* ---- _CSSSRuleHeader ---- */

_CSSSRuleHeader::~_CSSSRuleHeader() {
  // Deleting a rule does not touch its next, so the link is saved first. A rule must be on one
  // list only, or it would be deleted twice.
  for (_CSSRules* list : {ids, classes, others}) {
    while (list != nullptr) {
      _CSSRules* following = list->next;
      delete list;
      list = following;
    }
  }
}

void _CSSSRuleHeader::AddRule(_CSSRules* rule) {
  if (rule == nullptr || rule->selector == nullptr) return;
  const _attribmatch* first = rule->selector->attribs;
  // The kind counts as well as the name: ".a" goes to the classes, while "[class=a]" is an
  // equality condition and goes to the others. A "p.note" rule is filed under "note", not under p.
  const bool keyed = first != nullptr && first->value != nullptr && first->value[0] != '\0';
  if (keyed && first->kind == CSS_MATCH_EQUALS && strcasecmp(first->name, "id") == 0)
    AddRuleToIDs(rule);
  else if (keyed && first->kind == CSS_MATCH_WORD && strcasecmp(first->name, "class") == 0)
    AddRuleToClasses(rule);
  else
    AddRuleToOther(rule);
}

void _CSSSRuleHeader::AddRuleToIDs(_CSSRules* rule) {
  if (rule == nullptr || rule->selector == nullptr) return;
  const _attribmatch* first = rule->selector->attribs;
  if (first == nullptr || first->kind != CSS_MATCH_EQUALS || first->value == nullptr || first->value[0] == '\0') {
    AddRuleToOther(rule);
    return;
  }
  // After this call the rule may be gone, so the caller must not use its pointer without knowing
  // that it was filed. The fallback above returns first, since AddRuleToOther does its own limit
  // check and counting.
  if (Full()) {
    delete rule;
    ++dropped;
    return;
  }
  fileByKey(&ids, rule);
  ++count;
}

void _CSSSRuleHeader::AddRuleToClasses(_CSSRules* rule) {
  if (rule == nullptr || rule->selector == nullptr) return;
  const _attribmatch* first = rule->selector->attribs;
  if (first == nullptr || first->kind != CSS_MATCH_WORD || first->value == nullptr || first->value[0] == '\0') {
    AddRuleToOther(rule);
    return;
  }
  if (Full()) {
    delete rule;
    ++dropped;
    return;
  }
  fileByKey(&classes, rule);
  ++count;
}

void _CSSSRuleHeader::AddRuleToOther(_CSSRules* rule) {
  if (rule == nullptr || rule->selector == nullptr) return;
  if (Full()) {
    delete rule;
    ++dropped;
    return;
  }
  // Counting here is enough because every path below files the rule exactly once.
  ++count;
  const char* name = elementOf(rule);
  if (others == nullptr) {
    rule->next = nullptr;
    others = rule;
    return;
  }
  const char* firstName = elementOf(others);
  // The head stays where it is for a rule without an element or with the head's own element name;
  // the new rule goes right behind it.
  if (name[0] == '\0' || (firstName[0] != '\0' && strcasecmp(name, firstName) == 0)) {
    rule->next = others->next;
    others->next = rule;
    return;
  }
  if (firstName[0] == '\0' || strcasecmp(name, firstName) < 0) {
    rule->next = others;
    others = rule;
    return;
  }
  _CSSRules* at = others;
  while (at->next != nullptr) {
    const char* nextName = elementOf(at->next);
    if (nextName[0] == '\0' || strcasecmp(nextName, name) >= 0) break;
    at = at->next;
  }
  rule->next = at->next;
  at->next = rule;
}

_CSSRules* _CSSSRuleHeader::FindMatchingCSSRule(const _selector* selector, int ignorePseudo) const {
  if (selector == nullptr) return nullptr;
  const _attribmatch* first = selector->attribs;
  const bool byId = first != nullptr && first->kind == CSS_MATCH_EQUALS && strcasecmp(first->name, "id") == 0;
  const bool byClass = first != nullptr && first->kind == CSS_MATCH_WORD && strcasecmp(first->name, "class") == 0;
  if (byId || byClass) {
    const char* key = first->value != nullptr ? first->value : "";
    for (_CSSRules* rule = byId ? ids : classes; rule != nullptr; rule = rule->next) {
      if (rule->selector != nullptr && rule->selector->MatchExactly(selector, ignorePseudo)) return rule;
      // The lists are in byte order of the key, so nothing past a greater key can have this one.
      // Equal keys keep the search going, as several rules may share an id or class.
      if (strcmp(keyOf(rule), key) > 0) break;
    }
    return nullptr;
  }
  // A selector with no element whose first condition is neither an id nor a class is never found,
  // even if such a rule is filed in others.
  if (!hasElement(selector)) return nullptr;
  // The whole list is searched: rules without an element can stand between named ones, so a
  // greater name does not prove that the rest cannot match.
  for (_CSSRules* rule = others; rule != nullptr; rule = rule->next)
    if (rule->selector != nullptr && rule->selector->MatchExactly(selector, ignorePseudo)) return rule;
  return nullptr;
}

const char* CSSRuleClass(const _CSSRules* rule) {
  if (rule == nullptr || rule->selector == nullptr) return nullptr;
  // The class condition need not be the first one, so all are checked; with several classes the
  // one added last is returned. The text belongs to the rule and ends with it.
  for (const _attribmatch* c = rule->selector->attribs; c != nullptr; c = c->next)
    if (c->kind == CSS_MATCH_WORD && strcasecmp(c->name, "class") == 0) return c->value;
  return nullptr;
}

const char* CSSRuleElement(const _CSSRules* rule) { return rule != nullptr ? elementOf(rule) : ""; }
