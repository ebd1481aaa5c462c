#pragma once
// The --fingerprint mode: one JSON line with the hardware identifier and five component
// hashes, for the host to read.

#include <optional>
#include <string>

#include "fingerprint_sources.h"

namespace virelo::bridge {

// What the hardware identifier hashes: the firmware UUID when there is one, otherwise the
// Windows installation (MachineGuid and volume serial); the processor in both.
ByteString HardwareIdInput(const FingerprintSources& sources);

// Reads the machine and builds the line, line feed included; nothing when the hardware
// identifier cannot be hashed (then the sources after it are not read either).
std::optional<std::string> FingerprintLine();

// Prints FingerprintLine(): kExitSuccess when printed, fingerprint_exit::kNoHardwareId when
// there was nothing to print.
int RunFingerprintMode();

}  // namespace virelo::bridge
