/*
 * Defines both flags as false, so guards reading them reject at first.
 */
#include "BenchRingFlags.h"

namespace BenchRing
{
volatile bool GGo = false;
volatile bool GNever = false;
} // namespace BenchRing
