// What the page's engine may do: how its errors read, which responses it shows, which context
// menu entries stay.
#include <gtest/gtest.h>

#include "web_engine.h"

namespace virelo::shell {
namespace {

using K = LoadFailureKind;
using A = FailedAddress;

// The frame is decisive for a sub-frame: both such rows expect Cancelled even though their domain
// and code give Failed in the main frame. In the main frame the domain and code are read as a
// pair, and the address settles the cases they leave open. Code 102 in WebKitPolicyError, for
// example, is Failed for HostPage but Cancelled for Other, while -999 in NSURLErrorDomain is
// Cancelled for both.
TEST(WebEngine, LoadErrorsOfBothEnginesAreClassifiedByDomainCodeFrameAndAddress) {
  // Neighbouring rows mostly differ in one input, so a failing row points at the input that was
  // misjudged. A new code needs a row for each address that changes its result.
  struct Row {
    const char* domain;
    int64_t code;
    bool mainFrame;
    FailedAddress address;
    LoadFailureKind kind;
  } rows[] = {
      // AppKit
      {"NSURLErrorDomain", -999, true, A::HostPage, K::Cancelled},  // replaced by another load
      {"NSURLErrorDomain", -999, true, A::Other, K::Cancelled},
      {"NSURLErrorDomain", -1001, true, A::HostPage, K::TimedOut},
      {"NSURLErrorDomain", -1004, true, A::HostPage, K::Failed},  // cannot connect
      {"NSURLErrorDomain", -1005, true, A::None, K::Failed},      // connection lost
      // A response WebKit will not show, or was told not to, for the host's page; the shell's
      // own navigation policy for any other address.
      {"WebKitErrorDomain", 102, true, A::HostPage, K::Failed},
      {"WebKitErrorDomain", 102, true, A::None, K::Failed},
      {"WebKitErrorDomain", 102, true, A::Other, K::Cancelled},
      {"WebKitErrorDomain", 100, true, A::HostPage, K::Failed},  // cannot show the type
      // GTK
      {"WebKitNetworkError", 302, true, A::HostPage, K::Cancelled},
      {"WebKitNetworkError", 302, true, A::Other, K::Cancelled},
      {"WebKitNetworkError", 300, true, A::HostPage, K::Failed},  // transport
      {"WebKitNetworkError", 399, true, A::HostPage, K::Failed},
      {"WebKitPolicyError", 102, true, A::HostPage, K::Failed},
      {"WebKitPolicyError", 102, true, A::Other, K::Cancelled},
      {"WebKitPolicyError", 100, true, A::HostPage, K::Failed},
      {"g-io-error-quark", 39, true, A::HostPage, K::Failed},  // connection refused
      // The same codes in another domain mean nothing of the above.
      {"WebKitNetworkError", -999, true, A::HostPage, K::Failed},
      {"NSURLErrorDomain", 302, true, A::HostPage, K::Failed},
      // A sub-frame's failure is the page's own business.
      {"NSURLErrorDomain", -1004, false, A::HostPage, K::Cancelled},
      {"WebKitPolicyError", 102, false, A::HostPage, K::Cancelled},
  };
  for (const auto& row : rows) {
    // The last two values are the same for every row, so no expectation here depends on them. The
    // initializer is positional and must follow the field order of LoadFailure.
    const LoadFailure failure{row.domain, row.code, row.mainFrame, false, std::nullopt};
    // EXPECT_EQ does not stop the test, so one run reports every wrong row. The address is printed
    // as its enum number.
    EXPECT_EQ(classifyLoadFailure(failure, row.address), row.kind)
        << row.domain << " " << row.code << " main frame " << row.mainFrame << " address "
        << static_cast<int>(row.address);
  }
}

// Two conditions must both hold for Allow. An engine that cannot show the type cancels even an
// inline response. Otherwise the part before the first semicolon decides, without regard to case
// or surrounding spaces: " Inline ; filename=..." counts as inline. The whole word must match,
// since "inline-ish" is cancelled.
TEST(WebEngine, AResponseIsShownOnlyWhenTheEngineCanShowItAndItIsNoFileToSave) {
  struct Row {
    bool canShow;
    std::optional<std::string> disposition;
    NavigationPolicy policy;
  } rows[] = {
      {true, std::nullopt, NavigationPolicy::Allow},
      {true, "", NavigationPolicy::Allow},
      {true, "inline", NavigationPolicy::Allow},
      {true, " Inline ; filename=\"page.html\"", NavigationPolicy::Allow},
      {true, "attachment", NavigationPolicy::Cancel},
      {true, "ATTACHMENT; filename=launcher.bin", NavigationPolicy::Cancel},
      {true, "attachment;filename*=UTF-8''x.bin", NavigationPolicy::Cancel},
      {true, "form-data; name=x", NavigationPolicy::Cancel},  // an unknown type is a file
      {true, "inline-ish", NavigationPolicy::Cancel},
      {false, std::nullopt, NavigationPolicy::Cancel},
      {false, "inline", NavigationPolicy::Cancel},
  };
  for (const auto& row : rows) {
    // A fresh response for each row keeps values from an earlier row out of the next one.
    NavigationResponse response;
    response.url = "http://127.0.0.1:4321/";
    response.canShowMimeType = row.canShow;
    response.contentDisposition = row.disposition;
    // The frame must not change the policy, unlike in the load failure test, so each of the 11
    // rows is checked twice.
    for (const bool mainFrame : {true, false}) {
      response.mainFrame = mainFrame;
      // value_or lets a row without a disposition be printed; reading the empty optional directly
      // would be undefined.
      EXPECT_EQ(decidePolicyForNavigationResponse(response), row.policy)
          << row.canShow << " " << row.disposition.value_or("(none)") << " " << mainFrame;
    }
  }
}

// A separator survives only with a kept entry on both sides, and a run of dropped entries leaves
// just one. In copy, separator, other, separator, paste, the first separator stays and the second
// goes. In the field row, the separator after select-all goes because no edit entry follows it.
TEST(WebEngine, TheContextMenuKeepsTheEditEntriesWithSeparatorsOnlyBetweenThem) {
  using E = PageMenuEntry;
  const E cut = E::Cut, copy = E::Copy, paste = E::Paste, all = E::SelectAll, sep = E::Separator,
          other = E::Other;
  // The flags in kept match entries by index, so both lists need the same length in every row.
  struct Row {
    const char* name;
    std::vector<E> entries;
    std::vector<bool> kept;
  } rows[] = {
      {"a link: open, open in new window, download, copy link", {other, other, other, other, sep,
       other}, {false, false, false, false, false, false}},
      {"the page: back, forward, reload, inspect", {other, other, other, sep, other},
       {false, false, false, false, false}},
      {"a field", {cut, copy, paste, sep, all, sep, other},
       {true, true, true, true, true, false, false}},
      {"a selection among other entries", {other, sep, copy, sep, other, sep, sep, other},
       {false, false, true, false, false, false, false, false}},
      {"dropped entries between edit entries leave one separator",
       {copy, sep, other, sep, paste}, {true, true, false, false, true}},
      {"no separator where none was", {copy, other, paste}, {true, false, true}},
      {"empty", {}, {}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(keptPageMenuEntries(row.entries), row.kept) << row.name;
  }
}

// Identifiers must match in full. A prefix test would take CopyLink and CopyImage for Copy, and
// the bare word "Copy" is not enough either. Whatever maps to Other is dropped by the filter
// tested above.
TEST(WebEngine, AppKitMenuEntriesAreKnownByWebKitsIdentifiers) {
  struct Row {
    const char* identifier;
    PageMenuEntry entry;
  } rows[] = {
      {"WKMenuItemIdentifierCut", PageMenuEntry::Cut},
      {"WKMenuItemIdentifierCopy", PageMenuEntry::Copy},
      {"WKMenuItemIdentifierPaste", PageMenuEntry::Paste},
      {"WKMenuItemIdentifierCopyLink", PageMenuEntry::Other},
      {"WKMenuItemIdentifierCopyImage", PageMenuEntry::Other},
      {"WKMenuItemIdentifierOpenLinkInNewWindow", PageMenuEntry::Other},
      {"WKMenuItemIdentifierDownloadLinkedFile", PageMenuEntry::Other},
      {"WKMenuItemIdentifierReload", PageMenuEntry::Other},
      {"WKMenuItemIdentifierInspectElement", PageMenuEntry::Other},
      {"WKMenuItemIdentifierGoBack", PageMenuEntry::Other},
      {"Copy", PageMenuEntry::Other},
      {"", PageMenuEntry::Other},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(pageMenuEntryForIdentifier(row.identifier), row.entry) << row.identifier;
  }
}

}  // namespace
}  // namespace virelo::shell
