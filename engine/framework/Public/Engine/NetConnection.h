// UNetConnection: one link between this peer and a remote one, as the game framework sees it (a player
// controller's NetConnection). The networking module implements it.
#pragma once

#include "UObject/ClassBuilder.h"

class APlayerController;

class UNetConnection : public UObject
{
	DECLARE_CLASS(UNetConnection, UObject)

	// Open from the handshake until it closes (gracefully, by timeout or by a fault).
	virtual bool IsOpen() const { return false; }
	// The server's player controller for this client; the client's own controller on a client.
	virtual APlayerController* GetPlayerController() const { return nullptr; }
};
