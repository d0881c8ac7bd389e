// UPrimitiveComponent: a scene component with a collision shape: whether it takes part in queries, its object
// type and its response to each channel. A registered primitive is in its world's collision scene and follows its
// world transform there.
#pragma once

#include "Components/SceneComponent.h"
#include "Engine/CollisionGeometry.h"
#include "Engine/CollisionTypes.h"

class UPrimitiveComponent : public USceneComponent
{
	DECLARE_CLASS(UPrimitiveComponent, USceneComponent)
	static void RegisterReflection(TClassBuilder<UPrimitiveComponent>& B);

	void SetCollisionEnabled(ECollisionEnabled::Type NewType);
	ECollisionEnabled::Type GetCollisionEnabled() const { return CollisionEnabled; }
	bool IsQueryCollisionEnabled() const
	{
		return CollisionEnabled == ECollisionEnabled::QueryOnly ||
		       CollisionEnabled == ECollisionEnabled::QueryAndPhysics;
	}
	void SetCollisionObjectType(ECollisionChannel Channel);
	ECollisionChannel GetCollisionObjectType() const { return ObjectType; }
	void SetCollisionResponseToChannel(ECollisionChannel Channel, ECollisionResponse NewResponse);
	void SetCollisionResponseToAllChannels(ECollisionResponse NewResponse);
	ECollisionResponse GetCollisionResponseToChannel(ECollisionChannel Channel) const
	{
		return Responses.GetResponse(Channel);
	}
	const FCollisionResponseContainer& GetCollisionResponses() const { return Responses; }

	// The shape in world space; false for a primitive without one. Scale rule: a box scales each half extent by
	// the matching absolute world scale; a sphere's radius scales by the smallest absolute axis; a capsule's radius
	// by the smaller absolute X or Y scale and its half height by the absolute Z scale (never below the radius).
	virtual bool GetCollisionGeometry(FCollisionGeometry& Out) const { return false; }

	// The collision scene's slot; scene bookkeeping only.
	int32 CollisionSceneSlot = INDEX_NONE;

protected:
	void OnRegister() override;
	void OnUnregister() override;
	void OnUpdateTransform() override;
	// Tells the scene that the shape or its settings changed.
	void MarkCollisionDirty();

	ECollisionEnabled::Type CollisionEnabled = ECollisionEnabled::QueryAndPhysics;
	ECollisionChannel ObjectType = ECC_WorldDynamic;
	FCollisionResponseContainer Responses;
};
