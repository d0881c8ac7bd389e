// Shared fixture of the state-machine tests: a rooted context, a fresh trace and class names unique per test.
#pragma once

#include "SMStateMachine.h"
#include "SMTestSupport/SMGraphBuilder.h"
#include "SMTestSupport/SMTraceListener.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectErrors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class FSMTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		Log = std::make_shared<FSMEventLog>();
		Context = NewObject<UObject>(GetTransientPackage());
		Context->AddToRoot();
	}
	void TearDown() override
	{
		Context->RemoveFromRoot();
		USMTraceListener::ReleaseAll();
	}
	// A class name unique to this test.
	FString Unique(const char* Name) const
	{
		const auto* Info = ::testing::UnitTest::GetInstance()->current_test_info();
		return FString::Printf("%s_%s", Name, Info->name());
	}
	USMInstance* Make(UClass* Class, bool bInitialize = true)
	{
		USMInstance* Instance = NewObject<USMInstance>(Context, Class);
		if (bInitialize)
			Instance->Initialize(Context);
		return Instance;
	}
	std::vector<std::string> Trace() const
	{
		std::vector<std::string> Out;
		for (const FString& E : Log->Entries)
			Out.push_back(*E);
		return Out;
	}
	// The trace without the named prefixes (to look at one part at a time).
	std::vector<std::string> TraceWith(const char* Needle) const
	{
		std::vector<std::string> Out;
		for (const FString& E : Log->Entries)
			if (std::string(*E).find(Needle) != std::string::npos)
				Out.push_back(*E);
		return Out;
	}
	FSMEventLogPtr Log;
	UObject* Context = nullptr;
};

using FStrings = std::vector<std::string>;

// Turns the fast update of a lone active state on or off for one scope (both paths must give the same trace).
class FSMFastEvaluationScope
{
public:
	explicit FSMFastEvaluationScope(bool bEnabled) : bWas(FSMStateMachine::IsFastEvaluationEnabled())
	{
		FSMStateMachine::SetFastEvaluationEnabled(bEnabled);
	}
	~FSMFastEvaluationScope() { FSMStateMachine::SetFastEvaluationEnabled(bWas); }
	FSMFastEvaluationScope(const FSMFastEvaluationScope&) = delete;
	FSMFastEvaluationScope& operator=(const FSMFastEvaluationScope&) = delete;

private:
	bool bWas;
};

// What a run shows after each call: the log so far, the active states of every level and the history (by time:
// the class name and the node guids differ between two classes).
inline void AppendRunState(TArray<FString>& Out, FSMEventLog& Log, USMInstance* Instance, const FString& ClassName)
{
	for (const FString& Entry : Log.Entries)
		Out.Add(Entry.Replace(*ClassName, "<class>", ESearchCase::CaseSensitive));
	Log.Clear();
	TArray<FSMState_Base*> Active;
	Instance->GetRootStateMachine().GetAllActiveStates(Active);
	FString Line = "active:";
	for (const FSMState_Base* State : Active)
		Line += FString::Printf(" %s", *State->NodeName);
	Out.Add(Line);
	for (const FSMStateHistory& Entry : Instance->GetStateHistory())
		Out.Add(FString::Printf("history: %lld %g", (long long)Entry.StartTime.GetTicks(), Entry.TimeInState));
}
