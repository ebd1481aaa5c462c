#pragma once
// The page bootstrap script and the texts the shell evaluates in the page.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace virelo::shell {

// "http://127.0.0.1:" + port: the page's origin.
std::string hostBaseAddress(int64_t port);

// The JSON string literal of `text`, quotes included; "\"\"" when it cannot be serialised.
std::string jsonStringLiteral(std::string_view text);

// The bootstrap script with the allowed origin, the token and the port put in.
std::string pageBootstrapScript(int64_t port, std::string_view connectionToken);

// The script that hands a shell event to the page's listeners; empty when the event cannot be
// serialised.
std::string shellEventScript(const nlohmann::json& event);

// The page message with which the bootstrap asks whether its host still runs, after one of its
// sockets to the host closed; until the answer, its new sockets carry no token.
inline constexpr const char* kHostCheckMessage = "host:check";
// The answers: the host runs (new sockets carry the token again), and the host is gone (none
// ever does again). Harmless in a document without the bootstrap.
inline constexpr const char* kHostConfirmedScript =
    "window.__vireloHostConfirmed && window.__vireloHostConfirmed();";
inline constexpr const char* kHostGoneScript =
    "window.__vireloHostGone && window.__vireloHostGone();";

// The script text as it stands in bootstrap.js (embedded at build time).
extern const std::string_view kBootstrapTemplate;

}  // namespace virelo::shell
