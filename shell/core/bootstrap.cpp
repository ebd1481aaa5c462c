#include "bootstrap.h"

#include <nlohmann/json.hpp>

namespace virelo::shell {
namespace {

struct Substitution {
  std::string_view name;
  std::string value;
};

// One pass over the template, so a value can never be mistaken for a name.
std::string substitute(std::string_view text, const std::initializer_list<Substitution>& subs) {
  std::string out;
  out.reserve(text.size() + 256);
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& s : subs) {
      if (text.substr(i, s.name.size()) == s.name) {
        out += s.value;
        i += s.name.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

}  // namespace

std::string hostBaseAddress(int64_t port) { return "http://127.0.0.1:" + std::to_string(port); }

std::string jsonStringLiteral(std::string_view text) {
  try {
    std::string literal = nlohmann::json(std::string(text)).dump();
    return literal.size() > 1 ? literal : "\"\"";
  } catch (const nlohmann::json::exception&) {  // not UTF-8
    return "\"\"";
  }
}

std::string pageBootstrapScript(int64_t port, std::string_view connectionToken) {
  // The values go in as JSON string literals, so nothing in them can end the string early.
  return substitute(kBootstrapTemplate,
                    {{"VIRELO_ALLOWED_ORIGIN", jsonStringLiteral(hostBaseAddress(port))},
                     {"VIRELO_TOKEN", jsonStringLiteral(connectionToken)},
                     {"VIRELO_PORT", jsonStringLiteral(std::to_string(port))}});
}

std::string shellEventScript(const nlohmann::json& event) {
  std::string json;
  try {
    json = event.dump();
  } catch (const nlohmann::json::exception&) {
    return {};
  }
  return "window.__vireloDispatchNativeMessage && window.__vireloDispatchNativeMessage(" + json +
         ");";
}

}  // namespace virelo::shell
