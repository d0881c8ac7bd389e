// Multicast events raised by state-machine instances and node instances, with the instance first.
// Stand-in: native multicasts with the Blueprint argument lists until the engine's dynamic multicast type lands;
// the switch is an edit of these aliases only.
#pragma once

#include "Delegates/MulticastDelegate.h"

class USMInstance;
class USMStateInstance_Base;
class USMTransitionInstance;
struct FSMStateInfo;
struct FSMTransitionInfo;

using FOnStateMachineInstanceEvent = TMulticastDelegate<void(USMInstance*)>;
using FOnStateMachineUpdatedSignature = TMulticastDelegate<void(USMInstance*, float)>;
using FOnStateMachineTransitionTakenSignature = TMulticastDelegate<void(USMInstance*, const FSMTransitionInfo&)>;
using FOnStateMachineStateChangedSignature =
	TMulticastDelegate<void(USMInstance*, const FSMStateInfo&, const FSMStateInfo&)>;
using FOnStateMachineStateStartedSignature = TMulticastDelegate<void(USMInstance*, const FSMStateInfo&)>;

using FOnStateBeginSignature = TMulticastDelegate<void(USMStateInstance_Base*)>;
using FOnStateUpdateSignature = TMulticastDelegate<void(USMStateInstance_Base*, float)>;
using FOnStateEndSignature = TMulticastDelegate<void(USMStateInstance_Base*)>;
using FOnTransitionEnteredSignature = TMulticastDelegate<void(USMTransitionInstance*)>;
