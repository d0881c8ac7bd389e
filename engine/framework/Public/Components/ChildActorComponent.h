// UChildActorComponent: spawns an actor of its class when registered, attached to it; the child's parent actor is
// this component's owner. The child goes with the component.
#pragma once

#include "Components/SceneComponent.h"
#include "UObject/SubclassOf.h"

class UChildActorComponent : public USceneComponent
{
	DECLARE_CLASS(UChildActorComponent, USceneComponent)
	static void RegisterReflection(TClassBuilder<UChildActorComponent>& B);

	AActor* GetChildActor() const { return ChildActor; }
	TSubclassOf<AActor> GetChildActorClass() const { return ChildActorClass; }
	// Replaces the child when registered.
	void SetChildActorClass(TSubclassOf<AActor> Class);
	void CreateChildActor();
	void DestroyChildActor();

	void OnRegister() override;
	void OnComponentDestroyed(bool bDestroyingHierarchy) override;
	void AddReferencedObjects(FReferenceCollector& Collector) override;

	TSubclassOf<AActor> ChildActorClass;

private:
	AActor* ChildActor = nullptr;
};
