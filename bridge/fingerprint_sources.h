#pragma once
// The six raw values that identify the machine. Each reader queries Windows and never
// fails: anything it cannot read is the empty value (the processor always answers).

#include "text.h"

namespace virelo::bridge {

struct FingerprintSources {
  ByteString board;    // firmware system UUID: 0 or 16 bytes
  ByteString cpu;      // vendor text + signature: 16 bytes
  ByteString windows;  // MachineGuid as UTF-16LE: 0 to 126 bytes
  ByteString volume;   // Windows volume serial, little-endian: 0 or 4 bytes
  ByteString mac;      // primary physical address: 0 or 6 bytes
  ByteString disk;     // system disk serial text, trimmed: 0 to 4095 bytes
};

ByteString ReadBoardUuid();
ByteString ReadCpuSignature();
ByteString ReadMachineGuid();
ByteString ReadSystemVolumeSerial();
ByteString ReadPrimaryMacAddress();
ByteString ReadSystemDiskSerial();

}  // namespace virelo::bridge
