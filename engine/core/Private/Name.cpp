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

FName::FName(std::string_view Text)
{
	if (Text.empty())
		return;
	GetTable().Find(Text, ComparisonIndex, DisplayIndex);
}

const std::string& FName::GetPlainText() const
{
	return GetTable().Get(DisplayIndex);
}

FString FName::ToString() const
{
	return FString(GetPlainText());
}

bool FName::LexicalLess(FName Other) const
{
	return UE::String::CompareIgnoreCase(GetPlainText(), Other.GetPlainText()) < 0;
}

#include <ostream>
std::ostream& operator<<(std::ostream& Out, FName N)
{
	return Out << N.GetPlainText();
}
