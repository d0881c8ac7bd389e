/*
 * Registers four gameplay tags, binds a listener to the store's change event and runs typed set,
 * get and clear calls through the library with the given actor as context. Each change event comes
 * back to the listener, which prints and counts it, so the closing line can tell how many calls
 * had an effect. The listener is unbound at the end.
 */
#include "SampleGlobalVars.h"

#include "Core/GameplayTagsManager.h"
#include "GameFramework/Actor.h"
#include "GlobalVarHandler.h"
#include "GlobalVarSystemBPLibrary.h"
#include "UObject/ClassBuilder.h"
#include "UObject/DelegateMacros.h"
#include "UObject/Enum.h"

#include <cstdio>

// Prints every change event of the store, as a Blueprint bound to OnGlobalVarChanged would see it.
class USampleGlobalVarListener : public UObject
{
	DECLARE_CLASS(USampleGlobalVarListener, UObject)
	static void RegisterReflection(TClassBuilder<USampleGlobalVarListener>& B)
	{
		// A dynamic delegate finds its handler by function name, so the handler must be registered
		// under the name that AddDynamic uses.
		B.Function("OnChanged", &USampleGlobalVarListener::OnChanged, FUNC_BlueprintCallable, {"Key", "Type"});
	}
	void OnChanged(FGameplayTag Key, EClearKeyType Type)
	{
		++Events;
		std::printf("    changed: %s (%s)\n", *Key.GetTagName().ToString(),
			*StaticEnum<EClearKeyType>()->GetNameStringByValue(int64(Type)));
	}
	int32 Events = 0;
};
IMPLEMENT_CLASS(USampleGlobalVarListener, DormikSample)

void RunSampleGlobalVariables(AActor* Context)
{
	using Lib = UGlobalVarSystemBPLibrary;
	UGlobalVarHandler* Handler = Lib::GetHandler(Context);
	// Leaves before any tag or listener is created, so there is nothing to undo.
	if (!Handler)
	{
		std::printf("  global variables: no store (is the GlobalVarSystem module loaded?)\n");
		return;
	}
	FGameplayTagsManager& Tags = FGameplayTagsManager::Get();
	const FGameplayTag Score = Tags.AddTag("Game.Score");
	const FGameplayTag Speed = Tags.AddTag("Game.Speed");
	const FGameplayTag Stage = Tags.AddTag("Game.Stage");
	const FGameplayTag Target = Tags.AddTag("Game.Target");

	USampleGlobalVarListener* Listener = NewObject<USampleGlobalVarListener>(Handler);
	// Keeps the listener alive through the calls, whatever a garbage collection does.
	Listener->AddToRoot();
	Handler->OnGlobalVarChanged.AddDynamic(Listener, &USampleGlobalVarListener::OnChanged);

	std::printf("  global variables (defaults from DefaultGame.ini): score %d, stage \"%s\"\n", Lib::GetIntKey(Context, Score),
		*Lib::GetStringKey(Context, Stage));
	std::printf("  set score 5, speed 1.0 then 1.0005, stage \"INTRO\", target = the first turbine, then clear score:\n");
	Lib::SetIntKey(Context, Score, 5);
	Lib::SetFloatKey(Context, Speed, 1.0f);
	Lib::SetFloatKey(Context, Speed, 1.0005f); // within the float tolerance: no event
	Lib::SetStringKey(Context, Stage, "INTRO"); // case is ignored: no event
	Lib::SetObjectKey(Context, Target, Context);
	bool bValid = false;
	UObject* Found = Lib::GetObjectKey(Context, Target, nullptr, bValid);
	Lib::ClearGlobalVariable(Context, Score, EClearKeyType::Int);
	std::printf("  target is %s, score after clear %d; %d change events\n", bValid && Found ? *Found->GetName() : "unset",
		Lib::GetIntKey(Context, Score), Listener->Events);

	// Unbinds before the root reference is dropped, so the store holds no binding to an object
	// that may be collected.
	Handler->OnGlobalVarChanged.RemoveAll(Listener);
	Listener->RemoveFromRoot();
}
