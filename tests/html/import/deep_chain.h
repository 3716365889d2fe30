/*
 * A hand-built chain of divs a million deep, with a b element and a text
 * at its bottom, and a thread with a 256 KB stack to walk it on: the walks
 * must be loops, not a recursion per level.
 */
#pragma once

#include <pthread.h>

#include <functional>
#include <vector>

#include "tests/html/import/import_fixture.h"

namespace qximport {

/* Runs the work on a thread with a small stack (256 KB unless given). */
inline void onSmallStack(const std::function<void()>& work, size_t stack = 256 * 1024) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack);
  pthread_t thread;
  auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

/* The nodes live in a vector, not in the cleaner's heap. */
class DeepChain : public ImportTest {
 protected:
  static constexpr size_t kDepth = 1000000;
  void SetUp() override {
    ImportTest::SetUp();
    nodes.resize(kDepth + 2);
    AddStringLiteral(lexer, "deep text");
    import->lexer = lexer;
    for (size_t i = 0; i < nodes.size(); ++i) {
      _node& n = nodes[i];
      n.type = type_start;
      n.name = const_cast<char*>(i == kDepth ? "b" : "div");
      n.tag = i == kDepth ? tag_b : tag_div;
      if (i > 0) {
        n.parent = &nodes[i - 1];
        nodes[i - 1].first_child = nodes[i - 1].last_child = &n;
      }
    }
    _node& text = nodes.back();
    text.type = type_text;
    text.name = nullptr;
    text.tag = nullptr;
    text.start = 0;
    text.end = lexer->text_size;
    mark.name = const_cast<char*>("id");
    mark.value = const_cast<char*>("bottom");
    nodes[kDepth].attributes = &mark;
  }
  void TearDown() override {
    nodes[kDepth].attributes = nullptr;
    ImportTest::TearDown();
  }
  std::vector<_node> nodes;
  _attval mark{};
};

}  // namespace qximport
