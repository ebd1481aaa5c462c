// The host output line reader: cost per byte of long lines against short lines, read as the
// port wait reads them (4 KiB at a time). A reader that rescans its buffer on every read pays
// for a long line once per read; one that decodes each byte once pays the same per byte.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host_output.h"

namespace {

using virelo::shell::HostOutputLines;
using virelo::shell::kMaxHostOutputLineBytes;

// Lines of `lineBytes` (then a line feed) up to `total` bytes.
std::string output(size_t lineBytes, size_t total) {
  std::string line(lineBytes, 'a');
  line += '\n';
  std::string text;
  while (text.size() < total) text += line;
  return text;
}

double nanosecondsPerByte(const std::string& text) {
  const auto start = std::chrono::steady_clock::now();
  HostOutputLines reader;
  size_t lines = 0;
  for (size_t at = 0; at < text.size(); at += 4096) {
    reader.append(std::string_view(text).substr(at, 4096));
    while (reader.nextLine()) ++lines;
  }
  const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  if (lines == 0 && text.find('\n') != std::string::npos && text.size() < kMaxHostOutputLineBytes)
    std::abort();  // keeps the work from being optimised away
  return spent.count() / static_cast<double>(text.size());
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  const size_t total = 64u << 20;
  struct Workload {
    const char* name;
    std::string text;
  } workloads[] = {
      {"short lines (80 B), the baseline", output(80, total)},
      {"lines just under the limit (60 KiB)", output(60 * 1024, total)},
      {"one line without a break", std::string(total, 'a')},
  };
  std::vector<std::vector<double>> ratios(std::size(workloads));
  std::vector<std::vector<double>> figures(std::size(workloads));
  for (int run = 0; run < runs; ++run) {
    double baseline = 0;
    for (size_t w = 0; w < std::size(workloads); ++w) {
      const double ns = nanosecondsPerByte(workloads[w].text);
      if (w == 0) baseline = ns;
      figures[w].push_back(ns);
      ratios[w].push_back(ns / baseline);
    }
  }
  std::printf("%-40s %12s %10s\n", "host output, 64 MiB in 4 KiB reads", "ns per byte", "ratio");
  for (size_t w = 0; w < std::size(workloads); ++w)
    std::printf("%-40s %12.2f %10.2f\n", workloads[w].name, median(figures[w]), median(ratios[w]));
  std::printf("target: every ratio <= 2 (each byte decoded once, whatever the line length)\n");
  return 0;
}
