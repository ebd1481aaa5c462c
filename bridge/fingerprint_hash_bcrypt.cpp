/*
 * Computes SHA-256 through the Windows CNG functions in one pass: open the provider, create a hash
 * object, feed all the data, finish. Each step returns false on failure, and the UniqueResource
 * wrappers release whatever was opened by then.
 */
#include "win32_handles.h"

#include <bcrypt.h>

#include <climits>

#include "fingerprint_hash.h"

namespace virelo::bridge {

namespace {

struct AlgorithmProviderTraits {
  using Type = BCRYPT_ALG_HANDLE;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type h) noexcept { BCryptCloseAlgorithmProvider(h, 0); }
};

struct HashObjectTraits {
  using Type = BCRYPT_HASH_HANDLE;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type h) noexcept { BCryptDestroyHash(h); }
};

using AlgorithmProvider = UniqueResource<AlgorithmProviderTraits>;
using HashObject = UniqueResource<HashObjectTraits>;

bool Failed(NTSTATUS status) { return status < 0; }

}  // namespace

bool ComputeSha256(const ByteString& data, Sha256Digest& digest) {
  // CNG takes the length as a ULONG; without this check the cast below could truncate a longer
  // size and hash just a prefix.
  if (data.size() > ULONG_MAX) return false;
  // Declared in this order so the hash object is destroyed before its provider closes.
  AlgorithmProvider provider;
  if (Failed(BCryptOpenAlgorithmProvider(provider.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
    return false;
  HashObject hash;
  // With no buffer passed for the hash object, CNG allocates its memory itself and
  // BCryptDestroyHash frees it.
  if (Failed(BCryptCreateHash(provider.get(), hash.put(), nullptr, 0, nullptr, 0, 0))) return false;
  // BCryptHashData takes a non-const pointer but only reads.
  auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
  if (Failed(BCryptHashData(hash.get(), bytes, static_cast<ULONG>(data.size()), 0))) return false;
  return !Failed(BCryptFinishHash(hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0));
}

}  // namespace virelo::bridge
