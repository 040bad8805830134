/* Copyright (C) 2026 The olb developers
 * SPDX-License-Identifier: GPL-3.0-or-later (see LICENSE) */

/* A fixed set of worker threads fed from a bounded ring of tasks.
 *
 * One controlling thread creates the pool, submits tasks, waits for the pool
 * to go idle and destroys it.  Tasks must not call back into their own pool.
 */
#ifndef OLB_WORKER_POOL_H
#define OLB_WORKER_POOL_H

#include <pthread.h>
#include <stdbool.h>
#include <stdint.h>

#ifndef OLB_API
#define OLB_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define OLB_POOL_DEFAULT_THREADS 4
#define OLB_POOL_MAX_THREADS 64
#define OLB_POOL_CAPACITY 1024

typedef void (*olb_task_function)(void *argument);

typedef struct olb_task {
  olb_task_function function;
  void *argument;
} olb_task;

typedef struct olb_pool {
  pthread_t threads[OLB_POOL_MAX_THREADS];
  uint64_t thread_count; /* written once, after the last thread started */
  pthread_mutex_t mutex; /* guards head, tail, active, shutdown and the ring */
  pthread_cond_t work_available; /* idle workers wait here */
  pthread_cond_t space_or_idle;  /* the controlling thread waits here */
  olb_task *tasks;
  uint64_t capacity;
  uint64_t head;
  uint64_t tail;
  uint64_t active;
  bool shutdown;
} olb_pool;

OLB_API uint64_t olb_pool_default_threads(void);
OLB_API olb_pool *olb_pool_create(uint64_t requested);
OLB_API void olb_pool_destroy(olb_pool *pool);
OLB_API void olb_pool_submit(olb_pool *pool, olb_task_function function,
                             void *argument);
OLB_API void olb_pool_wait(olb_pool *pool);

#ifdef __cplusplus
}
#endif

#endif /* OLB_WORKER_POOL_H */
