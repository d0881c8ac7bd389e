// What the property kinds share to write and read their values in tagged streams: the per-property tag description,
// bounded counts, enum names, nested structs and the inner tag of struct arrays.
#pragma once

#include "Core/Archive.h"
#include "Core/ArchiveTextForms.h"
#include "UObject/Property.h"

#include <algorithm>
#include <cstring>
#include <new>

class UEnum;
class UScriptStruct;

// Worked out once per property (type comparisons and name text cost far more than a value) and kept on it.
struct FProperty::FTaggedType
{
	FName Type;
	// The names a tag carries after its index (see FProperty::GetTaggedTypeNames).
	FName TypeName;
	FName ValueTypeName;
	// False when the type (or a container's inner type) cannot be stored.
	bool bSerializable = false;
	// The value lives in the tag.
	bool bBool = false;
	// The tag carries a struct name and guid.
	bool bStruct = false;
	// A value of plain bytes (numbers), so arrays of it travel as one block.
	bool bRawBytes = false;
	// A name or string value, whose bytes can be made before the tag goes out (see WriteTag).
	enum class EText : uint8
	{
		No,
		Name,
		String,
	};
	EText TextValue = EText::No;
	int64 MinBytes = 0;
	// The tag as archives that store names as text write it: Head is the name and type, then come the size and
	// index (8 bytes), then Tail: the type's names and the property-guid flag (for bools, only the flag).
	TArray<uint8> Head;
	TArray<uint8> Tail;
	// The same bytes zero-padded to a fixed size when they fit, so a tag is put together with fixed-size copies.
	static constexpr int32 FixedBytes = 64;
	bool bFixed = false;
	uint8 FixedHead[FixedBytes] = {};
	uint8 FixedTail[FixedBytes] = {};
};

namespace UE::Object::Private
{
const FProperty::FTaggedType& MakeTaggedTypeOf(const FProperty* Property);
inline const FProperty::FTaggedType& TaggedTypeOf(const FProperty* Property)
{
	if (const FProperty::FTaggedType* Known = Property->GetTaggedTypeCache().load(std::memory_order_acquire))
		return *Known;
	return MakeTaggedTypeOf(Property);
}

// Reads an element count; false (and the archive's error) when it could not fit in the bytes before Limit at
// MinBytes each. Counts of elements that take no bytes (object references through an archive that cannot carry them)
// are still bounded.
constexpr int64 ZeroSizeElementAllowance = 65536;
template <typename TArchive>
bool ReadTaggedCount(TArchive& Ar, int64 Limit, int64 MinBytes, int32& Count)
{
	Count = 0;
	// Called on the archive's own type, so a known reader's read is made inline.
	Ar.Serialize(&Count, sizeof(Count));
	if (Ar.IsError())
		return false;
	const int64 Left = Limit - Ar.Tell();
	const bool bFits =
	    Count >= 0 && Left >= 0 &&
	    (MinBytes > 0 ? int64(Count) <= Left / MinBytes : int64(Count) <= Left + ZeroSizeElementAllowance);
	if (!bFits)
	{
		Ar.SetError();
		Count = 0;
	}
	return bFits;
}

// "EType::Value"; a value without a name travels as its number.
void WriteTaggedEnumValue(FArchive& Ar, const UEnum* Enum, int64 Value);
// False (value untouched) when the name is not one of the enum's and not a number.
bool ReadTaggedEnumValue(FArchive& Ar, const UEnum* Enum, int64& Out);

// A struct value: its native form, or its members as a nested stream (delta against the struct's defaults unless
// the archive asks for everything). Reading sets the members a stream could hold to their defaults first.
void WriteTaggedStruct(const UScriptStruct* Struct, FArchive& Ar, void* Value);
void ReadTaggedStruct(const UScriptStruct* Struct, FArchive& Ar, void* Value, int64 Limit);

// The one tag before the elements of a struct array: name, "StructProperty", the size of all elements, index 0,
// the struct name, a zero guid, no property guid. Begin answers where the size goes; End fills it in.
int64 BeginInnerStructTag(FArchive& Ar, FName Name, FName StructName);
void EndTag(FArchive& Ar, int64 SizePos, int64 Start);
// Reads it; false with no error when it names another type or struct (nothing is applied), false with the archive's
// error when it is damaged. On success Limit becomes the end of the elements.
bool ReadInnerStructTag(FArchive& Ar, FName StructName, int64& Limit);

using UE::Core::CopyBytes;

// Room offered to a name made in place: at most what the general path's own buffer offers, so a name it would write
// another way is left to it.
inline int32 NameRoom(int64 Free)
{
	return int32(std::min<int64>(Free, 256));
}

// Writes a value into a caller's buffer with the outer archive's flags, versions and errors, so a tag and its value
// can go out in one write once the value's size is known. It gives up (Fits() false, nothing reaches the outer
// archive) when the value does not fit, seeks, or writes an object: the outer archive alone knows how to store those.
// Only for outer archives that store names as text.
class FTagValueWriter final : public FArchive
{
public:
	FTagValueWriter(FArchive& Outer, uint8* InBuffer, int64 InCapacity) : Buffer(InBuffer), Capacity(InCapacity)
	{
		ShareStateWith(Outer);
	}
	bool Fits() const { return !bGaveUp; }
	int64 Num() const { return At; }
	// The room left after what is written (none once it gave up): a tag is put together at Room() and Commit keeps
	// its first Num bytes, as Serialize would.
	int64 Free() const { return bGaveUp ? 0 : Capacity - At; }
	uint8* Room() { return Buffer + At; }
	void Commit(int64 Num)
	{
		if (Num > 0 && !bGaveUp && !IsError())
			At += Num;
	}

	void Serialize(void* Data, int64 Count) override
	{
		if (Count <= 0 || bGaveUp || IsError())
			return;
		if (Count > Capacity - At)
		{
			bGaveUp = true;
			return;
		}
		CopyBytes(Buffer + At, Data, Count);
		At += Count;
	}
	int64 Tell() override { return At; }
	int64 TotalSize() override { return At; }
	void Seek(int64 Position) override { bGaveUp = true; }
	FString GetArchiveName() const override { return "FTagValueWriter"; }
	FArchive& operator<<(FName& Name) override
	{
		// Made where it goes when there is room (map keys, struct ends); the general path's bytes otherwise.
		if (!bGaveUp && !IsError())
			if (const int32 Num = UE::Core::EncodeNameAsText(Name, Buffer + At, NameRoom(Capacity - At)))
			{
				At += Num;
				return *this;
			}
		SerializeNameAsText(*this, Name);
		return *this;
	}
	FArchive& operator<<(UObject*& Object) override
	{
		bGaveUp = true;
		return *this;
	}
	bool StoresNamesAsText() const override { return true; }
	void Patch(int64 Position, const void* Data, int64 Count) override
	{
		if (Count <= 0 || bGaveUp || IsError())
			return;
		if (Position < 0 || Count > At - Position)
		{
			bGaveUp = true;
			return;
		}
		std::memcpy(Buffer + Position, Data, size_t(Count));
	}

private:
	uint8* Buffer;
	int64 Capacity;
	int64 At = 0;
	bool bGaveUp = false;
};

// Gathers what a tagged stream writes in a caller's buffer and passes it to the outer archive in large pieces (one
// call per buffer instead of one per tag). Objects, seeks and sizes go to the outer archive after what is gathered,
// so the bytes and their order are the outer archive's own. Only for outer archives that store names as text.
class FTagBatchWriter final : public FArchive
{
public:
	FTagBatchWriter(FArchive& InOuter, uint8* InBuffer, int64 InCapacity)
	    : Outer(InOuter), Buffer(InBuffer), Capacity(InCapacity)
	{
		ShareStateWith(Outer);
		Base = Outer.Tell();
	}
	~FTagBatchWriter() override { Flush(); }

	// Room for Num bytes after what is gathered (which goes out first when there is not enough): a tag is put together
	// there and Commit keeps its bytes, with no copy. Null when Num is more than the buffer.
	uint8* Room(int64 Num)
	{
		if (Num > Capacity)
			return nullptr;
		if (Num > Capacity - At)
			Flush();
		return Buffer + At;
	}
	// Keeps the first Num bytes of the room, as Serialize would keep them.
	void Commit(int64 Num)
	{
		if (Num > 0 && !IsError())
			At += Num;
	}

	void Serialize(void* Data, int64 Count) override
	{
		if (Count <= 0 || IsError())
			return;
		if (Count > Capacity - At)
		{
			Flush();
			if (Count > Capacity)
			{
				Outer.Serialize(Data, Count);
				Base = Outer.Tell();
				return;
			}
		}
		std::memcpy(Buffer + At, Data, size_t(Count));
		At += Count;
	}
	void Flush() override
	{
		if (At > 0)
		{
			Outer.Serialize(Buffer, At);
			At = 0;
			Base = Outer.Tell();
		}
	}
	int64 Tell() override { return Base + At; }
	int64 TotalSize() override
	{
		Flush();
		return Outer.TotalSize();
	}
	void Seek(int64 Position) override
	{
		Flush();
		Outer.Seek(Position);
		Base = Outer.Tell();
	}
	FString GetArchiveName() const override { return Outer.GetArchiveName(); }
	FArchive& operator<<(FName& Name) override
	{
		// Made where it goes when there is room (the list's end); the general path's bytes otherwise.
		if (!IsError())
			if (const int32 Num = UE::Core::EncodeNameAsText(Name, Buffer + At, NameRoom(Capacity - At)))
			{
				At += Num;
				return *this;
			}
		SerializeNameAsText(*this, Name);
		return *this;
	}
	FArchive& operator<<(UObject*& Object) override
	{
		Flush();
		Outer << Object;
		Base = Outer.Tell();
		return *this;
	}
	bool StoresNamesAsText() const override { return true; }
	void Patch(int64 Position, const void* Data, int64 Count) override
	{
		if (Count <= 0 || IsError())
			return;
		if (Position >= Base && Count <= Base + At - Position)
			std::memcpy(Buffer + (Position - Base), Data, size_t(Count));
		else
		{
			Flush();
			Outer.Patch(Position, Data, Count);
		}
	}

private:
	FArchive& Outer;
	uint8* Buffer;
	int64 Capacity;
	int64 At = 0;
	// The outer archive's position where the gathered bytes go.
	int64 Base = 0;
};

// Reads a tagged stream straight from the bytes an outer loading archive shows (Peek), in the outer archive's
// positions and with its flags, versions and errors; objects are read by the outer archive at the same position.
// Past the bytes it behaves as memory readers do: the error is set and zeros are read. The outer archive is moved to
// where reading stopped when it is done. Only for outer archives that store names as text.
class FTagBatchReader final : public FArchive
{
public:
	FTagBatchReader(FArchive& InOuter, const uint8* InBytes, int64 InNum)
	    : Outer(InOuter), Bytes(InBytes), Num(InNum), Base(InOuter.Tell())
	{
		ShareStateWith(Outer);
	}
	~FTagBatchReader() override { Outer.Seek(Base + At); }

	void Serialize(void* Data, int64 Count) override
	{
		if (Count <= 0)
			return;
		if (IsError() || Count > Num - At)
		{
			SetError();
			std::memset(Data, 0, size_t(Count));
			return;
		}
		CopyBytes(static_cast<uint8*>(Data), Bytes + At, Count);
		At += Count;
	}
	int64 Tell() override { return Base + At; }
	int64 TotalSize() override { return Base + Num; }
	void Seek(int64 Position) override
	{
		if (Position < Base || Position > Base + Num)
			SetError();
		else
			At = Position - Base;
	}
	const uint8* Peek(int64 Count) override
	{
		return Count >= 0 && !IsError() && Count <= Num - At ? Bytes + At : nullptr;
	}
	// Moves past Count bytes that Peek has just shown.
	void SkipShown(int64 Count) { At += Count; }
	// The bytes from the position to the end, for a caller that reads them with a cursor of its own; MoveTo takes a
	// place between the position and End.
	const uint8* Here() const { return Bytes + At; }
	const uint8* End() const { return Bytes + Num; }
	void MoveTo(const uint8* To) { At = To - Bytes; }
	FString GetArchiveName() const override { return Outer.GetArchiveName(); }
	FArchive& operator<<(FName& Name) override
	{
		// A short name's count and text are decoded where they lie, as the general read does in place, without its
		// calls back into this archive (map keys and name elements come this way).
		int32 Count = 0;
		constexpr int64 CountBytes = sizeof(Count);
		if (!IsError() && Num - At >= CountBytes)
		{
			std::memcpy(&Count, Bytes + At, sizeof(Count));
			if (Count > 0 && Count <= 256 && Count <= Num - At - CountBytes &&
			    UE::Core::DecodeNameAsText(Bytes + At, CountBytes + Count, Name, Bytes))
			{
				At += CountBytes + Count;
				return *this;
			}
		}
		SerializeNameAsText(*this, Name);
		return *this;
	}
	FArchive& operator<<(UObject*& Object) override
	{
		Outer.Seek(Base + At);
		Outer << Object;
		const int64 Now = Outer.Tell();
		if (Now >= Base && Now <= Base + Num)
			At = Now - Base;
		else
			SetError();
		return *this;
	}
	bool StoresNamesAsText() const override { return true; }

private:
	FArchive& Outer;
	const uint8* Bytes;
	int64 Num;
	int64 Base;
	int64 At = 0;
};

// One scratch element of a property, constructed and destroyed with its own operations; small ones live inside it
// (a map's key and value are made for every map read).
class FScratchValue
{
public:
	explicit FScratchValue(const FProperty* InProperty) : Property(InProperty)
	{
		if (Property->GetElementSize() <= int32(sizeof(Inline)) && Align() <= InlineAlign)
			Memory = Inline;
		else
			Memory = ::operator new(size_t(std::max(Property->GetElementSize(), 1)), std::align_val_t(Align()));
		Property->InitializeValue(Memory);
	}
	~FScratchValue()
	{
		Property->DestroyValue(Memory);
		if (Memory != Inline)
			::operator delete(Memory, std::align_val_t(Align()));
	}
	FScratchValue(const FScratchValue&) = delete;
	FScratchValue& operator=(const FScratchValue&) = delete;
	void* Get() const { return Memory; }
	void Reset()
	{
		Property->DestroyValue(Memory);
		Property->InitializeValue(Memory);
	}

private:
	size_t Align() const { return size_t(std::max<int32>(Property->GetMinAlignment(), alignof(void*))); }
	const FProperty* Property;
	void* Memory = nullptr;
	static constexpr size_t InlineAlign = 16;
	alignas(InlineAlign) uint8 Inline[64];
};
} // namespace UE::Object::Private
