/*
 * Keeps a copy of each registered component's collision shape in a hash grid of cubic cells and
 * answers sphere and line sweeps with the earliest blocking hit. AddComponent gives a component a
 * slot, MarkDirty only queues it, and SweepSingle flushes that queue before it tests anything.
 * Refresh copies the component's state into its entry and files the slot under the cells its
 * bounds touch, or in the oversized list. TestEntry then filters candidates down to one best hit;
 * equal times go to the component registered first, so the order in which cells are visited does
 * not settle ties.
 */
#include "Engine/CollisionScene.h"

#include "Components/PrimitiveComponent.h"
#include "GameFramework/Actor.h"

#include <cmath>

namespace
{
// A shape spanning more cells than this is kept in one list tested by every query.
constexpr int64 MaxCellsPerShape = 512;
// Cell coordinates are clamped into 21 bits each.
constexpr int32 CellLimit = (1 << 20) - 1;
} // namespace

// Zero, negative and NaN sizes all fail the comparison and fall back to 256, because CellCoord
// divides by this value.
FCollisionScene::FCollisionScene(double InCellSize) : CellSize(InCellSize > 0.0 ? InCellSize : 256.0) {}

uint64 FCollisionScene::CellKey(int32 X, int32 Y, int32 Z)
{
	// The offset maps -CellLimit..CellLimit onto 1..2097151, which just fits 21 bits, so two
	// different clamped cells cannot share a key. Cell 0 becomes 1048576.
	const auto Bits = [](int32 V) { return uint64(uint32(V + CellLimit + 1)) & 0x1FFFFF; };
	return (Bits(X) << 42) | (Bits(Y) << 21) | Bits(Z);
}

int32 FCollisionScene::CellCoord(double Value) const
{
	// Floor, not truncation: with cells of 256, -10 belongs to cell -1 and 10 to cell 0, while a
	// plain cast would put both in cell 0.
	const double Cell = std::floor(Value / CellSize);
	// The negated comparison also catches NaN, which would otherwise reach the cast to int32,
	// where its result is undefined.
	if (!(Cell > -double(CellLimit)))
		return -CellLimit;
	if (!(Cell < double(CellLimit)))
		return CellLimit;
	return int32(Cell);
}

void FCollisionScene::AddComponent(UPrimitiveComponent* Component)
{
	if (!Component || Component->CollisionSceneSlot != INDEX_NONE)
		return;
	int32 Slot;
	if (!FreeSlots.empty())
	{
		Slot = FreeSlots.back();
		FreeSlots.pop_back();
	}
	else
	{
		Slot = int32(Entries.size());
		Entries.emplace_back();
	}
	FEntry& Entry = Entries[Slot];
	Entry = FEntry();
	Entry.Component = Component;
	Entry.Weak = Component;
	Entry.bLive = true;
	// Slots are reused, so the slot index says nothing about age; this growing number records
	// registration order for tie-breaking.
	Entry.Serial = NextSerial++;
	Component->CollisionSceneSlot = Slot;
	++NumLive;
	Refresh(Slot);
}

void FCollisionScene::RemoveComponent(UPrimitiveComponent* Component)
{
	if (!Component || Component->CollisionSceneSlot == INDEX_NONE)
		return;
	const int32 Slot = Component->CollisionSceneSlot;
	Component->CollisionSceneSlot = INDEX_NONE;
	// The slot must still belong to this component, or another component's entry would be wiped.
	if (Slot < 0 || Slot >= int32(Entries.size()) || Entries[Slot].Component != Component)
		return;
	// Has to precede the reset below, which discards the cell range needed to find the slot in the
	// grid.
	RemoveFromGrid(Slot);
	Entries[Slot] = FEntry();
	FreeSlots.push_back(Slot);
	--NumLive;
}

void FCollisionScene::MarkDirty(UPrimitiveComponent* Component)
{
	if (!Component || Component->CollisionSceneSlot == INDEX_NONE)
		return;
	FEntry& Entry = Entries[Component->CollisionSceneSlot];
	if (Entry.Component != Component || Entry.bDirty)
		return;
	// The flag keeps a slot in the queue once, so many moves between two queries cost a single
	// Refresh.
	Entry.bDirty = true;
	DirtySlots.push_back(Component->CollisionSceneSlot);
}

void FCollisionScene::Flush()
{
	// A queued slot may have been emptied or handed to another component since, so the entry's own
	// flags decide whether work is still due.
	for (const int32 Slot : DirtySlots)
		if (Entries[Slot].bLive && Entries[Slot].bDirty)
			Refresh(Slot);
	DirtySlots.clear();
}

void FCollisionScene::Refresh(int32 Slot)
{
	FEntry& Entry = Entries[Slot];
	Entry.bDirty = false;
	// Done first, while CellMin and CellMax still describe the cells the slot was filed under.
	RemoveFromGrid(Slot);
	const UPrimitiveComponent* Component = Entry.Weak.Get();
	if (!Component)
	{
		Entry.Geometry = FCollisionGeometry();
		return;
	}
	Entry.Owner = Component->GetOwner();
	Entry.Responses = Component->GetCollisionResponses();
	Entry.ObjectType = Component->GetCollisionObjectType();
	Entry.bQuery = Component->IsQueryCollisionEnabled();
	if (!Component->GetCollisionGeometry(Entry.Geometry))
		Entry.Geometry = FCollisionGeometry();
	if (Entry.Geometry.Kind == FCollisionGeometry::EKind::None)
		return;
	InsertIntoGrid(Slot);
}

void FCollisionScene::InsertIntoGrid(int32 Slot)
{
	FEntry& Entry = Entries[Slot];
	FVector Min, Max;
	Entry.Geometry.GetBounds(Min, Max);
	const double* MinP = &Min.X;
	const double* MaxP = &Max.X;
	int64 Count = 1;
	for (int32 Axis = 0; Axis < 3; ++Axis)
	{
		// The range is inclusive at both ends. With cells of 256, a sphere of radius 100 at X =
		// 300 spans 200 to 400, so cells 0 and 1.
		Entry.CellMin[Axis] = CellCoord(MinP[Axis]);
		Entry.CellMax[Axis] = CellCoord(MaxP[Axis]);
		// An axis spans at most 2097151 cells, and the cube of that stays just below the int64
		// limit.
		Count *= int64(Entry.CellMax[Axis]) - Entry.CellMin[Axis] + 1;
	}
	Entry.bInGrid = true;
	// NaN bounds have no meaningful cells, so such a shape goes where every grid query will meet
	// it.
	Entry.bOversized = Count > MaxCellsPerShape || Min.ContainsNaN() || Max.ContainsNaN();
	if (Entry.bOversized)
	{
		Oversized.push_back(Slot);
		return;
	}
	for (int32 X = Entry.CellMin[0]; X <= Entry.CellMax[0]; ++X)
		for (int32 Y = Entry.CellMin[1]; Y <= Entry.CellMax[1]; ++Y)
			for (int32 Z = Entry.CellMin[2]; Z <= Entry.CellMax[2]; ++Z)
				Cells[CellKey(X, Y, Z)].push_back(Slot);
}

void FCollisionScene::RemoveFromGrid(int32 Slot)
{
	FEntry& Entry = Entries[Slot];
	if (!Entry.bInGrid)
		return;
	Entry.bInGrid = false;
	const auto Erase = [Slot](std::vector<int32>& List)
	{
		for (size_t I = 0; I < List.size(); ++I)
			if (List[I] == Slot)
			{
				// Swapping in the last element avoids shifting the list; its order carries no
				// meaning.
				List[I] = List.back();
				List.pop_back();
				return;
			}
	};
	if (Entry.bOversized)
	{
		Erase(Oversized);
		return;
	}
	for (int32 X = Entry.CellMin[0]; X <= Entry.CellMax[0]; ++X)
		for (int32 Y = Entry.CellMin[1]; Y <= Entry.CellMax[1]; ++Y)
			for (int32 Z = Entry.CellMin[2]; Z <= Entry.CellMax[2]; ++Z)
			{
				auto Found = Cells.find(CellKey(X, Y, Z));
				if (Found == Cells.end())
					continue;
				Erase(Found->second);
				// Dropping empty lists keeps Cells.size() equal to the number of occupied cells,
				// which SweepSingle compares against.
				if (Found->second.empty())
					Cells.erase(Found);
			}
}

void FCollisionScene::TestEntry(int32 Slot, const FVector& Start, const FVector& Delta, double Radius,
                                ECollisionChannel Channel, const FCollisionQueryParams& Params,
                                const FCollisionResponseParams& ResponseParams, FBest& Best) const
{
	const FEntry& Entry = Entries[Slot];
	if (!Entry.bLive || !Entry.bQuery || Entry.Geometry.Kind == FCollisionGeometry::EKind::None)
		return;
	// Both sides must block: the shape's response to the sweep's channel and the sweep's response
	// to the shape's object type.
	if (Entry.Responses.GetResponse(Channel) != ECR_Block ||
	    ResponseParams.CollisionResponse.GetResponse(Entry.ObjectType) != ECR_Block)
		return;
	// Nothing can be earlier than time zero, so only a component registered before the current
	// best could still replace it.
	if (Entry.Serial > Best.Serial && Best.Slot != INDEX_NONE && Best.Time == 0.0)
		return;
	if ((Entry.Owner && Params.GetIgnoredActors().Contains(Entry.Owner)) ||
	    Params.GetIgnoredComponents().Contains(Entry.Component))
		return;
	double Time = 0.0;
	bool bPenetrating = false;
	if (!SweepSphereTimeAgainstGeometry(Start, Delta, Radius, Entry.Geometry, Time, bPenetrating))
		return;
	if (Best.Slot != INDEX_NONE && (Time > Best.Time || (Time == Best.Time && Entry.Serial > Best.Serial)))
		return;
	// The raw pointers above are only compared; the weak pointer is the one followed, since the
	// component may already be gone.
	const UPrimitiveComponent* Component = Entry.Weak.Get();
	if (!Component || Component->IsBeingDestroyed())
		return;
	if (Best.Slot == INDEX_NONE || Time < Best.Time || (Time == Best.Time && Entry.Serial < Best.Serial))
		Best = {Slot, Time, Entry.Serial};
}

bool FCollisionScene::SweepSingle(FHitResult& OutHit, const FVector& Start, const FVector& End,
                                  ECollisionChannel Channel, const FCollisionShape& Shape,
                                  const FCollisionQueryParams& Params, const FCollisionResponseParams& ResponseParams,
                                  EMethod Method)
{
	OutHit = FHitResult();
	// A line is swept as a sphere of radius zero.
	const double Radius = Shape.IsSphere() ? double(Shape.Radius) : 0.0;
	if ((!Shape.IsSphere() && !Shape.IsLine()) || Start.ContainsNaN() || End.ContainsNaN() ||
	    !FMath::IsFinite(Radius) || Radius < 0.0)
		return false;
	Flush();
	const FVector Delta = End - Start;
	if (Delta.ContainsNaN())
		return false;
	FBest Best;
	if (Method == EMethod::BruteForce)
	{
		for (int32 Slot = 0; Slot < int32(Entries.size()); ++Slot)
			TestEntry(Slot, Start, Delta, Radius, Channel, Params, ResponseParams, Best);
	}
	else
	{
		// A shape is listed in each cell it touches; a fresh stamp per query lets the loops below
		// test it once.
		++QueryStamp;
		for (const int32 Slot : Oversized)
			TestEntry(Slot, Start, Delta, Radius, Channel, Params, ResponseParams, Best);
		// The sweep in pieces of about a cell, nearest first: once a hit is no later than the end of a piece,
		// no later piece can hold an earlier one.
		const double Length = Delta.Size();
		// A sweep of 1000 over cells of 256 gives 4 pieces of 250. A sweep of zero length still
		// gets one piece, and the upper bound keeps the cast in range.
		const int32 Pieces = int32(FMath::Clamp(std::ceil(Length / CellSize), 1.0, 1e6));
		for (int32 Piece = 0; Piece < Pieces; ++Piece)
		{
			const double T0 = double(Piece) / Pieces, T1 = double(Piece + 1) / Pieces;
			const FVector A = Start + Delta * T0, B = Start + Delta * T1;
			int32 Lo[3], Hi[3];
			const double* AP = &A.X;
			const double* BP = &B.X;
			int64 Count = 1;
			for (int32 Axis = 0; Axis < 3; ++Axis)
			{
				Lo[Axis] = CellCoord(FMath::Min(AP[Axis], BP[Axis]) - Radius);
				Hi[Axis] = CellCoord(FMath::Max(AP[Axis], BP[Axis]) + Radius);
				Count *= int64(Hi[Axis]) - Lo[Axis] + 1;
			}
			if (Count > int64(Cells.size()))
			{
				// A piece wider than the occupied grid: every shape once is cheaper.
				for (int32 Slot = 0; Slot < int32(Entries.size()); ++Slot)
					if (Entries[Slot].Stamp != QueryStamp)
					{
						Entries[Slot].Stamp = QueryStamp;
						TestEntry(Slot, Start, Delta, Radius, Channel, Params, ResponseParams, Best);
					}
			}
			else
			{
				for (int32 X = Lo[0]; X <= Hi[0]; ++X)
					for (int32 Y = Lo[1]; Y <= Hi[1]; ++Y)
						for (int32 Z = Lo[2]; Z <= Hi[2]; ++Z)
						{
							const auto Found = Cells.find(CellKey(X, Y, Z));
							if (Found == Cells.end())
								continue;
							for (const int32 Slot : Found->second)
							{
								FEntry& Entry = Entries[Slot];
								if (Entry.Stamp == QueryStamp)
									continue;
								Entry.Stamp = QueryStamp;
								TestEntry(Slot, Start, Delta, Radius, Channel, Params, ResponseParams, Best);
							}
						}
			}
			// TestEntry sweeps the whole path, so a shape found here may be hit beyond this piece;
			// the search then has to go on.
			if (Best.Slot != INDEX_NONE && Best.Time <= T1)
				break;
		}
	}
	if (Best.Slot == INDEX_NONE)
		return false;
	const FEntry& Entry = Entries[Best.Slot];
	FGeometrySweepHit Hit;
	// Candidates were compared by time alone; contact point and normal are worked out once, for
	// the winner.
	if (!SweepSphereAgainstGeometry(Start, Delta, Radius, Entry.Geometry, Hit))
		return false;
	OutHit.bBlockingHit = true;
	OutHit.bStartPenetrating = Hit.bStartPenetrating;
	OutHit.Time = float(Hit.Time);
	OutHit.Distance = float(Delta.Size() * Hit.Time);
	OutHit.Location = Hit.Location;
	OutHit.ImpactPoint = Hit.ImpactPoint;
	OutHit.Normal = Hit.Normal;
	OutHit.ImpactNormal = Hit.Normal;
	OutHit.TraceStart = Start;
	OutHit.TraceEnd = End;
	OutHit.Component = Entry.Weak;
	OutHit.HitActor = const_cast<AActor*>(Entry.Owner);
	return true;
}
