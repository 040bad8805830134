// Helpers shared by the pool, life-cycle, batch and stress tests: a gate and
// a latch for holding threads at known points, a join counter, a way to see
// that a helper thread has gone to sleep, and prose-like measured paragraphs
// with their results as one search gives them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <vector>

#include "olb_kp.h"

namespace pool_test {

// Threads wait until the gate is opened; once open it stays open.
class Gate {
 public:
  void open();
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Counts down to zero; waiters return once it has reached zero.
class Latch {
 public:
  explicit Latch(long count) : count_(count) {}
  void count_down();
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable zero_;
  long count_;
};

// A flag that one thread sets and another reads, without a data race.
class Flag {
 public:
  void set();
  bool is_set();

 private:
  std::mutex mutex_;
  bool set_ = false;
};

// pthread_join calls that the library made and that succeeded, counted
// through a link-time wrapper since the last reset.
void reset_joins();
long joins();

// Kernel id of the calling thread.
long current_tid();

// Returns once `done` is set or the thread `tid` sleeps in the kernel.  A
// thread that is held at a wait inside the pool ends up sleeping, so callers
// then see whether it got past the wait.
void wait_until_done_or_asleep(long tid, Flag &done);

// One measured paragraph that owns its arrays.
struct MeasuredParagraph {
  std::vector<int32_t> ideal_prefix, min_prefix, max_prefix;
  std::vector<int32_t> glue_ideals, glue_shrinks, glue_stretches;
  std::vector<int32_t> hyphen_pos, forbidden_pos, tail_protrudes;
  int32_t hyphen_width = 5;
  int32_t line_width = 0;
  int32_t hyphen_protrude = 2;
  int32_t first_line_width = 0;

  olb_paragraph record() const;
};

// Words of one to three syllables; glue between words, hyphen breaks between
// syllables, an occasional forbidden break and protruding punctuation.
MeasuredParagraph make_prose(std::mt19937 &rng, int words, int32_t line_width);

// `count` prose paragraphs of `min_words`..`max_words` words.
std::vector<MeasuredParagraph> make_prose_set(uint32_t seed, size_t count,
                                              int min_words, int max_words);
std::vector<olb_paragraph> records_of(const std::vector<MeasuredParagraph> &set);
// The records point into the set, which must outlive them.
std::vector<olb_paragraph> records_of(std::vector<MeasuredParagraph> &&set) = delete;

// A prose set together with records that point into it.
struct ProseBatch {
  std::vector<MeasuredParagraph> set;
  std::vector<olb_paragraph> records;
};
ProseBatch make_prose_batch(uint32_t seed, size_t count, int min_words, int max_words);

// What olb_break_with_prefixes gives for one paragraph on its own.
struct Expected {
  bool present = false;
  std::vector<int32_t> breaks;
  std::vector<int64_t> slack;
  double cost = 0.0;
};

Expected break_alone(const olb_paragraph &p);
std::vector<Expected> break_each_alone(const std::vector<olb_paragraph> &records);

// Whether a result equals the expected one in breaks, slack and cost.  It
// allocates nothing, so it may run while allocations are tracked.
bool same_result(const olb_result *result, const Expected &expected);

// Destroys every entry and the array itself.
void destroy_results(olb_result **results, uint64_t count);

}  // namespace pool_test
