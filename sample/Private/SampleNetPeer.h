#pragma once

#include "Engine/EngineTypes.h"

class FSimulatedNetwork;
class INetTransport;
class UGameInstance;
class UNetPeerDriver;
class UWorld;

// One peer of the sample's in-process networked games: its own game instance, world, link endpoint and driver.
struct FSampleNetPeer
{
	const char* Name = "";
	UGameInstance* GameInstance = nullptr;
	UWorld* World = nullptr;
	UNetPeerDriver* Driver = nullptr;
	INetTransport* Endpoint = nullptr;
};

// A started world named Map in a package of the peer's own, so that peers never share objects.
FSampleNetPeer MakeSampleNetPeer(const char* Name, ENetMode Mode, FSimulatedNetwork& Network, const char* Map);
void DestroySampleNetPeer(FSampleNetPeer& Peer);
