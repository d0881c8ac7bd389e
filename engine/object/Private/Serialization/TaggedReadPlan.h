// What a tagged read expects of a struct's stream, worked out once per struct and kind of archive: the members
// that could have been written, in order, each with the fixed bytes of its tag laid out as one masked pattern and
// how its value is read. A stream is matched against the next expected member in one compare; any other tag is
// matched by name as before.
#pragma once

#include "TaggedStream.h"

class UStruct;

namespace UE::Object::Private
{
// The rule that decides which members a stream can hold, by the archive's flags.
inline bool ShouldSerializeTagged(EPropertyFlags Flags, bool bSaveGame, bool bPersistent, bool bDuplicate)
{
	if (Flags & CPF_Deprecated)
		return false;
	if (bSaveGame && !(Flags & CPF_SaveGame))
		return false;
	if ((Flags & CPF_Transient) && bPersistent)
		return false;
	if ((Flags & CPF_DuplicateTransient) && bDuplicate)
		return false;
	return true;
}

struct FTaggedReadStep
{
	FProperty* Property = nullptr;
	const FProperty::FTaggedType* Kind = nullptr;
	// The member's place in the struct's GetAllProperties().
	int32 Index = 0;
	// False for members whose type cannot be stored.
	bool bSerializable = false;
	// Whether the tag is tried against the pattern (members that cannot be stored go the general way).
	bool bMatch = false;
	bool bBool = false;
	FProperty::FTaggedType::EText TextValue = FProperty::FTaggedType::EText::No;
	// Bytes of the tag (name, type, size, index, the bool's value, type names, guid flag) and the value bytes of a
	// number, read with its tag.
	int32 Total = 0;
	int32 HeadNum = 0;
	int32 RawBytes = 0;
	// The pattern: Words 64-bit words at Plan.Words[FirstWord...], the last one covering the tag's last 8 bytes;
	// each word's mask leaves out the size, the index and the bool's value.
	int32 FirstWord = 0;
	int32 Words = 0;
};

struct FTaggedReadPlan
{
	// What it was made for: the struct, the archive kind and the layout epoch then.
	const UStruct* Struct = nullptr;
	uint32 Key = 0;
	uint64 Epoch = 0;
	TArray<FTaggedReadStep> Steps;
	// For each member index of the struct, and one past the last, the first step at or after it.
	TArray<int32> StepFrom;
	// Pattern and mask pairs of all steps.
	TArray<uint64> Words;

	// Whether the bytes at Bytes (at least Step.Total of them) are the step's tag but for its size, index and
	// bool value.
	bool Matches(const FTaggedReadStep& Step, const uint8* Bytes) const
	{
		const uint64* W = Words.GetData() + Step.FirstWord * 2;
		uint64 Diff = 0;
		for (int32 I = 0; I + 1 < Step.Words; ++I)
		{
			uint64 X;
			std::memcpy(&X, Bytes + I * 8, 8);
			Diff |= (X ^ W[I * 2]) & W[I * 2 + 1];
		}
		uint64 X;
		std::memcpy(&X, Bytes + Step.Total - 8, 8);
		const int32 Last = (Step.Words - 1) * 2;
		Diff |= (X ^ W[Last]) & W[Last + 1];
		return Diff == 0;
	}
};

// The plan for reading Struct's members through Ar (its save-game, persistent and duplicate flags decide which
// members a stream can hold). Made on first use and again once any struct's members or any member's flags have
// changed since, so a stale plan is never used. Plans stay alive for the process.
const FTaggedReadPlan& TaggedReadPlanFor(const UStruct* Struct, const FArchive& Ar);
} // namespace UE::Object::Private
