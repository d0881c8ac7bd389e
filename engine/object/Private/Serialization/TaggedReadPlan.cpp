#include "TaggedReadPlan.h"

#include "UObject/PropertyTypes.h"
#include "UObject/ScriptStruct.h"
#include "UObject/Struct.h"

#include <map>
#include <memory>
#include <mutex>

namespace UE::Object::Private
{
namespace
{
uint32 ArchiveKey(const FArchive& Ar)
{
	return (Ar.IsSaveGame() ? 1u : 0u) | (Ar.IsPersistent() ? 2u : 0u) | (Ar.HasAnyPortFlags(PPF_Duplicate) ? 4u : 0u);
}

void AddPattern(FTaggedReadPlan& Plan, FTaggedReadStep& Step)
{
	const FProperty::FTaggedType& K = *Step.Kind;
	const int32 HeadNum = K.Head.Num();
	const int32 TailNum = K.Tail.Num();
	Step.HeadNum = HeadNum;
	Step.Total = HeadNum + 8 + (K.bBool ? 1 : 0) + TailNum;
	// A tag is never shorter than a piece (two counted names, size and index come first); one that were would be
	// matched by name.
	if (Step.Total < 16)
	{
		Step.bMatch = false;
		return;
	}
	TArray<uint8> Bytes;
	TArray<uint8> Care;
	Bytes.SetNumZeroed(Step.Total);
	Care.SetNumZeroed(Step.Total);
	std::memcpy(Bytes.GetData(), K.Head.GetData(), size_t(HeadNum));
	std::memset(Care.GetData(), 0xFF, size_t(HeadNum));
	std::memcpy(Bytes.GetData() + Step.Total - TailNum, K.Tail.GetData(), size_t(TailNum));
	std::memset(Care.GetData() + Step.Total - TailNum, 0xFF, size_t(TailNum));
	Step.Chunks = (Step.Total + 15) / 16;
	Step.FirstChunk = Plan.Chunks.Num();
	for (int32 I = 0; I < Step.Chunks; ++I)
	{
		const int32 At = I + 1 < Step.Chunks ? I * 16 : Step.Total - 16;
		FTaggedReadPlan::FChunk& Chunk = Plan.Chunks.AddDefaulted_GetRef();
		for (int32 B = 0; B < 16; ++B)
		{
			Chunk.Mask[B] = Care[At + B];
			Chunk.Pattern[B] = Bytes[At + B] & Care[At + B];
		}
	}
}

FTaggedReadPlan* MakePlan(const UStruct* Struct, uint32 Key, uint64 Epoch)
{
	auto* Plan = new FTaggedReadPlan();
	Plan->Struct = Struct;
	Plan->Key = Key;
	Plan->Epoch = Epoch;
	const TArray<FProperty*>& Properties = Struct->GetAllProperties();
	Plan->StepFrom.SetNumZeroed(Properties.Num() + 1);
	for (int32 Index = 0; Index < Properties.Num(); ++Index)
	{
		Plan->StepFrom[Index] = Plan->Steps.Num();
		FProperty* P = Properties[Index];
		if (!ShouldSerializeTagged(P->GetPropertyFlags(), Key & 1, Key & 2, Key & 4))
			continue;
		FTaggedReadStep& Step = Plan->Steps.AddDefaulted_GetRef();
		Step.Property = P;
		Step.Kind = &TaggedTypeOf(P);
		Step.Index = Index;
		Step.ValueOffset = P->GetOffset();
		Step.ElementSize = P->GetElementSize();
		Step.ArrayDim = P->ArrayDim;
		Step.bSerializable = Step.Kind->bSerializable;
		Step.bMatch = Step.bSerializable;
		Step.bBool = Step.Kind->bBool;
		Step.TextValue = Step.Kind->TextValue;
		Step.RawBytes = Step.Kind->bRawBytes ? P->GetElementSize() : 0;
		if (Step.Kind->bStruct)
			if (const auto* StructProperty = dynamic_cast<const FStructProperty*>(P);
			    StructProperty && StructProperty->Struct)
			{
				const int32 Bytes = StructProperty->Struct->GetCppStructOps().NativeDoubleBytes;
				Step.DoubleRawBytes = Bytes == P->GetElementSize() ? Bytes : 0;
			}
		Step.RawBytesDouble = Step.DoubleRawBytes ? Step.DoubleRawBytes : Step.RawBytes;
		AddPattern(*Plan, Step);
	}
	Plan->StepFrom[Properties.Num()] = Plan->Steps.Num();
	for (FTaggedReadStep& Step : Plan->Steps)
		Step.Pieces = Plan->Chunks.GetData() + Step.FirstChunk;
	return Plan;
}

// Plans by struct and archive kind; replaced ones are kept, since another thread may still be reading with them.
struct FPlanStore
{
	std::mutex Mutex;
	std::map<std::pair<const UStruct*, uint32>, const FTaggedReadPlan*> Plans;
	TArray<std::unique_ptr<FTaggedReadPlan>> All;
};
FPlanStore& Store()
{
	static FPlanStore* Instance = new FPlanStore();
	return *Instance;
}

const FTaggedReadPlan* FindOrMake(const UStruct* Struct, uint32 Key, uint64 Epoch)
{
	FPlanStore& S = Store();
	std::lock_guard Lock(S.Mutex);
	const FTaggedReadPlan*& Made = S.Plans[{Struct, Key}];
	if (!Made || Made->Epoch != Epoch)
	{
		FTaggedReadPlan* Plan = MakePlan(Struct, Key, Epoch);
		S.All.Emplace(Plan);
		Made = Plan;
	}
	return Made;
}

// The plans found last, by struct and kind: a plan never changes once made, so a pointer to one is all a slot holds.
constexpr uintptr_t RecentCount = 64;
std::atomic<const FTaggedReadPlan*> Recent[RecentCount];
} // namespace

const FTaggedReadPlan& TaggedReadPlanFor(const UStruct* Struct, const FArchive& Ar)
{
	const uint32 Key = ArchiveKey(Ar);
	// Read before the plan is made: a change while it is being made leaves it stale, and it is made again.
	const uint64 Epoch = GTypeEpoch.load(std::memory_order_acquire);
	std::atomic<const FTaggedReadPlan*>& Slot =
	    Recent[((reinterpret_cast<uintptr_t>(Struct) >> 4) ^ Key) % RecentCount];
	const FTaggedReadPlan* Plan = Slot.load(std::memory_order_acquire);
	if (Plan && Plan->Struct == Struct && Plan->Key == Key && Plan->Epoch == Epoch)
		return *Plan;
	Plan = FindOrMake(Struct, Key, Epoch);
	Slot.store(Plan, std::memory_order_release);
	return *Plan;
}
} // namespace UE::Object::Private
