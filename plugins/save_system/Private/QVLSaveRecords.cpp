/*
 * Holds the save records' byte format: how names, byte blocks and the actor, level and player
 * records are read from and written to an archive. One stream operator per record serves both
 * directions, so its field order is the file layout. Level bodies also have a fast path, which
 * takes actor records straight from the body's memory and falls back to the operators when it
 * cannot finish. Blocks read from a body share ownership of its buffer instead of copying, so a
 * held record keeps that buffer alive.
 */
#include "QVLSaveRecords.h"

#include "UObject/Object.h"

#include <charconv>
#include <cstring>
#include <string_view>
#include <typeinfo>

// Takes the array over and puts it behind a shared owner. An empty array allocates nothing and has
// no holder.
FQVLBytes::FQVLBytes(TArray<uint8>&& Owned)
{
	if (Owned.IsEmpty())
		return;
	auto Made = std::make_shared<const TArray<uint8>>(std::move(Owned));
	// The pointer stays good after the next move, because moving the shared pointer does not move
	// the array it owns.
	Bytes = Made->GetData();
	Count = Made->Num();
	Holder = std::move(Made);
}

FQVLBytes::FQVLBytes(const uint8* Data, int32 InCount)
    : FQVLBytes(InCount > 0 ? TArray<uint8>(Data, InCount) : TArray<uint8>())
{
}

bool FQVLBytes::Equal(const uint8* A, int32 NumA, const uint8* B, int32 NumB)
{
	// The zero test keeps memcmp away from the null pointers that empty blocks may have.
	return NumA == NumB && (NumA == 0 || std::memcmp(A, B, size_t(NumA)) == 0);
}

void FQVLBodyReader::Serialize(void* Out, int64 Num)
{
	// Only a read that fits in the body but whose bytes cannot be made ready fails here, with
	// zeroed output. A read past the end goes on to the base class, which handles it in the same
	// way.
	if (Num > 0 && !IsError() && Num <= Count - Offset && !HasReady(Offset + Num))
	{
		SetError();
		std::memset(Out, 0, size_t(Num));
		return;
	}
	FQVLBytesReader::Serialize(Out, Num);
}

const uint8* FQVLBodyReader::Peek(int64 Num)
{
	// Null is returned without setting the error; ReadBlock turns it into one.
	if (Num > 0 && !IsError() && Num <= Count - Offset && !HasReady(Offset + Num))
		return nullptr;
	return FQVLBytesReader::Peek(Num);
}

void FQVLBodyReader::ReadBlock(int32 Num, FQVLBytes& Out)
{
	const uint8* At = Num > 0 ? Peek(Num) : nullptr;
	if (Num > 0 && !At)
	{
		SetError();
		Out = FQVLBytes();
		return;
	}
	// The block points into the body and shares its owner, so nothing is copied. Peek does not
	// advance the reader, hence the step below.
	Out = FQVLBytes(Owner, At, Num);
	Offset += Num;
}

namespace
{
// Reads of bytes known to lie in [At, End): each checks what it needs first and answers false when it is not there.
// Bytes from Ready on are asked of the reader's source first.
struct FRecordCursor
{
	// At <= Ready <= End holds throughout: bytes before Ready can be read now, those from Ready to
	// End exist but may still have to be made.
	const uint8* At;
	const uint8* End;
	const uint8* Ready;
	// Gives the new end of the bytes there, having asked for those up to Until.
	const uint8* (*MakeReady)(void* Context, const uint8* Until) = nullptr;
	void* Context = nullptr;

	// Ready never passes End.
	[[gnu::always_inline]] bool Has(int64 Num) { return Ready - At >= Num || Wait(Num); }
	[[gnu::noinline]] bool Wait(int64 Num)
	{
		// Checked first so that the source is never asked for bytes beyond the body. The second
		// test is needed because the source may stop short of what was asked.
		if (End - At < Num)
			return false;
		Ready = MakeReady(Context, At + Num);
		return Ready - At >= Num;
	}
	[[gnu::always_inline]] bool Int32(int32& Out)
	{
		if (!Has(4))
			return false;
		std::memcpy(&Out, At, 4);
		At += 4;
		return true;
	}
	// As FArchive::SerializeCount: not negative, and room for Count elements of MinSize bytes after it.
	[[gnu::always_inline]] bool Count(int32& Out, int64 MinSize)
	{
		// The product is taken in 64 bits, so a large damaged count cannot wrap. With 20 bytes
		// left, a count of 3 at 8 bytes each needs 24 and is refused. The limit is End, not Ready:
		// the elements need not be made yet.
		return Int32(Out) && Out >= 0 && int64(Out) * MinSize <= End - At;
	}
	[[gnu::always_inline]] bool Block(const std::shared_ptr<const void>& Owner, FQVLBytes& Out)
	{
		int32 Num = 0;
		// A block's bytes are made before it is handed out.
		if (!Count(Num, 1) || !Has(Num))
			return false;
		Out = FQVLBytes(Owner, At, Num);
		At += Num;
		return true;
	}
	// Double precision: rotation, translation, scale.
	[[gnu::always_inline]] bool Transform(FTransform& Out)
	{
		// Ten doubles, 80 bytes: 0 to 3 are the rotation, 4 to 6 the translation, 7 to 9 the
		// scale.
		double V[10];
		if (!Has(int64(sizeof(V))))
			return false;
		std::memcpy(V, At, sizeof(V));
		At += sizeof(V);
		Out.SetRotation(FQuat(V[0], V[1], V[2], V[3]));
		Out.SetTranslation(FVector(V[4], V[5], V[6]));
		Out.SetScale3D(FVector(V[7], V[8], V[9]));
		return true;
	}
};
} // namespace

// Reads the count and all actor records through a cursor of its own. Offset moves only after the
// last record, so on false the caller can read the same array again from its count with the
// ordinary operators, which then also find any error.
bool FQVLBodyReader::ReadActorRecords(TArray<FActorSaveData>& Records)
{
	if (IsError() || !UsesDoublePrecisionMath())
		return false;
	FRecordCursor Cursor{Data + Offset, Data + Count, Data + Ready};
	Cursor.Context = this;
	// Captures nothing, so it converts to the plain function pointer; the reader comes in through
	// Context. The result of HasReady is not needed, as Wait judges by the new Ready.
	Cursor.MakeReady = [](void* Context, const uint8* Until) -> const uint8*
	{
		FQVLBodyReader& Reader = *static_cast<FQVLBodyReader*>(Context);
		Reader.HasReady(Until - Reader.Data);
		return Reader.Data + Reader.Ready;
	};
	int32 Num = 0;
	// Bounds the allocation below: a count that the remaining bytes could not hold is refused
	// before any memory is reserved.
	if (!Cursor.Count(Num, TArchiveMinSize<FActorSaveData>::Value))
		return false;
	Records.Empty(Num);
	// The body is far larger than the caches and the counts read here lie a few lines apart: the lines ahead are
	// asked for while the records before them are taken apart. Bytes of a source are made just before they are
	// read and are in the cache then.
	constexpr int64 Ahead = 4096;
	const uint8* Requested = Cursor.At;
	for (int32 I = 0; I < Num; ++I)
	{
		// Requested carries over between records, so a line is asked for once. The first record
		// requests up to 64 lines; if it took 300 bytes, the second adds the 5 lines that came
		// into range.
		if (!Source)
			for (const uint8* Until = std::min(Cursor.At + Ahead, Cursor.End); Requested < Until; Requested += 64)
				__builtin_prefetch(Requested);
		FActorSaveData& R = Records.AddDefaulted_GetRef();
		int32 Components = 0;
		if (!Cursor.Block(Owner, R.Class) || !Cursor.Block(Owner, R.Name) || !Cursor.Transform(R.Transform) ||
		    !Cursor.Has(1))
			return false;
		R.Type = *Cursor.At++;
		if (!Cursor.Block(Owner, R.SaveData.Data) ||
		    !Cursor.Count(Components, TArchiveMinSize<FComponentSaveData>::Value))
			return false;
		R.SaveData.Components.Empty(Components);
		for (int32 C = 0; C < Components; ++C)
		{
			FComponentSaveData& Component = R.SaveData.Components.AddDefaulted_GetRef();
			if (!Cursor.Block(Owner, Component.Name) || !Cursor.Transform(Component.Transform) ||
			    !Cursor.Block(Owner, Component.Data))
				return false;
		}
	}
	Offset = Cursor.At - Data;
	return true;
}

// Points the reader at other bytes and resets its position, error, flags and versions, so nothing
// set for the previous bytes affects the next read. The bytes are not copied and must outlive
// their use here.
void FQVLBytesReader::Rebind(const uint8* InData, int64 InCount)
{
	Data = InData;
	Count = InCount > 0 ? InCount : 0;
	Offset = 0;
	SetIsLoading(true);
	SetIsPersistent(true);
	SetSaveGame(false);
	SetNoDelta(false);
	ClearError();
	SetPortFlags(0);
	SetDuplicatingClassForReinstancing(false);
	SetUEVer(FPackageFileVersion::Current());
	if (!GetCustomVersions().IsEmpty())
		SetCustomVersions({});
}

void FQVLBytesReader::Serialize(void* Out, int64 Num)
{
	if (Num <= 0)
		return;
	// Once in error, later reads fail too. The output is zeroed, so callers that check the error
	// only at the end never work on uninitialized values.
	if (IsError() || Num > Count - Offset)
	{
		SetError();
		std::memset(Out, 0, size_t(Num));
		return;
	}
	std::memcpy(Out, Data + Offset, size_t(Num));
	Offset += Num;
}

FArchive& operator<<(FArchive& Ar, FQVLBytes& Bytes)
{
	int32 Count = Bytes.Num();
	if (!Ar.SerializeCount(Count, 1))
	{
		if (Ar.IsLoading())
			Bytes = FQVLBytes();
		return Ar;
	}
	if (Ar.IsSaving())
	{
		// The cast is sound because a saving archive only reads from the pointer.
		Ar.Serialize(const_cast<uint8*>(Bytes.GetData()), Count);
		return Ar;
	}
	// An exact type match: any other archive, including a proxy around a body reader, takes the
	// copying path below.
	if (typeid(Ar) == typeid(FQVLBodyReader))
	{
		static_cast<FQVLBodyReader&>(Ar).ReadBlock(Count, Bytes);
		return Ar;
	}
	TArray<uint8> Read;
	Read.SetNum(Count);
	Ar.Serialize(Read.GetData(), Count);
	Bytes = Ar.IsError() ? FQVLBytes() : FQVLBytes(std::move(Read));
	return Ar;
}

// Stores each UTF-16 unit less one in a single byte, up to the first zero: "AB" (65, 66) becomes
// 64, 65. Units 1 to 256 come back unchanged from DecodeNameBytes.
TArray<uint8> EncodeNameBytes(const FString& S)
{
	// Plain ASCII names (nearly all) are their own UTF-16 units: no conversion.
	if (S.IsPureAnsi())
	{
		TArray<uint8> Bytes;
		Bytes.Reserve(S.Len());
		for (const char C : S.View())
		{
			if (C == 0)
				break;
			Bytes.Add(uint8(uint8(C) - 1));
		}
		return Bytes;
	}
	const std::u16string Units = S.ToUtf16();
	TArray<uint8> Bytes;
	Bytes.Reserve(int32(Units.size()));
	for (const char16_t U : Units)
	{
		if (U == 0)
			break;
		Bytes.Add(uint8(uint16(U) - 1));
	}
	return Bytes;
}

FString DecodeNameBytes(const uint8* Bytes, int32 Num)
{
	std::u16string Units;
	Units.reserve(size_t(std::max(Num, 0)));
	// Widened before the addition, so byte 255 gives 256 instead of wrapping to 0.
	for (int32 I = 0; I < Num; ++I)
		Units.push_back(char16_t(uint16(Bytes[I]) + 1));
	return FString::FromUtf16(Units);
}

// Encodes a name without building a string. Returns the byte count, or -1 when the name is not
// ASCII or does not fit; Out may then be partly written.
int32 EncodeNameBytesInto(FName Name, uint8* Out, int32 Capacity)
{
	const std::string& Plain = Name.GetPlainText();
	const int32 PlainNum = int32(Plain.size());
	// As EncodeNameBytes: the text ends at its first zero.
	for (int32 I = 0; I < PlainNum; ++I)
	{
		const uint8 C = uint8(Plain[size_t(I)]);
		if (C == 0)
			return I;
		if (C >= 0x80 || I >= Capacity)
			return -1;
		Out[I] = uint8(C - 1);
	}
	if (Name.GetNumber() == 0)
		return PlainNum;
	// The stored number is one above the one shown, and 0 means no suffix. "Door" with number 6
	// reads "Door_5" and gives 4 + 2 = 6 bytes.
	char Suffix[16];
	Suffix[0] = '_';
	const int32 SuffixNum =
	    int32(std::to_chars(Suffix + 1, Suffix + sizeof(Suffix), Name.GetNumber() - 1).ptr - Suffix);
	if (PlainNum + SuffixNum > Capacity)
		return -1;
	for (int32 I = 0; I < SuffixNum; ++I)
		Out[PlainNum + I] = uint8(uint8(Suffix[I]) - 1);
	return PlainNum + SuffixNum;
}

FName NameFromNameBytes(const uint8* Bytes, int32 Num)
{
	// Short ASCII names are decoded on the stack; longer or other names go through
	// DecodeNameBytes.
	constexpr int32 BufferSize = 256;
	char Text[BufferSize];
	if (Num > BufferSize)
		return FName(DecodeNameBytes(Bytes, Num));
	for (int32 I = 0; I < Num; ++I)
	{
		// Bytes 0x7F and above decode to characters outside ASCII.
		if (Bytes[I] >= 0x7F)
			return FName(DecodeNameBytes(Bytes, Num));
		Text[I] = char(Bytes[I] + 1);
	}
	return FName(std::string_view(Text, size_t(std::max(Num, 0))));
}

bool NameBytesEqual(const uint8* Bytes, int32 Num, const FString& S)
{
	const TArray<uint8> Encoded = EncodeNameBytes(S);
	return Encoded.Num() == Num && (Num == 0 || std::memcmp(Encoded.GetData(), Bytes, size_t(Num)) == 0);
}

FArchive& operator<<(FArchive& Ar, FComponentSaveData& R)
{
	return Ar << R.Name << R.Transform << R.Data;
}

FArchive& operator<<(FArchive& Ar, FGameObjectSaveData& R)
{
	return Ar << R.Data << R.Components;
}

FArchive& operator<<(FArchive& Ar, FActorSaveData& R)
{
	// ReadActorRecords reads this layout, and that of the component records, by hand: a change of
	// order or type must be made there too.
	return Ar << R.Class << R.Name << R.Transform << R.Type << R.SaveData;
}

FArchive& operator<<(FArchive& Ar, FLevelScriptSaveData& R)
{
	return Ar << R.Name << R.SaveData;
}

FArchive& operator<<(FArchive& Ar, FLevelArchive& R)
{
	// The actor records are nearly all of a level body: read in one pass over the body's bytes when they can be.
	if (!Ar.IsLoading() || typeid(Ar) != typeid(FQVLBodyReader) ||
	    !static_cast<FQVLBodyReader&>(Ar).ReadActorRecords(R.Actors))
		Ar << R.Actors;
	return Ar << R.Scripts << R.GameMode << R.GameState << R.Level;
}

FArchive& operator<<(FArchive& Ar, FLevelStackArchive& R)
{
	return Ar << R.Archives << R.GameMode << R.GameState;
}

FArchive& operator<<(FArchive& Ar, FControllerSaveData& R)
{
	return Ar << R.Rotation << R.SaveData;
}

FArchive& operator<<(FArchive& Ar, FPawnSaveData& R)
{
	return Ar << R.Position << R.Rotation << R.SaveData;
}

FArchive& operator<<(FArchive& Ar, FPlayerArchive& R)
{
	return Ar << R.Controller << R.Pawn << R.PlayerState << R.Level;
}

FArchive& operator<<(FArchive& Ar, FPlayerPositionArchive& R)
{
	return Ar << R.Position << R.Rotation << R.ControlRotation;
}

FArchive& operator<<(FArchive& Ar, FPlayerStackArchive& R)
{
	Ar << R.Player;
	int32 Count = R.LevelPositions.Num();
	// The smallest size of a key and value pair lets an impossible count be refused before the map
	// reserves room.
	if (!Ar.SerializeCount(Count, TArchiveMinSize<FName>::Value + TArchiveMinSize<FPlayerPositionArchive>::Value))
	{
		if (Ar.IsLoading())
			R.LevelPositions.Empty();
		return Ar;
	}
	if (Ar.IsSaving())
	{
		for (TPair<FName, FPlayerPositionArchive>& Pair : R.LevelPositions)
		{
			// Map keys are const and the archive takes a mutable reference, so a copy is written.
			FName Key = Pair.Key;
			Ar << Key << Pair.Value;
		}
		return Ar;
	}
	R.LevelPositions.Empty(Count);
	for (int32 I = 0; I < Count && !Ar.IsError(); ++I)
	{
		FName Key;
		FPlayerPositionArchive Value;
		Ar << Key << Value;
		// Every pair as read: a later duplicate key replaces the earlier value.
		R.LevelPositions.Add(Key, Value);
	}
	return Ar;
}

// Replaces the first record with the same name bytes in place, keeping the order, or else appends.
// Each call scans the array.
void AddOrReplaceActorRecord(const FActorSaveData& R, TArray<FActorSaveData>& A)
{
	for (FActorSaveData& Existing : A)
		if (Existing.Name == R.Name)
		{
			Existing = R;
			return;
		}
	A.Add(R);
}

void AddOrReplaceScriptRecord(const FLevelScriptSaveData& R, TArray<FLevelScriptSaveData>& A)
{
	for (FLevelScriptSaveData& Existing : A)
		if (Existing.Name == R.Name)
		{
			Existing = R;
			return;
		}
	A.Add(R);
}

// These records expose no members to reflection; the operators above carry their data.
void RegisterStructMembers(TStructBuilder<FComponentSaveData>&) {}
void RegisterStructMembers(TStructBuilder<FGameObjectSaveData>&) {}
void RegisterStructMembers(TStructBuilder<FActorSaveData>&) {}
void RegisterStructMembers(TStructBuilder<FLevelScriptSaveData>&) {}
void RegisterStructMembers(TStructBuilder<FLevelArchive>&) {}
void RegisterStructMembers(TStructBuilder<FLevelStackArchive>&) {}
void RegisterStructMembers(TStructBuilder<FControllerSaveData>&) {}
void RegisterStructMembers(TStructBuilder<FPawnSaveData>&) {}
void RegisterStructMembers(TStructBuilder<FPlayerArchive>&) {}
void RegisterStructMembers(TStructBuilder<FPlayerPositionArchive>&) {}
void RegisterStructMembers(TStructBuilder<FPlayerStackArchive>&) {}
void RegisterStructMembers(TStructBuilder<FMultiLevelStreamingData>&) {}

void RegisterStructMembers(TStructBuilder<FRawObjectSaveData>& B)
{
	// Without the read-only flag, Blueprints can write both members as well as read them.
	B.Property("Object", &FRawObjectSaveData::Object, CPF_BlueprintVisible);
	B.Property("Id", &FRawObjectSaveData::Id, CPF_BlueprintVisible);
}
