// The worker pool on its own: thread counts, the bounded ring, ordering, the
// idle wait, stopping, and failures while starting threads.

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "fault_seams.h"
#include "pool_support.h"
#include "worker_pool.h"

using namespace pool_test;

namespace {

// One slot of the ring stays unused, because head equal to tail already means empty; a ring of
// 1024 slots therefore queues 1023 tasks.
constexpr uint64_t kQueueLimit = OLB_POOL_CAPACITY - 1;

// Holds a worker until its gate opens; tells the test once it runs.
struct Blocker {
  Latch *started;
  Gate gate;
};

void block(void *argument) {
  Blocker *b = static_cast<Blocker *>(argument);
  // Counting down must come before the wait: the tests open the gates only after occupy_workers
  // has returned, and that needs every count.
  b->started->count_down();
  b->gate.wait();
}

// Each marker writes only its own counter; olb_pool_wait publishes them.
struct Marker {
  int runs = 0;
};

void mark(void *argument) { static_cast<Marker *>(argument)->runs += 1; }

// Runs `blockers.size()` blocking tasks and returns once every one of them
// is running, so every worker is busy and the ring is empty.
void occupy_workers(olb_pool *pool, std::vector<Blocker> &blockers, Latch &started) {
  // Needs one blocker per pool thread and a latch built with the same count; with fewer blockers a
  // worker stays free and would drain the ring. The tasks keep pointers into the vector, so it
  // must not be resized while they run.
  for (Blocker &b : blockers) {
    b.started = &started;
    olb_pool_submit(pool, block, &b);
  }
  started.wait();
}

struct RingView {
  uint64_t head, tail, active;
  bool shutdown;
  // Adding the capacity first keeps the unsigned difference from going below zero once tail has
  // wrapped: with 1024 slots, head 1000 and tail 10 give (10 + 1024 - 1000) % 1024 = 34.
  uint64_t queued() const { return (tail + OLB_POOL_CAPACITY - head) % OLB_POOL_CAPACITY; }
};

// Copies all four fields under one lock, so they belong to the same moment. The pool must still be
// alive.
RingView view(olb_pool *pool) {
  pthread_mutex_lock(&pool->mutex);
  RingView v = {pool->head, pool->tail, pool->active, pool->shutdown};
  pthread_mutex_unlock(&pool->mutex);
  return v;
}

// Sets only the flag: it wakes nobody and joins nothing, so the test can look at a stopping pool
// at leisure. olb_pool_destroy must still follow.
void set_shutdown(olb_pool *pool) {
  pthread_mutex_lock(&pool->mutex);
  pool->shutdown = true;
  pthread_mutex_unlock(&pool->mutex);
}

int total_runs(const std::vector<Marker> &markers) {
  int sum = 0;
  for (const Marker &m : markers) sum += m.runs;
  return sum;
}

// Every task of a round counts down the shared latch and then waits for it,
// so a round of n tasks finishes only when n workers run at the same time.
void rendezvous(void *argument) {
  Latch *all = static_cast<Latch *>(argument);
  all->count_down();
  all->wait();
}

}  // namespace

TEST(WorkerPool, DefaultThreadCountIsFour) {
  EXPECT_EQ(olb_pool_default_threads(), 4u);
}

TEST(WorkerPool, ThreadCountsAreDefaultedAndCapped) {
  const std::pair<uint64_t, uint64_t> cases[] = {
      {0, 4}, {1, 1}, {4, 4}, {64, 64}, {65, 64}, {UINT64_MAX, 64}};
  for (const auto &[requested, expected] : cases) {
    SCOPED_TRACE(requested);
    // Turns off any injected failure and also zeroes the counter that threads_started reads below.
    fault::fail_thread_start_after(-1);
    reset_joins();
    olb_pool *pool = olb_pool_create(requested);
    ASSERT_NE(pool, nullptr);
    // Checked before the rendezvous, which needs every one of the threads.
    ASSERT_EQ(pool->thread_count, expected);
    ASSERT_EQ(fault::threads_started(), static_cast<long>(expected));

    Latch all(static_cast<long>(expected));
    for (uint64_t i = 0; i < expected; ++i) olb_pool_submit(pool, rendezvous, &all);
    olb_pool_wait(pool);
    olb_pool_destroy(pool);
    EXPECT_EQ(joins(), static_cast<long>(expected));
  }
}

TEST(WorkerPool, NewPoolIsIdleAndWaitReturns) {
  olb_pool *pool = olb_pool_create(2);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->capacity, static_cast<uint64_t>(OLB_POOL_CAPACITY));
  RingView v = view(pool);
  EXPECT_EQ(v.head, 0u);
  EXPECT_EQ(v.tail, 0u);
  EXPECT_EQ(v.active, 0u);
  EXPECT_FALSE(v.shutdown);
  olb_pool_wait(pool);
  // A second wait must return as well, so waiting on an idle pool uses nothing up.
  olb_pool_wait(pool);
  olb_pool_destroy(pool);
}

TEST(WorkerPool, RingQueues1023BehindBusyWorkersAndThenBlocks) {
  olb_pool *pool = olb_pool_create(2);
  ASSERT_NE(pool, nullptr);
  std::vector<Blocker> blockers(2);
  Latch started(2);
  occupy_workers(pool, blockers, started);
  ASSERT_EQ(view(pool).active, 2u);

  // One marker more than the ring can hold; the last belongs to the submission that has to block.
  std::vector<Marker> markers(kQueueLimit + 1);
  for (uint64_t i = 0; i < kQueueLimit; ++i) olb_pool_submit(pool, mark, &markers[i]);
  RingView full = view(pool);
  EXPECT_EQ(full.queued(), kQueueLimit);
  EXPECT_EQ((full.tail + 1) % OLB_POOL_CAPACITY, full.head);

  Flag returned;
  long submitter_tid = 0;
  Latch tid_known(1);
  std::thread submitter([&] {
    // Written before the count down, so the latch makes the plain variable safe to read after
    // tid_known.wait().
    submitter_tid = current_tid();
    tid_known.count_down();
    olb_pool_submit(pool, mark, &markers[kQueueLimit]);
    returned.set();
  });
  tid_known.wait();
  // Ends either because the submit returned or because its thread sleeps, so the check below does
  // not depend on a guessed delay.
  wait_until_done_or_asleep(submitter_tid, returned);
  EXPECT_FALSE(returned.is_set());
  RingView still = view(pool);
  // An unchanged tail shows that the blocked submission has not overwritten a slot, and an
  // unchanged head that no worker took a task.
  EXPECT_EQ(still.tail, full.tail);
  EXPECT_EQ(still.head, full.head);

  // One worker free again takes one task, which makes room for the 1024th.
  blockers[0].gate.open();
  submitter.join();
  EXPECT_TRUE(returned.is_set());

  blockers[1].gate.open();
  olb_pool_wait(pool);
  for (const Marker &m : markers) EXPECT_EQ(m.runs, 1);
  olb_pool_destroy(pool);
}

namespace {

// The vector has no lock of its own: a single worker appends to it, and the test reads it only
// after olb_pool_wait.
struct OrderLog {
  std::vector<int> events;  // i + 1 when task i starts, -(i + 1) when it ends
};

struct Ordered {
  OrderLog *log;
  int index;
};

void log_in_order(void *argument) {
  Ordered *o = static_cast<Ordered *>(argument);
  o->log->events.push_back(o->index + 1);
  o->log->events.push_back(-(o->index + 1));
}

}  // namespace

TEST(WorkerPool, OneThreadRunsTasksInSubmissionOrder) {
  olb_pool *pool = olb_pool_create(1);
  ASSERT_NE(pool, nullptr);
  std::vector<Blocker> blockers(1);
  Latch started(1);
  occupy_workers(pool, blockers, started);

  // More tasks than slots, so head and tail wrap around the ring.
  const int count = 3000;
  OrderLog log;
  log.events.reserve(2 * count);
  std::vector<Ordered> tasks(count);
  for (int i = 0; i < count; ++i) tasks[i] = {&log, i};
  // Stops exactly at the limit, since one more submit would block this thread, which is the one
  // that has to open the gate.
  for (uint64_t i = 0; i < kQueueLimit; ++i) olb_pool_submit(pool, log_in_order, &tasks[i]);
  blockers[0].gate.open();
  // The remaining 3000 - 1023 = 1977 tasks go in while the worker drains the ring, so a submit may
  // wait here for a free slot.
  for (int i = static_cast<int>(kQueueLimit); i < count; ++i) {
    olb_pool_submit(pool, log_in_order, &tasks[i]);
  }
  olb_pool_wait(pool);

  ASSERT_EQ(log.events.size(), static_cast<size_t>(2 * count));
  for (int i = 0; i < count; ++i) {
    // Task 2 must have left 3 at index 4 and -3 at index 5; a task that ran in between would
    // separate the pair.
    ASSERT_EQ(log.events[2 * i], i + 1) << "task " << i << " started out of order";
    ASSERT_EQ(log.events[2 * i + 1], -(i + 1)) << "task " << i << " ended out of order";
  }
  olb_pool_destroy(pool);
}

namespace {

struct SlowTask {
  Latch started{1};
  Gate gate;
  bool finished = false;
};

void run_slow(void *argument) {
  SlowTask *t = static_cast<SlowTask *>(argument);
  t->started.count_down();
  t->gate.wait();
  // Set only after the gate opens, so a waiter that returns too early finds it still false.
  t->finished = true;
}

}  // namespace

TEST(WorkerPool, WaitReturnsOnlyAfterTheLastRunningTaskReturned) {
  olb_pool *pool = olb_pool_create(2);
  ASSERT_NE(pool, nullptr);
  SlowTask task;
  olb_pool_submit(pool, run_slow, &task);
  task.started.wait();
  RingView running = view(pool);
  // An empty ring with one active task is the state in which a wait that looked only at the ring
  // would return too soon.
  EXPECT_EQ(running.queued(), 0u);
  EXPECT_EQ(running.active, 1u);

  Flag waited;
  bool finished_when_waited = false;
  long waiter_tid = 0;
  Latch tid_known(1);
  std::thread waiter([&] {
    waiter_tid = current_tid();
    tid_known.count_down();
    olb_pool_wait(pool);
    // Read in the waiting thread straight after the wait, because by the time of the join the task
    // could have finished anyway.
    finished_when_waited = task.finished;
    waited.set();
  });
  tid_known.wait();
  wait_until_done_or_asleep(waiter_tid, waited);
  EXPECT_FALSE(waited.is_set()) << "wait returned while the ring was empty but a task ran";

  task.gate.open();
  waiter.join();
  EXPECT_TRUE(finished_when_waited);
  olb_pool_destroy(pool);
}

TEST(WorkerPool, DestroyRunsEveryQueuedTaskAndJoinsAllWorkers) {
  olb_pool *pool = olb_pool_create(2);
  ASSERT_NE(pool, nullptr);
  std::vector<Blocker> blockers(2);
  Latch started(2);
  occupy_workers(pool, blockers, started);
  std::vector<Marker> markers(500);
  for (Marker &m : markers) olb_pool_submit(pool, mark, &m);

  reset_joins();
  Flag destroyed;
  // Destroy needs a thread of its own: it blocks until the workers end, and they are held by gates
  // that this thread opens.
  std::thread destroyer([&] {
    olb_pool_destroy(pool);
    destroyed.set();
  });
  // The pool stays alive until the gates open, so it may be looked at here.
  while (!view(pool).shutdown) std::this_thread::yield();
  // Both workers are still held, so all 500 tasks remain queued after the stop flag is set. Once
  // the gates open, the pool may be freed and view must not be called again.
  EXPECT_EQ(view(pool).queued(), markers.size());
  EXPECT_FALSE(destroyed.is_set());

  for (Blocker &b : blockers) b.gate.open();
  destroyer.join();
  EXPECT_EQ(total_runs(markers), static_cast<int>(markers.size()));
  for (const Marker &m : markers) EXPECT_EQ(m.runs, 1);
  EXPECT_EQ(joins(), 2);
}

TEST(WorkerPool, SubmitOnAStoppingPoolIsDropped) {
  olb_pool *pool = olb_pool_create(1);
  ASSERT_NE(pool, nullptr);
  set_shutdown(pool);
  Marker dropped;
  olb_pool_submit(pool, mark, &dropped);
  // Only the flag was set, so the submit itself must have turned the task away; the zero runs
  // after destroy confirm that it was not executed.
  EXPECT_EQ(view(pool).queued(), 0u);
  olb_pool_destroy(pool);
  EXPECT_EQ(dropped.runs, 0);
}

TEST(WorkerPool, SubmitOnAStoppingPoolWithAFullRingReturnsAtOnce) {
  olb_pool *pool = olb_pool_create(1);
  ASSERT_NE(pool, nullptr);
  std::vector<Blocker> blockers(1);
  Latch started(1);
  occupy_workers(pool, blockers, started);
  std::vector<Marker> queued(kQueueLimit);
  for (Marker &m : queued) olb_pool_submit(pool, mark, &m);

  set_shutdown(pool);
  Marker dropped;
  olb_pool_submit(pool, mark, &dropped);  // a full ring; must not wait
  // The worker is held, so the count stays at the limit whether or not the extra task was dropped;
  // the dropped marker, checked after the drain, settles that.
  EXPECT_EQ(view(pool).queued(), kQueueLimit);

  blockers[0].gate.open();
  olb_pool_destroy(pool);
  EXPECT_EQ(total_runs(queued), static_cast<int>(kQueueLimit));
  EXPECT_EQ(dropped.runs, 0);
}

TEST(WorkerPool, NullPoolOrFunctionDoesNothing) {
  Marker marker;
  fault::begin_allocation_tracking();
  olb_pool_submit(nullptr, mark, &marker);
  olb_pool_wait(nullptr);
  olb_pool_destroy(nullptr);
  fault::AllocationReport report = fault::end_allocation_tracking();
  EXPECT_EQ(report.attempts, 0);

  olb_pool *pool = olb_pool_create(1);
  ASSERT_NE(pool, nullptr);
  olb_pool_submit(pool, nullptr, &marker);
  // Tail starts at 0 and moves with submissions, so 0 here means that the null function never took
  // a slot.
  EXPECT_EQ(view(pool).tail, 0u);
  olb_pool_wait(pool);
  olb_pool_destroy(pool);
  EXPECT_EQ(marker.runs, 0);
}

TEST(WorkerPool, ThreadStartFailureJoinsStartedThreadsAndReleasesAll) {
  // Each pair is the number of starts that succeed and the threads asked for. With {3, 4} three
  // threads start, the fourth fails, and those three must be joined before create returns null.
  const std::pair<long, uint64_t> cases[] = {{0, 4}, {1, 4}, {3, 4}, {63, 64}};
  for (const auto &[succeed, requested] : cases) {
    SCOPED_TRACE(succeed);
    reset_joins();
    fault::fail_thread_start_after(succeed);
    fault::begin_allocation_tracking();
    olb_pool *pool = olb_pool_create(requested);
    fault::AllocationReport report = fault::end_allocation_tracking();
    // Must be read before the next call, which sets the counter back to zero.
    const long started = fault::threads_started();
    fault::fail_thread_start_after(-1);

    EXPECT_EQ(pool, nullptr);
    EXPECT_EQ(started, succeed);
    EXPECT_EQ(joins(), succeed);
    EXPECT_EQ(report.live, 0);
    if (pool) olb_pool_destroy(pool);
  }
}

TEST(WorkerPool, AllocationFailureInCreateLeavesNothing) {
  long fail_at = 1;
  // Fails the first attempt, then the second, and so on, until a run makes fewer attempts than
  // fail_at and nothing is injected. With two allocations in create, the third round is the clean
  // one and ends the loop.
  for (;; ++fail_at) {
    SCOPED_TRACE(fail_at);
    fault::fail_thread_start_after(-1);
    fault::begin_allocation_tracking(fail_at);
    olb_pool *pool = olb_pool_create(4);
    // Runs while tracking is still on, so that the frees of a successful create bring live back to
    // zero; after a failed create the pointer is null and this does nothing.
    olb_pool_destroy(pool);
    fault::AllocationReport report = fault::end_allocation_tracking();
    EXPECT_EQ(report.live, 0);
    if (!report.injected) {
      EXPECT_NE(pool, nullptr);
      break;
    }
    EXPECT_EQ(pool, nullptr);
    // Both allocations must come before the first thread start, so a failed one leaves no thread
    // to join.
    EXPECT_EQ(fault::threads_started(), 0);
  }
  // The record and the ring; nothing is allocated per thread.
  EXPECT_EQ(fail_at, 3);
}
