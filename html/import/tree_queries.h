/*
 * Read-only questions the importers ask the cleaner's parsed tree: the
 * attributes of a node, its ancestors of a given element, the first element
 * or text below it; and two functions that turn tree content into text for
 * the rich text.
 *
 * Every walk here is a loop over the tree's links, never a recursion per
 * level, so a tree of any depth is answered on a small stack. Element and
 * attribute names compare without regard to case.
 */
#pragma once

#include <cstddef>

#include "html/import/html_import.h"
#include "platform/global.h"

struct _attval;
struct _lexer;
struct _tagdef;
struct _CSSSRuleHeader;
struct chunkprocess_info;
struct mimeimage_info;

/* The node's first attribute of that name, or NULL (also for no node). */
_attval* FindAttr(_node* node, const char* name);

/* The node's value of the attribute; when absent, the value on the nearest
 * start-tag ancestor named element1; when that is absent too, on the
 * nearest start-tag ancestor of that one named element2. NULL otherwise. */
char* FindAttrValueIncludingParentsPtr(_node* node, const char* name, const char* element1, const char* element2);

/* 1 when the node's one attribute is the named one, 0 when it has others,
 * `none` when it has no attribute; 0 for no node or name. */
int OnlyAttributeIs(_node* node, const char* name, int none);

/* The nearest ancestor of any node type named so, or NULL. */
_node* EnclosingTag(_node* node, const char* name);

/* The nearest start-tag ancestor named name1 or name2; NULL, also for a NULL
 * or empty name1. */
_node* FindAncestorTag(_node* node, const char* name1, const char* name2);

/* How many start-tag ancestors are named name1 or name2. */
SWORD CountAncestorTags(_node* node, const char* name1, const char* name2);

/* The node itself when it has the tag, else the first element with the tag
 * at most `depth` levels below it: depth first with the flag, else all
 * children of a node before any of their children. */
_node* FindFirstTag(_node* node, _tagdef* tag, WORD depth, int depthFirst);

/* The first element named name1 or name2 among `first` and its following
 * siblings, then inside each of them in turn. With `pass` given, only an
 * element after `pass` in that order; *passed (may be NULL) is set when
 * `pass` has been met. */
_node* FindTagRecursively(_node* first, const char* name1, const char* name2, _node* pass, int* passed);

/* The first element named so, in the order of FindTagRecursively, whose
 * attribute equals the text (or, with the flag, contains it). */
_node* FindTagWithAttributeValue(void* unused, _node* first, const char* element, const char* attribute,
                                 const char* text, int contains);

/* The first text node with text at or below the node that ends after
 * `position` (any end when 0), passing over `pass` (and everything ending
 * before it). */
_node* FindTextBelow(_node* node, _node* pass, DWORD position);

/* The same, counting only text nodes that hold a character other than a
 * space, a line feed or a carriage return. */
_node* FindNonBlankTextBelow(_lexer* lexer, _node* node, _node* pass, DWORD position);

/* The first text node from the node on (passing over `pass`) whose length
 * equals the text's (or, with the prefix flag, is at least that); NULL when
 * its first characters differ, or when a non-blank text of another length
 * comes first. */
_node* FirstNonBlankTextNodeMatchingString(_lexer* lexer, _node* node, _node* pass, const char* text, int prefix);

/* Copies the text node's text (skipping `skip` bytes, trimmed of blanks
 * with the flag) into out translated to LMBCS, at most size - 1 bytes and a
 * NUL; an element node or an empty text gives the default text. Returns the
 * length written. */
WORD CopyTranslatedTextNode(htmlimport_info* import, _node* node, char* out, WORD size, const char* defaultText,
                            int trim, WORD skip);

/* Appends "name=<q>value<q> " to out (size bytes of room, NUL included)
 * for every CSS property of the NULL-terminated list that the node has
 * (inline style, then the two rule sets). The quote is one the value does
 * not hold (' " | ~); a value holding all four is left out, and so is a word
 * that does not fit. Returns NULL, the list's terminator. */
char* CreatePropertiesStringFromArgs(_node* node, const char* const* names, _CSSSRuleHeader* rules1,
                                     _CSSSRuleHeader* rules2, char* out, size_t size);

/* The first image of the chain read from an attached file whose Content-ID
 * or second name equals the name (case-sensitive); NULL, also for no name. */
mimeimage_info* ImageAttachmentFromPackets(mimeimage_info* first, const char* name);

/* Entry points of an older node-by-node import; nothing calls them. */
STATUS ProcessStartNode(void* unused1, chunkprocess_info* process, void* unused2, void* unused3);
STATUS ProcessStopNode(void* unused1, void* unused2, void* unused3, void* unused4);
STATUS ProcessNode(void* unused1, void* unused2, void* unused3, void* unused4);
STATUS ImportHTMLStream(void* unused1, void* unused2, void* unused3, void* unused4);
STATUS ImportHTMLTable(void* unused1, void* unused2, void* unused3, void* unused4);
int ClassIncludesFont(void* unused1, void* unused2);
