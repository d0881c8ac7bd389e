// Fixture types for the delegate tests: typed dynamic delegates, a listener whose reflected functions record each
// call, and an owner that holds the delegates as reflected members.
#pragma once

#include "TestTypes.h"

#include "UObject/DelegateMacros.h"
#include "UObject/SparseDelegate.h"

#include <functional>
#include <string>

DECLARE_DYNAMIC_DELEGATE_OneParam(FTestFloatDelegate, float, Value)
    DECLARE_DYNAMIC_DELEGATE_OneParam(FTestFillDelegate, TArray<int32>&, Out)
        DECLARE_DYNAMIC_MULTICAST_DELEGATE_TwoParams(FOnTestSignal, UObject*, Sender, int32, Value)
            DECLARE_DYNAMIC_MULTICAST_DELEGATE_TwoParams(FOnTestPayload, const FTestInner&, Payload,
                                                         const TArray<int32>&, Values)
                DECLARE_DYNAMIC_MULTICAST_SPARSE_DELEGATE_OneParam(FOnTestRestarted, UObject*, Pawn)

    // "Name:what" for every call any listener received, in order.
    std::vector<std::string>& DelegateCallLog();

class UDelegateListener : public UObject
{
	DECLARE_CLASS(UDelegateListener, UObject)
	static void RegisterReflection(TClassBuilder<UDelegateListener>& B);

	void OnSignal(UObject* Sender, int32 Value);
	// By value where the delegate passes constant references: the same block layout.
	void OnPayload(FTestInner Payload, TArray<int32> Values);
	void OnFloat(float Value);
	void OnFill(TArray<int32>& Out) { Out = {1, 2, 3}; }
	void OnInt(int32 Value);
	void OnRestarted(UObject* Pawn);
	// Called natively (core delegates).
	void NativeHit(int32 Value);

	void Record(const std::string& What) { DelegateCallLog().push_back(GetName().Str() + ":" + What); }

	// Runs after the call is recorded (not reflected).
	std::function<void(UDelegateListener*)> Reaction;
	FTestInner LastPayload;
	TArray<int32> LastValues;
};

// Scribbles over its parameter block after the call, as a script body working on its arguments in place would.
class UScribblingListener : public UDelegateListener
{
	DECLARE_CLASS(UScribblingListener, UDelegateListener)
	void ProcessEvent(UFunction* Function, void* Parms) override;
};

class UDelegateOwner : public UObject
{
	DECLARE_CLASS(UDelegateOwner, UObject)
	static void RegisterReflection(TClassBuilder<UDelegateOwner>& B);

	int32 Counter = 0;
	FOnTestSignal OnSignal;
	FOnTestPayload OnPayload;
	FOnTestRestarted ReceiveRestartedDelegate;
	FTestFloatDelegate OnFloat;
};
