/*
 * Covers thread start and stop, locks and counters under contention, and the loading of shared
 * libraries. The thread tests use a runnable that logs its lifecycle calls into plain fields,
 * which are read only after the thread has been joined. The lock tests probe from a second thread,
 * since the owner itself may lock again. The library loader and its folder stack are process-wide,
 * so those tests take back what they push and the fixture resets the loader.
 */
#include "Async/TaskGraph.h"
#include "HAL/CriticalSection.h"
#include "HAL/DllLoader.h"
#include "HAL/Event.h"
#include "HAL/PlatformProcess.h"
#include "HAL/RWLock.h"
#include "HAL/Runnable.h"
#include "HAL/RunnableThread.h"
#include "HAL/ThreadSafeBool.h"
#include "HAL/ThreadSafeCounter.h"
#include "Misc/ScopeLock.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
// Runs until stopped, like a recognition worker waiting for a mode.
class FLoopingRunnable : public FRunnable
{
public:
	// A false result ends the thread's work here: neither Run nor Exit follows.
	bool Init() override
	{
		Calls.push_back("Init");
		return bInitResult;
	}
	uint32 Run() override
	{
		char Name[64] = {};
		pthread_getname_np(pthread_self(), Name, sizeof(Name));
		OsName = Name;
		Calls.push_back("Run");
		// Triggered after the name and the call are recorded, so a test that has waited for it
		// knows Run was entered.
		Started.Trigger();
		while (StopCount.GetValue() == 0)
			FPlatformProcess::Sleep(0);
		return 0;
	}
	// Called from another thread, hence the atomic counter. It counts instead of setting a flag,
	// so that a test can see a second stop.
	void Stop() override { StopCount.Increment(); }
	void Exit() override { Calls.push_back("Exit"); }

	bool bInitResult = true;
	FThreadSafeCounter StopCount;
	FEvent Started;
	std::vector<std::string> Calls; // written by the thread, read after it is joined
	std::string OsName;
};

TEST(RunnableThreadTest, KeepsTheFullNameAndStopsOnKill)
{
	FLoopingRunnable Runnable;
	FRunnableThread* Thread = FRunnableThread::Create(&Runnable, "FSpeechRecognitionWorker:0", 0, TPri_Highest, 0);
	ASSERT_NE(Thread, nullptr);
	EXPECT_STREQ(*Thread->GetThreadName(), "FSpeechRecognitionWorker:0");
	Runnable.Started.Wait();
	// Passing true waits for the thread to end, which makes its plain fields readable below.
	EXPECT_TRUE(Thread->Kill(true));
	// The system's copy is cut to 15 bytes, while the thread object keeps the full name.
	EXPECT_EQ(Runnable.OsName, "FSpeechRecognit");
	EXPECT_EQ(Runnable.Calls, (std::vector<std::string>{"Init", "Run", "Exit"}));
	EXPECT_EQ(Runnable.StopCount.GetValue(), 1);
	delete Thread; // already joined; no second stop
	EXPECT_EQ(Runnable.StopCount.GetValue(), 1);
}

TEST(RunnableThreadTest, DeleteStopsAndJoinsAndFailedInitSkipsRun)
{
	FLoopingRunnable Running;
	FRunnableThread* Thread = FRunnableThread::Create(&Running, "Worker", 256 * 1024);
	ASSERT_NE(Thread, nullptr);
	Running.Started.Wait();
	delete Thread;
	// The delete alone must have stopped and joined the thread, or this read would race with it.
	EXPECT_EQ(Running.Calls.back(), "Exit");

	FLoopingRunnable Refusing;
	// Set before Create, because the new thread may call Init at once.
	Refusing.bInitResult = false;
	Thread = FRunnableThread::Create(&Refusing, "Refuses");
	// A refusing Init does not make Create return null; it shows only in Run never being called.
	ASSERT_NE(Thread, nullptr);
	Thread->WaitForCompletion();
	EXPECT_EQ(Refusing.Calls, (std::vector<std::string>{"Init"}));
	delete Thread;
	EXPECT_EQ(FRunnableThread::Create(nullptr, "NoRunnable"), nullptr);
}

TEST(RunnableThreadTest, OsNamesAreCutToFifteenBytesOnACodePointBoundary)
{
	// Linux allows 15 bytes plus the terminating zero and rejects longer names, so they are cut
	// beforehand. The cut drops a character whole rather than leaving half of it.
	const std::pair<const char*, const char*> Cases[] = {
	    {"Short", "Short"},
	    {"ExactlyFifteen!", "ExactlyFifteen!"},
	    {"FSpeechRecognitionWorker:12", "FSpeechRecognit"},
	    {"Fourteen bytes\xc3\xa9", "Fourteen bytes"}, // a two-byte letter would end at byte 16
	    {"", ""},
	};
	for (auto [Full, Expected] : Cases)
		EXPECT_STREQ(*FRunnableThread::MakeOsThreadName(Full), Expected) << Full;
}

TEST(LockTest, CriticalSectionIsRecursiveForItsOwnerAndExclusiveForOthers)
{
	FCriticalSection Section;
	Section.SetSpinCount(4000);
	FScopeLock Outer(&Section);
	{
		// The second lock on the same thread must succeed at once; a lock that is not recursive
		// would hang here.
		FScopeLock Inner(&Section);
		bool bOtherGotIt = true;
		// Uses TryLock, since a blocking lock would never return while this thread waits in join.
		std::thread([&] { bOtherGotIt = Section.TryLock(); }).join();
		EXPECT_FALSE(bOtherGotIt);
	}
	// Inner has already given back its level, so this releases the last one and lets other threads
	// in.
	Outer.Unlock();
	bool bOtherGotIt = false;
	std::thread(
	    [&]
	    {
		    bOtherGotIt = Section.TryLock();
		    // Unlocked by the thread that locked it, as ownership belongs to the thread.
		    if (bOtherGotIt)
			    Section.Unlock();
	    })
	    .join();
	EXPECT_TRUE(bOtherGotIt);
}

TEST(LockTest, CountersAndLocksUnderContention)
{
	FThreadSafeCounter Counter;
	FCriticalSection Section;
	FRWLock RWLock;
	int64 Guarded = 0, WriteGuarded = 0;
	std::vector<std::thread> Threads;
	for (int32 T = 0; T < 4; ++T)
		Threads.emplace_back(
		    [&]
		    {
			    for (int32 I = 0; I < 1000; ++I)
			    {
				    Counter.Increment();
				    FScopeLock Lock(&Section);
				    // A plain integer, so a lost update would leave the total below 4 x 1000.
				    ++Guarded;
				    FWriteScopeLock Write(RWLock);
				    ++WriteGuarded;
			    }
		    });
	for (std::thread& T : Threads)
		T.join();
	EXPECT_EQ(Counter.GetValue(), 4000);
	EXPECT_EQ(Guarded, 4000);
	{
		FReadScopeLock Read(RWLock);
		EXPECT_EQ(WriteGuarded, 4000);
	}
	// Decrement returns the new value, while Set below returns the one it replaced.
	EXPECT_EQ(Counter.Decrement(), 3999);
	EXPECT_EQ(Counter.Set(7), 3999);

	FThreadSafeBool bFlag;
	// Returns the previous value, which is false for a new flag.
	EXPECT_FALSE(bFlag.AtomicSet(true));
	EXPECT_TRUE(bFlag);
	bFlag = false;
	EXPECT_FALSE(bFlag);
}

class DllTest : public testing::Test
{
protected:
	// A test may install a loader that lives on its own stack, so the pointer must not stay behind
	// for later tests.
	void TearDown() override { FPlatformProcess::SetDllLoader(nullptr); }
};

TEST_F(DllTest, RecordingLoaderSeesTheFolderStackNewestFirst)
{
	FRecordingDllLoader Loader;
	FPlatformProcess::SetDllLoader(&Loader);
	FPlatformProcess::PushDllDirectory("Plugins/A");
	FPlatformProcess::PushDllDirectory("Plugins/B");
	// The loader records the search folders as they are at this moment, so the later pop does not
	// change this entry.
	void* Handle = FPlatformProcess::GetDllHandle("SphinxBase.dll");
	FPlatformProcess::PopDllDirectory("Plugins/B");
	FPlatformProcess::PopDllDirectory("Not/Pushed"); // ignored
	FPlatformProcess::GetDllHandle("PocketSphinx.dll");
	FPlatformProcess::PopDllDirectory("Plugins/A");
	FPlatformProcess::FreeDllHandle(Handle);

	const TArray<FRecordingDllLoader::FLoadCall> Loads = Loader.GetLoads();
	ASSERT_EQ(Loads.Num(), 2);
	EXPECT_EQ(Loads[0].Filename, FString("SphinxBase.dll"));
	EXPECT_EQ(Loads[0].SearchDirectories, (TArray<FString>{"Plugins/B", "Plugins/A"}));
	// B was popped before this load, which leaves only A.
	EXPECT_EQ(Loads[1].SearchDirectories, (TArray<FString>{"Plugins/A"}));
	EXPECT_NE(Handle, nullptr);
	EXPECT_EQ(Loader.GetFrees(), (TArray<void*>{Handle}));
	EXPECT_TRUE(FPlatformProcess::GetDllDirectories().empty());
}

TEST_F(DllTest, DefaultLoaderOpensRealLibrariesAndFailsOnMissingOnes)
{
	FPlatformProcess::PushDllDirectory("/nonexistent");
	EXPECT_EQ(FPlatformProcess::GetDllHandle("SphinxBase.dll"), nullptr);
	// The folder pushed above does not exist, so this succeeds only if the loader also falls back
	// to the system's own search.
	void* Handle = FPlatformProcess::GetDllHandle("libm.so.6");
	EXPECT_NE(Handle, nullptr);
	FPlatformProcess::FreeDllHandle(Handle);
	FPlatformProcess::PopDllDirectory("/nonexistent");
	EXPECT_EQ(FPlatformProcess::GetDllHandle(nullptr), nullptr);
}
} // namespace
