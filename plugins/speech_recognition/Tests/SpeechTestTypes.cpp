#include "SpeechTestFixture.h"

IMPLEMENT_CLASS(USpeechTraceListener, SpeechRecognitionTests)

// libpulse is not built with the sanitiser: its own threads' locking is invisible to it. Nothing of ours is
// suppressed.
extern "C" const char* __tsan_default_suppressions()
{
	return "race:libpulsecommon-16.1.so\n"
	       "race:libpulse.so.0\n"
	       "race:libpulse-simple.so.0\n";
}
