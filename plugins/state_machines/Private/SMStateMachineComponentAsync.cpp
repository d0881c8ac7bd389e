// The component's asynchronous initialisation: the instance builds on the engine's pool and the component finishes
// when it reports back; a latent action resumes a Blueprint waiting for it, and end of play cancels it.
#include "SMStateMachineComponent.h"

#include "Core/GameThread.h"
#include "Engine/Engine.h"
#include "Engine/LatentActionManager.h"
#include "Engine/World.h"
#include "LatentActions.h"
#include "SMInstance.h"
#include "UObject/WeakObjectPtr.h"

// Resumes a Blueprint once the component has initialised its instance.
class FSMComponentInitializeAsyncLatentAction : public FPendingLatentAction
{
public:
	FSMComponentInitializeAsyncLatentAction(USMStateMachineComponent* InComponent, const FLatentActionInfo& LatentInfo)
	    : Component(InComponent), ExecutionFunction(LatentInfo.ExecutionFunction), OutputLink(LatentInfo.Linkage),
	      CallbackTarget(LatentInfo.CallbackTarget)
	{
	}
	void UpdateOperation(FLatentResponse& Response) override
	{
		const USMStateMachineComponent* Target = Component.Get();
		const USMInstance* Instance = Target ? Target->GetInstance() : nullptr;
		Response.FinishAndTriggerIf(Target && Target->IsInitialized() && Instance && !Instance->IsInitializingAsync(),
		                            ExecutionFunction, OutputLink, CallbackTarget);
	}

private:
	TWeakObjectPtr<USMStateMachineComponent> Component;
	FName ExecutionFunction;
	int32 OutputLink;
	FWeakObjectPtr CallbackTarget;
};

void USMStateMachineComponent::K2_InitializeAsync(UObject* Context, FLatentActionInfo LatentInfo)
{
	UObject* WorldContext = Context ? Context : GetContextForInitialization();
	if (UWorld* World =
	        GEngine ? GEngine->GetWorldFromContextObject(WorldContext, EGetWorldErrorMode::ReturnNull) : nullptr)
	{
		FLatentActionManager& Manager = World->GetLatentActionManager();
		if (!Manager.FindExistingAction<FSMComponentInitializeAsyncLatentAction>(LatentInfo.CallbackTarget,
		                                                                         LatentInfo.UUID))
			Manager.AddNewAction(LatentInfo.CallbackTarget, LatentInfo.UUID,
			                     new FSMComponentInitializeAsyncLatentAction(this, LatentInfo));
	}
	AsyncInitializeCompletion = nullptr;
	SetInitializationFlag(IF_InitializeAsyncNext, true);
	Initialize(Context);
}

void USMStateMachineComponent::InitializeInstanceAsync(UObject* Context)
{
	SetInitializationFlag(IF_InitializeAsyncNext, false);
	SetInitializationFlag(IF_InitializingAsync, true);
	USMInstance* Instance = R_Instance;
	// Bound to the component weakly: a component that went away finishes nothing.
	Instance->InitializeAsync(Context, USMInstance::FOnInitializeAsyncComplete::CreateUObject(
	                                       this, &USMStateMachineComponent::Internal_OnInstanceInitializedAsync));
	// Refused (no usable context): nothing will report back, so the component is not waiting either.
	if (R_Instance == Instance && !Instance->IsInitializingAsync() && !Instance->IsInitialized())
		SetInitializationFlag(IF_InitializingAsync, false);
}

void USMStateMachineComponent::Internal_OnInstanceInitializedAsync(USMInstance* Instance)
{
	SetInitializationFlag(IF_InitializingAsync, false);
	// A build that failed on the pool must not report the component as ready.
	if (R_Instance && R_Instance->IsInitialized())
		PostInitialize();
	if (AsyncInitializeCompletion)
	{
		// Runs once: a later start binds its own.
		std::function<void()> Completion = std::move(AsyncInitializeCompletion);
		AsyncInitializeCompletion = nullptr;
		Completion();
	}
}

void USMStateMachineComponent::CancelAsyncInitializeOnEndPlay()
{
	if (!R_Instance || !R_Instance->IsInitializingAsync() || !IsInGameThread())
		return;
	R_Instance->CancelAsyncInitialize();
	SetInitializationFlag(IF_InitializingAsync, false);
	for (const FSMReferenceContainer& Entry : R_Instance->GetReplicatedReferences())
		if (Entry.Reference)
			Entry.Reference->ActivateTickable();
}
