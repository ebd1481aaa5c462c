#pragma once
// Owning wrappers for the Windows resources the bridge opens. Each closes on the path that
// opened it unless release() hands it on. Distinct types for distinct "invalid" values:
// CreateEvent/OpenProcess give NULL, CreateFile/CreateNamedPipe give INVALID_HANDLE_VALUE.
// ScopeExit undoes a set-up step that has no handle of its own, such as WSAStartup.

#include <winsock2.h>
#include <windows.h>

#include <utility>

namespace virelo::bridge {

template <typename Traits>
class UniqueResource {
 public:
  using Type = typename Traits::Type;

  UniqueResource() noexcept = default;
  explicit UniqueResource(Type value) noexcept : value_(value) {}
  ~UniqueResource() { reset(); }
  UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;

  Type get() const noexcept { return value_; }
  bool valid() const noexcept { return value_ != Traits::Invalid(); }
  explicit operator bool() const noexcept { return valid(); }
  Type release() noexcept { return std::exchange(value_, Traits::Invalid()); }
  void reset(Type value = Traits::Invalid()) noexcept {
    Type old = std::exchange(value_, value);
    if (old != Traits::Invalid()) Traits::Close(old);
  }
  // For out-parameters: frees the current value first.
  Type* put() noexcept {
    reset();
    return &value_;
  }

 private:
  Type value_ = Traits::Invalid();
};

struct HandleTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type h) noexcept { CloseHandle(h); }
};

struct FileHandleTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) noexcept { CloseHandle(h); }
};

struct SocketTraits {
  using Type = SOCKET;
  static Type Invalid() noexcept { return INVALID_SOCKET; }
  static void Close(Type s) noexcept { closesocket(s); }
};

struct RegKeyTraits {
  using Type = HKEY;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type k) noexcept { RegCloseKey(k); }
};

using UniqueHandle = UniqueResource<HandleTraits>;          // events, processes, threads
using UniqueFileHandle = UniqueResource<FileHandleTraits>;  // files, devices, pipe instances
using UniqueSocket = UniqueResource<SocketTraits>;
using UniqueRegKey = UniqueResource<RegKeyTraits>;

// Runs `undo` when the scope ends, on every path out of it.
template <typename Undo>
class ScopeExit {
 public:
  explicit ScopeExit(Undo undo) noexcept : undo_(std::move(undo)) {}
  ~ScopeExit() { undo_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  Undo undo_;
};

}  // namespace virelo::bridge
