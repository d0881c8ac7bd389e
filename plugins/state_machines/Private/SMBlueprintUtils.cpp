/*
 * Creates state machine instances for Blueprint and native callers. The three creation functions
 * differ only in whether they pass a template: one shared helper checks the arguments, makes the
 * object and, on request, initializes it. A null result means the arguments were refused, so
 * callers must check it before use.
 */
#include "SMBlueprintUtils.h"

#include "SMInstance.h"

namespace
{
// Context serves twice, as the outer of the new object and as the context given to Initialize,
// which is why a null one is refused even when initialization is left for later.
USMInstance* Create(UClass* Class, UObject* Context, USMInstance* Template, bool bInitializeNow)
{
	// Abstract classes are refused like any other class that cannot be a running machine.
	if (!Class || !Class->IsChildOf(USMInstance::StaticClass()) || Class->HasAnyClassFlags(CLASS_Abstract) || !Context)
		return nullptr;
	// The classes must be identical: a template of a parent or a derived class is refused too.
	if (Template && Template->GetClass() != Class)
		return nullptr;
	USMInstance* Instance = NewObject<USMInstance>(Context, Class, NAME_None, RF_NoFlags, Template);
	// Without this step the caller receives an uninitialized instance and has to call Initialize
	// before running it.
	if (Instance && bInitializeNow)
		static_cast<ISMStateMachineInterface*>(Instance)->Initialize(Context);
	return Instance;
}
} // namespace

USMInstance* USMBlueprintUtils::K2_CreateStateMachineInstance(UClass* StateMachineClass, UObject* Context,
                                                              bool bInitializeNow)
{
	return Create(StateMachineClass, Context, nullptr, bInitializeNow);
}

// Each call makes another instance, so a caller that wants to keep using one must store the
// result.
USMInstance* USMBlueprintUtils::K2_CreateStateMachineInstancePure(UClass* StateMachineClass, UObject* Context,
                                                                  bool bInitializeNow)
{
	return Create(StateMachineClass, Context, nullptr, bInitializeNow);
}

USMInstance* USMBlueprintUtils::CreateStateMachineInstanceFromTemplate(UClass* StateMachineClass, UObject* Context,
                                                                       USMInstance* Template, bool bInitializeNow)
{
	return Create(StateMachineClass, Context, Template, bInitializeNow);
}

void USMBlueprintUtils::RegisterReflection(TClassBuilder<USMBlueprintUtils>& B)
{
	// The names pair with the function's parameters by position, so a change to the parameter list
	// has to be repeated here.
	B.Function("K2_CreateStateMachineInstance", &USMBlueprintUtils::K2_CreateStateMachineInstance,
	           FUNC_BlueprintCallable | FUNC_Static, {"StateMachineClass", "Context", "bInitializeNow"});
	B.Function("K2_CreateStateMachineInstancePure", &USMBlueprintUtils::K2_CreateStateMachineInstancePure,
	           FUNC_BlueprintCallable | FUNC_Static, {"StateMachineClass", "Context", "bInitializeNow"});
	B.Function("CreateStateMachineInstanceFromTemplate", &USMBlueprintUtils::CreateStateMachineInstanceFromTemplate,
	           FUNC_BlueprintCallable | FUNC_Static, {"StateMachineClass", "Context", "Template", "bInitializeNow"});
	B.Function("K2_CreateStateMachineInstanceAsync", &USMBlueprintUtils::K2_CreateStateMachineInstanceAsync,
	           FUNC_BlueprintCallable | FUNC_Static, {"StateMachineClass", "Context", "LatentInfo"});
}

IMPLEMENT_CLASS(USMBlueprintUtils, SMSystem)
