// Kill points: the steps of a file operation between which a crash or a
// power cut can fall. The kill tests arm a countdown in a child process, and
// the process ends by SIGKILL at the chosen step, as it would in the field.
// Unarmed, a kill point is one relaxed load.
#pragma once

#include <atomic>
#include <csignal>

namespace tarnfeld {

// Steps left before the kill; 0 or less when unarmed.
inline std::atomic<long> kill_point_countdown{0};

inline void kill_point() {
  if (kill_point_countdown.load(std::memory_order_relaxed) <= 0) return;
  if (kill_point_countdown.fetch_sub(1, std::memory_order_relaxed) == 1) std::raise(SIGKILL);
}

}  // namespace tarnfeld
