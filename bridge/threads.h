#pragma once
// Starts a thread without exceptions: std::thread throws when the platform refuses a
// thread, which in a detached relay or a listener would end the whole process. Here the
// caller gets an invalid handle and still owns whatever it meant to hand over.

#include <memory>
#include <new>
#include <utility>

#include "win32_handles.h"

namespace virelo::bridge {

namespace detail {
template <typename Fn>
DWORD WINAPI ThreadEntry(void* context) {
  std::unique_ptr<Fn> fn(static_cast<Fn*>(context));
  (*fn)();
  return 0;
}
}  // namespace detail

// The thread handle (for joining), or invalid when the thread could not be started.
// stackReserve 0 takes the executable's default reservation.
template <typename Fn>
UniqueHandle StartThread(Fn fn, SIZE_T stackReserve = 0) {
  auto* context = new (std::nothrow) Fn(std::move(fn));
  if (!context) return {};
  HANDLE thread = CreateThread(nullptr, stackReserve, &detail::ThreadEntry<Fn>, context,
                               stackReserve ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  if (!thread) {
    delete context;
    return {};
  }
  return UniqueHandle(thread);
}

}  // namespace virelo::bridge
