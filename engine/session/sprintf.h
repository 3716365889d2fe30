/*
 * printf into a std::string, as long as the text needs (Sprintf).
 */
#pragma once

#include <string>

std::string Sprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
