/*
 * An XHTML page as XML readers take it (xhtml_page.cpp): whether a page
 * is well-formed XML, and a page that is not (pass-through HTML of the
 * body breaks the renderer's own markup) made well-formed through the
 * HTML cleaner, with every text, link and image kept.
 */
#pragma once

#include <cstddef>
#include <string>

/* A page that begins with none of an XML declaration, a document type or
 * the html element is a fragment (Generation=Fragment): its content is
 * taken as the content of an element, so it may hold several elements and
 * text beside them, and it stays a fragment when it is made XML. */

/* Whether the text reads as one XML document: a single root element,
 * every element ended in order, attribute values quoted and each name once
 * per element, no entity but XML's five and character references, comments
 * without "--", no control byte and no byte that is not UTF-8. */
bool XhtmlIsWellFormed(const char* text, size_t length);

/* The page read by the HTML cleaner and written back as well-formed XML
 * into *out: every element kept (an attribute given twice keeps its first
 * value, as HTML readers do; an end tag that matches nothing open goes;
 * what is left open is closed), text and attribute values escaped, every
 * character beyond ASCII a character reference. False, *out empty, when
 * the cleaner does not read the page or the result is still no XML. */
bool MakeXhtmlWellFormed(const std::string& page, std::string* out);
