#pragma once
// The process exit codes of every mode in one place. 0 is success everywhere; each mode
// numbers its own failures, and 1 is the dispatcher's own code.

namespace virelo::bridge {

constexpr int kExitSuccess = 0;

// wmain: the first argument names no mode.
constexpr int kExitUnknownArgument = 1;

// Serve-pipe mode; success is the host closing the control connection.
namespace serve_pipe_exit {
constexpr int kSettingsMissing = 2;    // port missing, not a number, 0 or above 65535, or no token
constexpr int kSocketLayerFailed = 3;  // or the stop event could not be created
constexpr int kPipeServerFailed = 4;   // a first instance, the relay slots or a listener
constexpr int kControlFailed = 5;      // the control connection failed or was refused
}  // namespace serve_pipe_exit

// Launch mode; once the game client has run, its own exit code.
namespace launch_exit {
constexpr int kSettingsMissing = 2;
// The language or the application identifier is not one the client may be given.
constexpr int kSettingsRefused = 2;
constexpr int kClientNotStarted = 3;
// Stands for the client's code when that cannot be read.
constexpr int kClientCodeUnread = 0;
// The console handler ends the client with this code, so it is the mode's result after an
// interrupt.
constexpr int kClientInterrupted = 1;
}  // namespace launch_exit

// --ensure-registry: the install location could not be recorded, or the identifier was refused.
namespace ensure_registry_exit {
constexpr int kNotRecorded = 2;
}

// --fingerprint: the hardware identifier could not be hashed, so nothing was printed.
namespace fingerprint_exit {
constexpr int kNoHardwareId = 1;
}

}  // namespace virelo::bridge
