// The speech part of the sample session: a game state that starts recognition, a grammar, and synthesised speech
// fed through a private audio server, with every event printed as it arrives on the game thread.
#pragma once

// SayText: a further phrase to synthesise and feed (null for none). False when the audio server cannot start or
// recognition does not run.
bool RunSampleSpeech(const char* SayText);
