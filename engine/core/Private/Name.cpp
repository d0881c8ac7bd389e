#include "Core/Name.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
// Entries are never freed or moved. Finding an existing name takes no lock and makes no copy: the exact-text index
// is an open-addressed table whose slots and entry chunks are published atomically; only adding a name locks.
class FNameTable
{
public:
	static constexpr uint32 ChunkBits = 14;
	static constexpr uint32 ChunkSize = 1u << ChunkBits;
	static constexpr uint32 MaxChunks = 4096;

	FNameTable()
	{
		// Index 0 is the none name for both the case-blind and the exact table.
		Grow(1024);
		Insert(HashExact("None"), Store("None", 0));
		Folded.emplace("none", 0);
	}

	void Find(std::string_view Text, uint32& OutComparison, uint32& OutDisplay)
	{
		const uint32 Hash = HashExact(Text);
		if (Lookup(Text, Hash, OutDisplay))
		{
			OutComparison = GetEntry(OutDisplay).Comparison;
			return;
		}
		std::lock_guard Lock(Mutex);
		if (Lookup(Text, Hash, OutDisplay))
		{
			OutComparison = GetEntry(OutDisplay).Comparison;
			return;
		}
		std::string Lower(Text);
		for (char& C : Lower)
			C = UE::String::ToLowerAscii(C);
		const auto F = Folded.find(Lower);
		const uint32 Index = Store(Text, F != Folded.end() ? F->second : Count);
		if (F == Folded.end())
			Folded.emplace(std::move(Lower), Index);
		Insert(Hash, Index);
		OutDisplay = Index;
		OutComparison = GetEntry(Index).Comparison;
	}

	const std::string& Get(uint32 Index) const { return GetEntry(Index).Text; }

private:
	struct FEntry
	{
		std::string Text;
		uint32 Comparison = 0;
	};
	// A slot holds the text's hash above the entry index plus one; zero is empty.
	struct FSlots
	{
		uint32 Mask = 0;
		std::unique_ptr<std::atomic<uint64>[]> Items;
	};

	// Eight bytes a step: names are short, and this runs for every name read from a stream.
	static uint32 HashExact(std::string_view Text)
	{
		constexpr uint64 Multiplier = 0x9e3779b97f4a7c15ull;
		uint64 Hash = uint64(Text.size()) * Multiplier;
		const char* Data = Text.data();
		size_t Left = Text.size();
		for (; Left >= 8; Data += 8, Left -= 8)
		{
			uint64 Word;
			std::memcpy(&Word, Data, 8);
			Hash = (Hash ^ Word) * Multiplier;
			Hash ^= Hash >> 29;
		}
		if (Left > 0)
		{
			uint64 Word = 0;
			std::memcpy(&Word, Data, Left);
			Hash = (Hash ^ Word) * Multiplier;
			Hash ^= Hash >> 29;
		}
		Hash *= Multiplier;
		return uint32(Hash >> 32);
	}

	const FEntry& GetEntry(uint32 Index) const
	{
		return Chunks[Index >> ChunkBits].load(std::memory_order_acquire)[Index & (ChunkSize - 1)];
	}

	bool Lookup(std::string_view Text, uint32 Hash, uint32& OutIndex) const
	{
		const FSlots* Table = Current.load(std::memory_order_acquire);
		for (uint32 I = Hash & Table->Mask;; I = (I + 1) & Table->Mask)
		{
			const uint64 Slot = Table->Items[I].load(std::memory_order_acquire);
			if (Slot == 0)
				return false;
			if (uint32(Slot >> 32) == Hash)
			{
				const uint32 Index = uint32(Slot) - 1;
				if (GetEntry(Index).Text == Text)
				{
					OutIndex = Index;
					return true;
				}
			}
		}
	}

	// Under the lock.
	void Insert(uint32 Hash, uint32 Index)
	{
		if ((Count + 1) * 2 > Current.load(std::memory_order_relaxed)->Mask + 1)
			Grow((Current.load(std::memory_order_relaxed)->Mask + 1) * 2);
		Place(*Current.load(std::memory_order_relaxed), uint64(Hash) << 32 | (uint64(Index) + 1));
	}

	static void Place(FSlots& Table, uint64 Slot)
	{
		uint32 I = uint32(Slot >> 32) & Table.Mask;
		while (Table.Items[I].load(std::memory_order_relaxed) != 0)
			I = (I + 1) & Table.Mask;
		Table.Items[I].store(Slot, std::memory_order_release);
	}

	// Readers may still be probing an older table, so tables are kept for the process.
	void Grow(uint32 Size)
	{
		auto Table = std::make_unique<FSlots>();
		Table->Mask = Size - 1;
		Table->Items = std::make_unique<std::atomic<uint64>[]>(Size);
		if (const FSlots* Old = Current.load(std::memory_order_relaxed))
			for (uint32 I = 0; I <= Old->Mask; ++I)
				if (const uint64 Slot = Old->Items[I].load(std::memory_order_relaxed))
					Place(*Table, Slot);
		Current.store(Table.get(), std::memory_order_release);
		Tables.push_back(std::move(Table));
	}

	uint32 Store(std::string_view Text, uint32 Comparison)
	{
		const uint32 Index = Count;
		FEntry* Chunk = Chunks[Index >> ChunkBits].load(std::memory_order_relaxed);
		if (!Chunk)
		{
			check((Index >> ChunkBits) < MaxChunks);
			Chunk = new FEntry[ChunkSize];
			Chunks[Index >> ChunkBits].store(Chunk, std::memory_order_release);
		}
		Chunk[Index & (ChunkSize - 1)].Text = std::string(Text);
		Chunk[Index & (ChunkSize - 1)].Comparison = Comparison;
		++Count;
		return Index;
	}

	std::mutex Mutex;
	std::unordered_map<std::string, uint32> Folded;
	std::atomic<FSlots*> Current{nullptr};
	std::vector<std::unique_ptr<FSlots>> Tables;
	std::atomic<FEntry*> Chunks[MaxChunks] = {};
	uint32 Count = 0;
};

FNameTable& GetTable()
{
	static FNameTable* Table = new FNameTable(); // outlives static destructors that may still print names
	return *Table;
}
} // namespace

namespace
{
// "Base_N" with N a non-negative int32 written without leading zeros; false leaves the text whole.
bool SplitNumber(std::string_view Text, std::string_view& OutBase, uint32& OutNumber)
{
	size_t Digits = 0;
	while (Digits < Text.size() && Text[Text.size() - 1 - Digits] >= '0' && Text[Text.size() - 1 - Digits] <= '9')
		++Digits;
	if (Digits == 0 || Digits > 10 || Digits + 1 >= Text.size() || Text[Text.size() - 1 - Digits] != '_')
		return false;
	const std::string_view Number = Text.substr(Text.size() - Digits);
	if (Number.size() > 1 && Number[0] == '0')
		return false;
	uint64 Value = 0;
	for (char C : Number)
		Value = Value * 10 + uint64(C - '0');
	if (Value >= 0x7fffffff)
		return false;
	OutBase = Text.substr(0, Text.size() - Digits - 1);
	OutNumber = uint32(Value) + 1;
	return true;
}
} // namespace

FName::FName(std::string_view Text)
{
	if (Text.empty())
		return;
	std::string_view Base = Text;
	if (!SplitNumber(Text, Base, Number))
		Number = 0;
	GetTable().Find(Base, ComparisonIndex, DisplayIndex);
}

const std::string& FName::GetPlainText() const
{
	return GetTable().Get(DisplayIndex);
}

FString FName::ToString() const
{
	if (Number == 0)
		return FString(GetPlainText());
	std::string Text = GetPlainText();
	Text += '_';
	Text += std::to_string(Number - 1);
	return FString(std::move(Text));
}

bool FName::LexicalLess(FName Other) const
{
	const int32 Order = UE::String::CompareIgnoreCase(GetPlainText(), Other.GetPlainText());
	if (Order != 0)
		return Order < 0;
	return Number < Other.Number;
}

#include <ostream>
std::ostream& operator<<(std::ostream& Out, FName N)
{
	return Out << N.ToString().View();
}
