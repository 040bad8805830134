// The module driven through a host environment of our own, for what the
// real editor cannot show: records too small to load into, allocation
// failures at every step, and host errors at chosen moments.
//
// The fake host fills an emacs_env of the real header with its own
// operations over a tiny value model.  Like the editor, it turns every
// operation into a no-op while an exit is pending, and keeps the first
// signal when a second one is raised.  Its own storage comes from operator
// new, which the allocation seams do not count.  It knows only the Lisp
// functions that the module may call, so a call of any other one fails.
#include <emacs-module.h>
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fault_seams.h"
#include "olb_kp.h"
#include "worker_pool.h"

// The tests call this entry point as an ordinary function with the address of a fake_host's
// runtime record. They expect 0 on success, 1 when the runtime record is too small and 2 when the
// environment record is.
extern "C" int emacs_module_init(struct emacs_runtime *runtime) noexcept;

namespace {

// Both integer kinds report the type "integer" in op_type_of, but a huge_integer cannot be
// extracted. It stands for a number that passes a type test and still does not fit an intmax_t.
enum class kind { integer, huge_integer, real, vector, symbol, string, cons, function };

// One struct serves all kinds, and only the fields that belong to its type carry meaning. The
// pointers do not own anything: they refer to other values in the same host's heap.
struct value {
  kind type;
  intmax_t integer = 0;
  double real = 0;
  std::string text;  // symbol name, string contents or docstring
  std::vector<value *> items;
  value *car = nullptr;
  value *cdr = nullptr;
  ptrdiff_t min_arity = 0;
  ptrdiff_t max_arity = 0;
  emacs_function function = nullptr;
};

// The module sees an emacs_value as an opaque pointer, so these two casts are the whole
// translation between the host's view and the module's. A null stays null in both directions.
value *unwrap(emacs_value v) { return reinterpret_cast<value *>(v); }
emacs_value wrap(value *v) { return reinterpret_cast<emacs_value>(v); }

// The constructor stores this object's own address in both records, and the operations find their
// way back through it. A fake_host must therefore stay where it was built, neither copied nor
// moved.
struct fake_host {
  emacs_env env{};
  emacs_runtime runtime{};
  // Appending to a deque leaves existing elements in place, and nothing is ever removed, so a
  // value pointer stays good for the life of the host.
  std::deque<value> heap;  // stable addresses
  // Holds one value per name, so that two mentions of a symbol are the same pointer and op_eq can
  // compare addresses.
  std::map<std::string, value *> symbols;
  std::map<std::string, value *> bindings;  // fset
  // The bindings map sorts by name and so loses the order of definition, which is kept here.
  std::vector<std::string> fset_order;
  // A name is recorded before the call is carried out, so a call that is made to throw is listed
  // too. Calls attempted while an exit is pending are not.
  std::vector<std::string> funcalls;
  long operations = 0;  // environment operations of any kind
  long get_environment_calls = 0;

  // These three describe the pending exit together. The symbol and data mean something only while
  // exit is not emacs_funcall_exit_return.
  emacs_funcall_exit exit = emacs_funcall_exit_return;
  value *exit_symbol = nullptr;
  value *exit_data = nullptr;
  // Counts clears requested through the environment. The tests' own clear_exit does not add to it,
  // so it measures what the module did.
  long clears = 0;

  long extract_integer_calls = 0;
  long fail_extract_integer_at = 0;  // 1-based; 0 never

  // Calls of Lisp functions by the commands, as opposed to loading; the
  // chosen one exits the way a throw from advice on it would.
  long command_funcalls = 0;
  long throw_at_funcall = 0;  // 1-based; 0 never
  // The value of operations when the injected throw was raised. The difference from the later
  // total shows how much the module still asked of the host.
  long operations_at_throw = 0;

  // The sizes are only what the records claim in their size fields. The records themselves are
  // always complete, so a test can announce a short one without providing short memory.
  explicit fake_host(ptrdiff_t runtime_size = sizeof(emacs_runtime),
                     ptrdiff_t env_size = sizeof(emacs_env));

  value *make(kind type) {
    heap.emplace_back();
    heap.back().type = type;
    return &heap.back();
  }
  value *symbol(const std::string &name) {
    auto found = symbols.find(name);
    if (found != symbols.end()) return found->second;
    value *v = make(kind::symbol);
    v->text = name;
    return symbols[name] = v;
  }
  value *nil() { return symbol("nil"); }
  value *integer(intmax_t i) {
    value *v = make(kind::integer);
    v->integer = i;
    return v;
  }
  value *real(double d) {
    value *v = make(kind::real);
    v->real = d;
    return v;
  }
  value *string(const std::string &s) {
    value *v = make(kind::string);
    v->text = s;
    return v;
  }
  value *vector(std::vector<value *> items) {
    value *v = make(kind::vector);
    v->items = std::move(items);
    return v;
  }
  value *integers(const std::vector<intmax_t> &numbers) {
    std::vector<value *> items;
    for (intmax_t n : numbers) items.push_back(integer(n));
    return vector(items);
  }
  value *cons(value *car, value *cdr) {
    value *v = make(kind::cons);
    v->car = car;
    v->cdr = cdr;
    return v;
  }
  // Builds from the last item backwards so that each new cell can point at the finished tail.
  // Items a and b give (a . (b . nil)), and an empty vector gives nil.
  value *list(const std::vector<value *> &items) {
    value *l = nil();
    for (auto it = items.rbegin(); it != items.rend(); ++it) l = cons(*it, l);
    return l;
  }

  void signal(const std::string &error, value *data) {
    // An exit that is already pending wins, whether signal or throw. Code that wants its own error
    // reported has to clear the host's first.
    if (exit != emacs_funcall_exit_return) return;
    exit = emacs_funcall_exit_signal;
    exit_symbol = symbol(error);
    exit_data = data;
  }
  // Replaces whatever is pending without looking. Its caller op_funcall has already returned by
  // then if an exit was pending, so no earlier exit is lost.
  void throw_to(const std::string &tag, value *thrown) {
    exit = emacs_funcall_exit_throw;
    exit_symbol = symbol(tag);
    exit_data = thrown;
  }
  bool pending() const { return exit != emacs_funcall_exit_return; }
  void clear_exit() {
    exit = emacs_funcall_exit_return;
    exit_symbol = exit_data = nullptr;
  }

  // Calls a bound Lisp function the way the editor calls a module function.
  value *call(const std::string &name, const std::vector<value *> &args) {
    value *f = bindings.at(name);
    // The real editor refuses a wrong argument count before the function runs. Here it is recorded
    // as a test failure, and the call still goes ahead.
    EXPECT_GE(static_cast<ptrdiff_t>(args.size()), f->min_arity);
    EXPECT_LE(static_cast<ptrdiff_t>(args.size()), f->max_arity);
    std::vector<emacs_value> argv;
    for (value *a : args) argv.push_back(wrap(a));
    return unwrap(f->function(&env, static_cast<ptrdiff_t>(argv.size()), argv.data(),
                              nullptr));
  }
};

fake_host &host_of(emacs_env *env) {
  return *reinterpret_cast<fake_host *>(env->private_members);
}

// Counts the operation; false while an exit is pending, as in the editor.
bool enter(emacs_env *env) {
  fake_host &h = host_of(env);
  // Counts before looking at the exit, so operations that turn into no-ops still show up.
  // expect_lisp_exits_pass_through relies on this to notice activity after a throw.
  ++h.operations;
  return !h.pending();
}

// A null pointer also counts as nil, which covers results of operations that did nothing because
// an exit was pending.
bool is_nil(fake_host &h, value *v) { return v == nullptr || v == h.nil(); }

emacs_env *get_environment(emacs_runtime *runtime) {
  fake_host *h = reinterpret_cast<fake_host *>(runtime->private_members);
  // Kept apart from operations, since this call goes through the runtime. The loading tests can
  // then tell asking for the environment from using it.
  ++h->get_environment_calls;
  return &h->env;
}

emacs_value op_intern(emacs_env *env, const char *name) {
  if (!enter(env)) return nullptr;
  return wrap(host_of(env).symbol(name));
}

// Values of this host never move or die, so a global reference is the value.
emacs_value op_make_global_ref(emacs_env *env, emacs_value v) {
  if (!enter(env)) return nullptr;
  return v;
}

emacs_value op_funcall(emacs_env *env, emacs_value function, ptrdiff_t nargs,
                       emacs_value *args) {
  if (!enter(env)) return nullptr;
  fake_host &h = host_of(env);
  // The function is identified by its symbol's text, so the module is expected to pass a symbol
  // rather than a function object.
  const std::string name = unwrap(function)->text;
  h.funcalls.push_back(name);
  auto arg = [&](ptrdiff_t i) { return unwrap(args[i]); };
  // Of the functions known here, these three build results and error data inside commands. The
  // loading calls define-error, fset and provide do not advance the counter, so an injected throw
  // cannot land on them.
  if (name == "cons" || name == "list" || name == "make-vector") {
    // The counter is raised before the comparison, so the first call is number 1 and a
    // throw_at_funcall of 0 never matches.
    if (++h.command_funcalls == h.throw_at_funcall) {
      // The thrown data names the interrupted function, which lets a test match it against the
      // last entry in funcalls.
      h.throw_to("injected-tag", h.string(name));
      h.operations_at_throw = h.operations;
      return nullptr;
    }
  }
  if (name == "cons") return wrap(h.cons(arg(0), arg(1)));
  if (name == "list") {
    std::vector<value *> items;
    for (ptrdiff_t i = 0; i < nargs; ++i) items.push_back(arg(i));
    return wrap(h.list(items));
  }
  if (name == "make-vector") {
    // Every slot starts out pointing at the same initial value. That is harmless because
    // op_vec_set replaces the pointer in a slot and does not alter the value behind it.
    return wrap(h.vector(std::vector<value *>(arg(0)->integer, arg(1))));
  }
  if (name == "fset") {
    h.bindings[arg(0)->text] = arg(1);
    h.fset_order.push_back(arg(0)->text);
    return args[1];
  }
  if (name == "define-error" || name == "provide") return wrap(h.nil());
  // Records the failure but still returns nil, so the command runs on and the test can report
  // further mismatches.
  ADD_FAILURE() << "the module called an unexpected function: " << name;
  return wrap(h.nil());
}

bool op_is_not_nil(emacs_env *env, emacs_value v) {
  if (!enter(env)) return false;
  return !is_nil(host_of(env), unwrap(v));
}

emacs_value op_type_of(emacs_env *env, emacs_value v) {
  if (!enter(env)) return nullptr;
  fake_host &h = host_of(env);
  switch (unwrap(v)->type) {
    case kind::integer:
    case kind::huge_integer:
      return wrap(h.symbol("integer"));
    case kind::real:
      return wrap(h.symbol("float"));
    case kind::vector:
      return wrap(h.symbol("vector"));
    case kind::symbol:
      return wrap(h.symbol("symbol"));
    case kind::string:
      return wrap(h.symbol("string"));
    case kind::cons:
      return wrap(h.symbol("cons"));
    case kind::function:
      return wrap(h.symbol("module-function"));
  }
  return nullptr;
}

bool op_eq(emacs_env *env, emacs_value a, emacs_value b) {
  if (!enter(env)) return false;
  // Compares identity, not contents. Interned symbols compare equal, while two integers made
  // separately differ even when their numbers agree.
  return unwrap(a) == unwrap(b);
}

intmax_t op_extract_integer(emacs_env *env, emacs_value v) {
  if (!enter(env)) return 0;
  fake_host &h = host_of(env);
  value *x = unwrap(v);
  // Comes before the type test, so even a good integer can be made to fail. With a setting of 3,
  // the third extraction signals and later ones return early without being counted. If the module
  // clears the exit, counting resumes at 4, so the injection strikes once.
  if (++h.extract_integer_calls == h.fail_extract_integer_at) {
    h.signal("injected-error", h.list({h.string("injected")}));
    return 0;
  }
  if (x && x->type == kind::integer) return x->integer;
  if (x && x->type == kind::huge_integer) {
    h.signal("overflow-error", h.list({}));
  } else {
    // A null value lands here as well as one of a different kind.
    h.signal("wrong-type-argument", h.list({h.symbol("integerp")}));
  }
  return 0;
}

double op_extract_float(emacs_env *env, emacs_value v) {
  if (!enter(env)) return 0;
  fake_host &h = host_of(env);
  value *x = unwrap(v);
  if (x && x->type == kind::real) return x->real;
  // Integers are not converted: asking for the float value of an integer signals. The module has
  // to know which kind it holds before it extracts.
  h.signal("wrong-type-argument", h.list({h.symbol("floatp")}));
  return 0;
}

emacs_value op_make_integer(emacs_env *env, intmax_t i) {
  if (!enter(env)) return nullptr;
  return wrap(host_of(env).integer(i));
}

emacs_value op_make_float(emacs_env *env, double d) {
  if (!enter(env)) return nullptr;
  return wrap(host_of(env).real(d));
}

emacs_value op_make_string(emacs_env *env, const char *text, ptrdiff_t length) {
  if (!enter(env)) return nullptr;
  // The length decides how much is copied, so the text needs no terminating zero.
  return wrap(host_of(env).string(std::string(text, length)));
}

emacs_value op_make_function(emacs_env *env, ptrdiff_t min_arity, ptrdiff_t max_arity,
                             emacs_function function, const char *docstring,
                             void *data) {
  if (!enter(env)) return nullptr;
  // fake_host::call passes a null data pointer to every function, so a function registered with
  // data of its own would not receive it.
  EXPECT_EQ(data, nullptr);
  value *f = host_of(env).make(kind::function);
  f->min_arity = min_arity;
  f->max_arity = max_arity;
  f->function = function;
  // The docstring is kept in text, where the loading test reads it back for olb-c-version.
  f->text = docstring;
  return wrap(f);
}

bool check_vector(fake_host &h, value *v) {
  if (v && v->type == kind::vector) return true;
  h.signal("wrong-type-argument", h.list({h.symbol("vectorp")}));
  return false;
}

ptrdiff_t op_vec_size(emacs_env *env, emacs_value v) {
  // While an exit is pending, enter returns false and the vector test is skipped. The result 0
  // therefore also means "not looked at", and only an exit check tells it from an empty vector.
  if (!enter(env) || !check_vector(host_of(env), unwrap(v))) return 0;
  return static_cast<ptrdiff_t>(unwrap(v)->items.size());
}

emacs_value op_vec_get(emacs_env *env, emacs_value v, ptrdiff_t i) {
  if (!enter(env) || !check_vector(host_of(env), unwrap(v))) return nullptr;
  fake_host &h = host_of(env);
  if (i < 0 || i >= static_cast<ptrdiff_t>(unwrap(v)->items.size())) {
    h.signal("args-out-of-range", h.list({}));
    return nullptr;
  }
  return wrap(unwrap(v)->items[i]);
}

void op_vec_set(emacs_env *env, emacs_value v, ptrdiff_t i, emacs_value x) {
  if (!enter(env) || !check_vector(host_of(env), unwrap(v))) return;
  unwrap(v)->items.at(i) = unwrap(x);
}

// Does not go through enter, because it has to give its answer precisely while an exit is pending.
// It is still counted, as are the two operations below.
enum emacs_funcall_exit op_non_local_exit_check(emacs_env *env) {
  ++host_of(env).operations;
  return host_of(env).exit;
}

void op_non_local_exit_clear(emacs_env *env) {
  fake_host &h = host_of(env);
  ++h.operations;
  ++h.clears;
  h.clear_exit();
}

void op_non_local_exit_signal(emacs_env *env, emacs_value symbol, emacs_value data) {
  fake_host &h = host_of(env);
  ++h.operations;
  // Goes through fake_host::signal, so a module that signals without first clearing an older exit
  // leaves the older one in place.
  h.signal(unwrap(symbol)->text, unwrap(data));
}

fake_host::fake_host(ptrdiff_t runtime_size, ptrdiff_t env_size) {
  // The function pointers are filled in whatever sizes are claimed. Only the size fields tell the
  // module that a record is too short.
  runtime.size = runtime_size;
  runtime.private_members = reinterpret_cast<emacs_runtime_private *>(this);
  runtime.get_environment = get_environment;
  // Operations the module must not need stay null.
  env.size = env_size;
  env.private_members = reinterpret_cast<emacs_env_private *>(this);
  env.intern = op_intern;
  env.make_global_ref = op_make_global_ref;
  env.funcall = op_funcall;
  env.is_not_nil = op_is_not_nil;
  env.type_of = op_type_of;
  env.eq = op_eq;
  env.extract_integer = op_extract_integer;
  env.extract_float = op_extract_float;
  env.make_integer = op_make_integer;
  env.make_float = op_make_float;
  env.make_string = op_make_string;
  env.make_function = op_make_function;
  env.vec_size = op_vec_size;
  env.vec_get = op_vec_get;
  env.vec_set = op_vec_set;
  env.non_local_exit_check = op_non_local_exit_check;
  env.non_local_exit_clear = op_non_local_exit_clear;
  env.non_local_exit_signal = op_non_local_exit_signal;
}

std::string render(const value *v) {
  if (!v) return "<none>";
  char number[40];
  switch (v->type) {
    case kind::integer:
      return std::to_string(v->integer);
    case kind::huge_integer:
      return "<huge>";
    case kind::real:
      // Seventeen significant digits identify a double exactly, and the longest such text, about
      // 24 characters, fits the buffer. The "f" added below keeps 300.0, printed as "f300", apart
      // from the integer 300.
      snprintf(number, sizeof number, "%.17g", v->real);
      return std::string("f") + number;
    case kind::symbol:
      return v->text;
    case kind::string:
      return '"' + v->text + '"';
    case kind::function:
      return "<function>";
    case kind::cons:
      return "(" + render(v->car) + " . " + render(v->cdr) + ")";
    case kind::vector: {
      std::string out = "[";
      for (const value *item : v->items) out += render(item) + " ";
      return out + "]";
    }
  }
  return "?";
}

// The error the host would raise on return, or "none".
std::string pending_error(const fake_host &h) {
  if (h.exit == emacs_funcall_exit_return) return "none";
  std::string exit = render(h.exit_symbol) + " " + render(h.exit_data);
  return h.exit == emacs_funcall_exit_throw ? "throw " + exit : exit;
}

// The error data is a list of one string, hence the closing "nil" in the rendered pair.
std::string invalid_input(const std::string &message) {
  return "olb-c-invalid-input (\"" + message + "\" . nil)";
}

// Paragraph items as plain numbers; turned into host values on demand.
struct paragraph_numbers {
  std::vector<std::vector<intmax_t>> vectors;  // items 0-6 and 9-12 in order
  intmax_t hyphen_width, line_width, hyphen_protrude, first_line_width;

  // Produces the fifteen items in argument order: seven vectors, two scalars, four vectors, two
  // scalars. Each call makes new host values, so a test may replace an entry without touching the
  // shared constants.
  std::vector<value *> items(fake_host &h) const {
    std::vector<value *> out;
    for (int k = 0; k < 7; ++k) out.push_back(h.integers(vectors[k]));
    out.push_back(h.integer(hyphen_width));
    out.push_back(h.integer(line_width));
    // From here on the index in vectors runs two behind the item number, because the scalars took
    // items 7 and 8: vectors[7] is item 9 and vectors[10] is item 12.
    for (int k = 7; k < 11; ++k) out.push_back(h.integers(vectors[k]));
    out.push_back(h.integer(hyphen_protrude));
    out.push_back(h.integer(first_line_width));
    return out;
  }
  // Counts vector elements only; callers add 4 per paragraph for the scalars. kSixBoxes has 63
  // elements and kThreeBoxes has 36.
  long element_count() const {
    long total = 0;
    for (const auto &v : vectors) total += static_cast<long>(v.size());
    return total;
  }
};

// Six boxes of 5, with every list nonempty so that all eleven buffers exist.
const paragraph_numbers kSixBoxes = {
    {{0, 5, 11, 17, 23, 29, 35},
     {0, 5, 11, 17, 23, 29, 35},
     {0, 5, 12, 19, 26, 33, 40},
     {0, 1, 1, 1, 1, 1},
     {0, 0, 0, 0, 0, 0},
     {0, 1, 1, 1, 1, 1},
     {0, 2},
     {0, 0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0, 0},
     {5},
     {0, 0, 0, 0, 0, 0, 1}},
    1, 11, 0, 0};

// Three boxes that need a hyphen and a protrusion.
const paragraph_numbers kThreeBoxes = {
    {{0, 4, 9, 13},
     {0, 4, 8, 12},
     {0, 4, 11, 15},
     {0, 1, 1},
     {0, 1, 1},
     {0, 2, 2},
     {0, 1},
     {0, 0, 0, 0},
     {0, 0, 0, 0},
     {2},
     {0, 1, 0, 0}},
    1, 8, 1, 6};

// Each test gets a new host with the module loaded and initialized. The engine state behind
// olb_global is shared by the whole process, so it has to be set up and torn down around every
// test.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the bodies may rely on a
    // loaded module and an existing state.
    ASSERT_EQ(emacs_module_init(&host.runtime), 0);
    ASSERT_EQ(render(host.call("olb-c-init", {})), "t");
  }
  // Calls the engine directly instead of the Lisp command, so it does not depend on the host,
  // which may still have an exit pending.
  void TearDown() override { olb_cleanup(); }

  // The batch command takes a single argument, a vector with one fifteen-item vector per
  // paragraph. No paragraphs at all gives an empty outer vector.
  value *batch(const std::vector<paragraph_numbers> &paragraphs) {
    std::vector<value *> rows;
    for (const paragraph_numbers &p : paragraphs) rows.push_back(host.vector(p.items(host)));
    return host.call("olb-c-break-batch", {host.vector(rows)});
  }

  fake_host host;
};

// ---------------------------------------------------------------------------
// Loading.

TEST(ModuleLoading, RuntimeTooSmallIsRejectedBeforeAskingForAnEnvironment) {
  // One byte less than the 24 that the test of the smallest accepted records uses, while the
  // environment has its full size. Only the runtime's size can cause the refusal.
  fake_host host(23, sizeof(emacs_env));
  EXPECT_EQ(emacs_module_init(&host.runtime), 1);
  EXPECT_EQ(host.get_environment_calls, 0);
  EXPECT_EQ(host.operations, 0);
}

TEST(ModuleLoading, EnvironmentTooSmallDefinesNothing) {
  fake_host host(sizeof(emacs_runtime), 319);
  EXPECT_EQ(emacs_module_init(&host.runtime), 2);
  // The environment's size is a field of the environment itself, so the module has to fetch it
  // once before it can refuse it. No operation may be used after that.
  EXPECT_EQ(host.get_environment_calls, 1);
  EXPECT_EQ(host.operations, 0);
  EXPECT_TRUE(host.bindings.empty());
}

TEST(ModuleLoading, SmallestAcceptedRecordsDefineEverythingInOrder) {
  fake_host host(24, 320);
  ASSERT_EQ(emacs_module_init(&host.runtime), 0);
  ASSERT_FALSE(host.pending());
  ASSERT_FALSE(host.funcalls.empty());
  EXPECT_EQ(host.funcalls.front(), "define-error");
  EXPECT_EQ(host.funcalls.back(), "provide");
  // The order is compared exactly and the list is complete, so a command that is added, dropped or
  // moved in the module needs the same change here.
  EXPECT_EQ(host.fset_order,
            (std::vector<std::string>{"olb-c-init", "olb-c-cleanup", "olb-c-set-penalties",
                                      "olb-c-break-with-arrays", "olb-c-version",
                                      "olb-c-thread-count", "olb-c-break-batch",
                                      "olb-c-fill-text", "olb-c-hyphen-patterns",
                                      "olb-c-hyphen-exceptions", "olb-c-hyphen-points"}));
  struct arity {
    const char *name;
    ptrdiff_t min, max;
  };
  for (const arity &a : {arity{"olb-c-init", 0, 0}, arity{"olb-c-set-penalties", 4, 8},
                         arity{"olb-c-break-with-arrays", 15, 15},
                         arity{"olb-c-break-batch", 1, 1},
                         arity{"olb-c-fill-text", 20, 26},
                         arity{"olb-c-hyphen-patterns", 3, 3},
                         arity{"olb-c-hyphen-exceptions", 3, 3},
                         arity{"olb-c-hyphen-points", 2, 2}}) {
    EXPECT_EQ(host.bindings[a.name]->min_arity, a.min) << a.name;
    EXPECT_EQ(host.bindings[a.name]->max_arity, a.max) << a.name;
  }
  EXPECT_EQ(host.bindings["olb-c-version"]->text, "Return OLB C module version string.");
}

TEST_F(ModuleTest, ThreadCountIsThatOfTheStatesPool) {
  EXPECT_EQ(render(host.call("olb-c-thread-count", {})), "4");
  // Putting a two-worker pool into the state by hand changes the answer from 4 to 2, and the
  // cleanup command brings it back to 4.
  olb_global->pool = olb_pool_create(2);
  ASSERT_NE(olb_global->pool, nullptr);
  EXPECT_EQ(render(host.call("olb-c-thread-count", {})), "2");
  host.call("olb-c-cleanup", {});
  EXPECT_EQ(render(host.call("olb-c-thread-count", {})), "4");
}

TEST_F(ModuleTest, InitReportsAFailedAllocationAsAnError) {
  // The fixture has already initialized the state. It has to go first, so that the next init
  // allocates again and can be made to fail.
  host.call("olb-c-cleanup", {});
  // The argument selects which allocation fails, counted from 1, and 0 injects none. The report's
  // injected flag confirms that the chosen allocation was reached.
  fault::begin_allocation_tracking(1);
  value *result = host.call("olb-c-init", {});
  fault::AllocationReport report = fault::end_allocation_tracking();
  ASSERT_TRUE(report.injected);
  EXPECT_EQ(render(result), "nil");
  EXPECT_EQ(pending_error(host), "error (\"Failed to initialize olb-c\" . nil)");
  EXPECT_EQ(olb_global, nullptr);
  // Without this the second init would run with the old error pending, and every host operation in
  // it would do nothing.
  host.clear_exit();
  EXPECT_EQ(render(host.call("olb-c-init", {})), "t");
  EXPECT_NE(olb_global, nullptr);
}

// ---------------------------------------------------------------------------
// Host errors during the checks are the module's to replace.

TEST_F(ModuleTest, ChecksReplaceTheHostsOwnErrors) {
  struct check_case {
    const char *label;
    int item;
    value *replacement;
    const char *message;
  };
  // Shared by two of the cases, as an element and as a scalar; nothing here modifies it.
  value *huge = host.make(kind::huge_integer);
  // Keeps the seven elements that item 12 of kSixBoxes has, so the float at index 2 is the only
  // thing wrong and not the vector's length.
  std::vector<value *> floats_in_tail = {host.integer(0), host.integer(0), host.real(12.0),
                                         host.integer(0), host.integer(0), host.integer(0),
                                         host.integer(0)};
  const check_case cases[] = {
      {"float element", 12, host.vector(floats_in_tail),
       "OLB C paragraph vectors require signed 32-bit integers"},
      {"huge element", 6, host.vector({huge}),
       "OLB C paragraph vectors require signed 32-bit integers"},
      {"string scalar", 8, host.string("11"),
       "OLB C paragraph scalars require signed 32-bit integers"},
      {"huge scalar", 14, huge, "OLB C paragraph scalars require signed 32-bit integers"},
  };
  for (const check_case &c : cases) {
    std::vector<value *> items = kSixBoxes.items(host);
    // The index is an item number in argument order: 6 and 12 are vectors, 8 is the line width and
    // 14 the first line's width.
    items[c.item] = c.replacement;
    host.clears = 0;
    EXPECT_EQ(render(host.call("olb-c-break-with-arrays", items)), "nil") << c.label;
    // The host has already signaled its own error, such as overflow-error, and keeps the first
    // one. The module's message can appear only if the module cleared that error.
    EXPECT_GE(host.clears, 1) << c.label;
    EXPECT_EQ(pending_error(host), invalid_input(c.message)) << c.label;
    host.clear_exit();
  }

  std::vector<value *> penalties = {host.integer(10), host.integer(50), host.integer(100),
                                    host.real(0.5), host.string("100")};
  host.clears = 0;
  EXPECT_EQ(render(host.call("olb-c-set-penalties", penalties)), "nil");
  EXPECT_EQ(host.clears, 1);
  EXPECT_EQ(pending_error(host),
            invalid_input("OLB C penalties require finite signed 32-bit numbers"));
}

TEST_F(ModuleTest, AcceptedCallsLeaveNothingPending) {
  host.clears = 0;
  EXPECT_NE(render(host.call("olb-c-break-with-arrays", kSixBoxes.items(host))), "nil");
  EXPECT_NE(render(batch({kSixBoxes, kThreeBoxes})), "nil");
  // The fourth penalty is an integer here and a float in other tests. Since op_extract_float
  // signals on an integer and no clear is allowed, the module must pick the extraction by type
  // instead of trying one and recovering.
  EXPECT_EQ(render(host.call("olb-c-set-penalties",
                             {host.integer(10), host.integer(50), host.integer(100),
                              host.integer(1), host.integer(100), host.real(1e300)})),
            "t");
  EXPECT_EQ(pending_error(host), "none");
  EXPECT_EQ(host.clears, 0);
}

// ---------------------------------------------------------------------------
// A host error during conversion stays pending, and nothing leaks.

// Fails the k-th integer extraction for every k that a good call makes and
// sorts the outcomes: failures while checking become the module's own
// error; failures while converting stay the host's, and come last.
void expect_conversion_failures_stay_pending(fake_host &host,
                                             const std::function<value *()> &command,
                                             long conversion_reads) {
  // An undisturbed run first counts the extractions that a good call makes. The loop then repeats
  // the command once for each of them, with that one failing.
  host.extract_integer_calls = 0;
  host.fail_extract_integer_at = 0;
  ASSERT_NE(render(command()), "nil");
  const long total = host.extract_integer_calls;
  long in_checks = 0, in_conversion = 0;
  for (long k = 1; k <= total; ++k) {
    host.extract_integer_calls = 0;
    host.fail_extract_integer_at = k;
    host.clears = 0;
    // With 0 nothing is made to fail; the tracking only reports what is still allocated after the
    // command returns.
    fault::begin_allocation_tracking(0);
    value *result = command();
    fault::AllocationReport report = fault::end_allocation_tracking();
    EXPECT_EQ(render(result), "nil") << "k = " << k;
    EXPECT_EQ(report.live, 0) << "k = " << k;
    std::string error = pending_error(host);
    // The injected error is still pending, so the module did not replace it. This is how a failure
    // during conversion is told from one during checking.
    if (error == "injected-error (\"injected\" . nil)") {
      EXPECT_EQ(host.clears, 0) << "k = " << k;
      ++in_conversion;
    } else {
      // As k rises through the reads in order, a check failing after a conversion failure would
      // mean that the two phases overlap. All checking has to be done before the first value is
      // converted.
      EXPECT_EQ(in_conversion, 0) << "a check after the conversion began, k = " << k;
      EXPECT_TRUE(error == invalid_input("OLB C paragraph vectors require signed 32-bit integers") ||
                  error == invalid_input("OLB C paragraph scalars require signed 32-bit integers"))
          << error;
      ++in_checks;
    }
    host.clear_exit();
  }
  host.fail_extract_integer_at = 0;
  // Proves that conversion reads every element and scalar exactly once.
  EXPECT_EQ(in_conversion, conversion_reads);
  EXPECT_GT(in_checks, 0);
}

TEST_F(ModuleTest, ConversionErrorInSingleCommandStaysPending) {
  // For kSixBoxes this expects 63 elements plus 4 scalars, 67 reads in the conversion phase.
  expect_conversion_failures_stay_pending(
      host, [&] { return host.call("olb-c-break-with-arrays", kSixBoxes.items(host)); },
      kSixBoxes.element_count() + 4);
}

TEST_F(ModuleTest, ConversionErrorInBatchStaysPending) {
  // Here the expected count is 2 * 63 + 36 + 12 = 174. Failures in any of the three paragraphs
  // must come after the checks of all of them.
  expect_conversion_failures_stay_pending(
      host, [&] { return batch({kSixBoxes, kThreeBoxes, kSixBoxes}); },
      2 * kSixBoxes.element_count() + kThreeBoxes.element_count() + 3 * 4);
}

// ---------------------------------------------------------------------------
// Lisp runs only where results and error data are built, and an exit it
// raises reaches the caller untouched.

// The Lisp functions that COMMAND calls, in order; its result in RESULT.
std::vector<std::string> lisp_calls_of(fake_host &host, const std::function<value *()> &command,
                                       value **result = nullptr) {
  host.funcalls.clear();
  value *v = command();
  if (result) *result = v;
  // Rejected commands leave an error pending. Clearing it lets the caller go straight on to the
  // next command.
  host.clear_exit();
  return host.funcalls;
}

// Counts the pairs reachable through cells and vector items; other values add nothing. For ((2 .
// (4 . (6 . nil))) . f300) the three breaks and the outer pair give 4.
long conses_in(const value *v) {
  if (v->type == kind::cons) return 1 + conses_in(v->car) + conses_in(v->cdr);
  long total = 0;
  if (v->type == kind::vector) {
    for (const value *item : v->items) total += conses_in(item);
  }
  return total;
}

TEST_F(ModuleTest, ChecksAndConversionCallNoLisp) {
  value *result;
  std::vector<std::string> calls = lisp_calls_of(
      host, [&] { return host.call("olb-c-break-with-arrays", kSixBoxes.items(host)); },
      &result);
  // The calls must be nothing but cons, one for each pair in the result. Any Lisp call made while
  // checking or converting would lengthen the list.
  EXPECT_EQ(calls, std::vector<std::string>(conses_in(result), "cons"));
  ASSERT_EQ(conses_in(result), 4);

  calls = lisp_calls_of(host, [&] { return batch({kSixBoxes, kThreeBoxes, kSixBoxes}); },
                        &result);
  ASSERT_EQ(result->type, kind::vector);
  // The output vector is made once, ahead of every pair, so a single make-vector leads the
  // expected calls.
  std::vector<std::string> batch_calls = {"make-vector"};
  batch_calls.insert(batch_calls.end(), conses_in(result), "cons");
  EXPECT_EQ(calls, batch_calls);
  EXPECT_EQ(lisp_calls_of(host, [&] {
              return host.call("olb-c-set-penalties", {host.integer(10), host.integer(50),
                                                       host.integer(100), host.real(0.5),
                                                       host.integer(1), host.real(2.0)});
            }),
            std::vector<std::string>{});
  // Rejected calls build the error data only.
  std::vector<value *> invalid = kSixBoxes.items(host);
  // A list where a vector belongs. The host builds it directly, without op_funcall, so the single
  // "list" expected below comes from the module's own error data.
  invalid[3] = host.list({host.integer(0)});
  EXPECT_EQ(lisp_calls_of(host, [&] { return host.call("olb-c-break-with-arrays", invalid); }),
            std::vector<std::string>{"list"});
  EXPECT_EQ(lisp_calls_of(host, [&] {
              return host.call("olb-c-set-penalties", {host.integer(10), host.integer(50),
                                                       host.integer(100), host.real(2.0)});
            }),
            std::vector<std::string>{"list"});
}

// Makes each Lisp call of COMMAND exit in turn: the command returns nil
// with that exit pending and uncleared, asks the host for nothing but one
// exit check afterwards, and leaves nothing allocated.
void expect_lisp_exits_pass_through(fake_host &host, const std::function<value *()> &command) {
  // A first run without a throw counts the Lisp calls, and each is then made to exit in its turn.
  // The run may itself be a rejected call, so its exit is cleared before the loop.
  host.command_funcalls = 0;
  host.throw_at_funcall = 0;
  command();
  host.clear_exit();
  const long calls = host.command_funcalls;
  // Guards against a command that calls no Lisp, for which the loop would pass without testing
  // anything.
  ASSERT_GT(calls, 0);
  for (long k = 1; k <= calls; ++k) {
    host.command_funcalls = 0;
    host.throw_at_funcall = k;
    host.clears = 0;
    host.funcalls.clear();
    fault::begin_allocation_tracking(0);
    value *result = command();
    fault::AllocationReport report = fault::end_allocation_tracking();
    ASSERT_FALSE(host.funcalls.empty()) << "k = " << k;
    EXPECT_EQ(render(result), "nil") << "k = " << k;
    EXPECT_EQ(pending_error(host), "throw injected-tag \"" + host.funcalls.back() + "\"")
        << "k = " << k;
    EXPECT_EQ(host.clears, 0) << "k = " << k;
    // A Lisp call tried after the throw would not show in funcalls, because op_funcall returns
    // before recording it. It would still raise operations, and that is what this bound catches.
    EXPECT_LE(host.operations - host.operations_at_throw, 1) << "k = " << k;
    EXPECT_EQ(report.live, 0) << "k = " << k;
    host.clear_exit();
  }
  host.throw_at_funcall = 0;
}

TEST_F(ModuleTest, AnExitFromLispInsideACommandPassesThrough) {
  // The first batch creates the pool, which then lives in the state.
  batch({kSixBoxes, kThreeBoxes});
  // A copy of a paragraph that is otherwise accepted, with a line width of 0 that gets it refused.
  // In the batch it follows a good paragraph, so the exit must pass through there as well.
  paragraph_numbers zero_width = kThreeBoxes;
  zero_width.line_width = 0;
  const std::function<value *()> commands[] = {
      [&] { return host.call("olb-c-break-with-arrays", kSixBoxes.items(host)); },
      [&] { return batch({kSixBoxes, kThreeBoxes, kSixBoxes}); },
      // Rejected calls: the exit comes from building the error data.
      [&] { return host.call("olb-c-break-with-arrays", zero_width.items(host)); },
      [&] { return batch({kSixBoxes, zero_width}); },
      [&] {
        return host.call("olb-c-set-penalties",
                         {host.integer(10), host.integer(50), host.integer(100), host.real(0.5),
                          host.integer(100), host.real(50.0), host.integer(-1)});
      },
  };
  for (const auto &command : commands) expect_lisp_exits_pass_through(host, command);
}

// ---------------------------------------------------------------------------
// Allocation failures: nil, no signal, nothing left allocated.

TEST_F(ModuleTest, EveryAllocationFailureInSingleCommandGivesNil) {
  const std::string expected = render(host.call("olb-c-break-with-arrays", kSixBoxes.items(host)));
  // Two boxes of 5 with a gap of 1 fill the line width of 11 exactly, so the six boxes break after
  // 2, 4 and 6.
  ASSERT_EQ(expected, "((2 . (4 . (6 . nil))) . f300)");
  long failures = 0;
  // The loop has no upper bound. It ends at the first k beyond the number of allocations that the
  // command makes, when nothing is injected and the result must be the normal one.
  for (long k = 1;; ++k) {
    // The input is built before tracking starts, so k counts only from the command itself.
    std::vector<value *> items = kSixBoxes.items(host);
    fault::begin_allocation_tracking(k);
    value *result = host.call("olb-c-break-with-arrays", items);
    fault::AllocationReport report = fault::end_allocation_tracking();
    EXPECT_EQ(report.live, 0) << "k = " << k;
    // A failed allocation here yields a plain nil with no error, unlike in olb-c-init, which
    // signals one.
    EXPECT_EQ(pending_error(host), "none") << "k = " << k;
    if (!report.injected) {
      EXPECT_EQ(render(result), expected);
      break;
    }
    EXPECT_EQ(render(result), "nil") << "k = " << k;
    ++failures;
  }
  // Eleven buffers and at least one block of the search itself.
  EXPECT_GE(failures, 12);
}

TEST_F(ModuleTest, EveryAllocationFailureInBatchGivesNilWhereItStrikes) {
  const std::vector<paragraph_numbers> paragraphs = {kSixBoxes, kThreeBoxes, kSixBoxes};
  // The first batch creates the pool, which then lives in the state.
  value *first = batch(paragraphs);
  ASSERT_EQ(first->type, kind::vector);
  std::vector<std::string> expected;
  for (const value *pair : first->items) expected.push_back(render(pair));
  // If the second paragraph had no solution, its expected text would be "nil" and a lost result
  // could not be told from a normal one.
  ASSERT_NE(expected[1], "nil");

  long whole_call_failures = 0, paragraph_failures = 0;
  for (long k = 1;; ++k) {
    std::vector<value *> rows;
    for (const paragraph_numbers &p : paragraphs) rows.push_back(host.vector(p.items(host)));
    value *input = host.vector(rows);
    fault::begin_allocation_tracking(k);
    // Calls the command itself instead of batch(), which would build the input inside the tracked
    // stretch.
    value *result = host.call("olb-c-break-batch", {input});
    fault::AllocationReport report = fault::end_allocation_tracking();
    EXPECT_EQ(report.live, 0) << "k = " << k;
    EXPECT_EQ(pending_error(host), "none") << "k = " << k;
    if (!report.injected) {
      EXPECT_EQ(render(result), render(first));
      break;
    }
    // A bare nil means that the call gave up as a whole. Otherwise a vector comes back, and each
    // paragraph in it is judged separately.
    if (render(result) == "nil") {
      ++whole_call_failures;
      continue;
    }
    // A failure inside one search costs that paragraph its result only; a
    // missing job array makes the batch run serially with full results.
    ASSERT_EQ(result->type, kind::vector) << "k = " << k;
    ASSERT_EQ(result->items.size(), expected.size());
    for (size_t j = 0; j < expected.size(); ++j) {
      std::string got = render(result->items[j]);
      // Each entry may be missing or exactly right, but never different. Which paragraph loses its
      // result is left open.
      EXPECT_TRUE(got == "nil" || got == expected[j]) << "k = " << k << ", paragraph " << j;
      if (got == "nil") ++paragraph_failures;
    }
  }
  // The record array, eleven tables and 3 * 11 buffers, then the output array.
  EXPECT_GE(whole_call_failures, 1 + 11 + 3 * 11 + 1);
  // Asks for at least as many lost results as there are paragraphs, so the test cannot pass
  // without failures having struck inside the searches.
  EXPECT_GE(paragraph_failures, 3);
}

}  // namespace
