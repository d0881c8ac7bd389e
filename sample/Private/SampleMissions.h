// The missions part of the sample session: a harbour mission with two objectives on the player's missions manager,
// saved into a slot in mid-mission, loaded into a fresh game and played to its end, with every event printed.
#pragma once

// Answers whether the loaded game recovered the saved progress and finished the mission.
bool RunSampleMissions();
