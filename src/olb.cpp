// Copyright (C) 2026 The olb developers
// SPDX-License-Identifier: GPL-3.0-or-later (see LICENSE)

// The Emacs side of olb: the module entry point, the Lisp functions it binds,
// the checks on their arguments, and the conversion between Lisp values and
// the engine's records.
//
// Everything here runs on the editor's Lisp thread and reaches Lisp only
// through the environment of the call in progress.  Bad arguments are
// reported with `olb-c-invalid-input'; a missing engine state, a failed
// allocation or a search without result makes a command return nil.  Every
// paragraph of a call is checked in full before any buffer is allocated.
//
// Any function called by name may be advised or redefined, so it may run
// arbitrary Lisp: free the engine state, change the arguments, throw or
// quit.  The checks and the conversion therefore call no Lisp at all; the
// commands call it only to build their results and error data, after the
// engine has run, and stop at once when it exits.

#include <emacs-module.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "olb_array.h"

#include "olb_hyphen.h"
#include "olb_kp.h"
#include "olb_text.h"
#include "worker_pool.h"

extern "C" {
OLB_API int plugin_is_GPL_compatible;
OLB_API int emacs_module_init(struct emacs_runtime *runtime) noexcept;
}

namespace {

constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 6;

// The host records of Emacs 28; older hosts lack operations we call.
constexpr ptrdiff_t kMinimumRuntimeSize = 24;
constexpr ptrdiff_t kMinimumEnvironmentSize = 320;

constexpr const char kErrorSymbol[] = "olb-c-invalid-input";
constexpr const char kErrorMessage[] = "Invalid OLB C module input";

// The fifteen paragraph items, in argument order.
enum paragraph_item {
  IDEAL_PREFIX,
  MIN_PREFIX,
  MAX_PREFIX,
  GLUE_IDEALS,
  GLUE_SHRINKS,
  GLUE_STRETCHES,
  HYPHEN_POS,
  HYPHEN_WIDTH,
  LINE_WIDTH,
  LEAD_SPACES,
  TRAIL_SPACES,
  FORBIDDEN_POS,
  TAIL_PROTRUDES,
  HYPHEN_PROTRUDE,
  FIRST_LINE_WIDTH,
  kParagraphItems
};

// The order in which the checks visit the items.  The conversion buffers of
// a paragraph follow `vectors` too: buffer b is filled from item vectors[b].
constexpr int vectors[] = {IDEAL_PREFIX,   MIN_PREFIX,    MAX_PREFIX,
                           GLUE_IDEALS,    GLUE_SHRINKS,  GLUE_STRETCHES,
                           HYPHEN_POS,     LEAD_SPACES,   TRAIL_SPACES,
                           FORBIDDEN_POS,  TAIL_PROTRUDES};
constexpr int scalars[] = {HYPHEN_WIDTH, LINE_WIDTH, HYPHEN_PROTRUDE,
                           FIRST_LINE_WIDTH};
constexpr int kBufferKinds = sizeof vectors / sizeof vectors[0];

enum buffer_kind {
  IDEAL_BUFFER,
  MIN_BUFFER,
  MAX_BUFFER,
  GLUE_IDEALS_BUFFER,
  GLUE_SHRINKS_BUFFER,
  GLUE_STRETCHES_BUFFER,
  HYPHEN_BUFFER,
  LEAD_BUFFER,
  TRAIL_BUFFER,
  FORBIDDEN_BUFFER,
  TAIL_BUFFER,
};

constexpr const char kNotVectors[] = "OLB C paragraph array fields must be vectors";
constexpr const char kPrefixLength[] =
    "OLB C prefix vectors must contain 2..INT32_MAX elements";
constexpr const char kInconsistentLengths[] =
    "OLB C paragraph vector lengths are inconsistent";
constexpr const char kVectorElements[] =
    "OLB C paragraph vectors require signed 32-bit integers";
constexpr const char kScalarValues[] =
    "OLB C paragraph scalars require signed 32-bit integers";
constexpr const char kLineWidth[] = "OLB C line width must be positive";
constexpr const char kHyphenMetrics[] =
    "OLB C hyphen width and protrusion must be nonnegative";
constexpr const char kHyphenPositions[] =
    "OLB C hyphen positions must be unique sorted box indices";
constexpr const char kForbiddenPositions[] =
    "OLB C forbidden positions must be unique sorted gap indices";
constexpr const char kBatchNotVector[] = "OLB C batch input must be a vector";
constexpr const char kBatchParagraphShape[] =
    "Each OLB C batch paragraph must contain 15 fields";
constexpr const char kPenaltyKinds[] =
    "OLB C penalties require finite signed 32-bit numbers";
constexpr const char kPenaltyRanges[] =
    "OLB C ratios and stretch values are outside valid ranges";
constexpr const char kTextArguments[] =
    "OLB C text filling needs a string, integer positions and widths, and vectors";

// ---------------------------------------------------------------------------
// Small helpers over the environment.

// Symbols the commands use, interned once when the module is loaded: every
// intern is a host call behind its own non-local exit guard, and the break
// commands would otherwise make a dozen of them for each paragraph.
struct lisp_symbols {
  emacs_value nil, t, error, invalid_input;
  emacs_value cons, list, make_vector;
  // As `type-of' names them; `vector' is also the function that makes one.
  emacs_value vector_type, float_type, string_type;
};
lisp_symbols symbols;

emacs_value global_symbol(emacs_env *env, const char *name) {
  return env->make_global_ref(env, env->intern(env, name));
}

void intern_symbols(emacs_env *env) {
  symbols.nil = global_symbol(env, "nil");
  symbols.t = global_symbol(env, "t");
  symbols.error = global_symbol(env, "error");
  symbols.invalid_input = global_symbol(env, kErrorSymbol);
  symbols.cons = global_symbol(env, "cons");
  symbols.list = global_symbol(env, "list");
  symbols.make_vector = global_symbol(env, "make-vector");
  symbols.vector_type = global_symbol(env, "vector");
  symbols.float_type = global_symbol(env, "float");
  symbols.string_type = global_symbol(env, "string");
}

bool fits_int32(intmax_t value) {
  return value >= INT32_MIN && value <= INT32_MAX;
}

bool exit_pending(emacs_env *env) {
  return env->non_local_exit_check(env) != emacs_funcall_exit_return;
}

bool has_type(emacs_env *env, emacs_value value, emacs_value type) {
  return env->eq(env, env->type_of(env, value), type);
}

// What `vectorp' answers, without running Lisp as calling it would.  A
// record whose type is named `vector' passes the type test but is no
// vector: the host refuses its length, and the exit of that probe of ours
// is dropped.
bool is_vector(emacs_env *env, emacs_value value) {
  if (!has_type(env, value, symbols.vector_type)) return false;
  env->vec_size(env, value);
  if (!exit_pending(env)) return true;
  env->non_local_exit_clear(env);
  return false;
}

// Both run Lisp.  Their callers check for a pending exit afterwards, and
// look the engine state up again if they need it.
emacs_value cons(emacs_env *env, emacs_value car, emacs_value cdr) {
  emacs_value pair[] = {car, cdr};
  return env->funcall(env, symbols.cons, 2, pair);
}

emacs_value message_list(emacs_env *env, const char *message) {
  emacs_value text = env->make_string(env, message, strlen(message));
  return env->funcall(env, symbols.list, 1, &text);
}

// Reads VALUE as a signed 32-bit integer.  A value that is no integer makes
// the host leave an exit pending; it is dropped, so that the caller can
// report its own error instead.
bool read_checked_int32(emacs_env *env, emacs_value value, int32_t *out) {
  intmax_t integer = env->extract_integer(env, value);
  if (exit_pending(env)) {
    env->non_local_exit_clear(env);
    return false;
  }
  if (!fits_int32(integer)) return false;
  if (out) *out = static_cast<int32_t>(integer);
  return true;
}

// Reads a value already known to be a fitting integer.  Any exit the host
// raises stays pending for the caller to notice.
int32_t read_saturated_int32(emacs_env *env, emacs_value value) {
  intmax_t integer = env->extract_integer(env, value);
  if (integer > INT32_MAX) return INT32_MAX;
  if (integer < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(integer);
}

int32_t element(emacs_env *env, emacs_value vector, ptrdiff_t index) {
  return read_saturated_int32(env, env->vec_get(env, vector, index));
}

emacs_value signal_invalid_input(emacs_env *env, const char *message) {
  env->non_local_exit_signal(env, symbols.invalid_input, message_list(env, message));
  return symbols.nil;
}

// ---------------------------------------------------------------------------
// Paragraph checks.  Both only read; neither runs Lisp nor leaves an exit
// pending.

const char *validate_paragraph_shapes(emacs_env *env, const emacs_value *items) {
  for (int item : vectors) {
    if (!is_vector(env, items[item])) return kNotVectors;
  }
  ptrdiff_t length = env->vec_size(env, items[IDEAL_PREFIX]);
  if (length < 2 || length > INT32_MAX) return kPrefixLength;

  auto size_of = [&](int item) { return env->vec_size(env, items[item]); };
  if (size_of(MIN_PREFIX) != length || size_of(MAX_PREFIX) != length ||
      size_of(GLUE_IDEALS) != length - 1 ||
      size_of(GLUE_SHRINKS) != size_of(GLUE_IDEALS) ||
      size_of(GLUE_STRETCHES) != size_of(GLUE_IDEALS) ||
      size_of(LEAD_SPACES) != length || size_of(TRAIL_SPACES) != length ||
      size_of(TAIL_PROTRUDES) != length) {
    return kInconsistentLengths;
  }
  return nullptr;
}

enum class walk { ascending, unordered, unreadable };

// Walks a position list that must rise strictly within LOW..HIGH.  Its
// elements were accepted before; reading them checked all the same keeps
// any host error from outliving the checks.
walk positions_ascend(emacs_env *env, emacs_value vector, int32_t low, int32_t high) {
  ptrdiff_t count = env->vec_size(env, vector);
  int32_t previous = low - 1;
  for (ptrdiff_t i = 0; i < count; ++i) {
    int32_t position;
    if (!read_checked_int32(env, env->vec_get(env, vector, i), &position)) {
      return walk::unreadable;
    }
    if (position < low || position > high || position <= previous) return walk::unordered;
    previous = position;
  }
  return walk::ascending;
}

// Only for items that validate_paragraph_shapes has accepted.
const char *validate_paragraph_values(emacs_env *env, const emacs_value *items) {
  for (int item : vectors) {
    ptrdiff_t count = env->vec_size(env, items[item]);
    for (ptrdiff_t i = 0; i < count; ++i) {
      if (!read_checked_int32(env, env->vec_get(env, items[item], i), nullptr)) {
        return kVectorElements;
      }
    }
  }
  int32_t values[kParagraphItems] = {};
  for (int item : scalars) {
    if (!read_checked_int32(env, items[item], &values[item])) return kScalarValues;
  }
  if (values[LINE_WIDTH] <= 0) return kLineWidth;
  if (values[HYPHEN_WIDTH] < 0 || values[HYPHEN_PROTRUDE] < 0) return kHyphenMetrics;

  int32_t n = static_cast<int32_t>(env->vec_size(env, items[IDEAL_PREFIX]) - 1);
  // Box indices 0..n-1 and gap indices 1..n: the search looks both lists up
  // by binary search.
  switch (positions_ascend(env, items[HYPHEN_POS], 0, n - 1)) {
    case walk::unreadable: return kVectorElements;
    case walk::unordered: return kHyphenPositions;
    case walk::ascending: break;
  }
  switch (positions_ascend(env, items[FORBIDDEN_POS], 1, n)) {
    case walk::unreadable: return kVectorElements;
    case walk::unordered: return kForbiddenPositions;
    case walk::ascending: break;
  }
  return nullptr;
}

const char *validate_paragraph(emacs_env *env, const emacs_value *items) {
  const char *message = validate_paragraph_shapes(env, items);
  return message ? message : validate_paragraph_values(env, items);
}

// ---------------------------------------------------------------------------
// Conversion into engine records.

// Allocates and fills the buffers of one paragraph into SLOTS, which own them
// from the moment they exist, and fills RECORD.  Returns false when an
// allocation failed or the host has an exit pending; the caller then releases
// the slots and leaves the exit pending.
bool convert_paragraph(emacs_env *env, const emacs_value *items,
                       int32_t **const slots[kBufferKinds], olb_paragraph *record) {
  ptrdiff_t counts[kBufferKinds];
  for (int b = 0; b < kBufferKinds; ++b) {
    emacs_value vector = items[vectors[b]];
    counts[b] = env->vec_size(env, vector);
    *slots[b] = nullptr;
    // Empty position lists get no buffer; every other vector is nonempty.
    if (counts[b] <= 0) continue;
    int32_t *buffer = static_cast<int32_t *>(malloc(counts[b] * sizeof(int32_t)));
    if (!buffer) return false;
    *slots[b] = buffer;
    for (ptrdiff_t i = 0; i < counts[b]; ++i) buffer[i] = element(env, vector, i);
  }
  int32_t hyphen_width = read_saturated_int32(env, items[HYPHEN_WIDTH]);
  int32_t line_width = read_saturated_int32(env, items[LINE_WIDTH]);
  int32_t hyphen_protrude = read_saturated_int32(env, items[HYPHEN_PROTRUDE]);
  int32_t first_line_width = read_saturated_int32(env, items[FIRST_LINE_WIDTH]);
  if (exit_pending(env)) return false;

  *record = olb_paragraph{
      *slots[IDEAL_BUFFER],
      *slots[MIN_BUFFER],
      *slots[MAX_BUFFER],
      *slots[GLUE_IDEALS_BUFFER],
      *slots[GLUE_SHRINKS_BUFFER],
      *slots[GLUE_STRETCHES_BUFFER],
      static_cast<uint64_t>(counts[IDEAL_BUFFER] - 1),
      *slots[HYPHEN_BUFFER],
      static_cast<uint64_t>(counts[HYPHEN_BUFFER]),
      hyphen_width,
      line_width,
      *slots[LEAD_BUFFER],
      *slots[TRAIL_BUFFER],
      *slots[FORBIDDEN_BUFFER],
      static_cast<uint64_t>(counts[FORBIDDEN_BUFFER]),
      *slots[TAIL_BUFFER],
      hyphen_protrude,
      first_line_width,
  };
  return true;
}

// (BREAKS . COST), BREAKS consed from the last line back so that it needs no
// reversal; COST is a float even when it is integral.  Null when Lisp that
// `cons' ran has exited; the exit stays pending.
emacs_value result_pair(emacs_env *env, const olb_result *result) {
  emacs_value breaks = symbols.nil;
  for (uint64_t i = result->break_count; i-- > 0;) {
    breaks = cons(env, env->make_integer(env, result->breaks[i]), breaks);
    if (exit_pending(env)) return nullptr;
  }
  emacs_value pair = cons(env, breaks, env->make_float(env, result->total_cost));
  return exit_pending(env) ? nullptr : pair;
}

// The records of a batch and its buffer tables: table b holds, at slot j,
// paragraph j's buffer of kind b.  The tables own every buffer.
struct batch_inputs {
  olb_paragraph *records;
  int32_t **tables[kBufferKinds];
};

bool allocate_batch(batch_inputs *batch, ptrdiff_t count) {
  batch->records = static_cast<olb_paragraph *>(calloc(count, sizeof(olb_paragraph)));
  bool complete = batch->records != nullptr;
  for (int b = 0; b < kBufferKinds; ++b) {
    batch->tables[b] = static_cast<int32_t **>(calloc(count, sizeof(int32_t *)));
    if (!batch->tables[b]) complete = false;
  }
  return complete;
}

void release_batch(batch_inputs *batch, ptrdiff_t count) {
  for (int b = 0; b < kBufferKinds; ++b) {
    if (!batch->tables[b]) continue;
    for (ptrdiff_t j = 0; j < count; ++j) free(batch->tables[b][j]);
    free(batch->tables[b]);
  }
  free(batch->records);
}

// Gathers the fifteen items of paragraph J; false when it is not a vector of
// fifteen elements.
bool batch_paragraph(emacs_env *env, emacs_value paragraphs, ptrdiff_t j,
                     emacs_value items[kParagraphItems]) {
  emacs_value paragraph = env->vec_get(env, paragraphs, j);
  if (!is_vector(env, paragraph) || env->vec_size(env, paragraph) != kParagraphItems) {
    return false;
  }
  for (ptrdiff_t i = 0; i < kParagraphItems; ++i) {
    items[i] = env->vec_get(env, paragraph, i);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Settings checks.

// Reads a finite float, or an integer in signed 32-bit range, as a double.
// A record whose type is named `float' fails the extraction, whose exit is
// dropped like that of any other failed extraction.
bool read_finite_number(emacs_env *env, emacs_value value, double *out) {
  if (!has_type(env, value, symbols.float_type)) {
    int32_t integer;
    if (!read_checked_int32(env, value, &integer)) return false;
    *out = integer;
    return true;
  }
  double real = env->extract_float(env, value);
  if (exit_pending(env)) {
    env->non_local_exit_clear(env);
    return false;
  }
  *out = real;
  return isfinite(real);
}

// ---------------------------------------------------------------------------
// Module functions.

emacs_value Folb_c_init(emacs_env *env, ptrdiff_t, emacs_value *, void *) noexcept {
  if (olb_init() == 0) return symbols.t;
  env->non_local_exit_signal(env, symbols.error,
                             message_list(env, "Failed to initialize olb-c"));
  return symbols.nil;
}

emacs_value Folb_c_cleanup(emacs_env *, ptrdiff_t, emacs_value *, void *) noexcept {
  olb_cleanup();
  return symbols.t;
}

emacs_value Folb_c_version(emacs_env *env, ptrdiff_t, emacs_value *, void *) noexcept {
  char text[32];
  snprintf(text, sizeof text, "%d.%d", kVersionMajor, kVersionMinor);
  return env->make_string(env, text, strlen(text));
}

emacs_value Folb_c_thread_count(emacs_env *env, ptrdiff_t, emacs_value *,
                                void *) noexcept {
  uint64_t threads = olb_global && olb_global->pool ? olb_global->pool->thread_count
                                                    : olb_pool_default_threads();
  return env->make_integer(env, static_cast<intmax_t>(threads));
}

emacs_value Folb_c_set_penalties(emacs_env *env, ptrdiff_t nargs, emacs_value *args,
                                 void *) noexcept {
  enum : ptrdiff_t { LINE, HYPHEN, FITNESS, RATIO, CONSEC, SHORT, EXTRA, EMERGENCY, kArguments };
  if (nargs < 4 || !olb_global) return symbols.nil;
  const ptrdiff_t given = nargs < kArguments ? nargs : kArguments;

  // Every given argument passes its kind and 32-bit check before any value
  // meets the range check, so a kind error always wins.  Each is read once.
  int32_t integers[kArguments] = {};
  double numbers[kArguments] = {};
  for (ptrdiff_t i = 0; i < given; ++i) {
    bool good = i == RATIO || i == SHORT ? read_finite_number(env, args[i], &numbers[i])
                                         : read_checked_int32(env, args[i], &integers[i]);
    if (!good) return signal_invalid_input(env, kPenaltyKinds);
  }

  // No Lisp has run since the state was found, so it is still the same.
  olb_global_state next = *olb_global;
  next.line_penalty = integers[LINE];
  next.hyphen_penalty = integers[HYPHEN];
  next.fitness_penalty = integers[FITNESS];
  next.last_line_ratio = numbers[RATIO];
  if (given > CONSEC) next.consec_hyphen_penalty = integers[CONSEC];
  if (given > SHORT) next.last_line_short_penalty = numbers[SHORT];
  // Unlike the two penalties above, the stretches fall back to 0 on every
  // call that leaves them out.
  next.extra_stretch = given > EXTRA ? integers[EXTRA] : 0;
  next.emergency_stretch = given > EMERGENCY ? integers[EMERGENCY] : 0;

  if (next.last_line_ratio < 0 || next.last_line_ratio > 1 ||
      next.last_line_short_penalty < 0 || next.extra_stretch < 0 ||
      next.emergency_stretch < 0) {
    return signal_invalid_input(env, kPenaltyRanges);
  }
  *olb_global = next;
  return symbols.t;
}

emacs_value Folb_c_break_with_arrays(emacs_env *env, ptrdiff_t nargs,
                                     emacs_value *args, void *) noexcept {
  if (!olb_global || nargs < kParagraphItems) return symbols.nil;
  if (const char *message = validate_paragraph(env, args)) {
    return signal_invalid_input(env, message);
  }
  int32_t *buffers[kBufferKinds] = {};
  int32_t **slots[kBufferKinds];
  for (int b = 0; b < kBufferKinds; ++b) slots[b] = &buffers[b];
  olb_paragraph record;
  olb_result *result = convert_paragraph(env, args, slots, &record)
                           ? olb_break_paragraph(&record)
                           : nullptr;
  for (int32_t *buffer : buffers) free(buffer);
  if (!result) return symbols.nil;

  // The first Lisp of the call; nothing after it needs the engine state.
  emacs_value pair = result_pair(env, result);
  olb_result_destroy(result);
  return pair ? pair : symbols.nil;
}

emacs_value Folb_c_break_batch(emacs_env *env, ptrdiff_t nargs, emacs_value *args,
                               void *) noexcept {
  if (!olb_global || nargs < 1) return symbols.nil;
  emacs_value paragraphs = args[0];
  if (!is_vector(env, paragraphs)) return signal_invalid_input(env, kBatchNotVector);
  const ptrdiff_t count = env->vec_size(env, paragraphs);
  if (count == 0) return symbols.nil;

  // Each paragraph's items are fetched once, and converted from this table:
  // what is converted is exactly what was checked.
  emacs_value *items =
      static_cast<emacs_value *>(calloc(count, kParagraphItems * sizeof(emacs_value)));
  if (!items) return symbols.nil;

  // One invalid paragraph rejects the whole batch before buffers are spent.
  const char *message = nullptr;
  for (ptrdiff_t j = 0; !message && j < count; ++j) {
    emacs_value *own = items + j * kParagraphItems;
    message = batch_paragraph(env, paragraphs, j, own) ? validate_paragraph(env, own)
                                                       : kBatchParagraphShape;
  }
  if (message) {
    free(items);
    return signal_invalid_input(env, message);
  }

  batch_inputs batch = {};
  bool converted = allocate_batch(&batch, count);
  for (ptrdiff_t j = 0; converted && j < count; ++j) {
    int32_t **slots[kBufferKinds];
    for (int b = 0; b < kBufferKinds; ++b) slots[b] = &batch.tables[b][j];
    converted = convert_paragraph(env, items + j * kParagraphItems, slots, &batch.records[j]);
  }
  free(items);
  olb_result **results =
      converted ? olb_break_batch(batch.records, static_cast<uint64_t>(count)) : nullptr;
  release_batch(&batch, count);
  if (!results) return symbols.nil;

  // The first Lisp of the call; nothing after it needs the engine state.
  // After an exit the results are only released.
  emacs_value make_vector_args[] = {env->make_integer(env, count), symbols.nil};
  emacs_value vector = env->funcall(env, symbols.make_vector, 2, make_vector_args);
  bool building = !exit_pending(env);
  for (ptrdiff_t j = 0; j < count; ++j) {
    if (building) {
      emacs_value pair = results[j] ? result_pair(env, results[j]) : symbols.nil;
      // A `make-vector' that was made to return something else fails here.
      if (pair) env->vec_set(env, vector, j, pair);
      building = pair && !exit_pending(env);
    }
    olb_result_destroy(results[j]);
  }
  free(results);
  return building ? vector : symbols.nil;
}

// ---------------------------------------------------------------------------
// Filling a paragraph of text in one call.

// TEXT as code points, or false when it is no string or holds bytes that
// are no character.
using olb_internal::array;

void destroy_dictionary(void *dict) noexcept {
  olb_hyphen_destroy(static_cast<olb_hyphen_dict *>(dict));
}

bool read_code_points(emacs_env *env, emacs_value text, array<uint32_t> *out) {
  if (!has_type(env, text, symbols.string_type)) return false;
  ptrdiff_t size = 0;
  env->copy_string_contents(env, text, nullptr, &size);
  if (exit_pending(env)) {
    env->non_local_exit_clear(env);
    return false;
  }
  array<char> bytes;
  if (size <= 0 || !bytes.assign(static_cast<size_t>(size), 0)) return false;
  if (!env->copy_string_contents(env, text, bytes.data(), &size)) {
    env->non_local_exit_clear(env);
    return false;
  }
  const unsigned char *b = reinterpret_cast<const unsigned char *>(bytes.data());
  const size_t n = size > 0 ? static_cast<size_t>(size) - 1 : 0;  // the final null
  out->clear();
  if (!out->reserve(n + 1)) return false;
  for (size_t i = 0; i < n;) {
    uint32_t c = b[i];
    int more = c < 0x80 ? 0 : c >= 0xC2 && c < 0xE0 ? 1 : c >= 0xE0 && c < 0xF0 ? 2
               : c >= 0xF0 && c < 0xF5 ? 3 : -1;
    if (more < 0 || i + more >= n + 1) return false;
    if (more > 0) {
      c &= 0x3Fu >> more;
      for (int k = 1; k <= more; ++k) {
        if ((b[i + k] & 0xC0) != 0x80) return false;
        c = (c << 6) | (b[i + k] & 0x3F);
      }
    }
    out->push_back(c);
    i += 1 + more;
  }
  return true;
}

bool read_integer(emacs_env *env, emacs_value value, int64_t *out) {
  intmax_t integer = env->extract_integer(env, value);
  if (exit_pending(env)) {
    env->non_local_exit_clear(env);
    return false;
  }
  *out = static_cast<int64_t>(integer);
  return true;
}

template <typename T>
bool ascending(const array<T> &values) {
  for (size_t i = 1; i < values.size(); ++i) {
    if (values[i] <= values[i - 1]) return false;
  }
  return true;
}

// Positions of a vector, less BASE; false when it is no vector of integers.
template <typename T>
bool read_offsets(emacs_env *env, emacs_value vector, int64_t base, array<T> *out) {
  if (!env->is_not_nil(env, vector)) return true;
  if (!is_vector(env, vector)) return false;
  ptrdiff_t count = env->vec_size(env, vector);
  if (!out->assign(static_cast<size_t>(count), 0)) return false;
  for (ptrdiff_t i = 0; i < count; ++i) {
    int64_t value;
    if (!read_integer(env, env->vec_get(env, vector, i), &value)) return false;
    (*out)[i] = static_cast<T>(value - base);
  }
  return true;
}

// The breaks and edits of a paragraph set, positions plus BASE: a vector
// [BOXES BREAKS EDITS], BREAKS the flat quadruples (BOX END START COLUMNS)
// of the line ends that are not the paragraph's, EDITS the flat triples
// (BEG END SPACES), last first, SPACES -1 for a line end.  Null after an
// exit, which stays pending.
emacs_value text_result(emacs_env *env, const olb_text_result &r, int64_t base) {
  // Each element goes in with the call that makes the vector: every host
  // operation costs a guard of its own, and a vec_set per element would
  // double them.
  array<emacs_value> values;
  const size_t count = 4 * static_cast<size_t>(r.break_count) + 3 * r.edit_count;
  if (!values.reserve(count > 3 ? count : 3)) return nullptr;
  for (int64_t i = 0; i < r.break_count; ++i) {
    const olb_text_break &b = r.breaks[i];
    values.push_back(env->make_integer(env, b.box));
    values.push_back(env->make_integer(env, b.end + base));
    values.push_back(env->make_integer(env, b.start + base));
    values.push_back(env->make_integer(env, b.columns));
  }
  for (int64_t i = 0; i < r.edit_count; ++i) {
    const olb_text_edit &e = r.edits[i];
    values.push_back(env->make_integer(env, e.beg + base));
    values.push_back(env->make_integer(env, e.end + base));
    values.push_back(env->make_integer(env, e.spaces));
  }
  emacs_value parts[3];
  parts[0] = env->make_integer(env, r.box_count);
  parts[1] = env->funcall(env, symbols.vector_type, 4 * r.break_count, values.data());
  if (exit_pending(env)) return nullptr;
  parts[2] = env->funcall(env, symbols.vector_type, 3 * r.edit_count,
                          values.data() + 4 * r.break_count);
  if (exit_pending(env)) return nullptr;
  emacs_value result = env->funcall(env, symbols.vector_type, 3, parts);
  return exit_pending(env) ? nullptr : result;
}

// The dictionary that VALUE holds, or null for nil; false when it is
// neither.
bool read_dictionary(emacs_env *env, emacs_value value, olb_hyphen_dict **out) {
  *out = nullptr;
  if (!env->is_not_nil(env, value)) return true;
  bool ours = env->get_user_finalizer(env, value) == destroy_dictionary;
  if (exit_pending(env)) {
    env->non_local_exit_clear(env);
    return false;
  }
  if (!ours) return false;
  *out = static_cast<olb_hyphen_dict *>(env->get_user_ptr(env, value));
  return !exit_pending(env) && *out;
}

emacs_value fill_text(emacs_env *env, ptrdiff_t nargs, emacs_value *given) {
  enum : ptrdiff_t {
    TEXT, BASE, START, PREFIX_ENDS, SQUEEZE_FROM, UNIT, WIDTH, FIRST_WIDTH, TAB_WIDTH,
    DOUBLE_SPACE, COLON_DOUBLE_SPACE, JUSTIFY, STRETCH, RAGGED, EMERGENCY, RETRY,
    FORBIDDEN, NEWLINE, WORD_WIDTHS, KEEP_LAST_WORDS, PIECES, NOSPACE_NEWLINES, HYPHENATE,
    UNHYPHENATE, MARKED, HYPHEN_PROTRUDE, ARGUMENT_COUNT
  };
  // The arguments that older callers leave out are nil.
  emacs_value args[ARGUMENT_COUNT];
  for (ptrdiff_t i = 0; i < ARGUMENT_COUNT; ++i) {
    args[i] = i < nargs ? given[i] : symbols.nil;
  }
  array<uint32_t> text, newline, pieces;
  array<int64_t> prefix_ends, word_widths, nospace_newlines, marked;
  array<int32_t> forbidden;
  int64_t base, start, squeeze_from = INT64_MAX;
  int32_t unit, width, first_width, tab_width, ragged, emergency, protrude = 0;
  olb_hyphen_dict *hyphenate, *unhyphenate;
  double stretch;
  bool indent_by_mode = !env->is_not_nil(env, args[NEWLINE]);
  if (!read_code_points(env, args[TEXT], &text) || !read_integer(env, args[BASE], &base) ||
      !read_integer(env, args[START], &start) ||
      !read_offsets(env, args[PREFIX_ENDS], base, &prefix_ends) ||
      (env->is_not_nil(env, args[SQUEEZE_FROM]) &&
       !read_integer(env, args[SQUEEZE_FROM], &squeeze_from)) ||
      !read_checked_int32(env, args[UNIT], &unit) ||
      !read_checked_int32(env, args[WIDTH], &width) ||
      !read_checked_int32(env, args[FIRST_WIDTH], &first_width) ||
      !read_checked_int32(env, args[TAB_WIDTH], &tab_width) ||
      !read_finite_number(env, args[STRETCH], &stretch) ||
      !read_checked_int32(env, args[RAGGED], &ragged) ||
      !read_checked_int32(env, args[EMERGENCY], &emergency) ||
      !read_offsets(env, args[FORBIDDEN], 0, &forbidden) ||
      (!indent_by_mode && !read_code_points(env, args[NEWLINE], &newline)) ||
      !read_offsets(env, args[WORD_WIDTHS], 0, &word_widths) || word_widths.size() % 2 != 0 ||
      (env->is_not_nil(env, args[PIECES]) &&
       !read_code_points(env, args[PIECES], &pieces)) ||
      !read_offsets(env, args[NOSPACE_NEWLINES], base, &nospace_newlines) ||
      !ascending(nospace_newlines) ||
      !read_dictionary(env, args[HYPHENATE], &hyphenate) ||
      !read_dictionary(env, args[UNHYPHENATE], &unhyphenate) ||
      !read_offsets(env, args[MARKED], base, &marked) ||
      (env->is_not_nil(env, args[HYPHEN_PROTRUDE]) &&
       !read_checked_int32(env, args[HYPHEN_PROTRUDE], &protrude)) ||
      protrude < 0 || unit <= 0 ||
      width <= 0 || first_width <= 0 || ragged < 0 || emergency < 0 || stretch < 0 ||
      start < base || start - base > static_cast<int64_t>(text.size()) ||
      (env->is_not_nil(env, args[PIECES]) && pieces.size() != text.size())) {
    return signal_invalid_input(env, kTextArguments);
  }
  // One byte a code point: what no byte holds says nothing of the text.
  array<uint8_t> piece_bytes;
  if (!piece_bytes.assign(pieces.size(), 0)) return symbols.nil;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i] > 0xFF) return signal_invalid_input(env, kTextArguments);
    piece_bytes[i] = static_cast<uint8_t>(pieces[i]);
  }
  for (size_t i = 0; i < forbidden.size(); ++i) {
    if (forbidden[i] < 1 || (i > 0 && forbidden[i] <= forbidden[i - 1])) {
      return signal_invalid_input(env, kForbiddenPositions);
    }
  }
  if (squeeze_from != INT64_MAX) squeeze_from -= base;
  for (size_t i = 0; i < word_widths.size(); i += 2) word_widths[i] -= base;
  olb_text_input input = {
      text.data(), static_cast<int64_t>(text.size()), start - base,
      env->is_not_nil(env, args[PREFIX_ENDS]) ? prefix_ends.data() : nullptr,
      static_cast<int64_t>(prefix_ends.size()), squeeze_from, unit, width, first_width,
      tab_width, env->is_not_nil(env, args[DOUBLE_SPACE]),
      env->is_not_nil(env, args[COLON_DOUBLE_SPACE]), env->is_not_nil(env, args[JUSTIFY]),
      stretch, ragged, emergency, env->is_not_nil(env, args[RETRY]), forbidden.data(),
      static_cast<int64_t>(forbidden.size()), word_widths.data(),
      static_cast<int64_t>(word_widths.size() / 2), newline.data(),
      static_cast<int64_t>(newline.size()), indent_by_mode,
      env->is_not_nil(env, args[KEEP_LAST_WORDS]),
      env->is_not_nil(env, args[PIECES]) ? piece_bytes.data() : nullptr,
      nospace_newlines.data(), static_cast<int64_t>(nospace_newlines.size()), hyphenate,
      unhyphenate, marked.data(), static_cast<int64_t>(marked.size()), protrude};
  olb_text_result result;
  int status = olb_text_set(&input, &result);
  // The first Lisp of the call; nothing after it needs the engine state.
  emacs_value value = status == OLB_TEXT_SET ? text_result(env, result, base) : nullptr;
  olb_text_release(&result);
  return value ? value : symbols.nil;
}

emacs_value Folb_c_fill_text(emacs_env *env, ptrdiff_t nargs, emacs_value *args,
                             void *) noexcept {
  if (!olb_global || nargs < 20) return symbols.nil;
  return fill_text(env, nargs, args);
}

// ---------------------------------------------------------------------------
// Hyphenation dictionaries, handed over once.

constexpr const char kPatternArguments[] =
    "OLB C hyphenation patterns need two minimums and a vector of levels, each "
    "[NODES EDGES FAIL OUTPUT] of integers that make an automaton";
constexpr const char kExceptionArguments[] =
    "OLB C hyphenation exceptions need a dictionary, a vector of words and one of "
    "vectors of their points";
constexpr const char kPointsArguments[] =
    "OLB C hyphenation needs a dictionary and a string";

emacs_value Folb_c_hyphen_patterns(emacs_env *env, ptrdiff_t, emacs_value *args,
                                   void *) noexcept {
  int32_t left, right;
  if (!read_checked_int32(env, args[0], &left) ||
      !read_checked_int32(env, args[1], &right) || left < 0 || right < 0 ||
      !is_vector(env, args[2])) {
    return signal_invalid_input(env, kPatternArguments);
  }
  olb_hyphen_dict *dict = olb_hyphen_create(left, right);
  if (!dict) return signal_invalid_input(env, kPatternArguments);
  const ptrdiff_t levels = env->vec_size(env, args[2]);
  int status = 0;
  for (ptrdiff_t l = 0; status == 0 && l < levels; ++l) {
    emacs_value level = env->vec_get(env, args[2], l);
    array<int32_t> edges, fail, output;
    int32_t nodes = 0;
    status = 1;
    if (is_vector(env, level) && env->vec_size(env, level) == 4 &&
        read_checked_int32(env, env->vec_get(env, level, 0), &nodes) && nodes > 0 &&
        read_offsets(env, env->vec_get(env, level, 1), 0, &edges) &&
        read_offsets(env, env->vec_get(env, level, 2), 0, &fail) &&
        read_offsets(env, env->vec_get(env, level, 3), 0, &output) &&
        edges.size() % 3 == 0 && output.size() % 3 == 0 &&
        fail.size() == static_cast<size_t>(nodes)) {
      status = olb_hyphen_add_level(dict, nodes, edges.data(),
                                    static_cast<int64_t>(edges.size() / 3), fail.data(),
                                    output.data(), static_cast<int64_t>(output.size() / 3));
    }
  }
  if (status != 0 || exit_pending(env)) {
    olb_hyphen_destroy(dict);
    return exit_pending(env) ? symbols.nil : signal_invalid_input(env, kPatternArguments);
  }
  emacs_value value = env->make_user_ptr(env, destroy_dictionary, dict);
  if (exit_pending(env)) {
    olb_hyphen_destroy(dict);
    return symbols.nil;
  }
  return value;
}

emacs_value Folb_c_hyphen_exceptions(emacs_env *env, ptrdiff_t, emacs_value *args,
                                     void *) noexcept {
  olb_hyphen_dict *dict;
  if (!read_dictionary(env, args[0], &dict) || !dict || !is_vector(env, args[1]) ||
      !is_vector(env, args[2]) ||
      env->vec_size(env, args[1]) != env->vec_size(env, args[2])) {
    return signal_invalid_input(env, kExceptionArguments);
  }
  const ptrdiff_t count = env->vec_size(env, args[1]);
  array<uint32_t> keys, key;
  array<int32_t> points, these;
  array<int64_t> key_starts, point_starts;
  bool good = key_starts.push_back(0) && point_starts.push_back(0);
  for (ptrdiff_t i = 0; good && i < count; ++i) {
    good = read_code_points(env, env->vec_get(env, args[1], i), &key) &&
           read_offsets(env, env->vec_get(env, args[2], i), 0, &these) &&
           is_vector(env, env->vec_get(env, args[2], i));
    for (size_t k = 0; good && k < key.size(); ++k) good = keys.push_back(key[k]);
    for (size_t k = 0; good && k < these.size(); ++k) good = points.push_back(these[k]);
    good = good && key_starts.push_back(static_cast<int64_t>(keys.size())) &&
           point_starts.push_back(static_cast<int64_t>(points.size()));
  }
  if (!good || olb_hyphen_set_exceptions(dict, count, keys.data(), key_starts.data(),
                                         points.data(), point_starts.data()) != 0) {
    if (exit_pending(env)) return symbols.nil;
    return signal_invalid_input(env, kExceptionArguments);
  }
  return symbols.t;
}

emacs_value Folb_c_hyphen_points(emacs_env *env, ptrdiff_t, emacs_value *args,
                                 void *) noexcept {
  olb_hyphen_dict *dict;
  array<uint32_t> word;
  if (!read_dictionary(env, args[0], &dict) || !dict) {
    return signal_invalid_input(env, kPointsArguments);
  }
  if (!has_type(env, args[1], symbols.string_type)) {
    return signal_invalid_input(env, kPointsArguments);
  }
  if (!read_code_points(env, args[1], &word)) return symbols.t;
  array<int32_t> points;
  if (!points.assign(word.size() + 1, 0)) return symbols.t;
  int64_t count = olb_hyphen_points(dict, word.data(), static_cast<int64_t>(word.size()),
                                    points.data());
  if (count < 0) return symbols.t;
  array<emacs_value> values;
  if (!values.reserve(static_cast<size_t>(count) + 1)) return symbols.t;
  for (int64_t i = 0; i < count; ++i) values.push_back(env->make_integer(env, points[i]));
  emacs_value list = env->funcall(env, symbols.list, count, values.data());
  return exit_pending(env) ? symbols.nil : list;
}

struct function_entry {
  const char *name;
  emacs_value (*function)(emacs_env *, ptrdiff_t, emacs_value *, void *) noexcept;
  ptrdiff_t min_arity;
  ptrdiff_t max_arity;
  const char *docstring;
};

constexpr function_entry kFunctions[] = {
    {"olb-c-init", Folb_c_init, 0, 0, "Initialize OLB C module with thread pool."},
    {"olb-c-cleanup", Folb_c_cleanup, 0, 0, "Cleanup OLB C module resources."},
    {"olb-c-set-penalties", Folb_c_set_penalties, 4, 8,
     "Set Knuth-Plass algorithm penalties.\n"
     "\n"
     "LINE-PENALTY: base penalty per line break (default 10)\n"
     "HYPHEN-PENALTY: penalty for hyphenated breaks (default 50)\n"
     "FITNESS-PENALTY: penalty for adjacent line tightness mismatch (default 100)\n"
     "LAST-LINE-RATIO: minimum fill ratio for last line (default 0.5)\n"
     "CONSEC-HYPHEN-PENALTY: multiplier for consecutive hyphen runs (default 100)\n"
     "LAST-LINE-SHORT-PENALTY: multiplier for short last lines (default 50.0)\n"
     "EXTRA-STRETCH: per-line non-justify flexibility in pixels (default 0)\n"
     "EMERGENCY-STRETCH: fixed final-pass emergency stretch in pixels (default 0)\n"
     "\n"
     "(fn LINE-PENALTY HYPHEN-PENALTY FITNESS-PENALTY LAST-LINE-RATIO &optional "
     "CONSEC-HYPHEN-PENALTY LAST-LINE-SHORT-PENALTY EXTRA-STRETCH EMERGENCY-STRETCH)"},
    {"olb-c-break-with-arrays", Folb_c_break_with_arrays, 15, 15,
     "Break lines using Elisp's pre-computed prefix arrays (preferred API).\n"
     "\n"
     "IDEAL-PREFIX: vector of ideal width prefix sums (n+1 elements)\n"
     "MIN-PREFIX: vector of min width prefix sums (n+1 elements)\n"
     "MAX-PREFIX: vector of max width prefix sums (n+1 elements)\n"
     "GLUE-IDEALS: vector of glue ideal widths (n elements)\n"
     "GLUE-SHRINKS: vector of glue shrink amounts (n elements)\n"
     "GLUE-STRETCHES: vector of glue stretch amounts (n elements)\n"
     "HYPHEN-POS: vector of hyphenable box indices (sorted)\n"
     "HYPHEN-WIDTH: pixel width of hyphen character\n"
     "LINE-WIDTH: target line width in pixels\n"
     "LEAD-SPACES: vector (n+1) of space-box run widths starting at box i\n"
     "TRAIL-SPACES: vector (n+1) of space-box run widths ending at box k-1\n"
     "FORBIDDEN-POS: vector of gap indices where breaking is forbidden (sorted)\n"
     "TAIL-PROTRUDES: vector (n+1) of right-edge protrusion pixels per gap\n"
     "HYPHEN-PROTRUDE: protrusion pixels for the soft hyphen\n"
     "FIRST-LINE-WIDTH: width of line 0 (first-line indent); <=0 = LINE-WIDTH\n"
     "\n"
     "Returns (BREAKS . TOTAL-COST) where BREAKS is list of box indices.\n"
     "This API ensures C uses Elisp's font-dependent measurements.\n"
     "\n"
     "(fn IDEAL-PREFIX MIN-PREFIX MAX-PREFIX GLUE-IDEALS GLUE-SHRINKS "
     "GLUE-STRETCHES HYPHEN-POS HYPHEN-WIDTH LINE-WIDTH LEAD-SPACES TRAIL-SPACES "
     "FORBIDDEN-POS TAIL-PROTRUDES HYPHEN-PROTRUDE FIRST-LINE-WIDTH)"},
    {"olb-c-version", Folb_c_version, 0, 0, "Return OLB C module version string."},
    {"olb-c-thread-count", Folb_c_thread_count, 0, 0,
     "Return number of worker threads in the thread pool."},
    {"olb-c-break-batch", Folb_c_break_batch, 1, 1,
     "Break multiple paragraphs in parallel.\n"
     "\n"
     "PARAGRAPHS: vector of paragraph data, each element a vector of the\n"
     "same 15 items `olb-c-break-with-arrays' takes, in the same order.\n"
     "\n"
     "Returns vector of (BREAKS . COST) for each paragraph.\n"
     "This is the high-performance API for multi-paragraph processing.\n"
     "\n"
     "(fn PARAGRAPHS)"},
    {"olb-c-fill-text", Folb_c_fill_text, 20, 26,
     "Measure, break and set a paragraph of TEXT in columns.\n"
     "\n"
     "TEXT is the paragraph's text, from buffer position BASE; its words start\n"
     "at START.  PREFIX-ENDS is nil, or a vector of the positions where the\n"
     "text after each line end of the paragraph starts, past its fill prefix.\n"
     "Spaces after words ending before SQUEEZE-FROM (nil: every word) stay as\n"
     "written.  UNIT is the measuring units of a column, WIDTH and FIRST-WIDTH\n"
     "the lines' widths in units, TAB-WIDTH the columns of a kept tab.\n"
     "DOUBLE-SPACE and COLON-DOUBLE-SPACE are `sentence-end-double-space' and\n"
     "`colon-double-space'; JUSTIFY non-nil sets justified lines, whose spaces\n"
     "stretch by STRETCH times their width.  RAGGED is the stretch at a ragged\n"
     "line's end, EMERGENCY that of the search, and RETRY non-nil searches\n"
     "again with one as wide as the line when that sets a line too wide.\n"
     "FORBIDDEN is nil or a sorted vector of box indices no line ends before.\n"
     "NEWLINE is what a line end becomes, nil for a newline the mode indents.\n"
     "WORD-WIDTHS is nil, or a vector of pairs START COLUMNS, ascending: the\n"
     "columns of each word that has characters other than printable ASCII.\n"
     "KEEP-LAST-WORDS non-nil sets a paragraph that would end on a line of its\n"
     "last word alone otherwise, where that has no line too wide.\n"
     "PIECES is nil or a string as long as TEXT, whose character is nonzero\n"
     "where a piece of a word starts, one more than the piece's columns; a line\n"
     "may end with no space in front of each piece but the word's first, and a\n"
     "word that starts so is measured by its pieces alone.  NOSPACE-NEWLINES is\n"
     "nil or an ascending vector of the line ends, each the first of the space\n"
     "between two words, that stand for no space.\n"
     "HYPHENATE, a dictionary of `olb-c-hyphen-patterns', splits every word but\n"
     "the last where it may be hyphenated.  A word that ends in a hyphen after\n"
     "a letter, at a line end before a letter, joins the next word; where\n"
     "UNHYPHENATE, such a dictionary, has a point at that hyphen, the hyphen\n"
     "goes.  MARKED is nil or an ascending vector of the positions of hyphens\n"
     "that an earlier fill wrote: a word ending in one joins the next, without\n"
     "it.  HYPHEN-PROTRUDE is how far, in units, a line that ends at a hyphen\n"
     "may reach past its end.  Hyphenation and PIECES or NOSPACE-NEWLINES\n"
     "together are for Lisp to measure.\n"
     "\n"
     "Returns nil when the text needs the measuring of Lisp, else a vector\n"
     "[BOXES BREAKS EDITS]: the number of words, the flat quadruples\n"
     "(BOX END START COLUMNS) of each line end but the last, and the flat\n"
     "triples (BEG END SPACES), last first, of the changes that set the\n"
     "paragraph: the text from BEG to END becomes SPACES spaces, a line end\n"
     "when SPACES is -1, a hyphen and a line end when it is -2, and a line end\n"
     "after a hyphen inside a word, which joins its lines with no space (its\n"
     "`fill-space' is \"\"), when -3.\n"
     "\n"
     "(fn TEXT BASE START PREFIX-ENDS SQUEEZE-FROM UNIT WIDTH FIRST-WIDTH "
     "TAB-WIDTH DOUBLE-SPACE COLON-DOUBLE-SPACE JUSTIFY STRETCH RAGGED "
     "EMERGENCY RETRY FORBIDDEN NEWLINE WORD-WIDTHS KEEP-LAST-WORDS &optional "
     "PIECES NOSPACE-NEWLINES HYPHENATE UNHYPHENATE MARKED HYPHEN-PROTRUDE)"},
    {"olb-c-hyphen-patterns", Folb_c_hyphen_patterns, 3, 3,
     "Return a hyphenation dictionary made of Liang's patterns, for the module.\n"
     "\n"
     "LEFT and RIGHT are the fewest characters before and after a break.\n"
     "LEVELS is a vector of the levels of patterns, each a vector\n"
     "[NODES EDGES FAIL OUTPUT] of the automaton that matches them: NODES the\n"
     "number of its states, EDGES the flat triples (NODE CHAR CHILD), FAIL\n"
     "the fail state of each node, OUTPUT the flat triples (NODE BACK DIGIT)\n"
     "of the digits of the patterns that end at each node, BACK counting gaps\n"
     "back from the last character read.\n"
     "\n"
     "(fn LEFT RIGHT LEVELS)"},
    {"olb-c-hyphen-exceptions", Folb_c_hyphen_exceptions, 3, 3,
     "Give DICTIONARY the exceptions WORDS, with their POINTS.\n"
     "\n"
     "WORDS is a vector of strings, downcased; POINTS a vector of as many\n"
     "vectors, each the ascending offsets at which its word may break.  They\n"
     "replace the patterns for a piece of a word that is one of them, ignoring\n"
     "case; a later word wins over an earlier one that is the same.\n"
     "\n"
     "(fn DICTIONARY WORDS POINTS)"},
    {"olb-c-hyphen-points", Folb_c_hyphen_points, 2, 2,
     "Return the offsets at which DICTIONARY hyphenates WORD, ascending.\n"
     "\n"
     "The value is t for a word with characters other than printable ASCII,\n"
     "which the module leaves to Lisp.\n"
     "\n"
     "(fn DICTIONARY WORD)"},
};

// For the calls made once, at load time.
void call_named(emacs_env *env, const char *function, ptrdiff_t nargs,
                emacs_value *args) {
  env->funcall(env, env->intern(env, function), nargs, args);
}

}  // namespace

int emacs_module_init(struct emacs_runtime *runtime) noexcept {
  if (runtime->size < kMinimumRuntimeSize) return 1;
  emacs_env *env = runtime->get_environment(runtime);
  if (env->size < kMinimumEnvironmentSize) return 2;
  intern_symbols(env);

  emacs_value define_error_args[] = {
      symbols.invalid_input, env->make_string(env, kErrorMessage, strlen(kErrorMessage))};
  call_named(env, "define-error", 2, define_error_args);

  for (const function_entry &entry : kFunctions) {
    emacs_value fset_args[] = {
        env->intern(env, entry.name),
        env->make_function(env, entry.min_arity, entry.max_arity, entry.function,
                           entry.docstring, nullptr)};
    call_named(env, "fset", 2, fset_args);
  }
  emacs_value feature = env->intern(env, "olb-c");
  call_named(env, "provide", 1, &feature);
  return 0;
}
