#pragma once
// What the page's web engine may do on its own: which responses it shows, what its load errors
// mean, and which entries of its context menu stay. The engines' defaults are a browser's
// (save what cannot be shown, Back, Reload, Open in New Window, Download, Inspect); here each
// backend asks these instead.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform.h"

namespace virelo::shell {

// What an engine's load error means for the page.
enum class LoadFailureKind {
  Failed,     // the engine gave up on it (no answer, connection dropped, a response refused ...)
  TimedOut,   // the URL system's own time-out
  Cancelled,  // replaced by another load, or stopped by the shell's navigation policy
};

// Whose address failed: the current host's page (the start page the core loads), another page,
// or no address at all (then it is the load the view runs, whichever that is).
enum class FailedAddress { HostPage, Other, None };

// One table for both engines' error domains and codes; an error it has no row for is a failure.
LoadFailureKind classifyLoadFailure(const LoadFailure& failure, FailedAddress address);

// A Content-Disposition value that makes the response a file to save: any disposition type but
// "inline" (an unknown type is handled as "attachment"). No header, or an empty one, is inline.
bool isAttachment(std::string_view contentDisposition);

// Shown only when the engine can show it and it is not a file to save; anything else is
// refused, never downloaded.
NavigationPolicy decidePolicyForNavigationResponse(const NavigationResponse& response);

// A context menu entry by what it does.
enum class PageMenuEntry { Cut, Copy, Paste, SelectAll, Separator, Other };

// Which entries of a context menu stay, in order: the edit entries, and a separator only
// between two of them. An empty answer for the menu means no menu at all.
std::vector<bool> keptPageMenuEntries(std::span<const PageMenuEntry> entries);

// AppKit: WebKit names its menu entries by identifier ("WKMenuItemIdentifierCopy"); an entry
// with none is Other.
PageMenuEntry pageMenuEntryForIdentifier(std::string_view identifier);

}  // namespace virelo::shell
