#include <windows.h>
#include <bcrypt.h>

#include <climits>

#include "fingerprint_hash.h"

namespace {

class AlgorithmProvider {
 public:
  AlgorithmProvider() = default;
  ~AlgorithmProvider() {
    if (handle_) BCryptCloseAlgorithmProvider(handle_, 0);
  }
  AlgorithmProvider(const AlgorithmProvider&) = delete;
  AlgorithmProvider& operator=(const AlgorithmProvider&) = delete;
  BCRYPT_ALG_HANDLE* put() { return &handle_; }
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

class HashObject {
 public:
  HashObject() = default;
  ~HashObject() {
    if (handle_) BCryptDestroyHash(handle_);
  }
  HashObject(const HashObject&) = delete;
  HashObject& operator=(const HashObject&) = delete;
  BCRYPT_HASH_HANDLE* put() { return &handle_; }
  BCRYPT_HASH_HANDLE get() const { return handle_; }

 private:
  BCRYPT_HASH_HANDLE handle_ = nullptr;
};

bool Failed(NTSTATUS status) { return status < 0; }

}  // namespace

bool ComputeSha256(const ByteString& data, Sha256Digest& digest) {
  if (data.size() > ULONG_MAX) return false;
  // Declared in this order so the hash object is destroyed before its provider closes.
  AlgorithmProvider provider;
  if (Failed(BCryptOpenAlgorithmProvider(provider.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return false;
  HashObject hash;
  if (Failed(BCryptCreateHash(provider.get(), hash.put(), nullptr, 0, nullptr, 0, 0))) return false;
  // BCryptHashData takes a non-const pointer but only reads.
  auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
  if (Failed(BCryptHashData(hash.get(), bytes, static_cast<ULONG>(data.size()), 0))) return false;
  return !Failed(BCryptFinishHash(hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0));
}
