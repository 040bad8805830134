/* The floor for the break commands: a module that takes the same arguments
 * as olb-c-break-with-arrays and olb-c-break-batch and reads them exactly as
 * validation and conversion have to (the vector checks by type, which run
 * no Lisp, and one vec_get and one extract_integer per element, all of it
 * twice), then returns nil without
 * breaking anything.  No module that validates and converts its input
 * through the host can be faster, so the ratio of a break command to its
 * floor is what the break itself and the result add.
 *
 *   (olb-floor-read IDEAL-PREFIX ... FIRST-LINE-WIDTH)   ; 15 arguments
 *   (olb-floor-read-batch PARAGRAPHS)                    ; vector of 15-vectors
 */
#include <emacs-module.h>
#include <stddef.h>
#include <stdint.h>

#define EXPORTED __attribute__((visibility("default")))

EXPORTED int plugin_is_GPL_compatible;

/* Where the values read go, so that no reading can be left out. */
static volatile int64_t sink;

static const int vector_items[11] = {0, 1, 2, 3, 4, 5, 6, 9, 10, 11, 12};
static const int scalar_items[4] = {7, 8, 13, 14};

/* A vector check that calls no Lisp: its type is the symbol `vector'. */
static int is_vector(emacs_env *env, emacs_value vector, emacs_value value) {
  return env->eq(env, env->type_of(env, value), vector);
}

/* The validation pass's shape checks: every vector item is a vector. */
static int shapes_ok(emacs_env *env, emacs_value vector, emacs_value *items) {
  for (int k = 0; k < 11; ++k) {
    if (!is_vector(env, vector, items[vector_items[k]])) return 0;
  }
  return 1;
}

/* One reading of every element and scalar of a paragraph. */
static int read_all(emacs_env *env, emacs_value *items) {
  int64_t sum = 0;
  for (int k = 0; k < 11; ++k) {
    emacs_value vector = items[vector_items[k]];
    ptrdiff_t size = env->vec_size(env, vector);
    for (ptrdiff_t i = 0; i < size; ++i) {
      sum += env->extract_integer(env, env->vec_get(env, vector, i));
    }
  }
  for (int k = 0; k < 4; ++k) sum += env->extract_integer(env, items[scalar_items[k]]);
  sink = sum;
  return env->non_local_exit_check(env) == emacs_funcall_exit_return;
}

static emacs_value Folb_floor_read(emacs_env *env, ptrdiff_t nargs,
                                   emacs_value *args, void *data) {
  (void)data;
  emacs_value nil = env->intern(env, "nil");
  if (nargs < 15) return nil;
  emacs_value vector = env->intern(env, "vector");
  if (!shapes_ok(env, vector, args)) return nil;
  if (!read_all(env, args)) return nil; /* validation */
  read_all(env, args);                  /* conversion */
  return nil;
}

/* Fetches the fifteen items of paragraph j; 0 when it is not a 15-vector. */
static int gather(emacs_env *env, emacs_value vector, emacs_value paragraphs,
                  ptrdiff_t j, emacs_value *items) {
  emacs_value paragraph = env->vec_get(env, paragraphs, j);
  if (!is_vector(env, vector, paragraph)) return 0;
  if (env->vec_size(env, paragraph) != 15) return 0;
  for (int k = 0; k < 15; ++k) items[k] = env->vec_get(env, paragraph, k);
  return 1;
}

static emacs_value Folb_floor_read_batch(emacs_env *env, ptrdiff_t nargs,
                                         emacs_value *args, void *data) {
  (void)data;
  emacs_value nil = env->intern(env, "nil");
  if (nargs < 1) return nil;
  emacs_value vector = env->intern(env, "vector");
  if (!is_vector(env, vector, args[0])) return nil;
  ptrdiff_t count = env->vec_size(env, args[0]);
  emacs_value items[15];
  for (ptrdiff_t j = 0; j < count; ++j) {
    if (!gather(env, vector, args[0], j, items)) return nil;
    if (!shapes_ok(env, vector, items)) return nil;
    if (!read_all(env, items)) return nil;
  }
  for (ptrdiff_t j = 0; j < count; ++j) {
    emacs_value paragraph = env->vec_get(env, args[0], j);
    for (int k = 0; k < 15; ++k) items[k] = env->vec_get(env, paragraph, k);
    read_all(env, items);
  }
  return nil;
}

static void bind(emacs_env *env, const char *name, ptrdiff_t arity,
                 emacs_value (*function)(emacs_env *, ptrdiff_t, emacs_value *,
                                         void *),
                 const char *doc) {
  emacs_value fn = env->make_function(env, arity, arity, function, doc, NULL);
  emacs_value args[2] = {env->intern(env, name), fn};
  env->funcall(env, env->intern(env, "defalias"), 2, args);
}

EXPORTED int emacs_module_init(struct emacs_runtime *runtime) {
  if (runtime->size < (ptrdiff_t)sizeof(*runtime)) return 1;
  emacs_env *env = runtime->get_environment(runtime);
  if (env->size < (ptrdiff_t)sizeof(struct emacs_env_25)) return 2;
  bind(env, "olb-floor-read", 15, Folb_floor_read,
       "Read a paragraph's fifteen items twice, as a break command must; return nil.");
  bind(env, "olb-floor-read-batch", 1, Folb_floor_read_batch,
       "Read every paragraph of PARAGRAPHS twice, as a batch must; return nil.");
  emacs_value feature = env->intern(env, "olb-floor");
  env->funcall(env, env->intern(env, "provide"), 1, &feature);
  return 0;
}
