// The business-shaped script programs of bench/script_business beside
// QuickJS-ng's qjs and Duktape's duk. Each program is one file in the
// subset that all three engines read alike; it defines Main(), whose answer
// (a checksum text) must be the same in every engine.
//
//   suite_business [PROGRAM...]      (default: every program)
// Environment: TARVO_QJS names the qjs program (scripts/bench_speed.sh
// builds it), TARVO_DUK the duk program (default /usr/bin/duk); a missing
// peer is left out. TARVO_BUSINESS_ROUNDS sets the rounds (default 3).
//
// Every engine runs as a process of its own that holds the engine and runs
// one program: ours is suite_runner (beside this program). A run's time is
// the child's CPU time less the median of that engine's runs of an empty
// program (its start). The engines take turns in every round, and each
// figure is the median of the rounds. Pin the whole run to one core with
// taskset for steady figures. Ratios are peer time over ours: above 1 means
// ours is faster.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kPrograms[] = {"report", "csv",  "records",  "tree",
                                     "queens", "expr", "invoices", "textscan"};

std::string ReadText(const std::string& path) {
  std::string text;
  FILE* in = fopen(path.c_str(), "rb");
  if (in == nullptr) return text;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
  fclose(in);
  return text;
}

bool WriteText(const std::string& path, const std::string& text) {
  FILE* out = fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  bool ok = fwrite(text.data(), 1, text.size(), out) == text.size();
  return fclose(out) == 0 && ok;
}

struct Engine {
  std::string name;
  std::string program;  // empty: not there
  bool ours = false;
};

struct Run {
  double seconds = -1;  // child CPU seconds; -1 on failure
  std::string output;
};

// Runs the engine on a file of script text; ours prints its peak memory on
// a last line of its own, which is taken off.
Run RunEngine(const Engine& engine, const std::string& file) {
  Run run;
  char out_path[] = "/tmp/tarvo_business_out_XXXXXX";
  int out_fd = mkstemp(out_path);
  if (out_fd < 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  char* argv[] = {const_cast<char*>(engine.program.c_str()), const_cast<char*>(file.c_str()),
                  nullptr};
  pid_t pid = 0;
  int status = -1;
  rusage usage{};
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) == 0) {
    wait4(pid, &status, 0, &usage);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(out_fd);
  run.output = ReadText(out_path);
  unlink(out_path);
  if (status != 0) return run;
  if (engine.ours) {
    size_t end = run.output.find_last_of('\n', run.output.size() >= 2 ? run.output.size() - 2 : 0);
    run.output.resize(end == std::string::npos ? 0 : end + 1);
  }
  auto seconds = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec * 1e-6; };
  run.seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string ProgramPath(const std::string& name) {
  return std::string(TARVO_BUSINESS_DIR) + "/" + name + ".js";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) names.push_back(argv[i]);
  if (names.empty()) names.assign(std::begin(kPrograms), std::end(kPrograms));
  int rounds = 3;
  if (const char* text = getenv("TARVO_BUSINESS_ROUNDS")) rounds = std::max(1, atoi(text));

  std::vector<Engine> engines(3);
  engines[0] = {"ours", TARVO_SUITE_RUNNER, true};
  const char* qjs = getenv("TARVO_QJS");
  const char* duk = getenv("TARVO_DUK");
  engines[1] = {"qjs", qjs != nullptr && access(qjs, X_OK) == 0 ? qjs : "", false};
  engines[2].name = "duk";
  engines[2].program = duk != nullptr ? duk : "/usr/bin/duk";
  if (access(engines[2].program.c_str(), X_OK) != 0) engines[2].program.clear();
  for (const Engine& engine : engines) {
    if (engine.program.empty()) printf("business: %s is missing, left out\n", engine.name.c_str());
  }

  // Each engine's file of a program: ours returns Main()'s answer, which
  // suite_runner prints; a peer prints it.
  char dir_template[] = "/tmp/tarvo_business_XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return 2;
  const std::string dir = dir_template;
  auto file_of = [&](const Engine& engine, const std::string& name) {
    return dir + "/" + name + "." + engine.name + ".js";
  };
  bool written = true;
  for (const Engine& engine : engines) {
    written &= WriteText(file_of(engine, "empty"), engine.ours ? "function Main() { return 0; }"
                                                               : "function Main() { return 0; }\n"
                                                                 "print(Main());\n");
  }
  for (const std::string& name : names) {
    std::string source = ReadText(ProgramPath(name));
    if (source.empty()) {
      fprintf(stderr, "business: no program %s\n", name.c_str());
      return 2;
    }
    for (const Engine& engine : engines) {
      written &=
          WriteText(file_of(engine, name), engine.ours ? source : source + "\nprint(Main());\n");
    }
  }
  if (!written) return 2;

  // The start of each engine: the median of its runs of the empty program.
  std::vector<double> start(engines.size(), 0);
  for (size_t e = 0; e < engines.size(); ++e) {
    if (engines[e].program.empty()) continue;
    std::vector<double> times;
    for (int r = 0; r < std::max(rounds, 5); ++r) {
      Run run = RunEngine(engines[e], file_of(engines[e], "empty"));
      if (run.seconds < 0) {
        fprintf(stderr, "business: %s does not run an empty program\n", engines[e].name.c_str());
        return 1;
      }
      times.push_back(run.seconds);
    }
    start[e] = Median(times);
  }

  int failures = 0;
  std::vector<double> qjs_ratios;
  std::vector<double> duk_ratios;
  printf("%-10s %10s %10s %10s %9s %9s  %s\n", "program", "ours ms", "qjs ms", "duk ms", "qjs/ours",
         "duk/ours", "checksum");
  for (const std::string& name : names) {
    std::vector<std::vector<double>> times(engines.size());
    std::string answer;
    bool agreed = true;
    for (int r = 0; r < rounds && agreed; ++r) {
      for (size_t e = 0; e < engines.size(); ++e) {
        if (engines[e].program.empty()) continue;
        Run run = RunEngine(engines[e], file_of(engines[e], name));
        if (run.seconds < 0) {
          fprintf(stderr, "business: %s fails on %s: %s\n", engines[e].name.c_str(), name.c_str(),
                  run.output.c_str());
          agreed = false;
          break;
        }
        if (e == 0 && r == 0) answer = run.output;
        if (run.output != answer) {
          fprintf(stderr, "business: %s answers otherwise on %s:\n  %s  %s",
                  engines[e].name.c_str(), name.c_str(), answer.c_str(), run.output.c_str());
          agreed = false;
          break;
        }
        times[e].push_back(std::max(run.seconds - start[e], 1e-4));
      }
    }
    if (!agreed) {
      ++failures;
      continue;
    }
    double ms[3] = {0, 0, 0};
    for (size_t e = 0; e < engines.size(); ++e) {
      if (!times[e].empty()) ms[e] = Median(times[e]) * 1e3;
    }
    char qjs_ratio[16] = "-";
    char duk_ratio[16] = "-";
    if (ms[1] > 0) {
      qjs_ratios.push_back(ms[1] / ms[0]);
      snprintf(qjs_ratio, sizeof qjs_ratio, "%.2f", ms[1] / ms[0]);
    }
    if (ms[2] > 0) {
      duk_ratios.push_back(ms[2] / ms[0]);
      snprintf(duk_ratio, sizeof duk_ratio, "%.2f", ms[2] / ms[0]);
    }
    std::string checksum = answer.substr(0, answer.find('\n'));
    if (checksum.size() > 40) checksum = checksum.substr(0, 37) + "...";
    printf("%-10s %10.1f %10.1f %10.1f %9s %9s  %s\n", name.c_str(), ms[0], ms[1], ms[2], qjs_ratio,
           duk_ratio, checksum.c_str());
    fflush(stdout);
  }
  auto geomean = [](const std::vector<double>& ratios) {
    double log_sum = 0;
    for (double ratio : ratios) log_sum += std::log(ratio);
    return ratios.empty() ? 0.0 : std::exp(log_sum / static_cast<double>(ratios.size()));
  };
  auto lowest = [](const std::vector<double>& ratios) {
    return ratios.empty() ? 0.0 : *std::min_element(ratios.begin(), ratios.end());
  };
  printf(
      "geometric mean qjs/ours = %.2f (lowest %.2f), duk/ours = %.2f (lowest %.2f); "
      "start ms: ours %.1f, qjs %.1f, duk %.1f\n",
      geomean(qjs_ratios), lowest(qjs_ratios), geomean(duk_ratios), lowest(duk_ratios),
      start[0] * 1e3, start[1] * 1e3, start[2] * 1e3);
  for (const std::string& name : names) {
    for (const Engine& engine : engines) unlink(file_of(engine, name).c_str());
  }
  for (const Engine& engine : engines) unlink(file_of(engine, "empty").c_str());
  rmdir(dir.c_str());
  return failures == 0 ? 0 : 1;
}
