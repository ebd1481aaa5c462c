// Prints the six raw fingerprint sources as "name hex" lines, so a test can hash them with
// another SHA-256 and compare with what VireloBridge prints.
#include <cstdio>

#include "fingerprint_sources.h"

namespace {

void Print(const char* name, const ByteString& value) {
  std::printf("%s ", name);
  for (unsigned char c : value) std::printf("%02x", c);
  std::printf("\n");
}

}  // namespace

int main() {
  Print("board", ReadBoardUuid());
  Print("cpu", ReadCpuSignature());
  Print("windows", ReadMachineGuid());
  Print("volume", ReadSystemVolumeSerial());
  Print("mac", ReadPrimaryMacAddress());
  Print("disk", ReadSystemDiskSerial());
  return 0;
}
