/*
 * Checks how the cleaner's node tree is built, edited, verified and freed, and how the lexer's
 * text buffer grows. Nodes are created detached, linked through the insert functions and compared
 * by their dump, while CheckNodeIntegrity answers 1 for sound links and 0 for broken ones. Text
 * sits in the lexer's buffer, so dumping a tree needs the lexer its text nodes were made with.
 * Each test frees the trees it builds; the last two cover a very deep tree and failing
 * allocations.
 */
#include <pthread.h>

#include <string>

#include "tests/html/cleaner/cleaner_fixture.h"

namespace qxcleaner {
namespace cleaner_tree_test {
namespace {

using TreeTest = CleanerTest;

/* p("a " b("x") "c") with its parts. */
struct Sample {
  _node* p;
  _node* a;
  _node* b;
  _node* c;
};

// The text goes into the buffer as "a ", "c", "x", while the tree reads a, x, c: order in the tree
// comes from the links alone. Freeing p releases all of it.
Sample sample(_lexer* lexer) {
  Sample s{};
  s.p = element("p");
  s.a = textNode(lexer, "a ");
  s.b = element("b");
  s.c = textNode(lexer, "c");
  InsertNodeAtEnd(s.p, s.a);
  InsertNodeAtEnd(s.p, s.b);
  InsertNodeAtEnd(s.b, textNode(lexer, "x"));
  InsertNodeAtEnd(s.p, s.c);
  return s;
}

TEST_F(TreeTest, DumpAndIntegrityOfABuiltTree) {
  Sample s = sample(lexer);
  EXPECT_EQ("p(\"a \" b(\"x\") \"c\")", dump(lexer, s.p));
  EXPECT_EQ(1, CheckNodeIntegrity(s.p));
  FreeNode(s.p);
}

TEST_F(TreeTest, FreeNodeTakesTheSiblingsDiscardTakesOne) {
  Sample s = sample(lexer);
  // The return value is the next sibling, so a caller can go on from there; s.a is dangling
  // afterwards.
  EXPECT_EQ(s.b, DiscardElement(s.a));
  EXPECT_EQ("p(b(\"x\") \"c\")", dump(lexer, s.p));
  EXPECT_EQ(1, CheckNodeIntegrity(s.p));
  // Freeing the first child frees every child (ASan sees a leak otherwise).
  FreeNode(s.p->first_child);
  // Both ends must be cleared, or freeing p would walk into the children just freed.
  s.p->first_child = s.p->last_child = nullptr;
  FreeNode(s.p);
  EXPECT_EQ(nullptr, DiscardElement(nullptr));
}

TEST_F(TreeTest, DiscardRaisingChildrenKeepsThemInPlace) {
  Sample s = sample(lexer);
  _node* x = s.b->first_child;
  // With children to raise, the result is the first raised child, not the sibling after b.
  EXPECT_EQ(x, DiscardElementRaisingChildren(s.b));
  EXPECT_EQ("p(\"a \" \"x\" \"c\")", dump(lexer, s.p));
  EXPECT_EQ(1, CheckNodeIntegrity(s.p));
  EXPECT_EQ(s.p, x->parent);
  // x has no children, so this is a plain discard that returns the next sibling.
  EXPECT_EQ(s.c, DiscardElementRaisingChildren(x));
  FreeNode(s.p);
}

TEST_F(TreeTest, InsertAfterALastChildClearsItsOldNext) {
  Sample s = sample(lexer);
  _node* stray = NewNode();
  _node* fresh = NewNode();
  fresh->next = stray;  // left over from an earlier list
  InsertNodeAfterElement(s.c, fresh);
  EXPECT_EQ(nullptr, fresh->next);
  EXPECT_EQ(fresh, s.p->last_child);
  EXPECT_EQ(1, CheckNodeIntegrity(s.p));
  InsertNodeBeforeElement(s.a, element("i"));
  InsertNodeAsParent(s.b, element("em"));
  // The trailing "" is fresh, a new node with an empty text span. em has taken b's place and holds
  // b as its child.
  EXPECT_EQ("p(i \"a \" em(b(\"x\")) \"c\" \"\")", dump(lexer, s.p));
  EXPECT_EQ(1, CheckNodeIntegrity(s.p));
  FreeNode(s.p);
  // stray never became part of the tree. Had fresh kept its old next, freeing p would have reached
  // stray too.
  FreeNode(stray);
}

TEST_F(TreeTest, IntegrityFindsBrokenLinks) {
  Sample s = sample(lexer);
  // b's next still points to c, so only the backward link disagrees. Each fault is undone before
  // the next, so that every 0 has a single cause.
  s.c->prev = s.a;
  EXPECT_EQ(0, CheckNodeIntegrity(s.p));
  s.c->prev = s.b;
  _node* other = element("div");
  s.b->first_child->parent = other;
  EXPECT_EQ(0, CheckNodeIntegrity(s.p));
  s.b->first_child->parent = s.b;
  EXPECT_EQ(1, CheckNodeIntegrity(s.p));
  // A stale last child, a child list that is empty but has a last child,
  // and a list whose next links loop back: each fails, and the walk ends.
  s.p->last_child = s.b;
  EXPECT_EQ(0, CheckNodeIntegrity(s.p));
  s.p->last_child = s.c;
  s.c->last_child = s.a;
  EXPECT_EQ(0, CheckNodeIntegrity(s.p));
  s.c->last_child = nullptr;
  s.c->next = s.a;
  EXPECT_EQ(0, CheckNodeIntegrity(s.p));
  // The loop has to be cut before FreeNode, which follows the same sibling links.
  s.c->next = nullptr;
  EXPECT_EQ(1, CheckNodeIntegrity(s.p));
  FreeNode(other);
  FreeNode(s.p);
}

TEST_F(TreeTest, TextBufferEncodingAndGrowth) {
  CharEncoding = ENC_UTF8;
  _instream* utf8 = OpenInputFromText("", 0);
  _lexer* kept = NewLexer(utf8);
  EXPECT_EQ(ENC_UTF8, kept->encoding);
  FreeLexer(kept);
  lexer->in_stream = utf8;
  // 233 is 0xE9. In UTF-8 its upper bits give 0xC3 and its low six bits 0xA9; the raw lexer below
  // stores the single byte 0xE9.
  AddCharToLexer(lexer, 233);
  EXPECT_EQ(std::string("\xC3\xA9"), std::string(lexer->text, lexer->text_size));
  EXPECT_EQ(8192u, lexer->text_capacity);
  // The last valid code point is 0x10FFFF, so this one is replaced by U+FFFD, the bytes EF BF BD.
  AddCharToLexer(lexer, 0x110000);  // no five-byte forms
  EXPECT_EQ(std::string("\xC3\xA9\xEF\xBF\xBD"), std::string(lexer->text, lexer->text_size));

  _lexer* raw = NewLexer(nullptr);
  CharEncoding = ENC_RAW;
  _instream* rawStream = OpenInputFromText("", 0);
  raw->in_stream = rawStream;
  AddCharToLexer(raw, 233);
  EXPECT_EQ(std::string("\xE9"), std::string(raw->text, raw->text_size));
  while (raw->text_size < 8191) AddByte(raw, 'x');
  // 8191 bytes and the terminating zero fill the 8192 exactly, so there is no growth yet.
  EXPECT_EQ(8192u, raw->text_capacity);
  // Now 8192 bytes and the zero need 8193, and the capacity doubles.
  AddByte(raw, 'y');  // the 8192nd byte
  EXPECT_EQ(16384u, raw->text_capacity);
  EXPECT_EQ('\0', raw->text[raw->text_size]);
  ChangeChar(raw, 'z');
  EXPECT_EQ('z', raw->text[raw->text_size - 1]);
  FreeLexer(raw);
  MemFree(rawStream);
  // The fixture's lexer only borrowed the stream and must let go of it before it is freed.
  lexer->in_stream = nullptr;
  MemFree(utf8);
}

TEST_F(TreeTest, CloneAndAttributes) {
  _node* a = element("a");
  AddAttribute(a, "href", "x.htm");
  AddAttribute(a, "title", nullptr);
  InsertNodeAtEnd(a, textNode(lexer, "link"));
  _node* clone = CloneNode(lexer, a);
  EXPECT_EQ(nullptr, clone->next);
  EXPECT_EQ(nullptr, clone->first_child);
  EXPECT_EQ(a->tag, clone->tag);
  // The clone takes over tag and attributes but no links or text: its span is empty and starts at
  // the current end of the buffer.
  EXPECT_EQ(lexer->text_size, clone->start);
  EXPECT_EQ(clone->start, clone->end);
  ASSERT_NE(nullptr, GetAttrByName(clone, "href"));
  EXPECT_STREQ("x.htm", GetAttrByName(clone, "href")->value);
  EXPECT_EQ(attr_href, GetAttrByName(clone, "href")->definition);
  EXPECT_EQ(nullptr, GetAttrByName(clone, "title")->value);
  // Names are compared with case, so callers need the lower-case form.
  EXPECT_EQ(nullptr, GetAttrByName(clone, "HREF"));
  RemoveAttribute(clone, GetAttrByName(clone, "title"));
  EXPECT_EQ(nullptr, GetAttrByName(clone, "title"));
  FreeNode(clone);
  FreeNode(a);
}

TEST_F(TreeTest, LookUpsOfTheDocument) {
  _node* root = NewNode();
  root->type = type_root;
  _node* doctype = NewNode();
  doctype->type = type_doctype;
  InsertNodeAtEnd(root, doctype);
  _node* html = element("html");
  InsertNodeAtEnd(root, html);
  _node* head = element("head");
  _node* body = element("body");
  InsertNodeAtEnd(html, head);
  InsertNodeAtEnd(html, body);
  EXPECT_EQ(doctype, FindDocType(root));
  EXPECT_EQ(html, FindHTML(root));
  EXPECT_EQ(head, FindHEAD(root));
  EXPECT_EQ(body, FindBody(root));
  EXPECT_EQ(1, ExpectsContent(body));
  _node* br = element("br");
  EXPECT_EQ(0, ExpectsContent(br));
  EXPECT_EQ(0, IsNewNode(br));
  // A null node counts as a new one.
  EXPECT_NE(0, IsNewNode(nullptr));
  FreeNode(br);
  FreeNode(root);
}

/* A chain a million deep, checked and freed on a small stack. */
void* deepChain(void* arg) {
  _lexer* lexer = static_cast<_lexer*>(arg);
  _node* root = NewNode();
  _node* leaf = root;
  for (int i = 0; i < 1000000; ++i) {
    _node* child = NewNode();
    InsertNodeAtEnd(leaf, child);
    leaf = child;
  }
  long sound = CheckNodeIntegrity(root);
  FreeNode(root);
  (void)lexer;
  // The verdict travels in the pointer itself, so there is nothing to free after the join.
  return reinterpret_cast<void*>(sound);
}

TEST_F(TreeTest, DeepTreesNeedNoStack) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 256 KiB for a million levels is about a quarter of a byte per level, so a check or free that
  // recursed once per level would overflow.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(0, pthread_create(&thread, &attr, deepChain, lexer));
  void* result = nullptr;
  pthread_join(thread, &result);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(1, reinterpret_cast<long>(result));
}

TEST_F(TreeTest, EveryFailedAllocationIsSurvived) {
  // Building a small tree with attributes, one failure at a time.
  for (long n = 1; n < 200; ++n) {
    // n picks the allocation that fails, so the first round already hits the earliest one and
    // later rounds get further into the building.
    markweave_fail_allocation = n;
    markweave_out_of_memory = 0;
    _lexer* l = NewLexer(nullptr);
    if (l != nullptr) {
      _node* p = NewNode();
      if (p != nullptr) {
        p->name = wstrdup("p");
        AddAttribute(p, "class", "x");
        _node* t = NewNode();
        if (t != nullptr) {
          t->start = l->text_size;
          AddStringLiteral(l, "text");
          t->end = l->text_size;
          InsertNodeAtEnd(p, t);
        }
        // The clone is passed on unchecked, so FreeNode has to accept null.
        _node* c = CloneNode(l, p);
        FreeNode(c);
        FreeNode(p);
      }
      FreeLexer(l);
    }
    bool failed = markweave_out_of_memory != 0;
    // Disarmed after each round, since a count that was not used up would otherwise strike in a
    // later test.
    markweave_fail_allocation = 0;
    markweave_out_of_memory = 0;
    if (!failed) break;  // every allocation was reached
  }
}

}  // namespace
}  // namespace cleaner_tree_test
}  // namespace qxcleaner
