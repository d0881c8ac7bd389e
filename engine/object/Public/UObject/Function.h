// UFunction: a reflected function: flags, ordered parameter members laid out in a parameter block, and a body
// (a native thunk or a script callable) that process-event runs.
#pragma once

#include "UObject/Struct.h"

#include <functional>
#include <memory>

using FFunctionBody = std::function<void(UObject* Self, void* Parms)>;
// A body that is a plain function and its data: a caller on a hot path can call it without the std::function.
using FNativeThunk = void (*)(UObject* Self, void* Parms, const void* Data);

class UFunction : public UStruct
{
	DECLARE_CLASS(UFunction, UStruct)

	EFunctionFlags FunctionFlags = FUNC_None;
	bool HasAnyFunctionFlags(EFunctionFlags Flags) const { return (FunctionFlags & Flags) != 0; }
	bool HasAllFunctionFlags(EFunctionFlags Flags) const { return (FunctionFlags & Flags) == Flags; }

	UClass* GetOwnerClass() const;
	// Parameters in order, the return value (if any) last.
	const TArray<FProperty*>& GetParams() const { return OwnProperties; }
	int32 NumParms() const { return OwnProperties.Num(); }
	int32 GetParmsSize() const { return GetStructureSize(); }
	int32 GetReturnValueOffset() const { return ReturnValueOffset; }
	FProperty* GetReturnProperty() const;

	bool HasBody() const { return bool(Body); }
	const FFunctionBody& GetBody() const { return Body; }
	void SetBody(FFunctionBody InBody)
	{
		Body = std::move(InBody);
		NativeThunk = nullptr;
		NativeData = nullptr;
	}
	// The body becomes Thunk(Self, Parms, Data); the function keeps Data alive. Invoke and process-event run it
	// as any other body.
	void SetNativeBody(FNativeThunk Thunk, std::shared_ptr<const void> Data)
	{
		const void* Raw = Data.get();
		SetBody([Thunk, Data = std::move(Data)](UObject* Self, void* Parms) { Thunk(Self, Parms, Data.get()); });
		NativeThunk = Thunk;
		NativeData = Raw;
	}
	// Null unless the body was set by SetNativeBody.
	FNativeThunk GetNativeThunk() const { return NativeThunk; }
	const void* GetNativeData() const { return NativeData; }
	// Runs the body; a function without one (an implementable event nobody implemented) does nothing, leaving the
	// return value at its default.
	void Invoke(UObject* Self, void* Parms) const
	{
		if (Body)
			Body(Self, Parms);
	}

	// Constructs (or destroys) every parameter in a block of GetParmsSize() bytes.
	void InitializeParms(void* Parms) const;
	void DestroyParms(void* Parms) const;
	// Same parameter types and flags in the same order.
	bool IsSignatureCompatibleWith(const UFunction* Other) const;

	void StaticLink() override;

private:
	FFunctionBody Body;
	FNativeThunk NativeThunk = nullptr;
	const void* NativeData = nullptr;
	int32 ReturnValueOffset = INDEX_NONE;
};
