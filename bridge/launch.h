#pragma once

namespace virelo::bridge {

// The --launch mode: records the install location, starts the game client with its launch
// arguments and returns its exit code once it has ended, or one of launch_exit (a language or
// identifier that is refused is said on stderr, and nothing is recorded or started). A console
// control event meanwhile ends the client with launch_exit::kClientInterrupted.
int RunLaunchMode();

}  // namespace virelo::bridge
