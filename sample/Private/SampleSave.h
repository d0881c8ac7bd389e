// The save-game part of the sample session: the world is saved into a slot with its thumbnail and slot information,
// then a fresh game with a fresh world loads the slot and reports what came back.
#pragma once

// Prints what was saved and restored; false when a step failed.
bool RunSampleSave();
