// The one codec for replicated properties and remote-call parameters: a bounded byte writer and reader, the value
// encoding of every carried kind, and the limits a reader enforces before it allocates.
#pragma once

#include "Core/Array.h"
#include "Core/String.h"
#include "UObject/Object.h"

#include <functional>

class FProperty;
class UFunction;
class UStruct;

// Caps on what a peer accepts; plug-in code reads them to split its batches before a sender refuses them.
struct FNetLimits
{
	int32 MaxArrayNum = 2048;
	// A call's encoded parameters, and any reassembled message.
	int32 MaxCallBytes = 64 * 1024;
	// Structs and arrays inside one another.
	int32 MaxDepth = 16;
	// One string or name.
	int32 MaxStringBytes = 16 * 1024;

	static const FNetLimits& Get();
	static void Set(const FNetLimits& Limits);
};

class FNetWriter
{
public:
	void WriteByte(uint8 Value) { Bytes.Add(Value); }
	void WriteBytes(const void* Data, int32 Num);
	void WriteU16(uint16 Value);
	void WriteU32(uint32 Value);
	void WriteU64(uint64 Value);
	// Seven bits a byte, low first.
	void WriteVarUInt(uint64 Value);
	// Zig-zag, then as above.
	void WriteVarInt(int64 Value);
	void WriteString(std::string_view Value);

	const TArray<uint8>& GetBytes() const { return Bytes; }
	TArray<uint8>& GetBytes() { return Bytes; }
	int32 Num() const { return Bytes.Num(); }
	void Reset() { Bytes.Reset(); }

private:
	TArray<uint8> Bytes;
};

// Reads from a borrowed buffer. Any read past the end or over a cap sets the error, after which every read gives
// zero; callers check IsError() once at the end of a record.
class FNetReader
{
public:
	FNetReader(const uint8* InData, int32 InNum) : Data(InData), Num(InNum) {}
	explicit FNetReader(const TArray<uint8>& Bytes) : Data(Bytes.GetData()), Num(Bytes.Num()) {}

	uint8 ReadByte();
	bool ReadBytes(void* Out, int32 Count);
	uint16 ReadU16();
	uint32 ReadU32();
	uint64 ReadU64();
	uint64 ReadVarUInt();
	int64 ReadVarInt();
	// A count no larger than Max and than the remaining bytes can hold at MinBytesEach; the error otherwise.
	int32 ReadCount(int32 Max, int32 MinBytesEach = 1);
	bool ReadString(FString& Out, int32 MaxBytes);

	int32 GetPos() const { return Pos; }
	int32 Remaining() const { return bError ? 0 : Num - Pos; }
	bool AtEnd() const { return Pos >= Num; }
	bool IsError() const { return bError; }
	void SetError() { bError = true; }
	const uint8* GetData() const { return Data; }
	const uint8* Current() const { return Data + Pos; }
	void Skip(int32 Count);

private:
	const uint8* Data = nullptr;
	int32 Num = 0;
	int32 Pos = 0;
	bool bError = false;
};

// How object references travel; the net driver implements it (net ids, world-relative paths, asset paths).
class INetObjectMap
{
public:
	virtual ~INetObjectMap() = default;
	virtual void WriteObject(FNetWriter& Writer, UObject* Object) = 0;
	// False on a malformed reference. Out is null when the object is not known here (not yet, or never).
	virtual bool ReadObject(FNetReader& Reader, UObject*& Out) = 0;
};

namespace UE::Net
{
// Whether the codec carries Property (and everything inside it); OutWhy names the first kind it does not.
bool IsSupported(const FProperty* Property, FString* OutWhy = nullptr);
// All ArrayDim elements of the value at Value.
void WriteValue(FNetWriter& Writer, const FProperty* Property, const void* Value, INetObjectMap& Map);
// Into Value (constructed). False on malformed input; Value is then valid but unspecified.
bool ReadValue(FNetReader& Reader, const FProperty* Property, void* Value, INetObjectMap& Map, int32 Depth = 0);
// Reflected members only, floats by their bits.
bool Identical(const FProperty* Property, const void* A, const void* B);
// The smallest number of bytes one element takes on the wire.
int32 MinEncodedSize(const FProperty* Property);
// The parameters of Function in order, the return value left out.
void WriteParms(FNetWriter& Writer, const UFunction* Function, const void* Parms, INetObjectMap& Map);
bool ReadParms(FNetReader& Reader, const UFunction* Function, void* Parms, INetObjectMap& Map);
// Text for logs and dumps; ObjectText names an object the same way on every peer (null: its path).
using FObjectText = std::function<FString(const UObject*)>;
FString ValueToText(const FProperty* Property, const void* Value, const FObjectText& ObjectText = nullptr);
// "Name=Value, ..." over the parameters.
FString ParmsToText(const UFunction* Function, const void* Parms, const FObjectText& ObjectText = nullptr);
} // namespace UE::Net
