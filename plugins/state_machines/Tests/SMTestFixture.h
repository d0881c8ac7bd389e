// Shared fixture of the state-machine tests: a rooted context, a fresh trace and class names unique per test.
#pragma once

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
