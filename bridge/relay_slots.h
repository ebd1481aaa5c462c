#pragma once
// The run's relay slots: a semaphore with one count per relay that may run at once.

#include "stop_state.h"
#include "win32_handles.h"

namespace virelo::bridge {

// One relay slot taken from the run's semaphore; closing gives it back.
struct RelaySlotTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type slots) noexcept { ReleaseSemaphore(slots, 1, nullptr); }
};
using RelaySlot = UniqueResource<RelaySlotTraits>;

// A slot, waiting at most `timeout`; invalid on time-out or when the run stops first. The
// stop is part of the wait: at the cap, a relay stuck in a call that ignores the stop would
// otherwise hold the listener, and so the run's end, for as long as that call lasts.
inline RelaySlot TakeSlot(HANDLE slots, DWORD timeout) {
  HANDLE waits[] = {slots, StopEvent.load()};
  return WaitForMultipleObjects(2, waits, FALSE, timeout) == WAIT_OBJECT_0 ? RelaySlot(slots)
                                                                           : RelaySlot();
}

}  // namespace virelo::bridge
