/*
 * Keeps the streaming cells of one world. Each cell is a ULevelStreaming created inside the owning
 * world, held in Cells and also added to the world's own streaming list. Lookup is a linear scan
 * by name, so AddCell refuses a missing name or one already taken, and SetCellLoaded goes through
 * the same scan.
 */
#include "WorldPartition/WorldPartition.h"

#include "Engine/LevelStreaming.h"
#include "Engine/World.h"
#include "UObject/ClassBuilder.h"
#include "UObject/GarbageCollection.h"

IMPLEMENT_CLASS(UWorldPartition, Engine)

UWorld* UWorldPartition::GetWorld() const
{
	return GetTypedOuter<UWorld>();
}

ULevelStreaming* UWorldPartition::AddCell(FName CellName, const FString& PackageName)
{
	UWorld* World = GetWorld();
	if (!World || CellName.IsNone() || FindCell(CellName))
		return nullptr;
	ULevelStreaming* Cell = NewObject<ULevelStreaming>(World, CellName);
	if (!Cell)
		return nullptr;
	Cell->PackageNameToLoad = PackageName;
	Cells.Add(Cell);
	World->AddStreamingLevel(Cell);
	return Cell;
}

ULevelStreaming* UWorldPartition::FindCell(FName CellName) const
{
	for (ULevelStreaming* Cell : Cells)
		if (Cell && Cell->GetFName() == CellName)
			return Cell;
	return nullptr;
}

bool UWorldPartition::SetCellLoaded(FName CellName, bool bLoaded)
{
	ULevelStreaming* Cell = FindCell(CellName);
	if (!Cell)
		return false;
	// Both flags follow the one argument, so this call never asks for a cell that is loaded but
	// hidden.
	Cell->SetShouldBeLoaded(bLoaded);
	Cell->SetShouldBeVisible(bLoaded);
	return true;
}

void UWorldPartition::AddReferencedObjects(FReferenceCollector& Collector)
{
	Super::AddReferencedObjects(Collector);
	Collector.AddReferencedObjects(Cells);
}
