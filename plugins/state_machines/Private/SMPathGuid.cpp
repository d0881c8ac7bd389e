#include "SMPathGuid.h"

#include "Core/MD5.h"

FString FSMPathGuid::BuildGuidPathString(const TArray<const FSMNode_Base*>& Nodes, FSMPathCounts* PathCounts)
{
	FString Path;
	for (int32 I = 0; I < Nodes.Num(); ++I)
	{
		Path += Nodes[I]->Guid.ToString();
		if (I + 1 < Nodes.Num())
			Path += "/";
	}
	if (PathCounts)
	{
		int32& Count = PathCounts->FindOrAdd(Path);
		const int32 Before = Count++;
		if (Count > 1)
			Path += FString::Printf("_%d", Before);
	}
	return Path;
}

FGuid FSMPathGuid::PathGuidFromString(const FString& Path)
{
	uint8 Digest[16];
	FMD5 Md5;
	Md5.Update(reinterpret_cast<const uint8*>(*Path), uint64(Path.Len()));
	Md5.Final(Digest);
	auto Word = [&](int32 I) {
		return uint32(Digest[I]) << 24 | uint32(Digest[I + 1]) << 16 | uint32(Digest[I + 2]) << 8 | uint32(Digest[I + 3]);
	};
	return FGuid(Word(0), Word(4), Word(8), Word(12));
}
