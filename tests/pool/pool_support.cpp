/*
 * Gives the pool tests their tools: small synchronisation objects, a count of thread joins, a
 * check on whether a thread sleeps, and measured paragraphs with expected results. Seeded random
 * prose is built into vectors, records point into those vectors, and each record is searched alone
 * to give an Expected that batch entries are compared with. The vectors must therefore outlive the
 * records. The join count is shared by the whole process, so a test resets it before it counts.
 */
#include "pool_support.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

// The test programs are linked with -Wl,--wrap=pthread_join, so the pool's
// joins come through here and a test can tell that every started worker was
// joined, not merely told to stop.
namespace {
std::atomic<long> join_count{0};
}

extern "C" {
int __real_pthread_join(pthread_t thread, void **exit_value);

int __wrap_pthread_join(pthread_t thread, void **exit_value) {
  int rc = __real_pthread_join(thread, exit_value);
  if (rc == 0) join_count.fetch_add(1);
  return rc;
}
}

namespace pool_test {

void Gate::open() {
  std::lock_guard<std::mutex> hold(mutex_);
  open_ = true;
  // Notified with the mutex held, so a waiter cannot return, and perhaps destroy the gate, while
  // notify_all still runs. A wait that begins later sees open_ and returns at once.
  opened_.notify_all();
}

void Gate::wait() {
  std::unique_lock<std::mutex> hold(mutex_);
  opened_.wait(hold, [this] { return open_; });
}

void Latch::count_down() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (count_ > 0 && --count_ == 0) zero_.notify_all();
}

void Latch::wait() {
  std::unique_lock<std::mutex> hold(mutex_);
  zero_.wait(hold, [this] { return count_ == 0; });
}

void Flag::set() {
  std::lock_guard<std::mutex> hold(mutex_);
  set_ = true;
}

bool Flag::is_set() {
  std::lock_guard<std::mutex> hold(mutex_);
  return set_;
}

void reset_joins() { join_count.store(0); }
long joins() { return join_count.load(); }

// The kernel's thread id, which names the entries under /proc/self/task; a pthread_t would not do.
long current_tid() { return static_cast<long>(syscall(SYS_gettid)); }

namespace {

// State letter of a thread of this process from /proc, or 0 when it cannot
// be read (the thread has ended).
char thread_state(long tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%ld/stat", tid);
  FILE *file = std::fopen(path, "r");
  if (!file) return 0;
  char line[512];
  size_t length = std::fread(line, 1, sizeof line - 1, file);
  std::fclose(file);
  line[length] = '\0';
  // "tid (name) S ...": the name may hold spaces, so look after the last ')'.
  char *close = nullptr;
  // For "7 (a) b) S 1" the last ')' is the one after b, so close[2] is S.
  for (char *c = line; *c; ++c) {
    if (*c == ')') close = c;
  }
  if (!close || close[1] != ' ') return 0;
  return close[2];
}

}  // namespace

// Polls until the flag is set, the thread is gone or it is in an interruptible sleep. S says
// nothing about what the thread waits for, so the caller must know where it can block.
void wait_until_done_or_asleep(long tid, Flag &done) {
  for (;;) {
    if (done.is_set()) return;
    char state = thread_state(tid);
    if (state == 'S' || state == 0) return;
    sched_yield();
  }
}

// The record borrows the vectors' storage, so this object must outlive it and its vectors must not
// grow meanwhile. Empty vectors become null pointers.
olb_paragraph MeasuredParagraph::record() const {
  auto data = [](const std::vector<int32_t> &v) {
    return v.empty() ? nullptr : v.data();
  };
  olb_paragraph p = {};
  p.ideal_prefix = data(ideal_prefix);
  p.min_prefix = data(min_prefix);
  p.max_prefix = data(max_prefix);
  p.glue_ideals = data(glue_ideals);
  p.glue_shrinks = data(glue_shrinks);
  p.glue_stretches = data(glue_stretches);
  // The prefix sums have one entry more than there are boxes: 4 entries mean 3 boxes. The test for
  // empty keeps 0 - 1 from wrapping round.
  p.box_count = ideal_prefix.empty() ? 0 : ideal_prefix.size() - 1;
  p.hyphen_pos = data(hyphen_pos);
  p.hyphen_count = hyphen_pos.size();
  p.hyphen_width = hyphen_width;
  p.line_width = line_width;
  p.lead_spaces = nullptr;
  p.trail_spaces = nullptr;
  p.forbidden_pos = data(forbidden_pos);
  p.forbidden_count = forbidden_pos.size();
  p.tail_protrudes = data(tail_protrudes);
  p.hyphen_protrude = hyphen_protrude;
  p.first_line_width = first_line_width;
  return p;
}

// Builds one box per syllable. The order of the draws from rng decides the text a seed gives, so
// an added or moved draw alters the paragraphs after it as well.
MeasuredParagraph make_prose(std::mt19937 &rng, int words, int32_t line_width) {
  std::uniform_int_distribution<int> syllables(1, 3);
  std::uniform_int_distribution<int32_t> syllable_width(8, 30);
  std::uniform_int_distribution<int> percent(0, 99);

  MeasuredParagraph m;
  m.line_width = line_width;
  m.first_line_width = percent(rng) < 50 ? line_width - 24 : 0;
  m.ideal_prefix.push_back(0);
  m.min_prefix.push_back(0);
  m.max_prefix.push_back(0);
  m.tail_protrudes.push_back(0);
  for (int w = 0; w < words; ++w) {
    int parts = syllables(rng);
    for (int s = 0; s < parts; ++s) {
      const int32_t box = static_cast<int32_t>(m.glue_ideals.size());
      const bool word_start = s == 0 && w > 0;
      // Glue stands before the first box of each word but the first; boxes within a word have
      // none.
      const int32_t ideal = word_start ? 6 : 0;
      const int32_t shrink = word_start ? 2 : 0;
      const int32_t stretch = word_start ? 4 : 0;
      if (word_start && percent(rng) < 5) m.forbidden_pos.push_back(box);
      // A word of three syllables in boxes 4, 5 and 6 records 4 and 5.
      if (s + 1 < parts) m.hyphen_pos.push_back(box);
      const int32_t width = syllable_width(rng);
      m.glue_ideals.push_back(ideal);
      m.glue_shrinks.push_back(shrink);
      m.glue_stretches.push_back(stretch);
      // With the three sums at 40, a word start of width 20 gives ideal 66, min 64 and max 70.
      m.ideal_prefix.push_back(m.ideal_prefix.back() + ideal + width);
      m.min_prefix.push_back(m.min_prefix.back() + ideal - shrink + width);
      m.max_prefix.push_back(m.max_prefix.back() + ideal + stretch + width);
      // The gap after the word's last syllable may follow punctuation.
      const bool word_end = s + 1 == parts;
      m.tail_protrudes.push_back(word_end && percent(rng) < 20 ? 3 : 0);
    }
  }
  return m;
}

std::vector<MeasuredParagraph> make_prose_set(uint32_t seed, size_t count,
                                              int min_words, int max_words) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> words(min_words, max_words);
  std::uniform_int_distribution<int32_t> width(400, 600);
  std::vector<MeasuredParagraph> set;
  set.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    // Drawn in a statement of its own because C++ leaves open the order in which arguments are
    // evaluated, and the order of draws must be fixed.
    int w = words(rng);
    set.push_back(make_prose(rng, w, width(rng)));
  }
  return set;
}

std::vector<olb_paragraph> records_of(const std::vector<MeasuredParagraph> &set) {
  std::vector<olb_paragraph> records;
  records.reserve(set.size());
  for (const MeasuredParagraph &m : set) records.push_back(m.record());
  return records;
}

ProseBatch make_prose_batch(uint32_t seed, size_t count, int min_words,
                            int max_words) {
  ProseBatch batch;
  batch.set = make_prose_set(seed, count, min_words, max_words);
  batch.records = records_of(batch.set);
  return batch;
}

Expected break_alone(const olb_paragraph &p) {
  Expected e;
  olb_result *r = olb_break_paragraph(&p);
  if (!r) return e;
  e.present = true;
  e.breaks.assign(r->breaks, r->breaks + r->break_count);
  e.slack.assign(r->line_slack, r->line_slack + r->break_count);
  e.cost = r->total_cost;
  olb_result_destroy(r);
  return e;
}

std::vector<Expected> break_each_alone(const std::vector<olb_paragraph> &records) {
  std::vector<Expected> all;
  all.reserve(records.size());
  for (const olb_paragraph &p : records) all.push_back(break_alone(p));
  return all;
}

bool same_result(const olb_result *result, const Expected &expected) {
  // Null is right exactly when the search alone gave nothing either.
  if (!result) return !expected.present;
  if (!expected.present) return false;
  if (result->break_count != expected.breaks.size()) return false;
  for (size_t k = 0; k < expected.breaks.size(); ++k) {
    if (result->breaks[k] != expected.breaks[k]) return false;
    if (result->line_slack[k] != expected.slack[k]) return false;
  }
  return result->total_cost == expected.cost;
}

void destroy_results(olb_result **results, uint64_t count) {
  if (!results) return;
  // The entries go before the array that holds their pointers.
  for (uint64_t i = 0; i < count; ++i) olb_result_destroy(results[i]);
  std::free(results);
}

}  // namespace pool_test
