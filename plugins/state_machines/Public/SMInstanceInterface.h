// The state-machine interfaces: the lifecycle operations that an instance and its component share, and the
// context query that instances and node instances answer.
#pragma once

#include "UObject/Interface.h"

class USMStateMachineInterface : public UInterface
{
	DECLARE_CLASS(USMStateMachineInterface, UInterface)
};

class ISMStateMachineInterface
{
	DECLARE_INTERFACE(ISMStateMachineInterface, USMStateMachineInterface)
	virtual void Initialize(UObject* Context) = 0;
	virtual void Start() = 0;
	virtual void Update(float DeltaSeconds) = 0;
	virtual void Stop() = 0;
	virtual void Restart() = 0;
	virtual void Shutdown() = 0;
};

class USMInstanceInterface : public UInterface
{
	DECLARE_CLASS(USMInstanceInterface, UInterface)
};

class ISMInstanceInterface
{
	DECLARE_INTERFACE(ISMInstanceInterface, USMInstanceInterface)
	virtual UObject* GetContext() const = 0;
};
