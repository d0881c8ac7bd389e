/*
 * Gives scripts static access to the global variable store from any object that leads to a world.
 * Each call finds the game instance's handler through GetHandler, then forwards to it; without a
 * handler, setters do nothing and getters answer a default. Objects and actors take a separate
 * path: StoreObjectValue files a value in one of the two maps and empties the other, and
 * FindObjectValue reads them back, actor first. CreateGlobalObject builds on both to make an
 * object only when the key has none.
 */
#include "GlobalVarSystemBPLibrary.h"

#include "Engine/Engine.h"
#include "Engine/GameInstance.h"
#include "GameFramework/Actor.h"

IMPLEMENT_CLASS(UGlobalVarSystemBPLibrary, GlobalVarSystem)

void UGlobalVarSystemBPLibrary::RegisterReflection(TClassBuilder<UGlobalVarSystemBPLibrary>& B)
{
	using ThisClass = UGlobalVarSystemBPLibrary;
	B.Function("ClearGlobalVariable", &ThisClass::ClearGlobalVariable, FUNC_BlueprintCallable,
	           {"Object", "Key", "Type"});
	B.Function("CreateGlobalObject", &ThisClass::CreateGlobalObject, FUNC_BlueprintCallable,
	           {"WorldContext", "Key", "ObjectClass"});
	B.Function("GetActorKey", &ThisClass::GetActorKey, FUNC_BlueprintCallable | FUNC_HasOutParms,
	           {"Object", "Key", "Class", "bValid"});
	// The object and actor getters are registered by hand because they take a class and return
	// bValid through an out parameter, which the macro below does not cover. Only their setters
	// use it.
	B.Function("GetObjectKey", &ThisClass::GetObjectKey, FUNC_BlueprintCallable | FUNC_HasOutParms,
	           {"Object", "Key", "Class", "bValid"});
#define GLOBALVAR_REFLECT_GET(Kind)                                                                                    \
	B.Function("Get" #Kind "Key", &ThisClass::Get##Kind##Key, FUNC_BlueprintCallable, {"Object", "Key"});
#define GLOBALVAR_REFLECT_SET(Kind)                                                                                    \
	B.Function("Set" #Kind "Key", &ThisClass::Set##Kind##Key, FUNC_BlueprintCallable, {"Object", "Key", "Value"});
#define GLOBALVAR_REFLECT_KIND(Kind) GLOBALVAR_REFLECT_GET(Kind) GLOBALVAR_REFLECT_SET(Kind)
	GLOBALVAR_REFLECT_KIND(Bool)
	GLOBALVAR_REFLECT_KIND(Float)
	GLOBALVAR_REFLECT_KIND(Int)
	GLOBALVAR_REFLECT_KIND(Byte)
	GLOBALVAR_REFLECT_KIND(Vector)
	GLOBALVAR_REFLECT_KIND(Rotator)
	GLOBALVAR_REFLECT_KIND(Name)
	GLOBALVAR_REFLECT_KIND(String)
	GLOBALVAR_REFLECT_KIND(Text)
	GLOBALVAR_REFLECT_KIND(Class)
	GLOBALVAR_REFLECT_SET(Object)
	GLOBALVAR_REFLECT_SET(Actor)
	GLOBALVAR_REFLECT_KIND(Tag)
	GLOBALVAR_REFLECT_KIND(SoftPtr)
	GLOBALVAR_REFLECT_KIND(SoftClass)
#undef GLOBALVAR_REFLECT_KIND
#undef GLOBALVAR_REFLECT_SET
#undef GLOBALVAR_REFLECT_GET
}

// Walks from the context object to its world, game instance and subsystem. A missing link at any
// step gives null, so callers must test the result.
UGlobalVarHandler* UGlobalVarSystemBPLibrary::GetHandler(const UObject* Object)
{
	if (!GEngine)
		return nullptr;
	const UWorld* World = GEngine->GetWorldFromContextObject(Object, EGetWorldErrorMode::LogAndReturnNull);
	const UGameInstance* GameInstance = World ? World->GetGameInstance() : nullptr;
	return GameInstance ? GameInstance->GetSubsystem<UGlobalVarHandler>() : nullptr;
}

// Handler must not be null. Actors are looked up first, so a key that holds an actor answers with
// it even when asked for a plain object.
UObject* UGlobalVarSystemBPLibrary::FindObjectValue(const UGlobalVarHandler* Handler, const FGameplayTag& Key)
{
	if (AActor* Actor = Handler->GetActorKey(Key))
		return Actor;
	return Handler->GetObjectKey(Key);
}

// Handler must not be null. The value's real class picks the map, not the setter the caller used.
void UGlobalVarSystemBPLibrary::StoreObjectValue(UGlobalVarHandler* Handler, const FGameplayTag& Key, UObject* Value)
{
	if (!Value)
	{
		// Both maps are emptied, since the caller need not know which one held the value. Only the
		// one that held something broadcasts.
		Handler->SetActorKey(Key, nullptr);
		Handler->SetObjectKey(Key, nullptr);
		return;
	}
	// Each value lives in one map only, so an old entry in the other map can neither shadow the last write (the
	// actor map is read first) nor outlive it. The other entry goes first, so the last broadcast sees the final state.
	if (AActor* Actor = Cast<AActor>(Value))
	{
		// The check keeps a needless null entry out of the other map. Where an object is replaced
		// by an actor, listeners get two events, Object and then Actor, and the first arrives
		// before the new actor is stored.
		if (Handler->GetObjectKey(Key))
			Handler->SetObjectKey(Key, nullptr);
		Handler->SetActorKey(Key, Actor);
	}
	else
	{
		if (Handler->GetActorKey(Key))
			Handler->SetActorKey(Key, nullptr);
		Handler->SetObjectKey(Key, Value);
	}
}

void UGlobalVarSystemBPLibrary::ClearGlobalVariable(UObject* Object, FGameplayTag Key, EClearKeyType Type)
{
	if (UGlobalVarHandler* Handler = GetHandler(Object))
		Handler->ClearKey(Key, Type);
}

// Returns the object under the key, making it on first use. Null comes back when the class,
// context or handler is missing, or when the class cannot be made here.
UObject* UGlobalVarSystemBPLibrary::CreateGlobalObject(UObject* WorldContext, FGameplayTag Key,
                                                       TSubclassOf<UObject> ObjectClass)
{
	UClass* Class = ObjectClass.Get();
	if (!Class || !WorldContext)
		return nullptr;
	UGlobalVarHandler* Handler = GetHandler(WorldContext);
	if (!Handler)
		return nullptr;
	// Checked before the class restrictions, so a stored actor is returned too. The existing value
	// is handed back as it is, whatever ObjectClass says.
	if (UObject* Existing = FindObjectValue(Handler, Key))
		return Existing;
	// The object factory cannot make abstract classes, and actors must be spawned into a world.
	if (Class->HasAnyClassFlags(CLASS_Abstract) || Class->IsChildOf(AActor::StaticClass()))
		return nullptr;
	// The handler is the outer. Once stored below, the entry in the reflected ObjectMap keeps the
	// object alive.
	UObject* Created = NewObject<UObject>(Handler, Class, NAME_None, RF_StrongRefOnFrame);
	if (!Created)
		return nullptr;
	// Listeners run inside this call, before the caller has the pointer. Created is returned even
	// if one of them puts something else under the key.
	StoreObjectValue(Handler, Key, Created);
	return Created;
}

// Looks in the actor map only, and bValid is false exactly when the result is null.
AActor* UGlobalVarSystemBPLibrary::GetActorKey(UObject* Object, FGameplayTag Key, TSubclassOf<AActor> Class,
                                               bool& bValid)
{
	const UGlobalVarHandler* Handler = GetHandler(Object);
	AActor* Actor = Handler ? Handler->GetActorKey(Key) : nullptr;
	bValid = Actor != nullptr;
	return Actor;
}

UObject* UGlobalVarSystemBPLibrary::GetObjectKey(UObject* Object, FGameplayTag Key, TSubclassOf<UObject> Class,
                                                 bool& bValid)
{
	const UGlobalVarHandler* Handler = GetHandler(Object);
	UObject* Value = Handler ? FindObjectValue(Handler, Key) : nullptr;
	bValid = Value != nullptr;
	return Value;
}

// An actor passed here is filed as an actor, so both getters find it.
void UGlobalVarSystemBPLibrary::SetObjectKey(UObject* Object, FGameplayTag Key, UObject* Value)
{
	if (UGlobalVarHandler* Handler = GetHandler(Object))
		StoreObjectValue(Handler, Key, Value);
}

// Goes through StoreObjectValue so that a plain object under the key is removed first.
void UGlobalVarSystemBPLibrary::SetActorKey(UObject* Object, FGameplayTag Key, AActor* Value)
{
	if (UGlobalVarHandler* Handler = GetHandler(Object))
		StoreObjectValue(Handler, Key, Value);
}

// The plain kinds forward to the store, or answer the default without one.
#define GLOBALVAR_FORWARD_KIND(Kind, ValueType)                                                                        \
	ValueType UGlobalVarSystemBPLibrary::Get##Kind##Key(UObject* Object, FGameplayTag Key)                             \
	{                                                                                                                  \
		const UGlobalVarHandler* Handler = GetHandler(Object);                                                         \
		return Handler ? Handler->Get##Kind##Key(Key) : std::type_identity_t<ValueType>{};                             \
	}                                                                                                                  \
	void UGlobalVarSystemBPLibrary::Set##Kind##Key(UObject* Object, FGameplayTag Key, ValueType Value)                 \
	{                                                                                                                  \
		if (UGlobalVarHandler* Handler = GetHandler(Object))                                                           \
			Handler->Set##Kind##Key(Key, std::move(Value));                                                            \
	}
// Object and Actor are left out because a plain forward would skip StoreObjectValue. The macro
// wraps the type in std::type_identity_t since a pointer type such as UClass* cannot be followed
// directly by {}.
GLOBALVAR_FORWARD_KIND(Bool, bool)
GLOBALVAR_FORWARD_KIND(Float, float)
GLOBALVAR_FORWARD_KIND(Int, int32)
GLOBALVAR_FORWARD_KIND(Byte, uint8)
GLOBALVAR_FORWARD_KIND(Vector, FVector)
GLOBALVAR_FORWARD_KIND(Rotator, FRotator)
GLOBALVAR_FORWARD_KIND(Name, FName)
GLOBALVAR_FORWARD_KIND(String, FString)
GLOBALVAR_FORWARD_KIND(Text, FText)
GLOBALVAR_FORWARD_KIND(Class, UClass*)
GLOBALVAR_FORWARD_KIND(Tag, FGameplayTag)
GLOBALVAR_FORWARD_KIND(SoftPtr, TSoftObjectPtr<UObject>)
GLOBALVAR_FORWARD_KIND(SoftClass, TSoftClassPtr<UObject>)
#undef GLOBALVAR_FORWARD_KIND
