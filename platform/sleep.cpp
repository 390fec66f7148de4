/*
 * Passes the pause on to sleepMs from the clock unit.
 */
#include "platform/sleep.h"

#include "platform/clock.h"

namespace kova {

void sleepMilliseconds(int ms) { sleepMs(ms); }

}  // namespace kova
