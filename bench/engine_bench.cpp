// Engine benchmarks over real prose: the break search alone, per box, under
// two measuring models and three line widths, and the batch on the worker
// pool against the serial path.
//
// Usage: olb_bench [--smoke] [--text FILE]... [benchmark flags]
//   With no --text, Emacs's own NEWS files are read from the data-directory
//   that `emacs -Q --batch` reports.  --smoke runs every benchmark exactly
//   once on a few paragraphs, so the suite can be kept compiling and running
//   without judging its times.

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "olb_kp.h"
#include "worker_pool.h"

namespace {

// ---------------------------------------------------------------- corpus

using word_list = std::vector<std::string>;

bool read_file(const std::string &path, std::string &out) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  char buffer[1 << 16];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, got);
  fclose(f);
  return true;
}

bool blank_line(const std::string &line) {
  return line.find_first_not_of(" \t\f\r") == std::string::npos;
}

// A prose paragraph: at least ten words and no indented line (indented
// lines in NEWS are code, key tables and lists).  The Emacs benchmark
// applies the same rule, so both see the same paragraphs.
void split_paragraphs(const std::string &text, std::vector<word_list> &out) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  lines.push_back("");

  std::vector<std::string> block;
  for (const std::string &line : lines) {
    if (!blank_line(line)) {
      block.push_back(line);
      continue;
    }
    if (block.empty()) continue;
    bool indented = false;
    word_list words;
    for (const std::string &l : block) {
      if (l[0] == ' ' || l[0] == '\t') indented = true;
      size_t p = 0;
      while (true) {
        p = l.find_first_not_of(" \t\f\r", p);
        if (p == std::string::npos) break;
        size_t q = l.find_first_of(" \t\f\r", p);
        if (q == std::string::npos) q = l.size();
        words.push_back(l.substr(p, q - p));
        p = q;
      }
    }
    if (!indented && words.size() >= 10) out.push_back(std::move(words));
    block.clear();
  }
}

std::string emacs_data_directory() {
  FILE *p = popen("emacs -Q --batch --eval '(princ data-directory)' 2>/dev/null", "r");
  if (!p) return "";
  std::string dir;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, p)) > 0) dir.append(buffer, got);
  pclose(p);
  return dir;
}

std::vector<std::string> news_files() {
  std::vector<std::string> files;
  std::string dir = emacs_data_directory();
  if (dir.empty()) return files;
  if (dir.back() != '/') dir += '/';
  DIR *d = opendir(dir.c_str());
  if (!d) return files;
  while (struct dirent *e = readdir(d)) {
    if (strncmp(e->d_name, "NEWS", 4) == 0) files.push_back(dir + e->d_name);
  }
  closedir(d);
  std::sort(files.begin(), files.end());
  return files;
}

// ------------------------------------------------------- measuring models

struct model {
  const char *name;
  int32_t glue_ideal, glue_stretch, glue_shrink;
  int32_t (*char_width)(unsigned char c);
};

int32_t mono_width(unsigned char) { return 10; }

// Advance widths of a sans-serif face, in 1/1000 em, for ASCII 32..126,
// set at 18 pixels to the em (average lowercase letter near 9 pixels).
const int16_t kSansWidths[95] = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333,
    278, 278, 556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278,
    584, 584, 584, 556, 1015, 667, 667, 722, 722, 667, 611, 778, 722, 278,
    500, 667, 556, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944,
    667, 667, 611, 278, 278, 278, 469, 556, 333, 556, 556, 500, 556, 556,
    278, 556, 556, 222, 222, 500, 222, 833, 556, 556, 556, 556, 333, 500,
    278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584};

int32_t sans_width(unsigned char c) {
  if (c >= 32 && c < 127) return (kSansWidths[c - 32] * 18 + 500) / 1000;
  return 10;
}

const model kMonospace = {"mono", 10, 5, 3, mono_width};
const model kProportional = {"prop", 5, 3, 2, sans_width};

int32_t word_width(const model &m, const std::string &word) {
  int32_t w = 0;
  for (unsigned char c : word) {
    if ((c & 0xC0) == 0x80) continue;  // UTF-8 continuation byte
    w += m.char_width(c);
  }
  return w;
}

// One paragraph measured the way the Lisp front end hands it over: all
// fifteen items present, the optional ones zero-filled.
struct measured {
  std::vector<int32_t> ideal, minimum, maximum;
  std::vector<int32_t> glue_ideals, glue_shrinks, glue_stretches;
  std::vector<int32_t> lead, trail, tail;
  olb_paragraph record;
};

std::unique_ptr<measured> measure(const model &m, const word_list &words,
                                  size_t from, size_t count, int32_t width) {
  auto p = std::make_unique<measured>();
  p->ideal.assign(1, 0);
  p->minimum.assign(1, 0);
  p->maximum.assign(1, 0);
  for (size_t k = 0; k < count; ++k) {
    int32_t box = word_width(m, words[from + k]);
    int32_t gi = k == 0 ? 0 : m.glue_ideal;
    int32_t gs = k == 0 ? 0 : m.glue_shrink;
    int32_t gt = k == 0 ? 0 : m.glue_stretch;
    p->glue_ideals.push_back(gi);
    p->glue_shrinks.push_back(gs);
    p->glue_stretches.push_back(gt);
    p->ideal.push_back(p->ideal.back() + gi + box);
    p->minimum.push_back(p->minimum.back() + gi - gs + box);
    p->maximum.push_back(p->maximum.back() + gi + gt + box);
  }
  p->lead.assign(count + 1, 0);
  p->trail.assign(count + 1, 0);
  p->tail.assign(count + 1, 0);
  p->record = olb_paragraph{
      p->ideal.data(),   p->minimum.data(),     p->maximum.data(),
      p->glue_ideals.data(), p->glue_shrinks.data(), p->glue_stretches.data(),
      count,             nullptr,               0,
      0,                 width,                 p->lead.data(),
      p->trail.data(),   nullptr,               0,
      p->tail.data(),    0,                     0};
  return p;
}

struct paragraph_set {
  std::vector<std::unique_ptr<measured>> paragraphs;
  std::vector<olb_paragraph> records;
  uint64_t boxes = 0;

  void add(std::unique_ptr<measured> p) {
    boxes += p->record.box_count;
    records.push_back(p->record);
    paragraphs.push_back(std::move(p));
  }
};

std::vector<word_list> g_corpus;
word_list g_stream;  // every corpus word in order, for long paragraphs
bool g_smoke = false;

// The corpus paragraphs as they stand.
paragraph_set natural_set(const model &m, int32_t width, size_t limit) {
  paragraph_set set;
  for (size_t k = 0; k < g_corpus.size() && k < limit; ++k) {
    set.add(measure(m, g_corpus[k], 0, g_corpus[k].size(), width));
  }
  return set;
}

// Paragraphs of exactly `words` words, cut from the corpus read as one
// stream, until about `budget` words are covered.
paragraph_set sized_set(const model &m, int32_t width, size_t words,
                        size_t budget) {
  paragraph_set set;
  for (size_t from = 0; from + words <= g_stream.size() && set.boxes < budget;
       from += words) {
    set.add(measure(m, g_stream, from, words, width));
  }
  return set;
}

// ------------------------------------------------------------ benchmarks

void break_each(benchmark::State &state, const paragraph_set *set) {
  for (auto _ : state) {
    for (const olb_paragraph &p : set->records) {
      olb_result *r = olb_break_paragraph(&p);
      if (!r) state.SkipWithError("search returned no result");
      benchmark::DoNotOptimize(r);
      olb_result_destroy(r);
    }
  }
  state.counters["boxes"] = static_cast<double>(set->boxes);
  state.counters["paragraphs"] = static_cast<double>(set->records.size());
  state.counters["box_rate"] = benchmark::Counter(
      static_cast<double>(set->boxes), benchmark::Counter::kIsIterationInvariantRate);
}

// `pooled` false clears the global state so that the batch takes its serial
// path; the pool, once made, stays for the pooled runs.
void break_batch(benchmark::State &state, const paragraph_set *set,
                 bool pooled) {
  if (pooled) {
    olb_init();
  } else {
    olb_cleanup();
  }
  for (auto _ : state) {
    olb_result **results = olb_break_batch(set->records.data(), set->records.size());
    if (!results) {
      state.SkipWithError("batch returned no results");
      break;
    }
    for (size_t k = 0; k < set->records.size(); ++k) {
      if (!results[k]) state.SkipWithError("paragraph without result");
      olb_result_destroy(results[k]);
    }
    free(results);
  }
  olb_cleanup();
  state.counters["boxes"] = static_cast<double>(set->boxes);
  state.counters["paragraphs"] = static_cast<double>(set->records.size());
  state.counters["box_rate"] = benchmark::Counter(
      static_cast<double>(set->boxes), benchmark::Counter::kIsIterationInvariantRate);
}

void no_work(void *) {}

// What the pool itself costs per task: submitting a task that does nothing
// and waiting for it, under the same lock and ring the batch uses.
void pool_hand_over(benchmark::State &state) {
  olb_pool *pool = olb_pool_create(0);
  if (!pool) {
    state.SkipWithError("no pool");
    return;
  }
  for (auto _ : state) {
    for (int k = 0; k < 1000; ++k) olb_pool_submit(pool, no_work, nullptr);
    olb_pool_wait(pool);
  }
  olb_pool_destroy(pool);
  state.counters["tasks"] = 1000;
}

std::vector<std::unique_ptr<paragraph_set>> g_sets;

const paragraph_set *keep(paragraph_set set) {
  g_sets.push_back(std::make_unique<paragraph_set>(std::move(set)));
  return g_sets.back().get();
}

void limit(benchmark::internal::Benchmark *b) {
  b->Unit(benchmark::kMicrosecond);
  if (g_smoke) b->Iterations(1);
}

void register_all() {
  const int columns[] = {40, 65, 100};
  const size_t sizes[] = {30, 300, 3000};
  const size_t natural_limit = g_smoke ? 20 : g_corpus.size();
  const size_t budget = g_smoke ? 3000 : 60000;
  for (const model *m : {&kMonospace, &kProportional}) {
    for (int cols : columns) {
      const int32_t width = cols * 10;
      std::string tail = std::string(m->name) + "/" + std::to_string(cols) + "col";
      limit(benchmark::RegisterBenchmark(("engine/corpus/" + tail).c_str(),
                                         break_each,
                                         keep(natural_set(*m, width, natural_limit))));
      for (size_t words : sizes) {
        limit(benchmark::RegisterBenchmark(
            ("engine/words:" + std::to_string(words) + "/" + tail).c_str(),
            break_each, keep(sized_set(*m, width, words, budget))));
      }
    }
  }

  // The batch as the corpus gives it, and again with paragraphs six times
  // longer, where each pool task carries more work than its hand-over.
  const size_t batch = g_smoke ? 8 : 1000;
  const paragraph_set *natural = keep(natural_set(kMonospace, 650, batch));
  const paragraph_set *sized = keep(sized_set(kMonospace, 650, 200, batch * 200));
  for (const paragraph_set *set : {natural, sized}) {
    std::string kind = set == natural ? "news" : "words:200";
    for (bool pooled : {false, true}) {
      limit(benchmark::RegisterBenchmark(
                ("batch/" + kind + "/" + (pooled ? "pool" : "serial") + "/" +
                 std::to_string(set->records.size()))
                    .c_str(),
                break_batch, set, pooled)
                ->UseRealTime());
    }
  }
  limit(benchmark::RegisterBenchmark("pool/empty_tasks/1000", pool_hand_over)
            ->UseRealTime());
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> texts;
  std::vector<char *> rest{argv[0]};
  for (int k = 1; k < argc; ++k) {
    if (strcmp(argv[k], "--smoke") == 0) {
      g_smoke = true;
    } else if (strcmp(argv[k], "--text") == 0 && k + 1 < argc) {
      texts.push_back(argv[++k]);
    } else {
      rest.push_back(argv[k]);
    }
  }
  if (texts.empty()) texts = news_files();
  for (const std::string &path : texts) {
    std::string text;
    if (!read_file(path, text)) {
      fprintf(stderr, "olb_bench: cannot read %s\n", path.c_str());
      return 2;
    }
    split_paragraphs(text, g_corpus);
  }
  if (g_corpus.empty()) {
    fprintf(stderr, "olb_bench: no prose paragraphs (give --text FILE)\n");
    return 2;
  }
  for (const word_list &p : g_corpus) g_stream.insert(g_stream.end(), p.begin(), p.end());
  if (g_smoke && g_stream.size() < 3000) {
    // Repeat the text so the longest paragraph can still be cut from it.
    word_list copy = g_stream;
    while (g_stream.size() < 3000) g_stream.insert(g_stream.end(), copy.begin(), copy.end());
  }
  register_all();

  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  olb_cleanup();
  return 0;
}
