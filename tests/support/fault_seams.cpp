/*
 * Counts heap calls and thread starts and can make a chosen one fail. The three allocating
 * wrappers take one lock, let count_attempt decide on failure, then forward to the real function
 * and record the block in a set; the free wrapper removes it again. Thread starts use two atomics
 * instead of that lock. A test arms a failure through the functions in namespace fault, runs the
 * code under test and then reads the figures.
 */
#include "fault_seams.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *pointer, size_t size);
void __real_free(void *pointer);
int __real_pthread_create(pthread_t *thread, const pthread_attr_t *attr,
                          void *(*start)(void *), void *argument);
}

namespace {

// Blocks allocated while tracking, kept in an open-addressing set that never
// allocates itself (the wrappers must not recurse into malloc).
constexpr size_t kSlots = size_t{1} << 21;
void **live_blocks;  // kSlots entries, created on first use
// Marks a removed entry so that probing goes on past it; a null there would hide blocks stored
// further along the chain.
void *const kTombstone = reinterpret_cast<void *>(1);

std::mutex lock;
bool tracking = false;
long attempts = 0;
long fail_at = 0;
long live = 0;
bool injected = false;

size_t slot_of(void *p) {
  // The shift drops the low four address bits. As the multiplier is odd, 16-byte-aligned blocks
  // share a first slot only when they lie a multiple of 32 MiB apart.
  return (reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull % kSlots;
}

void remember(void *p) {
  for (size_t s = slot_of(p), probes = 0; probes < kSlots; s = (s + 1) % kSlots, ++probes) {
    if (live_blocks[s] == nullptr || live_blocks[s] == kTombstone) {
      live_blocks[s] = p;
      ++live;
      return;
    }
  }
  std::fputs("fault_seams: live block table full\n", stderr);
  std::abort();
}

void forget(void *p) {
  for (size_t s = slot_of(p), probes = 0; probes < kSlots; s = (s + 1) % kSlots, ++probes) {
    // A null slot ends the chain, so a block allocated before tracking began is not found and live
    // stays as it is.
    if (live_blocks[s] == nullptr) return;
    if (live_blocks[s] == p) {
      live_blocks[s] = kTombstone;
      --live;
      return;
    }
  }
}

// Returns true when this attempt must fail.
bool count_attempt() {
  if (!tracking) return false;
  ++attempts;
  // Equality fails a single attempt; later ones go through again.
  if (fail_at != 0 && attempts == fail_at) {
    injected = true;
    return true;
  }
  return false;
}

std::atomic<long> thread_budget{-1};
std::atomic<long> started{0};

}  // namespace

extern "C" {

void *__wrap_malloc(size_t size) {
  std::lock_guard<std::mutex> hold(lock);
  if (count_attempt()) return nullptr;
  void *p = __real_malloc(size);
  if (tracking && p) remember(p);
  return p;
}

void *__wrap_calloc(size_t count, size_t size) {
  std::lock_guard<std::mutex> hold(lock);
  if (count_attempt()) return nullptr;
  void *p = __real_calloc(count, size);
  if (tracking && p) remember(p);
  return p;
}

void *__wrap_realloc(void *pointer, size_t size) {
  std::lock_guard<std::mutex> hold(lock);
  if (count_attempt()) return nullptr;
  void *p = __real_realloc(pointer, size);
  if (tracking && p) {
    // A resize in place returns the same address, and removing then adding it leaves live
    // unchanged. If the real call fails, the old block stays recorded.
    if (pointer) forget(pointer);
    remember(p);
  }
  return p;
}

void __wrap_free(void *pointer) {
  if (!pointer) return;
  {
    std::lock_guard<std::mutex> hold(lock);
    // The entry must go before the real free, since another thread could be given the same address
    // as soon as it is released.
    if (tracking) forget(pointer);
  }
  __real_free(pointer);
}

int __wrap_pthread_create(pthread_t *thread, const pthread_attr_t *attr,
                          void *(*start)(void *), void *argument) {
  long budget = thread_budget.load();
  if (budget >= 0) {
    if (budget == 0) return EAGAIN;
    thread_budget.store(budget - 1);
  }
  int rc = __real_pthread_create(thread, attr, start, argument);
  if (rc == 0) started.fetch_add(1);
  return rc;
}

}  // extern "C"

namespace fault {

void begin_allocation_tracking(long fail) {
  std::lock_guard<std::mutex> hold(lock);
  if (!live_blocks) {
    // The wrapped calloc would try to lock the mutex already held here.
    live_blocks = static_cast<void **>(__real_calloc(kSlots, sizeof(void *)));
    if (!live_blocks) std::abort();
  } else {
    std::memset(live_blocks, 0, kSlots * sizeof(void *));
  }
  tracking = true;
  attempts = 0;
  fail_at = fail;
  live = 0;
  injected = false;
}

AllocationReport allocation_snapshot() {
  std::lock_guard<std::mutex> hold(lock);
  return {attempts, live, injected};
}

AllocationReport end_allocation_tracking() {
  std::lock_guard<std::mutex> hold(lock);
  tracking = false;
  return {attempts, live, injected};
}

void fail_thread_start_after(long succeed_first) {
  started.store(0);
  thread_budget.store(succeed_first);
}

long threads_started() { return started.load(); }

}  // namespace fault
