// Real audio through the capture path: synthesised and recorded speech written into a private audio server's
// source, decoded by the worker, raised on the game thread as frames are pumped.
#include "SpeechTestFixture.h"

namespace
{
using ST = SpeechTest::FAudioFeeder;
using T = EPhraseRecognitionTolerance;

std::vector<int16_t> Concat(std::initializer_list<std::vector<int16_t>> Parts)
{
	std::vector<int16_t> All;
	for (const std::vector<int16_t>& Part : Parts)
		All.insert(All.end(), Part.begin(), Part.end());
	return All;
}
} // namespace

TEST_F(FSpeechTest, GrammarModeReportsEachCommandOfAStreamInOrder)
{
	StartAudio();
	ASSERT_TRUE(Speech->Init(ESpeechRecognitionLanguage::VE_English, true));
	ASSERT_TRUE(Speech->EnableGrammarMode("commands"));
	FeedWhenRecognising(SpeechTest::LoadFixture("commands"));
	// Everything is decoded before any frame runs: nothing reaches a listener until the frame drains the queue.
	const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (!Feeder.IsDrained() && std::chrono::steady_clock::now() < End)
		std::this_thread::yield();
	EXPECT_TRUE(Listener->Trace.empty());
	ASSERT_TRUE(PumpUntilCount("X", 5)) << Listener->Joined();
	EXPECT_EQ(Listener->Joined(), "S U X S W[hello computer] X S W[open the door] X S W[close the window] X S U X");
	EXPECT_GT(Speech->GetCurrentVolume(), 0);
	EXPECT_TRUE(Speech->Shutdown());
}
