// The engine's save-game slot functions in their memory form: an object written to bytes, the bytes' header shown,
// read back into a new object, and the same bytes stored in a slot and loaded from it.
#pragma once

// True when the object came back from memory and from the slot with every value it was saved with.
bool RunSampleSlotMemory();
