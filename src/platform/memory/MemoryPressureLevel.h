#pragma once

namespace mb {

// How hard the machine is pressed for memory, in rising order.
enum class MemoryPressureLevel { warning, critical };

}  // namespace mb
