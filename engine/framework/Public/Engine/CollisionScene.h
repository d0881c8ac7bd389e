// FCollisionScene: a world's registered collision shapes, with a uniform-grid broad phase for sweeps and a
// brute-force pass over every shape that answers the same. Shapes that moved are refreshed before the next query.
// Game thread only.
#pragma once

#include "Engine/CollisionGeometry.h"
#include "Engine/CollisionTypes.h"
#include "Engine/HitResult.h"
#include "UObject/WeakObjectPtr.h"

#include <unordered_map>
#include <vector>

class UPrimitiveComponent;

class FCollisionScene
{
public:
	// Cells are cubes of CellSize units.
	explicit FCollisionScene(double InCellSize = 256.0);

	void AddComponent(UPrimitiveComponent* Component);
	void RemoveComponent(UPrimitiveComponent* Component);
	// The shape, transform or settings changed.
	void MarkDirty(UPrimitiveComponent* Component);
	// Refreshes every shape marked dirty.
	void Flush();
	int32 GetNumShapes() const { return NumLive; }

	enum class EMethod : uint8
	{
		BroadPhase,
		BruteForce,
	};
	// The blocking hit nearest Start of a sphere (or line) swept to End: a shape blocks when it takes part in
	// queries, its response to Channel and the query's response to its object type both block, and neither it nor
	// its actor is ignored. Equal times go to the shape registered first. False, OutHit reset, when nothing blocks
	// or the input is not finite.
	bool SweepSingle(FHitResult& OutHit, const FVector& Start, const FVector& End, ECollisionChannel Channel,
	                 const FCollisionShape& Shape, const FCollisionQueryParams& Params,
	                 const FCollisionResponseParams& ResponseParams, EMethod Method = EMethod::BroadPhase);

private:
	struct FEntry
	{
		// Identity only; Weak tells whether it still lives (a level unload can free it unregistered).
		const UPrimitiveComponent* Component = nullptr;
		TWeakObjectPtr<UPrimitiveComponent> Weak;
		const AActor* Owner = nullptr;
		FCollisionGeometry Geometry;
		FCollisionResponseContainer Responses;
		ECollisionChannel ObjectType = ECC_WorldDynamic;
		bool bQuery = false;
		bool bLive = false;
		bool bDirty = false;
		bool bInGrid = false;
		bool bOversized = false;
		int32 CellMin[3] = {0, 0, 0};
		int32 CellMax[3] = {0, 0, 0};
		uint64 Serial = 0;
		uint32 Stamp = 0;
	};
	struct FBest
	{
		int32 Slot = INDEX_NONE;
		double Time = 2.0;
		uint64 Serial = 0;
	};

	void Refresh(int32 Slot);
	void InsertIntoGrid(int32 Slot);
	void RemoveFromGrid(int32 Slot);
	static uint64 CellKey(int32 X, int32 Y, int32 Z);
	int32 CellCoord(double Value) const;
	void TestEntry(int32 Slot, const FVector& Start, const FVector& Delta, double Radius, ECollisionChannel Channel,
	               const FCollisionQueryParams& Params, const FCollisionResponseParams& ResponseParams,
	               FBest& Best) const;

	double CellSize;
	std::vector<FEntry> Entries;
	std::vector<int32> FreeSlots;
	std::vector<int32> DirtySlots;
	std::vector<int32> Oversized;
	std::unordered_map<uint64, std::vector<int32>> Cells;
	int32 NumLive = 0;
	uint64 NextSerial = 1;
	uint32 QueryStamp = 0;
};
