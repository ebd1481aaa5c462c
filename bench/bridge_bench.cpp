// Relay benchmark: the real VireloBridge.exe under Wine against a loopback echo host,
// side by side with a direct named-pipe echo and a direct loopback TCP echo, all driven
// by the same Windows client in the same run. Prints medians and the ratios.
//
//   bridge_bench [--bulk-mib N] [--runs N] [--clients N] [--rounds N] [--compare-bridge EXE]
//   bridge_bench --faults [--cycles N] [--fault-times N] [--burst N]
//   bridge_bench --cpu [--bulk-mib N] [--runs N]
//
// --bridge EXE measures another build of VireloBridge.exe than this build's.
//
// --compare-bridge runs a second bridge (another build of VireloBridge.exe) as a fourth
// path, interleaved with the others, for before/after figures from one run.
// --faults runs the soak and fault part instead (see RunFaults).
// --cpu runs bulk transfers one path at a time and says where the processor time goes
// (see RunCpu).
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host_echo.h"
#include "subprocess.h"
#include "wine.h"

namespace vt = virelo::test_support;
using namespace std::chrono_literals;

namespace {

struct Settings {
  std::string bridge = VIRELO_BENCH_BRIDGE_EXE;
  bool faults = false;
  bool cpu = false;
  std::string compareBridge;
  long cycles = 10000;
  int faultTimes = 300;
  int burst = 1000;
  int runs = 5;
  long bulkMib = 256;
  int clients = 250;
  int rounds = 1000;
  int rttIterations = 2000;
};

std::string WindowsBin() { return VIRELO_BENCH_WINDOWS_BIN; }

vt::SubprocessOptions Wine(const std::string& program, std::vector<std::string> args) {
  return vt::wineCommand(WindowsBin() + "/" + program, std::move(args));
}

// Runs the bench client once and returns the first number after `key`.
double Measure(const std::vector<std::string>& args, const std::string& key,
               std::string* line = nullptr) {
  auto r = vt::run(Wine("bench_client.exe", args), 3600s);
  auto at = r.out.find(key);
  if (!r.status || r.status->code != 0 || at == std::string::npos) {
    std::fprintf(stderr, "bench_client %s failed (exit %d): %s%s\n", args[0].c_str(),
                 r.status ? r.status->code : -1, r.out.c_str(), r.err.c_str());
    std::exit(1);
  }
  if (line) *line = r.out.substr(at, r.out.find('\r', at) - at);
  if (std::getenv("BENCH_VERBOSE")) std::fputs(r.out.c_str(), stdout);
  return std::strtod(r.out.c_str() + at + key.size(), nullptr);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The bridge under Wine as Linux sees it (threads, descriptors, memory) and as Windows
// sees it (its handles, read by a Windows program through wineserver).
struct Usage {
  int threads = 0, fds = 0;
  long handles = -1;  // -1: not readable
  long rssKib = 0, peakRssKib = 0;
};

int CountEntries(const std::string& dir) {
  int n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

long StatusKib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0)
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  return 0;
}

Usage ReadUsage(pid_t pid, bool withHandles = true) {
  Usage u;
  u.threads = CountEntries("/proc/" + std::to_string(pid) + "/task");
  u.fds = CountEntries("/proc/" + std::to_string(pid) + "/fd");
  u.rssKib = StatusKib(pid, "VmRSS");
  u.peakRssKib = StatusKib(pid, "VmHWM");
  if (withHandles) {
    auto r = vt::run(Wine("bench_client.exe", {"proc", "VireloBridge.exe"}), 120s);
    auto at = r.out.find("handles ");
    if (r.status && r.status->code == 0 && at != std::string::npos)
      u.handles = std::strtol(r.out.c_str() + at + 8, nullptr, 10);
  }
  return u;
}

// Relays end on their own threads shortly after their clients: waits (up to 30 s) until
// the bridge is back at `base`, then reads it once more with its handles.
Usage Settled(pid_t pid, const Usage& base) {
  for (int i = 0; i < 300; ++i) {
    Usage u = ReadUsage(pid, false);
    if (u.threads <= base.threads && u.fds <= base.fds) break;
    std::this_thread::sleep_for(100ms);
  }
  return ReadUsage(pid);
}

std::string Describe(const Usage& u, const Usage& base) {
  char text[200];
  std::snprintf(text, sizeof text, "threads %d fds %d handles %ld  %s", u.threads, u.fds, u.handles,
                u.threads == base.threads && u.fds == base.fds && u.handles == base.handles
                    ? "= baseline"
                    : "DIFFERS from baseline");
  return text;
}

// Soak and faults against one bridge and a fault-injecting host; each phase ends with the
// bridge's resources compared with the baseline taken after a short warm-up (the first
// relays load what every later one shares).
int RunFaults(const Settings& s) {
  const std::string token = "bench-token", pipe = "virelo-bench-faults";
  EchoHost host(true, token, true);
  vt::SubprocessOptions bridgeOptions = vt::wineCommand(s.bridge, {"--serve-pipe"});
  bridgeOptions.env["VIRELO_BRIDGE_PORT"] = std::to_string(host.port());
  bridgeOptions.env["VIRELO_BRIDGE_TOKEN"] = token;
  bridgeOptions.env["VIRELO_PIPE_NAME"] = pipe;
  vt::Subprocess bridge(bridgeOptions);
  if (!bridge.waitStdoutContains("VIRELO_PIPE_READY", 120s)) {
    std::fprintf(stderr, "the bridge did not get ready: %s\n", bridge.stderrText().c_str());
    return 1;
  }
  const pid_t pid = bridge.pid();
  bool allMet = true;
  auto alive = [&] { return !bridge.waitFor(0ms).has_value(); };

  Measure({"cycles", "pipe", pipe, "50", "256", "4"}, "cycles ok ");
  std::this_thread::sleep_for(1s);
  const Usage base = Settled(pid, ReadUsage(pid, false));
  std::printf("baseline after 50 warm-up cycles: threads %d fds %d handles %ld rss %.1f MiB\n",
              base.threads, base.fds, base.handles, base.rssKib / 1024.0);
  auto settle = [&](const char* what) {
    Usage u = Settled(pid, base);
    bool same = u.threads == base.threads && u.fds == base.fds && u.handles == base.handles;
    allMet = allMet && same && alive();
    std::printf("  after %s: %s; bridge %s\n", what, Describe(u, base).c_str(),
                alive() ? "running" : "GONE");
    std::fflush(stdout);
  };

  std::string line;
  Measure({"cycles", "pipe", pipe, std::to_string(s.cycles), "256", "4"}, "cycles ok ", &line);
  std::printf("%ld connect/round trip/disconnect cycles, 4 clients at a time: %s\n", s.cycles,
              line.c_str());
  allMet = allMet && line.rfind("cycles ok " + std::to_string(s.cycles) + " of", 0) == 0;
  settle("the cycles");

  for (const char* kind : {"reset", "halfclose", "vanish", "noread"}) {
    Measure({"fault", kind, pipe, std::to_string(s.faultTimes), "4"}, "fault ", &line);
    std::printf("%s x %d, 4 steady clients beside it: %s\n", kind, s.faultTimes, line.c_str());
    long ok = 0, steadyBad = 1;
    std::sscanf(line.c_str(), "fault %*s ok %ld of %*d steady_rounds %*d steady_bad %ld", &ok,
                &steadyBad);
    allMet = allMet && ok == s.faultTimes && steadyBad == 0;
    settle(kind);
  }

  // Peak threads and memory while everyone arrives at once, sampled from /proc.
  std::atomic<bool> sampling{true};
  std::atomic<int> peakThreads{0};
  std::atomic<long> peakRss{0};
  std::thread sampler([&] {
    while (sampling) {
      Usage u = ReadUsage(pid, false);
      peakThreads = std::max(peakThreads.load(), u.threads);
      peakRss = std::max(peakRss.load(), u.rssKib);
      std::this_thread::sleep_for(10ms);
    }
  });
  Measure({"many", "pipe", pipe, std::to_string(s.burst), "10", "256"}, "many ", &line);
  sampling = false;
  sampler.join();
  std::printf("%d clients at once, 10 round trips each: %s\n", s.burst, line.c_str());
  std::printf(
      "  peak: threads %d (baseline %d), rss %.1f MiB (baseline %.1f MiB, VmHWM %.1f MiB)\n",
      peakThreads.load(), base.threads, peakRss / 1024.0, base.rssKib / 1024.0,
      StatusKib(pid, "VmHWM") / 1024.0);
  allMet = allMet && line.rfind("many clients_ok " + std::to_string(s.burst) + " ", 0) == 0;
  settle("the burst");

  host.CloseControl();
  auto status = bridge.waitAll(60s);
  std::printf("bridge exit at the end of the run: %d\n", status ? status->code : -1);
  std::printf("soak and faults: %s\n", allMet ? "all met" : "MISSED");
  return allMet ? 0 : 1;
}

// Processor seconds (user + system) a process has used so far; 0 when it is gone.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::strtod(field.c_str(), nullptr);  // utime, stime
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The prefix's wineserver: the one process of that name (the bench runs one prefix).
pid_t WineserverPid() {
  pid_t found = -1;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      std::ifstream comm(std::string("/proc/") + e->d_name + "/comm");
      std::string name;
      if (std::getline(comm, name) && name.rfind("wineserver", 0) == 0)
        found = static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10));
    }
    closedir(d);
  }
  return found;
}

// Busy and total jiffies of the whole machine.
std::pair<double, double> MachineJiffies() {
  std::ifstream stat("/proc/stat");
  std::string cpu;
  stat >> cpu;
  double busy = 0, total = 0, v = 0;
  for (int i = 0; i < 8 && stat >> v; ++i) {
    total += v;
    if (i != 3 && i != 4) busy += v;  // idle, iowait
  }
  return {busy, total};
}

// RUSAGE_SELF: this process; RUSAGE_CHILDREN: the children it has reaped.
double RusageCpu(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One way to an echo: the client's transport ("pipe" or "tcp") and its pipe name or port.
struct Path {
  const char* name;
  std::string transport, target;
};

// Bulk transfers on one path at a time (the client's own time is only known once it has
// ended), with the processor seconds of every process involved per GiB moved each way and
// how busy the whole machine was. The relay does the pipe path's work and the TCP path's
// work; these figures say how much of each, and whether the machine had room to overlap them.
int RunCpu(const Settings& s, const std::vector<Path>& paths, vt::Subprocess& bridge,
           vt::Subprocess& echo) {
  const pid_t wineserver = WineserverPid();
  const char* parts[] = {"wineserver", "bridge", "pipe echo", "host", "client"};
  std::map<std::string, std::vector<double>> rate, busy;
  std::map<std::string, std::map<std::string, std::vector<double>>> seconds;
  const double gib = s.bulkMib / 1024.0;
  for (int run = 0; run < s.runs; ++run) {
    for (size_t i = 0; i < paths.size(); ++i) {
      const Path& p = paths[(i + run) % paths.size()];
      auto sample = [&] {
        return std::vector<double>{CpuSeconds(wineserver), CpuSeconds(bridge.pid()),
                                   CpuSeconds(echo.pid()), RusageCpu(RUSAGE_SELF),
                                   RusageCpu(RUSAGE_CHILDREN)};
      };
      auto before = sample();
      auto machineBefore = MachineJiffies();
      rate[p.name].push_back(Measure(
          {"bulk", std::to_string(s.bulkMib * 1024 * 1024), p.transport, p.target}, "bulk_mib_s "));
      auto after = sample();
      auto machineAfter = MachineJiffies();
      for (size_t k = 0; k < after.size(); ++k)
        seconds[p.name][parts[k]].push_back((after[k] - before[k]) / gib);
      busy[p.name].push_back(100 * (machineAfter.first - machineBefore.first) /
                             (machineAfter.second - machineBefore.second));
    }
  }
  std::printf(
      "one path at a time, %ld MiB each way, medians of %d runs; processor seconds per GiB "
      "moved each way\n",
      s.bulkMib, s.runs);
  std::printf("  %-6s %9s", "path", "MiB/s");
  for (const char* part : parts) std::printf(" %10s", part);
  std::printf(" %10s %12s\n", "all", "machine busy");
  for (const auto& p : paths) {
    std::printf("  %-6s %9.1f", p.name, Median(rate[p.name]));
    double all = 0;
    for (const char* part : parts) {
      double v = Median(seconds[p.name][part]);
      all += v;
      std::printf(" %10.2f", v);
    }
    std::printf(" %10.2f %11.0f%%\n", all, Median(busy[p.name]));
  }
  std::printf(
      "  (host: the bench's own process, which also holds the echo hosts of both TCP paths)\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--faults" || a == "--cpu") {
      (a == "--faults" ? s.faults : s.cpu) = true;
      continue;
    }
    if (i + 1 == argc) return 64;
    std::string value = argv[++i];
    long v = std::strtol(value.c_str(), nullptr, 10);
    if (a == "--bridge") s.bridge = value;
    else if (a == "--compare-bridge") s.compareBridge = value;
    else if (a == "--cycles") s.cycles = v;
    else if (a == "--fault-times") s.faultTimes = static_cast<int>(v);
    else if (a == "--burst") s.burst = static_cast<int>(v);
    else if (a == "--runs") s.runs = static_cast<int>(v);
    else if (a == "--bulk-mib") s.bulkMib = v;
    else if (a == "--clients") s.clients = static_cast<int>(v);
    else if (a == "--rounds") s.rounds = static_cast<int>(v);
    else return 64;
  }
  if (s.faults) return RunFaults(s);

  const std::string token = "bench-token";
  EchoHost host(true, token);
  EchoHost tcpEcho(false, "");
  const std::string relayPipe = "virelo-bench-relay", directPipe = "virelo-bench-direct";

  auto startBridge = [&](const std::string& exe, const std::string& pipe) {
    vt::SubprocessOptions o = vt::wineCommand(exe, {"--serve-pipe"});
    o.env["VIRELO_BRIDGE_PORT"] = std::to_string(host.port());
    o.env["VIRELO_BRIDGE_TOKEN"] = token;
    o.env["VIRELO_PIPE_NAME"] = pipe;
    auto bridge = std::make_unique<vt::Subprocess>(o);
    if (!bridge->waitStdoutContains("VIRELO_PIPE_READY", 120s)) {
      std::fprintf(stderr, "the bridge %s did not get ready: %s\n", exe.c_str(),
                   bridge->stderrText().c_str());
      std::exit(1);
    }
    return bridge;
  };
  auto bridge = startBridge(s.bridge, relayPipe);
  std::unique_ptr<vt::Subprocess> compareBridge;
  if (!s.compareBridge.empty())
    compareBridge = startBridge(s.compareBridge, "virelo-bench-compare");
  vt::Subprocess echo(Wine("bench_pipe_echo.exe", {directPipe}));
  if (!echo.waitStdoutContains("ready", 120s)) return 1;

  std::vector<Path> paths = {{"relay", "pipe", relayPipe},
                             {"pipe", "pipe", directPipe},
                             {"tcp", "tcp", std::to_string(tcpEcho.port())}};
  if (s.cpu) {
    int rc = RunCpu(s, paths, *bridge, echo);
    host.CloseControl();
    bridge->waitAll(60s);
    return rc;
  }
  if (compareBridge) paths.push_back({"compare", "pipe", "virelo-bench-compare"});

  std::map<std::string, std::vector<double>> rtt, bulk;
  const std::string bulkBytes = std::to_string(s.bulkMib * 1024 * 1024);
  for (int run = 0; run < s.runs; ++run) {
    // Paths side by side within a run (round trips even interleaved in small blocks), so
    // drift in the machine's load hits all alike; each run starts with the next path, so
    // none always comes first.
    std::vector<const Path*> order;
    for (size_t i = 0; i < paths.size(); ++i) order.push_back(&paths[(i + run) % paths.size()]);
    std::vector<std::string> rttArgs = {"rtt", std::to_string(s.rttIterations), "256"};
    for (const Path* p : order) rttArgs.insert(rttArgs.end(), {p->transport, p->target});
    std::string rttLine;
    Measure(rttArgs, "rtt_us ", &rttLine);
    std::istringstream medians(rttLine.substr(std::strlen("rtt_us ")));
    for (const Path* p : order) {
      double v = 0;
      medians >> v;
      rtt[p->name].push_back(v);
    }
    // Bulk transfers interleaved too, in blocks of about 8 MiB per path, in the same order.
    std::vector<std::string> bulkArgs = {"bulk", bulkBytes};
    for (const Path* p : order) bulkArgs.insert(bulkArgs.end(), {p->transport, p->target});
    std::string bulkLine;
    Measure(bulkArgs, "bulk_mib_s ", &bulkLine);
    std::istringstream rates(bulkLine.substr(std::strlen("bulk_mib_s ")));
    for (const Path* p : order) {
      double v = 0;
      rates >> v;
      bulk[p->name].push_back(v);
    }
    for (const auto& p : paths)
      std::printf("run %d %-7s rtt %8.1f us  bulk %8.1f MiB/s\n", run + 1, p.name,
                  rtt[p.name].back(), bulk[p.name].back());
    std::fflush(stdout);
  }
  std::string manyLine;
  Measure({"many", "pipe", relayPipe, std::to_string(s.clients), std::to_string(s.rounds), "256"},
          "clients_ok ", &manyLine);

  // Each run's ratio pairs measurements taken seconds apart, so load that other work puts
  // on the machine cancels out better than in a ratio of separate medians.
  auto rttRatio = [&](const char* relay) {
    std::vector<double> r;
    for (int run = 0; run < s.runs; ++run)
      r.push_back(rtt[relay][run] / (rtt["pipe"][run] + rtt["tcp"][run]));
    return Median(r);
  };
  auto bulkRatio = [&](const char* relay) {
    std::vector<double> r;
    for (int run = 0; run < s.runs; ++run)
      r.push_back(bulk[relay][run] / std::min(bulk["pipe"][run], bulk["tcp"][run]));
    return Median(r);
  };
  std::printf("\nmedians of %d runs, 256-byte round trips x %d, %ld MiB each way\n", s.runs,
              s.rttIterations, s.bulkMib);
  for (const auto& p : paths)
    std::printf("  %-7s round trip %7.1f us, throughput %7.1f MiB/s\n", p.name, Median(rtt[p.name]),
                Median(bulk[p.name]));
  for (const char* relay : {"relay", "compare"}) {
    if (!rtt.count(relay)) continue;
    double r = rttRatio(relay), b = bulkRatio(relay);
    std::printf("  %-7s RTT ratio  / (pipe + tcp)      = %.2f  (target <= 1.15) %s\n", relay, r,
                r <= 1.15 ? "met" : "MISSED");
    std::printf("  %-7s throughput / slower baseline  = %.2f  (target >= 0.90) %s\n", relay, b,
                b >= 0.9 ? "met" : "MISSED");
  }
  std::printf("  %d clients x %d round trips via relay: %s\n", s.clients, s.rounds,
              manyLine.c_str());

  host.CloseControl();
  bridge->waitAll(60s);
  if (compareBridge) compareBridge->waitAll(60s);
  return 0;
}
