/*
 * QXTEST_ADDRESS_SANITIZER is 1 in a build with the address sanitizer (g++
 * and clang name it differently), else 0.
 */
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define QXTEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QXTEST_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef QXTEST_ADDRESS_SANITIZER
#define QXTEST_ADDRESS_SANITIZER 0
#endif
