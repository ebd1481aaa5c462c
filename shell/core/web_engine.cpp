#include "web_engine.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace virelo::shell {
namespace {

using K = LoadFailureKind;

struct ErrorRow {
  std::string_view domain;
  int64_t code;
  LoadFailureKind elsewhere;   // for another address
  LoadFailureKind onHostPage;  // for the current host's page, or a load without an address
};

// "Interrupted by policy change" is both the shell's own navigation policy (which only ever
// stops another origin's address) and the engine giving up on a response it was told not to
// show, or cannot: for the host's page it is the latter.
constexpr std::array kErrors{
    ErrorRow{"NSURLErrorDomain", -999, K::Cancelled, K::Cancelled},  // NSURLErrorCancelled
    ErrorRow{"NSURLErrorDomain", -1001, K::TimedOut, K::TimedOut},   // NSURLErrorTimedOut
    ErrorRow{"WebKitErrorDomain", 102, K::Cancelled, K::Failed},
    ErrorRow{"WebKitNetworkError", 302, K::Cancelled, K::Cancelled},  // ..._ERROR_CANCELLED
    ErrorRow{"WebKitPolicyError", 102, K::Cancelled, K::Failed},
};

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

LoadFailureKind classifyLoadFailure(const LoadFailure& failure, FailedAddress address) {
  // A sub-frame's load is the page's own business, never the page failing.
  if (!failure.mainFrame) return K::Cancelled;
  const auto row = std::find_if(kErrors.begin(), kErrors.end(), [&](const ErrorRow& r) {
    return r.domain == failure.domain && r.code == failure.code;
  });
  if (row == kErrors.end()) return K::Failed;
  return address == FailedAddress::Other ? row->elsewhere : row->onHostPage;
}

bool isAttachment(std::string_view contentDisposition) {
  const std::string_view type = trim(contentDisposition.substr(0, contentDisposition.find(';')));
  return !type.empty() && !equalsIgnoringCase(type, "inline");
}

NavigationPolicy decidePolicyForNavigationResponse(const NavigationResponse& response) {
  if (!response.canShowMimeType) return NavigationPolicy::Cancel;
  if (response.contentDisposition && isAttachment(*response.contentDisposition))
    return NavigationPolicy::Cancel;
  return NavigationPolicy::Allow;
}

std::vector<bool> keptPageMenuEntries(std::span<const PageMenuEntry> entries) {
  std::vector<bool> kept(entries.size(), false);
  std::optional<size_t> pendingSeparator;
  bool anyKept = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    switch (entries[i]) {
      case PageMenuEntry::Cut:
      case PageMenuEntry::Copy:
      case PageMenuEntry::Paste:
      case PageMenuEntry::SelectAll:
        if (pendingSeparator && anyKept) kept[*pendingSeparator] = true;
        pendingSeparator.reset();
        kept[i] = true;
        anyKept = true;
        break;
      case PageMenuEntry::Separator:
        if (!pendingSeparator) pendingSeparator = i;
        break;
      case PageMenuEntry::Other: break;
    }
  }
  return kept;
}

PageMenuEntry pageMenuEntryForIdentifier(std::string_view identifier) {
  constexpr std::string_view kPrefix = "WKMenuItemIdentifier";
  if (!identifier.starts_with(kPrefix)) return PageMenuEntry::Other;
  identifier.remove_prefix(kPrefix.size());
  if (identifier == "Cut") return PageMenuEntry::Cut;
  if (identifier == "Copy") return PageMenuEntry::Copy;
  if (identifier == "Paste") return PageMenuEntry::Paste;
  if (identifier == "SelectAll") return PageMenuEntry::SelectAll;
  return PageMenuEntry::Other;
}

}  // namespace virelo::shell
