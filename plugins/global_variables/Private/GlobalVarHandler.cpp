/*
 * Keeps one map per value kind, keyed by gameplay tag, and tells listeners when a value really
 * changes. Each setter hands its map and a change test to StoreValue, which stores first and
 * reports whether old and new differ; only then does the setter broadcast the key and kind.
 * Getters copy the value out through FindValue, so an absent key reads as the kind's default.
 * Initialize feeds the settings defaults through the same setters, while ClearKey edits the maps
 * directly and stays silent.
 */
#include "GlobalVarHandler.h"

#include "GameFramework/Actor.h"
#include "GlobalVarSettings.h"
#include "Math/Quat.h"

IMPLEMENT_CLASS(UGlobalVarHandler, GlobalVarSystem)

namespace
{
// The difference must exceed this: 1.0 to 1.0005 is stored without a broadcast. It is measured
// from the last stored value, not the last broadcast one, so 0 to 0.0006 to 0.0012 raises nothing
// either.
constexpr float FloatTolerance = 0.001f;
// Compared against double components, so the single-precision constant's exact value is the edge.
constexpr double VectorTolerance = double(0.01f);
// Applies to quaternion components, not degrees. From zero, a yaw of 10 changes a component by
// sin(5°), about 0.087, and passes as equal; a yaw of 12 gives sin(6°), about 0.105, and is a
// change.
constexpr double RotatorTolerance = 0.1;

// A move onto or off NaN is a change; NaN over NaN is not (a plain distance test sees neither).
bool ScalarChanged(double Old, double New, double Tolerance)
{
	const bool bOldNaN = FMath::IsNaN(Old);
	const bool bNewNaN = FMath::IsNaN(New);
	if (bOldNaN || bNewNaN)
		return bOldNaN != bNewNaN;
	// Going from a finite value to infinity is a change. Infinity over the same infinity subtracts
	// to NaN, which compares false, so it is none.
	return FMath::Abs(New - Old) > Tolerance;
}

bool FloatChanged(float Old, float New)
{
	if (FMath::IsNaN(Old) || FMath::IsNaN(New))
		return FMath::IsNaN(Old) != FMath::IsNaN(New);
	// The difference is taken in single precision, as stored.
	return FMath::Abs(New - Old) > FloatTolerance;
}

// Tests each axis by itself, not the distance moved: 0.009 on all three axes is about 0.0156 in
// length yet counts as no change.
bool VectorChanged(const FVector& Old, const FVector& New)
{
	return ScalarChanged(Old.X, New.X, VectorTolerance) || ScalarChanged(Old.Y, New.Y, VectorTolerance) ||
	       ScalarChanged(Old.Z, New.Z, VectorTolerance);
}

// Equal within the tolerance on quaternion components, q and -q being the same rotation.
bool RotatorChanged(const FRotator& Old, const FRotator& New)
{
	return !Old.Quaternion().Equals(New.Quaternion(), RotatorTolerance);
}

bool TextChanged(const FText& Old, const FText& New)
{
	// Both sides are rebuilt before their strings are compared. Case is ignored, so "Door" over
	// "door" is stored without a broadcast.
	Old.Rebuild();
	New.Rebuild();
	return !Old.EqualToCaseIgnored(New);
}

// A child over its parent is no change; an empty or unregistered new tag, or an empty old one, always is.
bool TagChanged(const FGameplayTag& Old, const FGameplayTag& New)
{
	// The test has a direction: A.B over A matches and is silent, while A over A.B does not match
	// and is a change.
	return !New.MatchesTag(Old);
}

// Names compare case-blind, the sub-path as case-blind text; loading plays no part.
bool SoftPathChanged(const FSoftObjectPtr& Old, const FSoftObjectPtr& New)
{
	return !(Old.ToSoftObjectPath() == New.ToSoftObjectPath());
}

// Relies on the type's own ==, so whatever that type treats as equal raises no broadcast. For the
// pointer kinds this compares addresses, not the contents of the objects.
template <typename V>
bool NotEqual(const V& Old, const V& New)
{
	return !(Old == New);
}

// One lookup: the slot starts as the kind's default when the key is absent, which is the old value then.
template <typename V, typename ArgType, typename ChangedType>
bool StoreValue(TMap<FGameplayTag, V>& Map, const FGameplayTag& Key, ArgType&& Value, ChangedType Changed)
{
	// Taken before the lookup, which may move the map's storage under a reference into it.
	V New(std::forward<ArgType>(Value));
	// Setting an absent key to its kind's default adds an entry but reports no change: false on a
	// new Bool key is silent, true is not.
	V& Slot = Map.FindOrAdd(Key);
	// Must run before the move below, which overwrites the old value and empties New.
	const bool bChanged = Changed(Slot, New);
	// Stored even when the test found no change, so reads return exactly what was last set.
	Slot = std::move(New);
	// The slot reference ends here, before the caller broadcasts, so a listener that adds keys and
	// moves the map's storage cannot leave it dangling.
	return bChanged;
}

// Returns a copy, so callers hold nothing that a later insert could move. V() gives false, zero or
// null for the built-in types, which makes an absent key look the same as a stored default.
template <typename V>
V FindValue(const TMap<FGameplayTag, V>& Map, const FGameplayTag& Key)
{
	const V* Found = Map.Find(Key);
	return Found ? *Found : V();
}
} // namespace

void UGlobalVarHandler::RegisterReflection(TClassBuilder<UGlobalVarHandler>& B)
{
	B.Property("BoolMap", &UGlobalVarHandler::BoolMap, CPF_Transient);
	B.Property("FloatMap", &UGlobalVarHandler::FloatMap, CPF_Transient);
	B.Property("IntMap", &UGlobalVarHandler::IntMap, CPF_Transient);
	B.Property("ByteMap", &UGlobalVarHandler::ByteMap, CPF_Transient);
	B.Property("VectorMap", &UGlobalVarHandler::VectorMap, CPF_Transient);
	B.Property("RotatorMap", &UGlobalVarHandler::RotatorMap, CPF_Transient);
	B.Property("NameMap", &UGlobalVarHandler::NameMap, CPF_Transient);
	B.Property("StringMap", &UGlobalVarHandler::StringMap, CPF_Transient);
	B.Property("TextMap", &UGlobalVarHandler::TextMap, CPF_Transient);
	B.Property("ClassMap", &UGlobalVarHandler::ClassMap, CPF_Transient);
	B.Property("ObjectMap", &UGlobalVarHandler::ObjectMap, CPF_Transient);
	B.Property("ActorMap", &UGlobalVarHandler::ActorMap, CPF_Transient);
	B.Property("TagMap", &UGlobalVarHandler::TagMap, CPF_Transient);
	B.Property("SoftPtrMap", &UGlobalVarHandler::SoftPtrMap, CPF_Transient);
	B.Property("SoftClassMap", &UGlobalVarHandler::SoftClassMap, CPF_Transient);
	B.Property("OnGlobalVarChanged", &UGlobalVarHandler::OnGlobalVarChanged, CPF_BlueprintVisible);

	B.Function("ClearKey", &UGlobalVarHandler::ClearKey, FUNC_BlueprintCallable, {"Key", "Type"});
// Pastes the kind into both the script name and the method name, so Bool yields GetBoolKey and
// SetBoolKey. A kind listed below needs both methods with exactly that spelling.
#define GLOBALVAR_REFLECT_KIND(Kind)                                                                                   \
	B.Function("Get" #Kind "Key", &UGlobalVarHandler::Get##Kind##Key, FUNC_BlueprintCallable, {"Key"});                \
	B.Function("Set" #Kind "Key", &UGlobalVarHandler::Set##Kind##Key, FUNC_BlueprintCallable, {"Key", "Value"});
	// These are method spellings, which differ from the enum in one place: SoftPtr here goes with
	// EClearKeyType::SoftPointer.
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
	GLOBALVAR_REFLECT_KIND(Object)
	GLOBALVAR_REFLECT_KIND(Actor)
	GLOBALVAR_REFLECT_KIND(Tag)
	GLOBALVAR_REFLECT_KIND(SoftPtr)
	GLOBALVAR_REFLECT_KIND(SoftClass)
#undef GLOBALVAR_REFLECT_KIND
}

// Applies the lists kind by kind, so a listener called during an early list still finds later
// kinds unset. When a key appears twice in one list the later entry wins, and an entry equal to
// the kind's default is stored silently.
void UGlobalVarHandler::Initialize(FSubsystemCollectionBase& Collection)
{
	const UGlobalVarSettings* Settings = GetDefault<UGlobalVarSettings>();
	if (!Settings)
		return;
	// Copies: a listener may change the settings object while its defaults are applied.
	for (const FGvsDefaultBoolean& Entry : TArray<FGvsDefaultBoolean>(Settings->DefaultBooleans))
		SetBoolKey(Entry.Key, Entry.Value);
	// Each copy is taken when its own loop starts and lives until that loop ends. An edit made by
	// a listener during the booleans therefore still reaches the lists that follow.
	for (const FGvsDefaultInt& Entry : TArray<FGvsDefaultInt>(Settings->DefaultInts))
		SetIntKey(Entry.Key, Entry.Value);
	for (const FGvsDefaultFloat& Entry : TArray<FGvsDefaultFloat>(Settings->DefaultFloats))
		SetFloatKey(Entry.Key, Entry.Value);
	for (const FGvsDefaultVector& Entry : TArray<FGvsDefaultVector>(Settings->DefaultVectors))
		SetVectorKey(Entry.Key, Entry.Value);
	for (const FGvsDefaultRotator& Entry : TArray<FGvsDefaultRotator>(Settings->DefaultRotators))
		SetRotatorKey(Entry.Key, Entry.Value);
	for (const FGvsDefaultName& Entry : TArray<FGvsDefaultName>(Settings->DefaultNames))
		SetNameKey(Entry.Key, Entry.Value);
	for (const FGvsDefaultString& Entry : TArray<FGvsDefaultString>(Settings->DefaultStrings))
		SetStringKey(Entry.Key, Entry.Value);
	for (const FGvsDefaultText& Entry : TArray<FGvsDefaultText>(Settings->DefaultTexts))
		SetTextKey(Entry.Key, Entry.Value);
	for (const FGvsDefaultClass& Entry : TArray<FGvsDefaultClass>(Settings->DefaultClasses))
		SetClassKey(Entry.Key, Entry.Value.Get());
}

// After a removal the next set is compared with the kind's default, not with the value cleared: an
// Int of 5 that is cleared and set to 5 again broadcasts again.
void UGlobalVarHandler::ClearKey(const FGameplayTag& Key, EClearKeyType Type)
{
	switch (Type)
	{
	case EClearKeyType::Bool:
		BoolMap.Remove(Key);
		break;
	case EClearKeyType::Float:
		FloatMap.Remove(Key);
		break;
	case EClearKeyType::Int:
		IntMap.Remove(Key);
		break;
	case EClearKeyType::Byte:
		ByteMap.Remove(Key);
		break;
	case EClearKeyType::Vector:
		VectorMap.Remove(Key);
		break;
	case EClearKeyType::Rotator:
		RotatorMap.Remove(Key);
		break;
	case EClearKeyType::Name:
		NameMap.Remove(Key);
		break;
	case EClearKeyType::String:
		StringMap.Remove(Key);
		break;
	case EClearKeyType::Text:
		TextMap.Remove(Key);
		break;
	case EClearKeyType::Class:
		// FindValue gives null for a missing key and for a stored null alike. A null entry
		// therefore stays in the map, which reads the same as no entry.
		if (FindValue(ClassMap, Key))
			ClassMap.Remove(Key);
		break;
	case EClearKeyType::Object:
		// An actor filed under the same key goes with it.
		if (FindValue(ObjectMap, Key))
		{
			ObjectMap.Remove(Key);
			// Add overwrites a stored actor or creates a null entry; either way the actor reads
			// back as null. With no object stored under the key, neither map is touched.
			ActorMap.Add(Key, nullptr);
		}
		break;
	case EClearKeyType::Actor:
		// The entry stays and only its pointer is nulled, in place, so the key reads as if absent.
		if (AActor** Actor = ActorMap.Find(Key); Actor && *Actor)
			*Actor = nullptr;
		break;
	case EClearKeyType::Tag:
		TagMap.Remove(Key);
		break;
	// Whether the target is loaded does not matter: a cleared reference must not read back.
	case EClearKeyType::SoftPointer:
		SoftPtrMap.Remove(Key);
		break;
	case EClearKeyType::SoftClass:
		SoftClassMap.Remove(Key);
		break;
	default:
		break;
	}
}

bool UGlobalVarHandler::GetBoolKey(const FGameplayTag& Key) const
{
	return FindValue(BoolMap, Key);
}
float UGlobalVarHandler::GetFloatKey(const FGameplayTag& Key) const
{
	return FindValue(FloatMap, Key);
}
int32 UGlobalVarHandler::GetIntKey(const FGameplayTag& Key) const
{
	return FindValue(IntMap, Key);
}
uint8 UGlobalVarHandler::GetByteKey(const FGameplayTag& Key) const
{
	return FindValue(ByteMap, Key);
}
FVector UGlobalVarHandler::GetVectorKey(const FGameplayTag& Key) const
{
	return FindValue(VectorMap, Key);
}
FRotator UGlobalVarHandler::GetRotatorKey(const FGameplayTag& Key) const
{
	return FindValue(RotatorMap, Key);
}
FName UGlobalVarHandler::GetNameKey(const FGameplayTag& Key) const
{
	return FindValue(NameMap, Key);
}
FString UGlobalVarHandler::GetStringKey(const FGameplayTag& Key) const
{
	return FindValue(StringMap, Key);
}
FText UGlobalVarHandler::GetTextKey(const FGameplayTag& Key) const
{
	return FindValue(TextMap, Key);
}
UClass* UGlobalVarHandler::GetClassKey(const FGameplayTag& Key) const
{
	return FindValue(ClassMap, Key);
}
// Reads the object map alone. Looking for an actor under the same key first is done by the
// library's FindObjectValue.
UObject* UGlobalVarHandler::GetObjectKey(const FGameplayTag& Key) const
{
	return FindValue(ObjectMap, Key);
}
AActor* UGlobalVarHandler::GetActorKey(const FGameplayTag& Key) const
{
	return FindValue(ActorMap, Key);
}
FGameplayTag UGlobalVarHandler::GetTagKey(const FGameplayTag& Key) const
{
	return FindValue(TagMap, Key);
}
TSoftObjectPtr<UObject> UGlobalVarHandler::GetSoftPtrKey(const FGameplayTag& Key) const
{
	return FindValue(SoftPtrMap, Key);
}
TSoftClassPtr<UObject> UGlobalVarHandler::GetSoftClassKey(const FGameplayTag& Key) const
{
	return FindValue(SoftClassMap, Key);
}

// The pattern of all the setters: the broadcast comes after the store, so a listener that reads
// the key gets the new value and may set keys itself.
void UGlobalVarHandler::SetBoolKey(const FGameplayTag& Key, const bool& Value)
{
	if (StoreValue(BoolMap, Key, Value, NotEqual<bool>))
		Broadcast(Key, EClearKeyType::Bool);
}
void UGlobalVarHandler::SetFloatKey(const FGameplayTag& Key, const float& Value)
{
	if (StoreValue(FloatMap, Key, Value, FloatChanged))
		Broadcast(Key, EClearKeyType::Float);
}
void UGlobalVarHandler::SetIntKey(const FGameplayTag& Key, const int32& Value)
{
	if (StoreValue(IntMap, Key, Value, NotEqual<int32>))
		Broadcast(Key, EClearKeyType::Int);
}
void UGlobalVarHandler::SetByteKey(const FGameplayTag& Key, const uint8& Value)
{
	if (StoreValue(ByteMap, Key, Value, NotEqual<uint8>))
		Broadcast(Key, EClearKeyType::Byte);
}
void UGlobalVarHandler::SetVectorKey(const FGameplayTag& Key, const FVector& Value)
{
	if (StoreValue(VectorMap, Key, Value, VectorChanged))
		Broadcast(Key, EClearKeyType::Vector);
}
// Yaw 370 over yaw 10 is the same rotation, so it raises nothing, yet it is stored as given and
// reads back as 370.
void UGlobalVarHandler::SetRotatorKey(const FGameplayTag& Key, const FRotator& Value)
{
	if (StoreValue(RotatorMap, Key, Value, RotatorChanged))
		Broadcast(Key, EClearKeyType::Rotator);
}
void UGlobalVarHandler::SetNameKey(const FGameplayTag& Key, const FName& Value)
{
	if (StoreValue(NameMap, Key, Value, NotEqual<FName>))
		Broadcast(Key, EClearKeyType::Name);
}
// Value is already this call's own copy, so it is moved into the map rather than copied again.
void UGlobalVarHandler::SetStringKey(const FGameplayTag& Key, FString Value)
{
	if (StoreValue(StringMap, Key, std::move(Value), NotEqual<FString>))
		Broadcast(Key, EClearKeyType::String);
}
void UGlobalVarHandler::SetTextKey(const FGameplayTag& Key, const FText& Value)
{
	if (StoreValue(TextMap, Key, Value, TextChanged))
		Broadcast(Key, EClearKeyType::Text);
}
void UGlobalVarHandler::SetClassKey(const FGameplayTag& Key, UClass* Value)
{
	if (StoreValue(ClassMap, Key, Value, NotEqual<UClass*>))
		Broadcast(Key, EClearKeyType::Class);
}
// Leaves the actor map alone. Keeping a key in just one of the two maps is the work of the
// library's StoreObjectValue.
void UGlobalVarHandler::SetObjectKey(const FGameplayTag& Key, UObject* Value)
{
	if (StoreValue(ObjectMap, Key, Value, NotEqual<UObject*>))
		Broadcast(Key, EClearKeyType::Object);
}
// Null over an absent or null entry is no change, so clearing an actor that was not there raises
// nothing.
void UGlobalVarHandler::SetActorKey(const FGameplayTag& Key, AActor* Value)
{
	if (StoreValue(ActorMap, Key, Value, NotEqual<AActor*>))
		Broadcast(Key, EClearKeyType::Actor);
}
void UGlobalVarHandler::SetTagKey(const FGameplayTag& Key, const FGameplayTag& Value)
{
	if (StoreValue(TagMap, Key, Value, TagChanged))
		Broadcast(Key, EClearKeyType::Tag);
}
void UGlobalVarHandler::SetSoftPtrKey(const FGameplayTag& Key, const TSoftObjectPtr<UObject>& Value)
{
	if (StoreValue(SoftPtrMap, Key, Value, SoftPathChanged))
		Broadcast(Key, EClearKeyType::SoftPointer);
}
void UGlobalVarHandler::SetSoftClassKey(const FGameplayTag& Key, const TSoftClassPtr<UObject>& Value)
{
	if (StoreValue(SoftClassMap, Key, Value, SoftPathChanged))
		Broadcast(Key, EClearKeyType::SoftClass);
}
