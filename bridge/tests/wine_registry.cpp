#include "wine_registry.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "wine.h"

using namespace std::chrono_literals;

namespace virelo::test_support {
namespace {

RunResult Reg(std::vector<std::string> args) {
  auto r = run(wineCommand("reg", std::move(args)), 60s);
  if (!r.status) throw std::runtime_error("reg did not finish");
  return r;
}

}  // namespace

std::string UninstallKey(const std::string& applicationId) {
  return "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{" + applicationId +
         "}_is1";
}

std::optional<RegValue> QueryValue32(const std::string& key, const std::string& name) {
  auto r = Reg({"query", key, "/v", name, "/reg:32"});
  if (r.status->code != 0) return std::nullopt;
  // reg prints "    <name>    <type>    <data>"; data may hold anything but a line end.
  const std::string lead = "    " + name + "    ";
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(lead, 0) != 0) continue;
    std::string rest = line.substr(lead.size());
    auto gap = rest.find("    ");
    if (gap == std::string::npos) return RegValue{rest, ""};
    return RegValue{rest.substr(0, gap), rest.substr(gap + 4)};
  }
  return std::nullopt;
}

bool KeyExists(const std::string& key, bool view64) {
  return Reg({"query", key, view64 ? "/reg:64" : "/reg:32"}).status->code == 0;
}

void DeleteKey32(const std::string& key) { Reg({"delete", key, "/f", "/reg:32"}); }

void AddValue32(const std::string& key, const std::string& name, const std::string& type,
                const std::string& data) {
  auto r = Reg({"add", key, "/v", name, "/t", type, "/d", data, "/f", "/reg:32"});
  if (r.status->code != 0) throw std::runtime_error("reg add failed: " + r.err);
}

std::string ExportKey32(const std::string& key, const std::string& scratchDir) {
  const std::string file = scratchDir + "/export.reg";
  std::remove(file.c_str());
  if (Reg({"export", key, WinePath(file), "/y", "/reg:32"}).status->code != 0) return {};
  std::ifstream in(file, std::ios::binary);
  std::string utf16((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // reg writes UTF-16LE with a byte-order mark; the keys and values here are ASCII.
  std::string text;
  for (size_t i = 2; i + 1 < utf16.size(); i += 2) {
    if (utf16[i + 1] != 0) throw std::runtime_error("non-ASCII text in export");
    text += utf16[i];
  }
  return text;
}

std::string WinePath(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

}  // namespace virelo::test_support
