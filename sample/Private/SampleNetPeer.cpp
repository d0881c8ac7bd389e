/*
 * Builds one in-process peer from game instance to driver, and takes it down starting with the
 * driver.
 */
#include "SampleNetPeer.h"

#include "Engine/GameInstance.h"
#include "Engine/World.h"
#include "Net/NetPeerDriver.h"
#include "UObject/Package.h"

FSampleNetPeer MakeSampleNetPeer(const char* Name, ENetMode Mode, FSimulatedNetwork& Network, const char* Map)
{
	FSampleNetPeer Peer;
	Peer.Name = Name;
	Peer.GameInstance = NewObject<UGameInstance>(GetTransientPackage());
	Peer.GameInstance->Init();
	Peer.World =
	    UWorld::CreateWorld(EWorldType::Game, true, Map, CreatePackage(FString("/") + Name + "/Game/Maps/" + Map));
	Peer.World->SetGameInstance(Peer.GameInstance);
	Peer.GameInstance->SetWorld(Peer.World);
	// Set before actors are initialised and play begins, so that they start under the right mode.
	Peer.World->SetNetMode(Mode);
	Peer.World->InitializeActorsForPlay();
	Peer.World->BeginPlay();
	Peer.Endpoint = Network.CreateEndpoint();
	Peer.Driver = NewObject<UNetPeerDriver>(Peer.World);
	Peer.Driver->PeerName = Name;
	return Peer;
}

void DestroySampleNetPeer(FSampleNetPeer& Peer)
{
	// The driver goes first, while the world it was started with still exists.
	Peer.Driver->Shutdown();
	Peer.GameInstance->Shutdown();
	Peer.World->CleanupWorld(true, true);
	Peer.World->DestroyWorld(true);
}
