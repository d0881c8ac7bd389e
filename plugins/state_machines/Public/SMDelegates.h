// The Blueprint-assignable multicast events of state-machine instances and node instances, with the raising object
// first. Dynamic delegates: listeners bind a reflected function by name (AddDynamic). The signatures are built in
// SMDelegates.cpp, where the argument types are complete.
#pragma once

#include "UObject/DelegateMacros.h"

class USMInstance;
class USMStateInstance_Base;
class USMTransitionInstance;
struct FSMStateInfo;
struct FSMTransitionInfo;

#define SM_DECLARE_MULTICAST(Name, ...)                                                                               \
	class Name : public TDynamicMulticastDelegate<Name, __VA_ARGS__>                                                   \
	{                                                                                                                  \
	public:                                                                                                            \
		static UFunction* GetSignature();                                                                              \
	};

SM_DECLARE_MULTICAST(FOnStateMachineInstanceEvent, USMInstance*)
SM_DECLARE_MULTICAST(FOnStateMachineUpdatedSignature, USMInstance*, float)
SM_DECLARE_MULTICAST(FOnStateMachineTransitionTakenSignature, USMInstance*, const FSMTransitionInfo&)
SM_DECLARE_MULTICAST(FOnStateMachineStateChangedSignature, USMInstance*, const FSMStateInfo&, const FSMStateInfo&)
SM_DECLARE_MULTICAST(FOnStateMachineStateStartedSignature, USMInstance*, const FSMStateInfo&)
SM_DECLARE_MULTICAST(FOnStateBeginSignature, USMStateInstance_Base*)
SM_DECLARE_MULTICAST(FOnStateUpdateSignature, USMStateInstance_Base*, float)
SM_DECLARE_MULTICAST(FOnStateEndSignature, USMStateInstance_Base*)
SM_DECLARE_MULTICAST(FOnTransitionEnteredSignature, USMTransitionInstance*)

#undef SM_DECLARE_MULTICAST
