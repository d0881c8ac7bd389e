// UBoxComponent: an oriented box collision shape given by its half extent along the component's axes.
#pragma once

#include "Components/PrimitiveComponent.h"

class UBoxComponent : public UPrimitiveComponent
{
	DECLARE_CLASS(UBoxComponent, UPrimitiveComponent)
	static void RegisterReflection(TClassBuilder<UBoxComponent>& B);

	void SetBoxExtent(const FVector& InBoxExtent);
	FVector GetUnscaledBoxExtent() const { return BoxExtent; }
	bool GetCollisionGeometry(FCollisionGeometry& Out) const override;

private:
	FVector BoxExtent{32.0};
};
