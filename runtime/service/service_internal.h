// Inside the task service.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kStartTextMax = 255;

// The supervisor's reply buffer for monitoring replies (Z8_REPLY_MAX bytes).
uint8_t* ReplyScratch();

// Whether the task's code record holds an online change's code that a stop
// writes back as ".cod".
bool TaskCodeChanged(uint32_t task);
