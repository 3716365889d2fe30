/* Objects of one kind given back on a thread, kept for its next ones: made
 * and freed several times per rendering, they cost more in the allocator
 * than in their use. Linked through their `next`; at most Most are kept,
 * and they are freed when the thread ends. Use it as a thread_local. */
#pragma once

template <typename T, int Most>
struct ThreadSpares {
  T* first = nullptr;
  int count = 0;

  ThreadSpares() = default;
  ThreadSpares(const ThreadSpares&) = delete;
  ThreadSpares& operator=(const ThreadSpares&) = delete;
  ~ThreadSpares() {
    while (first != nullptr) {
      T* e = first;
      first = e->next;
      delete e;
    }
  }

  /* A kept object, as it was given back; nullptr when none is kept. */
  T* take() {
    T* e = first;
    if (e != nullptr) {
      first = e->next;
      --count;
    }
    return e;
  }

  /* Keeps e for a later take, or frees it when Most are kept. */
  void give(T* e) {
    if (count >= Most) {
      delete e;
      return;
    }
    e->next = first;
    first = e;
    ++count;
  }
};
