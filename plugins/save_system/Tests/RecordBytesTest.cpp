// Record byte blocks read in place: ranges of the body they came from, shared by copies, alive as long as a record
// holds them, and refused like byte arrays when a count is damaged.
#include "Core/MemoryReader.h"
#include "Core/MemoryWriter.h"
#include "QVLSaveRecords.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace
{
// Two actors that differ only in their name, each with one component, and one level script.
// ExpectSameRecords looks at the first component and the first script, so these must not become
// empty.
FLevelArchive TwoActorLevel()
{
	FLevelArchive Level;
	for (const char* Name : {"Chest_1", "Chest_2"})
	{
		FActorSaveData& Actor = Level.Actors.AddDefaulted_GetRef();
		Actor.Class = EncodeNameBytes("/Game/BP_Chest.BP_Chest_C");
		Actor.Name = EncodeNameBytes(Name);
		Actor.Type = 1;
		Actor.SaveData.Data = {1, 2, 3, 4};
		FComponentSaveData& Lid = Actor.SaveData.Components.AddDefaulted_GetRef();
		Lid.Name = EncodeNameBytes("Lid");
		Lid.Data = {9, 8};
	}
	Level.Scripts.Add({FName("MyMap"), {{4, 5}, {}}});
	Level.GameMode.Data = {7};
	Level.Level = "/Game/Maps/MyMap";
	return Level;
}

// Taken by value because the same operator reads and writes and needs an object it may change;
// callers can then pass a temporary.
TArray<uint8> Write(FLevelArchive Level)
{
	TArray<uint8> Bytes;
	FMemoryWriter Writer(Bytes);
	Writer << Level;
	return Bytes;
}

// True when the whole block lies within the buffer. A block that ends exactly at the buffer's end
// still counts as inside.
bool Inside(const FQVLBytes& Block, const TArray<uint8>& Buffer)
{
	return Block.GetData() >= Buffer.GetData() && Block.GetData() + Block.Num() <= Buffer.GetData() + Buffer.Num();
}

// Compares only the first component of each actor and the first script, so each actor needs a
// component and the level a script. For levels with bare actors use ExpectSameActors.
void ExpectSameRecords(const FLevelArchive& A, const FLevelArchive& B)
{
	ASSERT_EQ(A.Actors.Num(), B.Actors.Num());
	for (int32 I = 0; I < A.Actors.Num(); ++I)
	{
		EXPECT_EQ(A.Actors[I].Class, B.Actors[I].Class);
		EXPECT_EQ(A.Actors[I].Name, B.Actors[I].Name);
		EXPECT_EQ(A.Actors[I].SaveData.Data, B.Actors[I].SaveData.Data);
		ASSERT_EQ(A.Actors[I].SaveData.Components.Num(), B.Actors[I].SaveData.Components.Num());
		EXPECT_EQ(A.Actors[I].SaveData.Components[0].Name, B.Actors[I].SaveData.Components[0].Name);
		EXPECT_EQ(A.Actors[I].SaveData.Components[0].Data, B.Actors[I].SaveData.Components[0].Data);
	}
	ASSERT_EQ(A.Scripts.Num(), B.Scripts.Num());
	EXPECT_EQ(A.Scripts[0].SaveData.Data, B.Scripts[0].SaveData.Data);
	EXPECT_EQ(A.GameMode.Data, B.GameMode.Data);
	EXPECT_EQ(A.Level, B.Level);
}
} // namespace

TEST(QVLRecordBytes, ABodyReadInPlaceGivesTheRecordsAPlainReaderGivesAsRangesOfItsBuffer)
{
	const TArray<uint8> Bytes = Write(TwoActorLevel());
	FLevelArchive Copied;
	{
		FMemoryReader Reader(Bytes);
		Reader << Copied;
		ASSERT_FALSE(Reader.IsError());
	}
	FLevelArchive InPlace;
	// A separate copy of the bytes, so ranges of this buffer cannot be mistaken for ranges of
	// Bytes.
	auto Buffer = std::make_shared<const TArray<uint8>>(Bytes);
	{
		FQVLBodyReader Reader(Buffer);
		Reader << InPlace;
		ASSERT_FALSE(Reader.IsError());
		// The reader must stop exactly at the end: a record read too short or too long would show
		// here even if the fields compared below agreed.
		EXPECT_EQ(Reader.Tell(), Bytes.Num());
	}
	ExpectSameRecords(InPlace, Copied);
	ExpectSameRecords(InPlace, TwoActorLevel());
	const FActorSaveData& First = InPlace.Actors[0];
	EXPECT_TRUE(Inside(First.Name, *Buffer) && Inside(First.SaveData.Data, *Buffer) &&
	            Inside(First.SaveData.Components[0].Data, *Buffer) && Inside(InPlace.GameMode.Data, *Buffer));
	// The plain reader gives each block bytes of its own, which is what sets the two ways of
	// reading apart.
	EXPECT_FALSE(Inside(Copied.Actors[0].SaveData.Data, Bytes));

	// The records keep the buffer: dropping every other holder leaves their bytes readable.
	const FLevelArchive Kept = InPlace;
	// The reader is already gone with its scope. After this line and the next, the blocks in Kept
	// are the last holders of the buffer, so the checks below read memory that only they keep
	// alive.
	Buffer.reset();
	InPlace = FLevelArchive();
	ExpectSameRecords(Kept, TwoActorLevel());
	EXPECT_EQ(DecodeNameBytes(Kept.Actors[1].Name), FString("Chest_2"));
	EXPECT_TRUE(NameBytesEqual(Kept.Actors[1].SaveData.Components[0].Name, "Lid"));
}

TEST(QVLRecordBytes, CopiesShareTheBytesAndAssigningReplacesOnlyTheOneBlock)
{
	FQVLBytes A = TArray<uint8>{1, 2, 3};
	FQVLBytes B = A;
	EXPECT_EQ(A.GetData(), B.GetData());
	// B gets new bytes instead of writing into the shared ones, so A still reads 1, 2, 3.
	B = {4};
	EXPECT_EQ(A, (TArray<uint8>{1, 2, 3}));
	EXPECT_EQ(B, TArray<uint8>{4});
	B.Empty();
	EXPECT_TRUE(B.IsEmpty());
	EXPECT_EQ(B, FQVLBytes());
	EXPECT_EQ(A.ToArray(), (TArray<uint8>{1, 2, 3}));
	EXPECT_NE(A, (TArray<uint8>{1, 2}));
}

TEST(QVLRecordBytes, DamagedBlockCountsAreRefusedInPlaceAsWhenCopied)
{
	struct FCase
	{
		const char* Name;
		// Count is the number written in front of the block, BytesAfter how many bytes really
		// follow. With 5 and 4 the block claims one byte more than there is and is refused; with 4
		// and 4 it ends exactly at the end and is read.
		int32 Count;
		int32 BytesAfter;
		bool bRefused;
	};
	const FCase Cases[] = {
	    {"negative", -1, 4, true},
	    {"more than remain", 5, 4, true},
	    {"exactly what remains", 4, 4, false},
	    {"empty", 0, 0, false},
	};
	for (const FCase& C : Cases)
	{
		TArray<uint8> Bytes;
		{
			FMemoryWriter Writer(Bytes);
			int32 Count = C.Count;
			Writer << Count;
			for (int32 I = 0; I < C.BytesAfter; ++I)
			{
				uint8 Byte = uint8(0xA0 + I);
				Writer << Byte;
			}
		}
		// Both blocks start with one byte, so a refused read must empty them: a reader that left
		// the target alone would give a length of 1 instead of 0.
		FQVLBytes InPlace = {1};
		FQVLBodyReader Body(std::make_shared<const TArray<uint8>>(Bytes));
		Body << InPlace;
		FQVLBytes Copied = {1};
		FMemoryReader Plain(Bytes);
		Plain << Copied;
		EXPECT_EQ(Body.IsError(), C.bRefused) << C.Name;
		EXPECT_EQ(Plain.IsError(), C.bRefused) << C.Name;
		EXPECT_EQ(InPlace, Copied) << C.Name;
		EXPECT_EQ(InPlace.Num(), C.bRefused ? 0 : C.Count) << C.Name;
	}
}

TEST(QVLRecordBytes, NamesEncodedOnTheStackMatchTheTextForm)
{
	// Padded with zeros to 300 characters, more than the 256 bytes of the buffer below.
	const FString Long = FString::Printf("%0300d", 7);
	// A number suffix that just fits after its text and one that does not.
	const FString Fits = FString(std::string(254, 'a')) + "_7";
	// 255 letters and the two characters of the suffix make 257, one more than the buffer holds;
	// the name before it has 254 and makes 256.
	const FString TooLong = FString(std::string(255, 'a')) + "_7";
	// FName splits a trailing number off its text only when it has no leading zero: "Door_7" and
	// "Part_0" are kept as text and number, "Door_07" as plain text. Both forms must encode to the
	// bytes of the full text.
	for (const FString& Text : {FString("Lid"), FString("Door_7"), FString("Door_07"), FString("Part_0"), Long, Fits,
	                            TooLong, FString::FromUtf16(u"Wide\u00e9")})
	{
		const FName Name(Text);
		uint8 Out[256];
		// Returns the number of bytes written, or -1 when the name does not fit or is not pure
		// ANSI; the caller then has to use the text form.
		const int32 Num = EncodeNameBytesInto(Name, Out, int32(sizeof(Out)));
		const TArray<uint8> Expected = EncodeNameBytes(Name.ToString());
		if (Name.ToString().IsPureAnsi() && Expected.Num() <= int32(sizeof(Out)))
			EXPECT_EQ(TArray<uint8>(Out, Num), Expected) << *Text;
		else
			EXPECT_EQ(Num, -1) << *Text;
		EXPECT_EQ(NameFromNameBytes(Expected.GetData(), Expected.Num()), FName(DecodeNameBytes(Expected))) << *Text;
	}
	for (const TArray<uint8>& Bytes : {TArray<uint8>{}, TArray<uint8>{0x00, 0x41}, TArray<uint8>{0x7E, 0x7F, 0xFF}})
	{
		const FName Name = NameFromNameBytes(Bytes.GetData(), Bytes.Num());
		EXPECT_EQ(Name, FName(DecodeNameBytes(Bytes)));
		// Equality of FName ignores case, so the text is compared as well.
		EXPECT_EQ(Name.GetPlainText(), FName(DecodeNameBytes(Bytes)).GetPlainText());
	}
}

namespace
{
// Actors of every shape a body holds: no components, several, empty blocks, distinct transforms and types.
FLevelArchive MixedLevel()
{
	FLevelArchive Level = TwoActorLevel();
	// Class, data and components stay empty. The reference is valid only until the next actor is
	// added, because the array may then move its elements.
	FActorSaveData& Bare = Level.Actors.AddDefaulted_GetRef();
	Bare.Name = EncodeNameBytes("Bare");
	Bare.Type = 4;
	FActorSaveData& Many = Level.Actors.AddDefaulted_GetRef();
	Many.Class = EncodeNameBytes("/Game/BP_Cart.BP_Cart_C");
	Many.Name = EncodeNameBytes("Cart_3");
	// The rotation has unit length (0.36 + 0.64 = 1), and 0.6 has no exact 32-bit form, so a loss
	// of precision would show.
	Many.Transform = FTransform(FQuat(0.0, 0.6, 0.0, 0.8), FVector(-1.5, 2.25, 1e9), FVector(2.0, 3.0, 0.5));
	Many.Type = 2;
	Many.SaveData.Data = {5, 6, 7};
	for (int32 I = 0; I < 3; ++I)
	{
		FComponentSaveData& Wheel = Many.SaveData.Components.AddDefaulted_GetRef();
		Wheel.Name = EncodeNameBytes(FString::Printf("Wheel_%d", I));
		Wheel.Transform = FTransform(FVector(double(I), 0.5, -0.25));
		// The middle component keeps an empty block between two filled ones, so a reader that
		// skips or misplaces an empty block goes wrong on the next component.
		if (I != 1)
			Wheel.Data = {uint8(I), 0xFF};
	}
	return Level;
}

void ExpectSameTransform(const FTransform& A, const FTransform& B, const char* Where)
{
	// Bit for bit: a damaged body can hold any double, NaN included.
	const double ValuesA[] = {A.GetRotation().X,    A.GetRotation().Y,    A.GetRotation().Z,    A.GetRotation().W,
	                          A.GetTranslation().X, A.GetTranslation().Y, A.GetTranslation().Z, A.GetScale3D().X,
	                          A.GetScale3D().Y,     A.GetScale3D().Z};
	const double ValuesB[] = {B.GetRotation().X,    B.GetRotation().Y,    B.GetRotation().Z,    B.GetRotation().W,
	                          B.GetTranslation().X, B.GetTranslation().Y, B.GetTranslation().Z, B.GetScale3D().X,
	                          B.GetScale3D().Y,     B.GetScale3D().Z};
	// The numbers were copied into plain arrays first, so padding inside FTransform is not
	// compared. A NaN equals itself this way, while 0.0 and -0.0 differ.
	EXPECT_EQ(std::memcmp(ValuesA, ValuesB, sizeof(ValuesA)), 0) << Where;
}

// Bytes that arrive Step at a time (as a decompressing file's do) into a buffer that holds other bytes until then,
// and never more than Limit of them.
class FTrickleSource final : public FQVLBodySource
{
public:
	FTrickleSource(const TArray<uint8>& InBytes, int64 InStep, int64 InLimit)
	    : Bytes(InBytes), Buffer(std::make_shared<TArray<uint8>>(size_t(InBytes.Num()), uint8(0xE7))), Step(InStep),
	      Limit(std::min<int64>(InLimit, InBytes.Num()))
	{
	}
	// Makes at least Step more bytes, or as many as are needed to reach Num, but stops at Limit.
	// With Step 5 and Limit 14, asking for 4 makes 5, then asking for 12 makes 12, and asking for
	// 13 makes 14. The result may be less than Num; the reader must then refuse.
	int64 MakeReady(int64 Num) override
	{
		const int64 Until = std::min(Limit, std::max(Ready + Step, Num));
		if (Until > Ready)
			std::memcpy(Buffer->GetData() + Ready, Bytes.GetData() + Ready, size_t(Until - Ready));
		Ready = std::max(Ready, Until);
		return Ready;
	}

	// A reference, so the array passed in must outlive the source.
	const TArray<uint8>& Bytes;
	// Has its full size from the start and is never resized, so the pointer given to the reader
	// stays valid while bytes arrive.
	std::shared_ptr<TArray<uint8>> Buffer;
	int64 Step;
	int64 Limit;
	int64 Ready = 0;
};

// Goes through every component, so actors without any are allowed. The counts are asserted first,
// because the loops index both arrays by the length of the first.
void ExpectSameActors(const TArray<FActorSaveData>& A, const TArray<FActorSaveData>& B, const char* Where)
{
	ASSERT_EQ(A.Num(), B.Num()) << Where;
	for (int32 I = 0; I < A.Num(); ++I)
	{
		EXPECT_EQ(A[I].Class, B[I].Class) << Where;
		EXPECT_EQ(A[I].Name, B[I].Name) << Where;
		ExpectSameTransform(A[I].Transform, B[I].Transform, Where);
		EXPECT_EQ(A[I].Type, B[I].Type) << Where;
		EXPECT_EQ(A[I].SaveData.Data, B[I].SaveData.Data) << Where;
		ASSERT_EQ(A[I].SaveData.Components.Num(), B[I].SaveData.Components.Num()) << Where;
		for (int32 C = 0; C < A[I].SaveData.Components.Num(); ++C)
		{
			const FComponentSaveData& CA = A[I].SaveData.Components[C];
			const FComponentSaveData& CB = B[I].SaveData.Components[C];
			EXPECT_EQ(CA.Name, CB.Name) << Where;
			ExpectSameTransform(CA.Transform, CB.Transform, Where);
			EXPECT_EQ(CA.Data, CB.Data) << Where;
		}
	}
}
} // namespace

// The body reader takes the actor records straight from its buffer; whatever the bytes, it must read what a plain
// reader reads, record for record, with the same error and the same end position.
TEST(QVLRecordBytes, ActorRecordsReadInPlaceMatchAPlainReadForIntactCutAndFlippedBodies)
{
	// The second version is the last one before large world coordinates, where vectors are stored
	// as 32-bit floats. Records then have another size, and the reader must take it from the
	// version it is given.
	for (const int32 Version : {FPackageFileVersion::Current().FileVersionUE5, VER_UE5_LARGE_WORLD_COORDINATES - 1})
	{
		FPackageFileVersion Package = FPackageFileVersion::Current();
		Package.FileVersionUE5 = Version;
		TArray<uint8> Intact;
		{
			FMemoryWriter Writer(Intact);
			Writer.SetUEVer(Package);
			FLevelArchive Level = MixedLevel();
			Writer << Level;
		}
		TArray<TArray<uint8>> Bodies = {Intact};
		// Lengths from 0 up to one less than the whole. With the flips below, a body of N bytes
		// gives 1 + N + 2N bodies, each read in place four times.
		for (int32 Cut = 0; Cut < Intact.Num(); ++Cut)
			Bodies.Add(TArray<uint8>(Intact.GetData(), Cut));
		for (int32 At = 0; At < Intact.Num(); ++At)
			for (const uint8 Flip : {uint8(0x01), uint8(0x80)})
			{
				TArray<uint8> Flipped = Intact;
				// Changes the lowest or the highest bit of one byte. In a count the first can move
				// it by one, and the second, in its last byte, makes it negative.
				Flipped[At] ^= Flip;
				Bodies.Add(Flipped);
			}
		int32 Refused = 0;
		for (const TArray<uint8>& Bytes : Bodies)
		{
			FLevelArchive Plain;
			FMemoryReader PlainReader(Bytes);
			PlainReader.SetUEVer(Package);
			PlainReader << Plain;
			// Whole, and arriving a byte, a few bytes or a line at a time: no byte may be read before it is there.
			for (const int64 Step : {int64(0), int64(1), int64(5), int64(64)})
			{
				FTrickleSource Source(Bytes, Step, Bytes.Num());
				FLevelArchive InPlace;
				// The two cases need different constructors, and the optional lets the same code
				// below read with either.
				std::optional<FQVLBodyReader> Reader;
				if (Step == 0)
					Reader.emplace(std::make_shared<const TArray<uint8>>(Bytes));
				else
					Reader.emplace(Source.Buffer, Source.Buffer->GetData(), Source.Buffer->Num(), &Source);
				FQVLBodyReader& Body = *Reader;
				Body.SetUEVer(Package);
				Body << InPlace;
				const FString Where =
				    FString::Printf("version %d, %d bytes, step %d", Version, Bytes.Num(), int32(Step));
				// Asserted, not just expected: when one reader refuses a body and the other does
				// not, comparing their records means nothing.
				ASSERT_EQ(Body.IsError(), PlainReader.IsError()) << *Where;
				// Counted at step 0 only, so a refused body adds one and not four.
				Refused += Step == 0 && Body.IsError();
				// Holds for refused bodies too: both readers must give up at the same position.
				EXPECT_EQ(Body.Tell(), PlainReader.Tell()) << *Where;
				ExpectSameActors(InPlace.Actors, Plain.Actors, *Where);
				EXPECT_EQ(InPlace.Scripts.Num(), Plain.Scripts.Num()) << *Where;
				EXPECT_EQ(InPlace.GameMode.Data, Plain.GameMode.Data) << *Where;
				EXPECT_EQ(InPlace.Level, Plain.Level) << *Where;
			}
		}
		// Bytes the source never makes cannot be read: the body is refused.
		for (int64 Limit = 0; Limit < Intact.Num(); Limit += 7)
		{
			// The buffer has its full length, but only the first Limit bytes are ever made, so the
			// reader must go by what the source returns and not by the length.
			FTrickleSource Source(Intact, 3, Limit);
			FLevelArchive InPlace;
			FQVLBodyReader Body(Source.Buffer, Source.Buffer->GetData(), Source.Buffer->Num(), &Source);
			Body.SetUEVer(Package);
			Body << InPlace;
			EXPECT_TRUE(Body.IsError()) << Version << ", " << Limit << " bytes made";
		}
		// Every cut body is refused; the intact one is not.
		EXPECT_GE(Refused, Intact.Num()) << Version;
		// The older version stores 32-bit floats, so values such as 0.6 do not come back bit for
		// bit and the exact comparison would fail.
		if (Version < VER_UE5_LARGE_WORLD_COORDINATES)
			continue;
		// Doubles come back exactly.
		FLevelArchive Whole;
		FQVLBodyReader Body(std::make_shared<const TArray<uint8>>(Intact));
		Body.SetUEVer(Package);
		Body << Whole;
		EXPECT_FALSE(Body.IsError());
		ExpectSameActors(Whole.Actors, MixedLevel().Actors, "intact");
	}
}
