/*
 * What markup beyond ASCII is expected to look like: each character of
 * UTF-8 text as its decimal numeric reference, ASCII as it is.
 */
#pragma once

#include <string>

namespace qxtest {

/* "Grü😀" gives "Gr&#252;&#128512;". */
std::string NumericReferences(const std::string& utf8);

}  // namespace qxtest
