// Prints the six raw fingerprint sources as "name hex" lines, so a test can hash them with
// another SHA-256 and compare with what VireloBridge prints.
#include <cstdio>

#include "fingerprint_sources.h"

using virelo::bridge::ByteString;
using virelo::bridge::ReadBoardUuid;
using virelo::bridge::ReadCpuSignature;
using virelo::bridge::ReadMachineGuid;
using virelo::bridge::ReadPrimaryMacAddress;
using virelo::bridge::ReadSystemDiskSerial;
using virelo::bridge::ReadSystemVolumeSerial;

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
