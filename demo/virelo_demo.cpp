// The end-to-end flow as far as it exists: the real VireloBridge.exe under Wine serving
// the game client's pipe, between a stand-in host and a stand-in game client, with every
// step and every byte that crosses printed.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "host_stand_in.h"
#include "show.h"
#include "subprocess.h"
#include "wine.h"

namespace vt = virelo::test_support;
using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 120s;
const std::string kPipeName = "VireloClientJSONRPC";

vt::SubprocessOptions Wine(const std::string& program, std::vector<std::string> args) {
  return vt::wineCommand(program, std::move(args));
}

// Prints the lines a child wrote since the last call, under its name.
void Relay(vt::Subprocess& child, const std::string& who, std::size_t* shown) {
  std::string out = child.stdoutText();
  while (true) {
    auto end = out.find('\n', *shown);
    if (end == std::string::npos) break;
    std::string line = out.substr(*shown, end - *shown);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    demo::Note(who, line);
    *shown = end + 1;
  }
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "demo failed: %s\n", why.c_str());
  return 1;
}

std::string Describe(const std::optional<vt::ExitStatus>& status) {
  if (!status) return "still running";
  if (!status->exited()) return "ended by signal " + std::to_string(status->signal);
  return "exit code " + std::to_string(status->code);
}

std::string Output(const std::string& out, const std::string& err) {
  std::string text;
  if (!out.empty()) text += "; last lines of its stdout:" + demo::LastLines(out);
  if (!err.empty()) text += "; last lines of its stderr:" + demo::LastLines(err);
  if (text.empty()) text = "; no output";
  return text;
}

// Why a child let the flow down: how it stands (given a moment to end) and what it wrote last.
std::string Why(const std::string& who, vt::Subprocess& child) {
  const auto status = child.waitAll(2s);
  return who + ": " + Describe(status) + Output(child.stdoutText(), child.stderrText());
}

int ServePipeFlow() {
  demo::Step("Host stand-in listens for the bridge on 127.0.0.1");
  demo::HostStandIn host;
  demo::Note("host", "port " + std::to_string(host.port()) + ", token " + host.token());

  demo::Step("Host starts VireloBridge.exe --serve-pipe under Wine");
  vt::SubprocessOptions options = Wine(VIRELO_DEMO_BRIDGE_EXE, {"--serve-pipe"});
  options.env["VIRELO_BRIDGE_PORT"] = std::to_string(host.port());
  options.env["VIRELO_BRIDGE_TOKEN"] = host.token();
  options.env["VIRELO_PIPE_NAME"] = kPipeName;
  demo::Note("host", "VIRELO_BRIDGE_PORT=" + std::to_string(host.port()) +
                         " VIRELO_BRIDGE_TOKEN=" + host.token() + " VIRELO_PIPE_NAME=" + kPipeName);
  vt::Subprocess bridge(options);

  demo::Step("Bridge opens its CONTROL connection; the host answers the handshake");
  auto control = host.Accept("CONTROL", kWait);
  if (!control) return Fail("no authenticated CONTROL connection; " + Why("bridge", bridge));

  demo::Step("Bridge announces that the pipe is served");
  if (!bridge.waitStdoutContains("VIRELO_PIPE_READY", kWait))
    return Fail("no readiness line; " + Why("bridge", bridge));
  demo::Bytes("bridge", "-> stdout", bridge.stdoutText());

  demo::Step("A game client stand-in opens \\\\.\\pipe\\" + kPipeName + " and sends a request");
  const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  vt::Subprocess client(
      Wine(VIRELO_DEMO_WINDOWS_BIN "/demo_pipe_client.exe", {kPipeName, request}));
  std::size_t clientShown = 0;

  demo::Step("Bridge opens a PROXY connection for that client; the host answers the handshake");
  auto proxy = host.Accept("PROXY", kWait);
  if (!proxy)
    return Fail("no authenticated PROXY connection; " + Why("bridge", bridge) + "\n" +
                Why("client", client));

  demo::Step("The request crosses the relay; the host answers and closes the PROXY connection");
  auto received = vt::recvLine(proxy->get(), kWait);
  if (!received)
    return Fail("the request did not arrive; " + Why("bridge", bridge) + "\n" +
                Why("client", client));
  Relay(client, "client", &clientShown);
  demo::Bytes("host", "<- bridge", *received);
  const std::string answer = R"({"jsonrpc":"2.0","id":1,"result":"pong"})"
                             "\n";
  vt::sendAll(proxy->get(), answer);
  demo::Bytes("host", "-> bridge", answer);
  proxy->reset();

  demo::Step("The client reads the answer, then sees its pipe end");
  if (!client.waitAll(kWait)) return Fail("the client did not finish; " + Why("client", client));
  Relay(client, "client", &clientShown);

  demo::Step("Host closes the CONTROL connection; the run ends");
  control->reset();
  auto status = bridge.waitAll(kWait);
  if (!status) return Fail("the bridge did not end; " + Why("bridge", bridge));
  demo::Note("bridge", Describe(status));
  if (!status->exited() || status->code != 0)
    return Fail("the bridge's run failed; " + Why("bridge", bridge));
  return 0;
}

}  // namespace

int main() {
  const std::string prefix = VIRELO_DEMO_WINEPREFIX;
  setenv("WINEPREFIX", prefix.c_str(), 1);
  setenv("WINEDEBUG", "-all", 1);
  setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
  demo::Step("Wine prefix " + prefix + " (booted once, then reused)");
  vt::SubprocessOptions start;
  start.argv = {VIRELO_DEMO_SCRIPTS "/wine-prefix", "start"};
  const vt::RunResult started = vt::run(start, 300s);
  if (!started.status || !started.status->exited() || started.status->code != 0)
    return Fail("the Wine prefix did not start: scripts/wine-prefix start, " +
                (started.status ? Describe(started.status) : "not ended in 300 s") +
                Output(started.out, started.err));

  int result = ServePipeFlow();
  std::system(VIRELO_DEMO_SCRIPTS "/wine-prefix stop >/dev/null 2>&1");
  std::printf("\n%s\n", result == 0 ? "demo finished" : "demo failed");
  return result;
}
