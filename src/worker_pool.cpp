// Copyright (C) 2026 The olb developers
// SPDX-License-Identifier: GPL-3.0-or-later (see LICENSE)

// A fixed set of worker threads fed from a bounded ring of tasks.
//
// The ring keeps one slot free so that "empty" (head == tail) and "full"
// (tail + 1 == head) can be told apart without a separate count.  Workers
// sleep on `work_available`; the one controlling thread sleeps on
// `space_or_idle`, both while the ring is full and while it waits for the
// pool to go idle, so every wait re-tests its own condition.

#include "worker_pool.h"

#include <stdlib.h>

static bool ring_empty(const olb_pool *pool) {
  return pool->head == pool->tail;
}

static bool ring_full(const olb_pool *pool) {
  return (pool->tail + 1) % pool->capacity == pool->head;
}

static void *worker_thread(void *argument) {
  olb_pool *pool = static_cast<olb_pool *>(argument);
  for (;;) {
    pthread_mutex_lock(&pool->mutex);
    // The ring is tested before `shutdown` so that a stopping pool still
    // hands out every queued task.
    while (ring_empty(pool)) {
      if (pool->shutdown) {
        pthread_mutex_unlock(&pool->mutex);
        return nullptr;
      }
      pthread_cond_wait(&pool->work_available, &pool->mutex);
    }
    const bool was_full = ring_full(pool);
    const olb_task task = pool->tasks[pool->head];
    // Taking the task and counting it as running happen in one critical
    // section, so olb_pool_wait never sees a taken task as finished.
    pool->active += 1;
    pool->head = (pool->head + 1) % pool->capacity;
    if (was_full) pthread_cond_broadcast(&pool->space_or_idle);
    pthread_mutex_unlock(&pool->mutex);

    task.function(task.argument);

    pthread_mutex_lock(&pool->mutex);
    pool->active -= 1;
    if (pool->active == 0 && ring_empty(pool)) {
      pthread_cond_signal(&pool->space_or_idle);
    }
    pthread_mutex_unlock(&pool->mutex);
  }
}

static void destroy_sync(olb_pool *pool) {
  pthread_mutex_destroy(&pool->mutex);
  pthread_cond_destroy(&pool->work_available);
  pthread_cond_destroy(&pool->space_or_idle);
}

// Wakes every worker into a stopping pool and waits for the first `started`
// of them to end.
static void stop_and_join(olb_pool *pool, uint64_t started) {
  pthread_mutex_lock(&pool->mutex);
  pool->shutdown = true;
  pthread_cond_broadcast(&pool->work_available);
  pthread_mutex_unlock(&pool->mutex);
  for (uint64_t i = 0; i < started; ++i) pthread_join(pool->threads[i], nullptr);
}

extern "C" {

OLB_API uint64_t olb_pool_default_threads(void) {
  return OLB_POOL_DEFAULT_THREADS;
}

OLB_API olb_pool *olb_pool_create(uint64_t requested) {
  uint64_t n = requested;
  if (n == 0) n = OLB_POOL_DEFAULT_THREADS;
  if (n > OLB_POOL_MAX_THREADS) n = OLB_POOL_MAX_THREADS;

  olb_pool *pool = static_cast<olb_pool *>(calloc(1, sizeof(olb_pool)));
  if (!pool) return nullptr;
  pool->capacity = OLB_POOL_CAPACITY;
  pool->tasks = static_cast<olb_task *>(calloc(pool->capacity, sizeof(olb_task)));
  if (!pool->tasks) {
    free(pool);
    return nullptr;
  }
  pthread_mutex_init(&pool->mutex, nullptr);
  pthread_cond_init(&pool->work_available, nullptr);
  pthread_cond_init(&pool->space_or_idle, nullptr);

  for (uint64_t i = 0; i < n; ++i) {
    if (pthread_create(&pool->threads[i], nullptr, worker_thread, pool) != 0) {
      // A partly started pool is never handed out.
      stop_and_join(pool, i);
      destroy_sync(pool);
      free(pool->tasks);
      free(pool);
      return nullptr;
    }
  }
  pool->thread_count = n;
  return pool;
}

OLB_API void olb_pool_destroy(olb_pool *pool) {
  if (!pool) return;
  // Workers end only on an empty ring, so the joins also wait for every task
  // that was still queued.
  stop_and_join(pool, pool->thread_count);
  destroy_sync(pool);
  free(pool->tasks);
  free(pool);
}

OLB_API void olb_pool_submit(olb_pool *pool, olb_task_function function,
                             void *argument) {
  if (!pool || !function) return;
  pthread_mutex_lock(&pool->mutex);
  while (ring_full(pool)) {
    if (pool->shutdown) {
      pthread_mutex_unlock(&pool->mutex);
      return;
    }
    pthread_cond_wait(&pool->space_or_idle, &pool->mutex);
  }
  if (pool->shutdown) {
    pthread_mutex_unlock(&pool->mutex);
    return;
  }
  pool->tasks[pool->tail].function = function;
  pool->tasks[pool->tail].argument = argument;
  pool->tail = (pool->tail + 1) % pool->capacity;
  pthread_cond_signal(&pool->work_available);
  pthread_mutex_unlock(&pool->mutex);
}

OLB_API void olb_pool_wait(olb_pool *pool) {
  if (!pool) return;
  pthread_mutex_lock(&pool->mutex);
  while (pool->active != 0 || !ring_empty(pool)) {
    pthread_cond_wait(&pool->space_or_idle, &pool->mutex);
  }
  pthread_mutex_unlock(&pool->mutex);
}

}  // extern "C"
