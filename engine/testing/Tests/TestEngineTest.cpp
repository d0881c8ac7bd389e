/*
 * Checks that FTestEngine fails a test over an undeclared refused object creation and accepts a
 * declared one.
 */
#include "Testing/TestEngine.h"

#include "Core/Log.h"
#include "Engine/GameInstance.h"
#include "UObject/ObjectErrors.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace
{
void MakeTakenName(bool bExpected)
{
	FLogCapture Capture;
	FTestEngine Engine;
	UWorld* World = Engine.CreateWorld("Refusals");
	NewObject<UObject>(World, "Twice");
	if (bExpected)
	{
		FExpectRefusedCreation Expect;
		NewObject<UObject>(World, "Twice");
	}
	else
		NewObject<UObject>(World, "Twice");
}

TEST(TestEngine, AnUnexpectedRefusedCreationFailsTheTest)
{
	// The failure is raised by FTestEngine's destructor as MakeTakenName returns, so it still
	// falls inside the statement being watched.
	EXPECT_NONFATAL_FAILURE(MakeTakenName(false), "unexpected refused object creation: name Twice is taken");
	MakeTakenName(true); // declared: no failure
}
} // namespace
