/*
 * Resolves handlers from function names to functions, then runs them on the machine or on a node
 * instance. Binding stores the function and the facts that pick the call path, and execution
 * relies on them, so a handler that was not bound first is skipped.
 */
#include "SMExposedFunctions.h"

#include "SMInstance.h"
#include "SMNodeInstance.h"
#include "UObject/Function.h"

void FSMExposedFunctionHandler::BindFunctions(TArray<FSMExposedFunctionHandler>& Handlers, USMInstance* Owner,
	USMNodeInstance* NodeInstance)
{
	for (FSMExposedFunctionHandler& Handler : Handlers)
	{
		// Binding again fills in only what is still unresolved; an earlier result stays even if
		// NodeInstance is now of another class.
		if (Handler.Function)
			continue;
		if (Handler.BoundFunction.IsNone() || Handler.ExecutionType == ESMExposedFunctionExecutionType::SM_None)
			continue;
		const UObject* Target = Handler.ExecutionType == ESMExposedFunctionExecutionType::SM_NodeInstance
									? static_cast<const UObject*>(NodeInstance)
									: static_cast<const UObject*>(Owner);
		if (Target)
			Handler.Function = Target->GetClass()->FindFunctionByName(Handler.BoundFunction, true);
		if (Handler.Function)
		{
			const UClass* OwnerClass = Handler.Function->GetOwnerClass();
			// Null here means the target is not of the function's class, which sends execution
			// through the full class check.
			Handler.BoundClass = !OwnerClass || Target->IsA(OwnerClass) ? Target->GetClass() : nullptr;
		}
		// Net and cosmetic functions stay on the ProcessEvent path.
		Handler.bInvokeDirectly = Handler.Function && Target == Owner && Owner->HasOwnNativeDispatch() &&
								  !Handler.Function->HasAnyFunctionFlags(FUNC_Net | FUNC_BlueprintCosmetic);
		// Stricter than bInvokeDirectly: the function must also take no parameters and be bound to
		// the owner's exact class.
		const bool bDirect = Handler.bInvokeDirectly && Handler.Function->GetParmsSize() == 0 &&
							 Handler.BoundClass == Owner->GetClass();
		Handler.DirectTarget = bDirect ? Owner : nullptr;
	}
}

void FSMExposedFunctionHandler::ExecuteHandlers(TArray<FSMExposedFunctionHandler>& Handlers, USMInstance* Owner,
	USMNodeInstance* NodeInstance, void* Parms)
{
	for (FSMExposedFunctionHandler& Handler : Handlers)
	{
		if (!Handler.Function || Handler.ExecutionType == ESMExposedFunctionExecutionType::SM_None)
			continue;
		UObject* Target = Handler.ExecutionType == ESMExposedFunctionExecutionType::SM_NodeInstance
							  ? static_cast<UObject*>(NodeInstance)
							  : static_cast<UObject*>(Owner);
		if (!Target || Target->IsGarbage() || Target->IsUnreachable())
			continue;
		// A binding kept across a change of node-instance class must not run on an object of another class.
		if (Target->GetClass() != Handler.BoundClass)
			if (UClass* OwnerClass = Handler.Function->GetOwnerClass();
				OwnerClass && Target->GetClass() != OwnerClass && !Target->IsA(OwnerClass))
				continue;
		// With null Parms, a function that expects parameters is not invoked directly but goes to
		// ProcessEvent.
		if (Handler.bInvokeDirectly && Target == Owner && (Parms || Handler.Function->GetParmsSize() == 0))
			Handler.Function->Invoke(Target, Parms);
		else
			Target->ProcessEvent(Handler.Function, Parms);
	}
}
