/*
 * Supplies the reflected signature of each state machine, state and transition delegate. One macro
 * generates every GetSignature from the delegate's name, its parameter names and its parameter
 * types.
 */
#include "SMDelegates.h"

#include "SMInstance.h"
#include "SMStateInfo.h"
#include "SMStateInstance_Base.h"
#include "SMTransitionInstance.h"

// Names comes in parentheses so that the commas inside its braces do not split the macro argument;
// UE_DELEGATE_EXPAND takes them off again. The function-local static builds the signature on the
// first call, and later calls return the same pointer.
#define SM_DEFINE_SIGNATURE(Name, Names, ...)                                                                         \
	UFunction* Name::GetSignature()                                                                                    \
	{                                                                                                                  \
		static UFunction* const Signature =                                                                            \
			UE::Object::Private::MakeDelegateSignature<Name, true, __VA_ARGS__>(#Name, UE_DELEGATE_EXPAND Names);      \
		return Signature;                                                                                              \
	}

// Names and types pair by position: in the updated signature "Instance" is the USMInstance* and
// "DeltaSeconds" the float. Adding a parameter means extending both lists in the same order.
SM_DEFINE_SIGNATURE(FOnStateMachineInstanceEvent, ({"Instance"}), USMInstance*)
SM_DEFINE_SIGNATURE(FOnStateMachineUpdatedSignature, ({"Instance", "DeltaSeconds"}), USMInstance*, float)
SM_DEFINE_SIGNATURE(FOnStateMachineTransitionTakenSignature, ({"Instance", "Transition"}), USMInstance*,
					const FSMTransitionInfo&)
SM_DEFINE_SIGNATURE(FOnStateMachineStateChangedSignature, ({"Instance", "NewState", "PreviousState"}), USMInstance*,
					const FSMStateInfo&, const FSMStateInfo&)
SM_DEFINE_SIGNATURE(FOnStateMachineStateStartedSignature, ({"Instance", "State"}), USMInstance*, const FSMStateInfo&)
SM_DEFINE_SIGNATURE(FOnStateBeginSignature, ({"StateInstance"}), USMStateInstance_Base*)
SM_DEFINE_SIGNATURE(FOnStateUpdateSignature, ({"StateInstance", "DeltaSeconds"}), USMStateInstance_Base*, float)
SM_DEFINE_SIGNATURE(FOnStateEndSignature, ({"StateInstance"}), USMStateInstance_Base*)
SM_DEFINE_SIGNATURE(FOnTransitionEnteredSignature, ({"TransitionInstance"}), USMTransitionInstance*)
