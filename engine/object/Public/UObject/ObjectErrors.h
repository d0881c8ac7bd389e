// The record of refused object creations (abstract class, foreign template, taken name). A refusal fails the
// running test unless the test declared it expected with FExpectRefusedCreation.
#pragma once

#include "Core/String.h"

struct FObjectCreationErrors
{
	// Every refusal since start-up, expected or not.
	static int32 GetRefusedCount();
	// Refusals made while no FExpectRefusedCreation scope was alive; test fixtures check this did not grow.
	static int32 GetUnexpectedCount();
	static FString GetLastError();
	static void RecordRefused(const FString& Reason);
};

// While alive (on any thread), refusals count as expected.
class FExpectRefusedCreation
{
public:
	FExpectRefusedCreation();
	~FExpectRefusedCreation();
	FExpectRefusedCreation(const FExpectRefusedCreation&) = delete;
	FExpectRefusedCreation& operator=(const FExpectRefusedCreation&) = delete;
	// Refusals seen since this scope began.
	int32 GetCount() const;

private:
	int32 Start;
};
