#include "Core/Archive.h"
#include "Core/ArchiveTextForms.h"
#include "Core/CustomVersion.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

FArchive::FArchive() = default;

FArchive& FArchive::operator<<(FName& Name)
{
	// Plain archives carry a name as its text, number suffix included.
	SerializeNameAsText(*this, Name);
	return *this;
}

FArchive& FArchive::operator<<(UObject*& Object)
{
	// An archive that does not know how to store objects cannot carry them.
	if (IsLoading())
		Object = nullptr;
	return *this;
}

void FArchive::Patch(int64 Position, const void* Data, int64 Num)
{
	const int64 End = Tell();
	Seek(Position);
	Serialize(const_cast<void*>(Data), Num);
	Seek(End);
}

int64 FArchive::RemainingBytes()
{
	const int64 Left = TotalSize() - Tell();
	return Left < 0 ? 0 : Left;
}

bool FArchive::SerializeCount(int32& Count, int64 MinElementSize)
{
	*this << Count;
	if (!IsLoading())
		return true;
	if (IsError() || Count < 0 || (Count > 0 && int64(Count) * MinElementSize > RemainingBytes()))
	{
		SetError();
		Count = 0;
		return false;
	}
	return true;
}

void FArchive::UsingCustomVersion(const FGuid& Key)
{
	if (IsLoading())
		return; // a loading archive keeps what the data said
	// Saved data is always in the current format, so the registered value wins over anything set before.
	if (const FCustomVersion* Registered = FCustomVersionRegistry::Find(Key))
		SetCustomVersion(Key, Registered->Version, Registered->FriendlyName);
}

int32 FArchive::CustomVer(const FGuid& Key) const
{
	for (const FCustomVersion& V : State->CustomVersions)
		if (V.Key == Key)
			return V.Version;
	return -1;
}

void FArchive::SetCustomVersion(const FGuid& Key, int32 Version, FName FriendlyName)
{
	for (FCustomVersion& V : State->CustomVersions)
		if (V.Key == Key)
		{
			V.Version = Version;
			if (!FriendlyName.IsNone())
				V.FriendlyName = FriendlyName;
			return;
		}
	State->CustomVersions.Add(FCustomVersion{Key, Version, FriendlyName});
}

void FArchive::SetCustomVersions(const TArray<FCustomVersion>& Versions)
{
	State->CustomVersions.Reset();
	for (const FCustomVersion& V : Versions)
		SetCustomVersion(V.Key, V.Version, V.FriendlyName);
}

FArchive& operator<<(FArchive& Ar, bool& Value)
{
	uint32 Word = Value ? 1 : 0;
	Ar << Word;
	if (Ar.IsLoading())
		Value = Word != 0;
	return Ar;
}

namespace
{
// Single-byte characters are Latin-1; the upper half is widened so the text stays valid UTF-8.
std::string WidenLatin1(std::string_view Narrow)
{
	std::string Utf8;
	Utf8.reserve(Narrow.size() * 2);
	for (const char C : Narrow)
	{
		const uint8 B = uint8(C);
		if (B < 0x80)
			Utf8.push_back(C);
		else
		{
			Utf8.push_back(char(0xC0 | (B >> 6)));
			Utf8.push_back(char(0x80 | (B & 0x3F)));
		}
	}
	return Utf8;
}

// The single-byte form of UTF-8 text whose every character is below U+0100; false for any other text.
bool NarrowToLatin1(std::string_view Utf8, std::string& Out)
{
	Out.clear();
	Out.reserve(Utf8.size() + 1);
	for (size_t I = 0; I < Utf8.size(); ++I)
	{
		const uint8 B = uint8(Utf8[I]);
		if (B < 0x80)
			Out.push_back(char(B));
		else if ((B == 0xC2 || B == 0xC3) && I + 1 < Utf8.size() && (uint8(Utf8[I + 1]) & 0xC0) == 0x80)
			Out.push_back(char(((B & 0x03) << 6) | (uint8(Utf8[++I]) & 0x3F)));
		else
			return false;
	}
	Out.push_back('\0');
	return true;
}

// Eight bytes a step: names are checked on every write.
bool IsAscii(std::string_view Text)
{
	constexpr uint64 HighBits = 0x8080808080808080ull;
	const char* Data = Text.data();
	size_t Left = Text.size();
	for (; Left >= 8; Data += 8, Left -= 8)
	{
		uint64 Word;
		std::memcpy(&Word, Data, 8);
		if (Word & HighBits)
			return false;
	}
	for (; Left > 0; ++Data, --Left)
		if (uint8(*Data) >= 0x80)
			return false;
	return true;
}

// The engine string form after its count has been read.
void LoadStringBody(FArchive& Ar, int32 Count, FString& Value)
{
	Value.Empty();
	if (Ar.IsError() || Count == 0)
		return;
	const bool bWide = Count < 0;
	// Widened first, so INT32_MIN cannot overflow; the size check below refuses it.
	const int64 Units = bWide ? -int64(Count) : int64(Count);
	if (Units > Ar.RemainingBytes() / (bWide ? 2 : 1))
	{
		Ar.SetError();
		return;
	}
	// The text ends at the first zero, as the engine's does.
	if (bWide)
	{
		std::u16string Wide(size_t(Units), u'\0');
		Ar.Serialize(Wide.data(), Units * 2);
		if (Ar.IsError())
			return;
		Wide.resize(std::char_traits<char16_t>::length(Wide.c_str()));
		Value = FString::FromUtf16(Wide);
	}
	else if (const uint8* Bytes = Ar.Peek(Units))
	{
		// Read in place: no zero-filled copy first, and the string keeps its capacity.
		const char* Text = reinterpret_cast<const char*>(Bytes);
		const std::string_view View(Text, strnlen(Text, size_t(Units)));
		if (IsAscii(View))
			Value.Str().assign(View);
		else
			Value = FString(WidenLatin1(View));
		Ar.Seek(Ar.Tell() + Units);
	}
	else
	{
		std::string Narrow(size_t(Units), '\0');
		Ar.Serialize(Narrow.data(), Units);
		if (Ar.IsError())
			return;
		Narrow.resize(std::strlen(Narrow.c_str()));
		if (!IsAscii(Narrow))
			Narrow = WidenLatin1(Narrow);
		Value = FString(std::move(Narrow));
	}
}
} // namespace

FArchive& operator<<(FArchive& Ar, FString& Value)
{
	if (Ar.IsLoading())
	{
		int32 Count = 0;
		Ar << Count;
		LoadStringBody(Ar, Count, Value);
		return Ar;
	}
	{
		// Short texts (most) go out with their count in one write.
		constexpr int32 BufferSize = 256;
		uint8 Buffer[BufferSize];
		if (const int32 Num = UE::Core::EncodeStringAsText(Value, Buffer, BufferSize))
		{
			Ar.Serialize(Buffer, Num);
			return Ar;
		}
	}
	if (Value.IsPureAnsi())
	{
		int32 Count = Value.Len() + 1;
		Ar << Count;
		Ar.Serialize(const_cast<char*>(*Value), Count);
	}
	else if (std::string Narrow; NarrowToLatin1(Value.View(), Narrow))
	{
		int32 Count = int32(Narrow.size()); // the terminator is in it
		Ar << Count;
		Ar.Serialize(Narrow.data(), Count);
	}
	else
	{
		std::u16string Wide = Value.ToUtf16();
		int32 Count = -int32(Wide.size() + 1);
		Ar << Count;
		Ar.Serialize(Wide.data(), int64(Wide.size() + 1) * 2);
	}
	return Ar;
}

FArchive& operator<<(FArchive& Ar, FGuid& Value)
{
	return Ar << Value.A << Value.B << Value.C << Value.D;
}

FArchive& operator<<(FArchive& Ar, FPackageFileVersion& Value)
{
	return Ar << Value.FileVersionUE4 << Value.FileVersionUE5;
}

FArchive& operator<<(FArchive& Ar, FEngineVersion& Value)
{
	return Ar << Value.Major << Value.Minor << Value.Patch << Value.Changelist << Value.Branch;
}

FArchive& operator<<(FArchive& Ar, FCustomVersion& Value)
{
	return Ar << Value.Key << Value.Version;
}

namespace
{
// Names read as text, remembered per thread by their bytes: most streams carry the same few names again and again,
// and a hit costs one compare instead of the number split, the hash and the table probe.
// Every member starts set, so the table is built with the thread's data: no first-use check (and its thread data
// lookup call) on each name.
struct FRecentName
{
	int32 Len = 0;
	char Text[40] = {};
	FName Name;
};
constexpr int32 RecentNameBits = 7;
constinit thread_local FRecentName RecentNames [[gnu::tls_model("initial-exec")]][1 << RecentNameBits];

FRecentName& RecentNameSlot(std::string_view Text)
{
	uint64 First = 0, Last = 0;
	const size_t Part = std::min<size_t>(Text.size(), 8);
	std::memcpy(&First, Text.data(), Part);
	std::memcpy(&Last, Text.data() + Text.size() - Part, Part);
	const uint64 Hash = (First * 0x9e3779b97f4a7c15ull) ^ (Last * 0xc2b2ae3d27d4eb4full) ^ Text.size();
	return RecentNames[(Hash * 0x9e3779b97f4a7c15ull) >> (64 - RecentNameBits)];
}

// The name of ASCII text.
FName NameOfAsciiText(std::string_view Text)
{
	if (Text.size() > sizeof(FRecentName::Text))
		return FName(Text);
	FRecentName& Slot = RecentNameSlot(Text);
	if (Slot.Len == int32(Text.size()) && std::memcmp(Slot.Text, Text.data(), Text.size()) == 0)
		return Slot.Name;
	const FName Name(Text);
	Slot.Len = int32(Text.size());
	std::memcpy(Slot.Text, Text.data(), Text.size());
	Slot.Name = Name;
	return Name;
}
} // namespace

int32 UE::Core::EncodeStringAsText(const FString& Value, uint8* Out, int32 Capacity)
{
	if (Value.IsEmpty())
	{
		if (Capacity < int32(sizeof(int32)))
			return 0;
		std::memset(Out, 0, sizeof(int32));
		return int32(sizeof(int32));
	}
	const int32 Count = Value.Len() + 1;
	if (Count > Capacity - int32(sizeof(Count)) || !IsAscii(Value.View()))
		return 0;
	std::memcpy(Out, &Count, sizeof(Count));
	std::memcpy(Out + sizeof(Count), *Value, size_t(Count));
	return int32(sizeof(Count)) + Count;
}

namespace
{
// The bytes last made for a name. Names are never freed and their text never changes, so bytes made for a display
// index and number stay right for good: the names a save writes over and over are made once per thread.
struct FEncodedName
{
	uint32 Display = 0;
	uint32 Number = 0;
	int32 PlainLen = 0;
	int32 Num = 0; // 0: empty slot
	uint8 Bytes[48];
};
constexpr int32 EncodedNameSlotBits = 6;
} // namespace

int32 UE::Core::EncodeNameAsText(FName Name, uint8* Out, int32 Capacity)
{
	// The library is loaded with the program, so its thread data can sit in the initial block (no lookup call).
	thread_local FEncodedName Slots [[gnu::tls_model("initial-exec")]][1 << EncodedNameSlotBits];
	const uint32 Hash = (Name.GetDisplayIndex() * 0x9E3779B1u) ^ (Name.GetNumber() * 0x85EBCA77u);
	FEncodedName& Slot = Slots[Hash >> (32 - EncodedNameSlotBits)];
	if (Slot.Num > 0 && Slot.Display == Name.GetDisplayIndex() && Slot.Number == Name.GetNumber())
	{
		// The same room rule as when the bytes are made.
		if (int64(Slot.PlainLen) + 16 > Capacity)
			return 0;
		// A copy of fixed size is a few moves, not a call.
		if (Capacity >= int32(sizeof(Slot.Bytes)))
			std::memcpy(Out, Slot.Bytes, sizeof(Slot.Bytes));
		else
			std::memcpy(Out, Slot.Bytes, size_t(Slot.Num));
		return Slot.Num;
	}
	const std::string& Plain = Name.GetPlainText();
	// Count, text, '_' and up to ten digits, terminator.
	if (Plain.empty() || int64(Plain.size()) + 16 > Capacity)
		return 0;
	char* const Text = reinterpret_cast<char*>(Out) + sizeof(int32);
	size_t Len = Plain.size();
	std::memcpy(Text, Plain.data(), Len);
	if (Name.GetNumber() != 0)
	{
		Text[Len++] = '_';
		Len = size_t(std::to_chars(Text + Len, reinterpret_cast<char*>(Out) + Capacity - 1, Name.GetNumber() - 1).ptr -
		             Text);
	}
	Text[Len] = '\0';
	if (!IsAscii(std::string_view(Text, Len)))
		return 0;
	const int32 Count = int32(Len + 1);
	std::memcpy(Out, &Count, sizeof(Count));
	const int32 Num = int32(sizeof(Count)) + Count;
	if (Num <= int32(sizeof(Slot.Bytes)))
	{
		Slot.Display = Name.GetDisplayIndex();
		Slot.Number = Name.GetNumber();
		Slot.PlainLen = int32(Plain.size());
		Slot.Num = Num;
		std::memcpy(Slot.Bytes, Out, size_t(Num));
	}
	return Num;
}

namespace
{
// The single-byte text of a whole stored form; false for any other.
bool SingleByteText(const uint8* Bytes, int64 Num, std::string_view& Text)
{
	int32 Count = 0;
	if (Num < int64(sizeof(Count)))
		return false;
	std::memcpy(&Count, Bytes, sizeof(Count));
	if (Count < 0 || int64(Count) != Num - int64(sizeof(Count)))
		return false;
	const char* Chars = reinterpret_cast<const char*>(Bytes + sizeof(Count));
	Text = std::string_view(Chars, strnlen(Chars, size_t(Count)));
	return true;
}
} // namespace

namespace
{
// Short names by their stored bytes, per thread: the 16 bytes that end where the name's bytes end, those before its
// text masked out, and its count. A hit is two 8-byte compares, with no length scan, no ASCII pass and no hash of
// the text; the name made for the same bytes is always the same one.
struct FShortName
{
	uint64 Low = 0;
	uint64 High = 0;
	int32 Count = 0; // 0: empty slot
	FName Name;
};
constexpr int32 ShortNameBytes = 16;
// Room for a few hundred names (a level's modes, enum values and map keys): with fewer, a handful that share a pair
// of slots push each other out and are made again on every read.
constexpr int32 ShortNameBits = 9;
constinit thread_local FShortName ShortNames [[gnu::tls_model("initial-exec")]][1 << ShortNameBits];
// Read at offset Count: the mask that keeps the last Count of 16 bytes.
constexpr auto KeepLast = []
{
	std::array<uint8, 2 * ShortNameBytes> Mask{};
	for (int32 I = ShortNameBytes; I < 2 * ShortNameBytes; ++I)
		Mask[I] = 0xFF;
	return Mask;
}();

// The 16 bytes that end at End, and the masks that keep only their last Count (at most 16).
struct FTailWords
{
	uint64 Low, High, KeepLow, KeepHigh;
	FTailWords(const uint8* End, int32 Count)
	{
		std::memcpy(&Low, End - ShortNameBytes, 8);
		std::memcpy(&High, End - 8, 8);
		std::memcpy(&KeepLow, KeepLast.data() + Count, 8);
		std::memcpy(&KeepHigh, KeepLast.data() + Count + 8, 8);
	}
};

// Kept out of line, so a hit saves no registers.
[[gnu::noinline]] bool RememberShortName(FShortName* Pair, const char* Chars, int32 Count, uint64 Low, uint64 High,
                                         FName& Out)
{
	// The newest name takes the first slot; the one it held moves to the second.
	Pair[1] = Pair[0];
	FShortName& Slot = Pair[0];
	// The text ends at the first zero.
	const std::string_view Text(Chars, strnlen(Chars, size_t(Count)));
	Slot.Name = IsAscii(Text) ? FName(Text) : FName(std::string_view(WidenLatin1(Text)));
	Slot.Low = Low;
	Slot.High = High;
	Slot.Count = Count;
	Out = Slot.Name;
	return true;
}

// Names of any length, out of line for the same reason.
[[gnu::noinline]] bool DecodeAnyNameAsText(const uint8* Bytes, int64 Num, FName& Out)
{
	std::string_view Text;
	if (!SingleByteText(Bytes, Num, Text))
		return false;
	Out = IsAscii(Text) ? NameOfAsciiText(Text) : FName(std::string_view(WidenLatin1(Text)));
	return true;
}
} // namespace

bool UE::Core::DecodeNameAsText(const uint8* Bytes, int64 Num, FName& Out, const uint8* Readable)
{
	const uint8* End = Bytes + Num;
	if (Num > int64(sizeof(int32)) && Num <= int64(sizeof(int32)) + ShortNameBytes && Readable &&
	    End - Readable >= ShortNameBytes)
	{
		int32 Count;
		std::memcpy(&Count, Bytes, sizeof(Count));
		if (int64(Count) != Num - int64(sizeof(Count)))
			return false;
		const FTailWords Tail(End, Count);
		const uint64 Low = Tail.Low & Tail.KeepLow, High = Tail.High & Tail.KeepHigh;
		const uint64 Hash =
		    ((Low * 0x9e3779b97f4a7c15ull) ^ (High * 0xc2b2ae3d27d4eb4full) ^ uint64(Count)) * 0x9e3779b97f4a7c15ull;
		// Two slots per hash: a few names that share one are not made again and again.
		FShortName* Pair = ShortNames + ((Hash >> (64 - ShortNameBits)) & ~uint64(1));
		for (FShortName* Slot = Pair; Slot < Pair + 2; ++Slot)
			if (Slot->Low == Low && Slot->High == High && Slot->Count == Count)
			{
				Out = Slot->Name;
				return true;
			}
		return RememberShortName(Pair, reinterpret_cast<const char*>(Bytes + sizeof(Count)), Count, Low, High, Out);
	}
	return DecodeAnyNameAsText(Bytes, Num, Out);
}

namespace
{
[[gnu::noinline]] bool DecodeAnyStringAsText(const uint8* Bytes, int64 Num, FString& Out)
{
	std::string_view Text;
	if (!SingleByteText(Bytes, Num, Text))
		return false;
	if (IsAscii(Text))
		Out.Str().assign(Text);
	else
		Out = FString(WidenLatin1(Text));
	return true;
}
} // namespace

bool UE::Core::DecodeStringAsText(const uint8* Bytes, int64 Num, FString& Out, const uint8* Readable)
{
	// A short ASCII text with its terminator (the usual form) is checked two words at a time: the 16 bytes that end
	// where its text ends, those before the text masked out.
	constexpr uint64 Ones = 0x0101010101010101ull, Highs = 0x8080808080808080ull;
	const uint8* TextEnd = Bytes + Num - 1;
	if (Num > int64(sizeof(int32)) + 1 && Num <= int64(sizeof(int32)) + 1 + ShortNameBytes && Readable &&
	    TextEnd - Readable >= ShortNameBytes && *TextEnd == 0)
	{
		int32 Count;
		std::memcpy(&Count, Bytes, sizeof(Count));
		const int32 Len = Count - 1;
		if (int64(Count) != Num - int64(sizeof(Count)))
			return false;
		const auto [Low, High, KeepLow, KeepHigh] = FTailWords(TextEnd, Len);
		// Bytes outside the text read as 0xFF: not zero, and the ASCII test looks only at the text.
		const uint64 FillLow = Low | ~KeepLow, FillHigh = High | ~KeepHigh;
		const uint64 Zeros = ((FillLow - Ones) & ~FillLow) | ((FillHigh - Ones) & ~FillHigh);
		if ((((Low & KeepLow) | (High & KeepHigh) | Zeros) & Highs) == 0)
		{
			// Into the memory the string has (most reads land in a fresh or same-sized value).
			std::string& Into = Out.Str();
			Into.clear();
			Into.append(reinterpret_cast<const char*>(Bytes + sizeof(Count)), size_t(Len));
			return true;
		}
	}
	return DecodeAnyStringAsText(Bytes, Num, Out);
}

void SerializeNameAsText(FArchive& Ar, FName& Name)
{
	// Names are short: the text goes through a stack buffer, never an allocation, unless it is long or not ASCII.
	constexpr int32 BufferSize = 256;
	char Buffer[BufferSize];
	if (Ar.IsLoading())
	{
		int32 Count = 0;
		// Read in place when the archive shows its bytes.
		if (const uint8* Head = Ar.Peek(sizeof(Count)))
		{
			std::memcpy(&Count, Head, sizeof(Count));
			const uint8* Bytes = Count > 0 && Count <= BufferSize ? Ar.Peek(int64(sizeof(Count)) + Count) : nullptr;
			if (Bytes && UE::Core::DecodeNameAsText(Bytes, int64(sizeof(Count)) + Count, Name, Bytes))
			{
				Ar.Seek(Ar.Tell() + int64(sizeof(Count)) + Count);
				return;
			}
			Count = 0;
		}
		Ar << Count;
		if (!Ar.IsError() && Count > 0 && Count <= BufferSize && Count <= Ar.RemainingBytes())
		{
			Ar.Serialize(Buffer, Count);
			if (Ar.IsError())
			{
				Name = FName();
				return;
			}
			// The text ends at the first zero.
			const std::string_view Text(Buffer, strnlen(Buffer, size_t(Count)));
			Name = IsAscii(Text) ? NameOfAsciiText(Text) : FName(std::string_view(WidenLatin1(Text)));
			return;
		}
		FString Text;
		LoadStringBody(Ar, Count, Text);
		Name = Ar.IsError() ? FName() : FName(Text);
		return;
	}
	// One write of count and text, terminator included.
	if (const int32 Num = UE::Core::EncodeNameAsText(Name, reinterpret_cast<uint8*>(Buffer), BufferSize))
	{
		Ar.Serialize(Buffer, Num);
		return;
	}
	FString Other = Name.ToString();
	Ar << Other;
}
