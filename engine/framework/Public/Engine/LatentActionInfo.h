// FLatentActionInfo: where a latent Blueprint call resumes: the callback target, the function to call on it, the
// linkage passed to that function and the call site's UUID.
#pragma once

#include "Core/Name.h"
#include "UObject/ClassBuilder.h"

struct FLatentActionInfo
{
	FLatentActionInfo() = default;
	FLatentActionInfo(int32 InLinkage, int32 InUUID, const char* InFunctionName, UObject* InCallbackTarget)
		: Linkage(InLinkage), UUID(InUUID), ExecutionFunction(InFunctionName), CallbackTarget(InCallbackTarget)
	{
	}

	int32 Linkage = INDEX_NONE;
	int32 UUID = INDEX_NONE;
	FName ExecutionFunction;
	UObject* CallbackTarget = nullptr;
};
DECLARE_STRUCT_EXTERN(FLatentActionInfo)
