/*
 * Small text checks shared by the tests of a collection's EPUB package:
 * whether a text holds a piece, how often, and the reading order a package
 * document's spine gives.
 */
#pragma once

#include <string>
#include <vector>

namespace qxepubtest {

inline bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

inline size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

/* The idrefs of the spine, in order. */
inline std::vector<std::string> spineOf(const std::string& opf) {
  std::vector<std::string> refs;
  const size_t end = opf.find("</spine>");
  for (size_t at = opf.find("idref=\"", opf.find("<spine")); at != std::string::npos && at < end;
       at = opf.find("idref=\"", at + 1))
    refs.push_back(opf.substr(at + 7, opf.find('"', at + 7) - at - 7));
  return refs;
}

}  // namespace qxepubtest
