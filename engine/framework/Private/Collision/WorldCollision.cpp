// Each world's collision scene, made on first use and dropped with the world.
#include "Engine/CollisionScene.h"
#include "Engine/World.h"
#include "Engine/WorldDelegates.h"

#include <memory>

const FCollisionQueryParams FCollisionQueryParams::DefaultQueryParam;
const FCollisionResponseParams FCollisionResponseParams::DefaultResponseParam;

namespace
{
// The map is built on the first call, so it is ready even for code that runs during static
// initialisation.
TMap<const UWorld*, std::unique_ptr<FCollisionScene>>& Scenes()
{
	static TMap<const UWorld*, std::unique_ptr<FCollisionScene>> Map;
	return Map;
}

void OnWorldDestroyed(UWorld* World)
{
	Scenes().Remove(World);
}

// The constant exists for its initialiser, which hooks up the cleanup at program start.
const bool bRegistered = []
{
	FWorldDelegates::OnPreWorldFinishDestroy.AddStatic(&OnWorldDestroyed);
	return true;
}();
} // namespace

FCollisionScene& UWorld::GetCollisionScene() const
{
	// Each scene sits behind its own pointer, so the returned reference stays good when the map
	// grows and moves its elements.
	std::unique_ptr<FCollisionScene>* Found = Scenes().Find(this);
	if (!Found)
		Found = &Scenes().Add(this, std::make_unique<FCollisionScene>());
	return **Found;
}

// SweepSingle handles lines and spheres; for other shapes it returns false with OutHit reset.
bool UWorld::SweepSingleByChannel(FHitResult& OutHit, const FVector& Start, const FVector& End, const FQuat& Rot,
                                  ECollisionChannel TraceChannel, const FCollisionShape& CollisionShape,
                                  const FCollisionQueryParams& Params,
                                  const FCollisionResponseParams& ResponseParam) const
{
	// Spheres turn into themselves, so the rotation does not enter.
	return GetCollisionScene().SweepSingle(OutHit, Start, End, TraceChannel, CollisionShape, Params, ResponseParam);
}
