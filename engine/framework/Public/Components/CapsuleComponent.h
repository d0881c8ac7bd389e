// UCapsuleComponent: a capsule collision shape along the component's local Z: a radius and a half height that
// includes the hemispherical caps.
#pragma once

#include "Components/PrimitiveComponent.h"

class UCapsuleComponent : public UPrimitiveComponent
{
	DECLARE_CLASS(UCapsuleComponent, UPrimitiveComponent)
	static void RegisterReflection(TClassBuilder<UCapsuleComponent>& B);

	// The half height is kept at least the radius.
	void SetCapsuleSize(float InRadius, float InHalfHeight);
	float GetUnscaledCapsuleRadius() const { return CapsuleRadius; }
	float GetUnscaledCapsuleHalfHeight() const { return CapsuleHalfHeight; }
	bool GetCollisionGeometry(FCollisionGeometry& Out) const override;

private:
	float CapsuleRadius = 22.0f;
	float CapsuleHalfHeight = 44.0f;
};
