// UWorldPartition: stand-in for a partitioned world. Its cells are streaming levels of the world, loaded and
// unloaded like any other.
#pragma once

#include "UObject/ObjectGlobals.h"

class UWorld;
class ULevelStreaming;

class UWorldPartition : public UObject
{
	DECLARE_CLASS(UWorldPartition, UObject)

	// A cell that loads the map's placed actors; it is added to the world's streaming levels, unloaded.
	ULevelStreaming* AddCell(FName CellName, const FString& PackageName);
	ULevelStreaming* FindCell(FName CellName) const;
	const TArray<ULevelStreaming*>& GetCells() const { return Cells; }
	// Asks a cell to load and show, or to unload; the world's streaming update does the work.
	bool SetCellLoaded(FName CellName, bool bLoaded);

	UWorld* GetWorld() const override;
	void AddReferencedObjects(FReferenceCollector& Collector) override;

private:
	TArray<ULevelStreaming*> Cells;
};
