// USphereComponent: a sphere collision shape about the component's location.
#pragma once

#include "Components/PrimitiveComponent.h"

// Keeps one unscaled radius and answers collision queries by describing itself as a world-space
// FCollisionGeometry.
class USphereComponent : public UPrimitiveComponent
{
	DECLARE_CLASS(USphereComponent, UPrimitiveComponent)
	static void RegisterReflection(TClassBuilder<USphereComponent>& B);

	void SetSphereRadius(float InSphereRadius);
	float GetUnscaledSphereRadius() const { return SphereRadius; }
	bool GetCollisionGeometry(FCollisionGeometry& Out) const override;

private:
	// Before any component scale, as GetUnscaledSphereRadius returns it unchanged.
	float SphereRadius = 32.0f;
};
