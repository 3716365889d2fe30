/* A large scratch object for one call, off the stack: the hook library runs
 * on threads the platform starts, some with small stacks. Each thread keeps
 * the objects given back for its next calls (ThreadSpares), so a call costs
 * no allocation once the thread has made one; a call nested on the same
 * thread takes an object of its own. The object's contents are what the
 * last user left: callers fill what they read. */
#pragma once

#include "engine/session/thread_spares.h"

template <typename T>
class ThreadScratch {
 public:
  ThreadScratch() : node_(spares().take()) {
    if (node_ == nullptr) node_ = new Node;
  }
  ~ThreadScratch() { spares().give(node_); }
  ThreadScratch(const ThreadScratch&) = delete;
  ThreadScratch& operator=(const ThreadScratch&) = delete;

  T* get() { return &node_->value; }
  T& operator*() { return node_->value; }
  T* operator->() { return &node_->value; }

 private:
  struct Node {
    T value;
    Node* next;
  };
  static ThreadSpares<Node, 2>& spares() {
    thread_local ThreadSpares<Node, 2> kept;
    return kept;
  }
  Node* node_;
};
