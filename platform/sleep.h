// Blocking pause of the calling thread (stands in for Win32 Sleep).
#pragma once

namespace kova {

// Sleeps at least `ms` milliseconds; 0 or less returns at once.
void sleepMilliseconds(int ms);

}  // namespace kova
