/*
 * Turns the machine's identity sources into one JSON line: a SHA-256 identifier over the board or
 * Windows values, and five separate component hashes. One FingerprintSources is filled in two
 * stages, the first reading just what HardwareIdInput uses. A component that is empty or cannot be
 * hashed becomes "0" and the line is still built.
 */
#include "fingerprint.h"

#include <cstdio>

#include "exit_codes.h"
#include "fingerprint_hash.h"

namespace virelo::bridge {

ByteString HardwareIdInput(const FingerprintSources& s) {
  // The tags "board" and "os" differ, so the two forms never produce the same input.
  if (!s.board.empty()) return "VireloHwid1|board|" + s.board + "|" + s.cpu;
  return "VireloHwid1|os|" + s.windows + "|" + s.volume + "|" + s.cpu;
}

std::optional<std::string> FingerprintLine() {
  FingerprintSources s;
  s.board = ReadBoardUuid();
  s.cpu = ReadCpuSignature();
  s.windows = ReadMachineGuid();
  s.volume = ReadSystemVolumeSerial();

  Sha256Digest digest;
  if (!ComputeSha256(HardwareIdInput(s), digest)) return std::nullopt;
  const std::string hardwareId = ToHexLower(digest);

  const std::string volume = ComponentHash("volume", s.volume);
  const std::string windows = ComponentHash("windows", s.windows);
  s.mac = ReadPrimaryMacAddress();
  const std::string mac = ComponentHash("mac", s.mac);
  s.disk = ReadSystemDiskSerial();
  const std::string disk = ComponentHash("disk", s.disk);
  const std::string board = ComponentHash("board", s.board);

  const std::string components = board + "." + disk + "." + mac + "." + windows + "." + volume;
  // Needs no JSON escaping: both values hold nothing but hex digits and dots.
  return "{\"hardwareId\":\"" + hardwareId + "\",\"components\":\"" + components + "\"}\n";
}

int RunFingerprintMode() {
  std::optional<std::string> line = FingerprintLine();
  if (!line) return fingerprint_exit::kNoHardwareId;
  // stdout is in text mode: the line feed leaves as CR LF.
  std::fputs(line->c_str(), stdout);
  std::fflush(stdout);
  return kExitSuccess;
}

}  // namespace virelo::bridge
