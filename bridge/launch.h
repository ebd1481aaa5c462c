#pragma once

// The --launch mode: records the install location, starts the game client with its launch
// arguments and returns its exit code once it has ended (2: settings missing, 3: it could not
// be started). A console control event meanwhile ends the client with code 1.
int RunLaunchMode();
