// USkeletalMeshComponent: stand-in for an animated mesh; it has named sockets at transforms relative to the
// component, and nothing else.
#pragma once

#include "Components/SceneComponent.h"
#include "Core/Map.h"

class USkeletalMeshComponent : public USceneComponent
{
	DECLARE_CLASS(USkeletalMeshComponent, USceneComponent)

	// Test and setup aid: adds or moves a socket.
	void SetSocket(FName SocketName, const FTransform& RelativeTransform) { Sockets.Add(SocketName, RelativeTransform); }
	// An unknown socket answers the component's location.
	FVector GetSocketLocation(FName SocketName) const override;
	bool DoesSocketExist(FName SocketName) const override { return Sockets.Contains(SocketName); }

private:
	TMap<FName, FTransform> Sockets;
};
