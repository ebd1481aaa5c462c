// Prints what the shell hands the page, for the bootstrap tests in Node:
//   bootstrap_print script <port> <token>   the bootstrap script with the literals put in
//   bootstrap_print event <json>            the script that delivers one shell event
//   bootstrap_print host-confirmed|host-gone  the shell's answers to the bootstrap's question
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "bootstrap.h"

int main(int argc, char** argv) {
  using namespace virelo::shell;
  const std::string mode = argc > 1 ? argv[1] : "";
  std::string out;
  if (mode == "script" && argc == 4)
    out = pageBootstrapScript(std::strtoll(argv[2], nullptr, 10), argv[3]);
  else if (mode == "event" && argc == 3) out = shellEventScript(nlohmann::json::parse(argv[2]));
  else if (mode == "host-confirmed" && argc == 2) out = kHostConfirmedScript;
  else if (mode == "host-gone" && argc == 2) out = kHostGoneScript;
  else return 2;
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
