/*
 * Asks Windows and the processor for raw data and passes it to the parsers of fingerprint_parse.h,
 * which fix the final bytes. The readers share no state and can run in any order, and a failed
 * query ends in an empty result before a parser is called. The volume and disk readers both start
 * from the drive letter of the Windows directory; the disk reader goes on from letter to disk
 * number to that drive's descriptor.
 */
#include "fingerprint_sources.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <winioctl.h>

#include <cpuid.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fingerprint_parse.h"
#include "win32_handles.h"

namespace virelo::bridge {

namespace {

constexpr DWORD kRawSmbios = 0x52534D42;  // 'RSMB'
constexpr UINT kPathChars = 260;

// The drive letter of the Windows directory; 0 when it cannot be had. A count at or above
// the buffer size is the size needed, so nothing was written.
wchar_t WindowsDriveLetter() {
  wchar_t dir[kPathChars] = {};
  UINT count = GetSystemWindowsDirectoryW(dir, kPathChars);
  // 0 is a failure, and 1 or 2 is too short for a rooted path; C:\Windows counts 10.
  if (count <= 2 || count >= kPathChars) return 0;
  return dir[0];
}

// Access 0 asks for neither reading nor writing, which is enough for device queries; callers must
// test the handle.
UniqueFileHandle OpenForQueries(const std::wstring& path) {
  return UniqueFileHandle(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
}

// Every failure gives 0, the same as a real disk 0, so the caller still has a drive to query.
DWORD SystemDiskNumber(wchar_t drive) {
  UniqueFileHandle volume = OpenForQueries(std::wstring(L"\\\\.\\") + drive + L':');
  if (!volume) return 0;
  // Room for one extent: a volume spread over several disks fails and counts as disk 0.
  VOLUME_DISK_EXTENTS extents = {};
  static_assert(sizeof extents == 32);
  DWORD returned = 0;
  if (!DeviceIoControl(volume.get(), IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, &extents,
                       sizeof extents, &returned, nullptr))
    return 0;
  return extents.NumberOfDiskExtents != 0 ? extents.Extents[0].DiskNumber : 0;
}

}  // namespace

ByteString ReadBoardUuid() {
  UINT size = GetSystemFirmwareTable(kRawSmbios, 0, nullptr, 0);
  if (size == 0) return {};
  std::vector<unsigned char> raw(size);
  // Another count means a failure or a table that changed size since the first call.
  if (GetSystemFirmwareTable(kRawSmbios, 0, raw.data(), size) != size) return {};
  return BoardUuidFromSmbios(raw.data(), raw.size());
}

ByteString ReadCpuSignature() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid(0, eax, ebx, ecx, edx);
  // Leaf 1 overwrites all four registers, so the vendor parts are saved first.
  const unsigned int vendorEbx = ebx, vendorEdx = edx, vendorEcx = ecx;
  __cpuid(1, eax, ebx, ecx, edx);
  return CpuSignatureBytes(vendorEbx, vendorEdx, vendorEcx, eax);
}

ByteString ReadMachineGuid() {
  wchar_t text[64] = {};
  DWORD bytes = sizeof text;
  // The 64-bit view keeps a 32-bit build from being redirected to another key.
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                   RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, text, &bytes) != ERROR_SUCCESS)
    return {};
  // The whole zeroed buffer goes in, since the parser stops at the first NUL: at most 63 units,
  // 126 bytes.
  return MachineGuidBytes(reinterpret_cast<const unsigned char*>(text), sizeof text);
}

ByteString ReadSystemVolumeSerial() {
  wchar_t drive = WindowsDriveLetter();
  if (!drive) return {};
  const wchar_t root[] = {drive, L':', L'\\', L'\0'};
  DWORD serial = 0;
  if (!GetVolumeInformationW(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) return {};
  return VolumeSerialBytes(serial);
}

ByteString ReadPrimaryMacAddress() {
  constexpr ULONG kFlags =
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // 8-byte units keep the adapter records aligned.
  ULONG size = 16384;
  std::vector<ULONGLONG> buffer((size + 7) / 8);
  auto* list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
  ULONG result = GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr, list, &size);
  if (result == ERROR_BUFFER_OVERFLOW) {
    // The failed call left the needed size in `size`. Needing 20001 bytes gives 2501 units, so
    // 20008 bytes are offered to the one retry; a second overflow ends in the empty value.
    if (size > buffer.size() * 8) buffer.assign((size + 7) / 8, 0);
    else std::fill(buffer.begin(), buffer.end(), 0);
    size = static_cast<ULONG>(buffer.size() * 8);
    // Growing may have moved the buffer, so the old pointer must not be used.
    list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    result = GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr, list, &size);
  }
  if (result != ERROR_SUCCESS) return {};

  std::vector<AdapterInfo> adapters;
  for (const IP_ADAPTER_ADDRESSES* a = list; a; a = a->Next) {
    AdapterInfo info;
    info.ifType = a->IfType;
    info.physicalAddressLength = a->PhysicalAddressLength;
    static_assert(sizeof a->PhysicalAddress == sizeof info.physicalAddress);
    std::copy(std::begin(a->PhysicalAddress), std::end(a->PhysicalAddress),
              info.physicalAddress.begin());
    // A missing description stays absent, distinct from an empty one.
    if (a->Description) {
      std::u16string description;
      for (const wchar_t* c = a->Description; *c; ++c)
        description.push_back(static_cast<char16_t>(*c));
      info.description = std::move(description);
    }
    adapters.push_back(std::move(info));
  }
  return PrimaryMacAddress(adapters);
}

ByteString ReadSystemDiskSerial() {
  wchar_t drive = WindowsDriveLetter();
  if (!drive) return {};
  UniqueFileHandle disk =
      OpenForQueries(L"\\\\.\\PhysicalDrive" + std::to_wstring(SystemDiskNumber(drive)));
  if (!disk) return {};

  STORAGE_PROPERTY_QUERY query = {};
  static_assert(sizeof query == 12);
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  std::vector<unsigned char> descriptor(4096);
  DWORD returned = 0;
  if (!DeviceIoControl(disk.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                       descriptor.data(), static_cast<DWORD>(descriptor.size()), &returned,
                       nullptr))
    return {};
  return DiskSerialFromDescriptor(descriptor.data(), descriptor.size(), returned);
}

}  // namespace virelo::bridge
