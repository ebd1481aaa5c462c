// Relay benchmark: the real VireloBridge.exe under Wine against a loopback echo host,
// side by side with a direct named-pipe echo and a direct loopback TCP echo, all driven
// by the same Windows client in the same run. Prints medians and the ratios.
//
//   bridge_bench [--bulk-mib N] [--runs N] [--clients N] [--rounds N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host_echo.h"
#include "subprocess.h"

namespace vt = virelo::testing;
using namespace std::chrono_literals;

namespace {

struct Settings {
  int runs = 5;
  long bulkMib = 256;
  int clients = 250;
  int rounds = 1000;
  int rttIterations = 2000;
};

std::string WindowsBin() { return VIRELO_BENCH_WINDOWS_BIN; }

vt::SubprocessOptions Wine(const std::string& program, std::vector<std::string> args) {
  vt::SubprocessOptions o;
  o.argv = {"wine", WindowsBin() + "/" + program};
  for (auto& a : args) o.argv.push_back(std::move(a));
  return o;
}

// Runs the bench client once and returns the first number after `key`.
double Measure(const std::vector<std::string>& args, const std::string& key, std::string* line = nullptr) {
  auto r = vt::run(Wine("bench_client.exe", args), 3600s);
  auto at = r.out.find(key);
  if (!r.status || r.status->code != 0 || at == std::string::npos) {
    std::fprintf(stderr, "bench_client %s failed (exit %d): %s%s\n", args[0].c_str(),
                 r.status ? r.status->code : -1, r.out.c_str(), r.err.c_str());
    std::exit(1);
  }
  if (line) *line = r.out.substr(at, r.out.find('\r', at) - at);
  return std::strtod(r.out.c_str() + at + key.size(), nullptr);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    long v = std::strtol(argv[i + 1], nullptr, 10);
    if (a == "--runs") s.runs = static_cast<int>(v);
    else if (a == "--bulk-mib") s.bulkMib = v;
    else if (a == "--clients") s.clients = static_cast<int>(v);
    else if (a == "--rounds") s.rounds = static_cast<int>(v);
    else return 64;
  }

  const std::string token = "bench-token";
  EchoHost host(true, token);
  EchoHost tcpEcho(false, "");
  const std::string relayPipe = "virelo-bench-relay", directPipe = "virelo-bench-direct";

  vt::SubprocessOptions bridgeOptions;
  bridgeOptions.argv = {"wine", VIRELO_BENCH_BRIDGE_EXE, "--serve-pipe"};
  bridgeOptions.env["VIRELO_BRIDGE_PORT"] = std::to_string(host.port());
  bridgeOptions.env["VIRELO_BRIDGE_TOKEN"] = token;
  bridgeOptions.env["VIRELO_PIPE_NAME"] = relayPipe;
  vt::Subprocess bridge(bridgeOptions);
  if (!bridge.wait_stdout_contains("VIRELO_PIPE_READY", 120s)) {
    std::fprintf(stderr, "the bridge did not get ready: %s\n", bridge.stderr_text().c_str());
    return 1;
  }
  vt::Subprocess echo(Wine("bench_pipe_echo.exe", {directPipe}));
  if (!echo.wait_stdout_contains("ready", 120s)) return 1;

  struct Path {
    const char* name;
    std::string transport, target;
  };
  const Path paths[] = {{"relay", "pipe", relayPipe},
                        {"pipe", "pipe", directPipe},
                        {"tcp", "tcp", std::to_string(tcpEcho.port())}};

  std::map<std::string, std::vector<double>> rtt, bulk;
  const std::string bulkBytes = std::to_string(s.bulkMib * 1024 * 1024);
  for (int run = 0; run < s.runs; ++run) {
    // Paths side by side within a run (round trips even interleaved in small blocks), so
    // drift in the machine's load hits all alike.
    std::vector<std::string> rttArgs = {"rtt", std::to_string(s.rttIterations), "256"};
    for (const auto& p : paths) rttArgs.insert(rttArgs.end(), {p.transport, p.target});
    std::string rttLine;
    Measure(rttArgs, "rtt_us ", &rttLine);
    std::istringstream medians(rttLine.substr(std::strlen("rtt_us ")));
    for (const auto& p : paths) {
      double v = 0;
      medians >> v;
      rtt[p.name].push_back(v);
    }
    for (const auto& p : paths)
      bulk[p.name].push_back(Measure({"bulk", p.transport, p.target, bulkBytes}, "bulk_mib_s "));
    for (const auto& p : paths)
      std::printf("run %d %-5s rtt %8.1f us  bulk %8.1f MiB/s\n", run + 1, p.name, rtt[p.name].back(),
                  bulk[p.name].back());
    std::fflush(stdout);
  }
  std::string manyLine;
  Measure({"many", "pipe", relayPipe, std::to_string(s.clients), std::to_string(s.rounds), "256"}, "clients_ok ",
          &manyLine);

  // Each run's ratio pairs measurements taken seconds apart, so load that other work puts
  // on the machine cancels out better than in a ratio of separate medians.
  std::vector<double> rttRatios, bulkRatios;
  for (int run = 0; run < s.runs; ++run) {
    rttRatios.push_back(rtt["relay"][run] / (rtt["pipe"][run] + rtt["tcp"][run]));
    bulkRatios.push_back(bulk["relay"][run] / std::min(bulk["pipe"][run], bulk["tcp"][run]));
  }
  double rttRatio = Median(rttRatios), bulkRatio = Median(bulkRatios);
  std::printf("\nmedians of %d runs, 256-byte round trips x %d, %ld MiB each way\n", s.runs, s.rttIterations,
              s.bulkMib);
  std::printf("  round trip   relay %.1f us, pipe %.1f us, tcp %.1f us\n", Median(rtt["relay"]),
              Median(rtt["pipe"]), Median(rtt["tcp"]));
  std::printf("  throughput   relay %.1f MiB/s, pipe %.1f MiB/s, tcp %.1f MiB/s\n", Median(bulk["relay"]),
              Median(bulk["pipe"]), Median(bulk["tcp"]));
  std::printf("  RTT ratio  relay / (pipe + tcp)      = %.2f  (target <= 1.20) %s\n", rttRatio,
              rttRatio <= 1.2 ? "met" : "MISSED");
  std::printf("  throughput ratio relay / slower base = %.2f  (target >= 0.80) %s\n", bulkRatio,
              bulkRatio >= 0.8 ? "met" : "MISSED");
  std::printf("  %d clients x %d round trips via relay: %s\n", s.clients, s.rounds, manyLine.c_str());

  host.CloseControl();
  bridge.wait_all(60s);
  return 0;
}
