#include "Core/Name.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace
{
// Entries are never freed or moved, so a reader holding an index needs no lock: chunks are published atomically.
class FNameTable
{
public:
	static constexpr uint32 ChunkBits = 14;
	static constexpr uint32 ChunkSize = 1u << ChunkBits;
	static constexpr uint32 MaxChunks = 4096;

	FNameTable()
	{
		// Index 0 is the none name for both the case-blind and the exact table.
		Store("None");
		Exact.emplace("None", 0);
		Folded.emplace("none", 0);
	}

	void Find(std::string_view Text, uint32& OutComparison, uint32& OutDisplay)
	{
		std::string Lower(Text);
		for (char& C : Lower)
			C = UE::String::ToLowerAscii(C);
		{
			std::shared_lock Lock(Mutex);
			const auto E = Exact.find(std::string(Text));
			if (E != Exact.end())
			{
				OutDisplay = E->second;
				OutComparison = Folded.find(Lower)->second;
				return;
			}
		}
		std::unique_lock Lock(Mutex);
		auto F = Folded.find(Lower);
		auto E = Exact.find(std::string(Text));
		if (E == Exact.end())
			E = Exact.emplace(std::string(Text), Store(Text)).first;
		if (F == Folded.end())
			F = Folded.emplace(std::move(Lower), E->second).first;
		OutDisplay = E->second;
		OutComparison = F->second;
	}

	const std::string& Get(uint32 Index) const
	{
		return Chunks[Index >> ChunkBits].load(std::memory_order_acquire)[Index & (ChunkSize - 1)];
	}

private:
	uint32 Store(std::string_view Text)
	{
		const uint32 Index = Count;
		std::string* Chunk = Chunks[Index >> ChunkBits].load(std::memory_order_relaxed);
		if (!Chunk)
		{
			check((Index >> ChunkBits) < MaxChunks);
			Chunk = new std::string[ChunkSize];
			Chunks[Index >> ChunkBits].store(Chunk, std::memory_order_release);
		}
		Chunk[Index & (ChunkSize - 1)] = std::string(Text);
		++Count;
		return Index;
	}

	std::shared_mutex Mutex;
	std::unordered_map<std::string, uint32> Exact;
	std::unordered_map<std::string, uint32> Folded;
	std::atomic<std::string*> Chunks[MaxChunks] = {};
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
