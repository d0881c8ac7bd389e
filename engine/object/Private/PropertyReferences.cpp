// Object, class, weak, soft and interface references, and delegates: text forms and tagged values.
#include "ObjectInternals.h"
#include "Serialization/TaggedStream.h"
#include "UObject/Enum.h"
#include "UObject/GarbageCollection.h"
#include "UObject/PropertyTypes.h"
#include "UObject/ScriptStruct.h"

#include <cmath>
#include <cstring>

using namespace UE::Object::PropertyText;
using namespace UE::Object::Private;

// Object references

bool FObjectPropertyBase::CanHoldClass(const UClass* Class) const
{
	// False if either class is missing. A class counts as a child of itself, so PropertyClass
	// passes.
	return Class && PropertyClass && Class->IsChildOf(PropertyClass);
}

// Null is accepted because an empty reference is valid for any class. FClassProperty has its own
// version, which tests the metaclass instead.
bool FObjectPropertyBase::AcceptImportedObject(UObject* Object) const
{
	return !Object || Object->IsA(PropertyClass);
}

void FObjectPropertyBase::ExportTextItem(FString& Out, const void* Value) const
{
	UObject* Object = GetObjectPropertyValue(Value);
	// The full path is written because ImportTextItem looks the object up without an outer, so a
	// bare name wouldn't be enough.
	Out += Object ? Object->GetPathName() : FString("None");
}

bool FObjectPropertyBase::ImportTextItem(const char*& Buffer, void* Value) const
{
	FString Path;
	if (!ReadToken(Buffer, Path))
		return false;
	if (Path.IsEmpty() || Path == "None")
	{
		SetObjectPropertyValue(Value, nullptr);
		return true;
	}
	// The path may refer to an object that isn't in memory yet, in which case this call can load
	// it. If the load or the class test fails, the stored reference stays as it was.
	UObject* Object = StaticLoadObject(UObject::StaticClass(), nullptr, Path);
	if (!Object || !AcceptImportedObject(Object))
		return false;
	return SetObjectPropertyValue(Value, Object);
}

bool FObjectPropertyBase::SameType(const FProperty* Other) const
{
	const FObjectPropertyBase* O = CastField<FObjectPropertyBase>(Other);
	// The cast succeeds for every kind of object property, so the IDs are compared too. Otherwise
	// a weak and a strong reference to the same class would count as one type.
	return O && O->GetID() == GetID() && O->PropertyClass == PropertyClass;
}

FObjectProperty::FObjectProperty(const FPropertyParams& Params, FCppTypeId Type, UClass* InClass)
    : TPropertyWithCppOps(Params, Type, InClass)
{
	// The value is a raw pointer that the collector has to visit through AddReferencedObjects. The
	// property is therefore marked as holding references and isn't treated as plain data.
	bContainsObjectReference = true;
	ClearPropertyFlags(CPF_IsPlainOldData);
}

bool FObjectProperty::SetObjectPropertyValue(void* Value, UObject* Object) const
{
	// Null skips the class test and clears the reference. An object of the wrong class is refused
	// before anything is written.
	if (Object && !Object->IsA(PropertyClass))
		return false;
	Get(Value) = Object;
	return true;
}

FString FObjectProperty::GetCPPType() const
{
	// For a class named Actor this gives "UActor*". Without a class it falls back to "UObject*".
	return FString("U") + (PropertyClass ? PropertyClass->GetName() : FString("Object")) + "*";
}

void FObjectProperty::AddReferencedObjects(FReferenceCollector& Collector, void* Value) const
{
	// Ref is a reference to the stored pointer, not a copy, so the collector can change the slot
	// itself. Null slots aren't reported.
	UObject*& Ref = Get(Value);
	if (Ref)
		Collector.HandleObjectReference(Ref, true);
}

// The value is itself a class object, so the base is given UClass as the object's class, and
// MetaClass limits which classes may be stored.
FClassProperty::FClassProperty(const FPropertyParams& Params, FCppTypeId Type, UClass* InMetaClass)
    : FObjectProperty(Params, Type, UClass::StaticClass()), MetaClass(InMetaClass)
{
}

bool FClassProperty::SetObjectPropertyValue(void* Value, UObject* Object) const
{
	if (Object && !AcceptImportedObject(Object))
		return false;
	Get(Value) = Object;
	return true;
}

bool FClassProperty::AcceptImportedObject(UObject* Object) const
{
	UClass* Class = Cast<UClass>(Object);
	// With Actor as the metaclass, the class Pawn derived from it passes, but a Pawn instance
	// fails the cast because it isn't a class. Without a metaclass any class passes.
	return !Object || (Class && (!MetaClass || Class->IsChildOf(MetaClass)));
}

FString FClassProperty::GetCPPType() const
{
	return FString("TSubclassOf<U") + (MetaClass ? MetaClass->GetName() : FString("Object")) + ">";
}

bool FWeakObjectProperty::SetObjectPropertyValue(void* Value, UObject* Object) const
{
	if (Object && !Object->IsA(PropertyClass))
		return false;
	Get(Value) = Object;
	return true;
}

FString FWeakObjectProperty::GetCPPType() const
{
	return FString("TWeakObjectPtr<U") + PropertyClass->GetName() + ">";
}

bool FSoftObjectProperty::SetObjectPropertyValue(void* Value, UObject* Object) const
{
	if (Object && !Object->IsA(PropertyClass))
		return false;
	// The object is wrapped in a soft pointer, so what is kept is its path rather than a strong
	// reference.
	Get(Value) = FSoftObjectPtr(Object);
	return true;
}

FString FSoftObjectProperty::GetCPPType() const
{
	return FString("TSoftObjectPtr<U") + PropertyClass->GetName() + ">";
}

// Writes the stored path without resolving it. The base version would need the object and would
// print None for one that isn't loaded.
void FSoftObjectProperty::ExportTextItem(FString& Out, const void* Value) const
{
	const FSoftObjectPtr& Ptr = Get(Value);
	Out += Ptr.IsNull() ? FString("None") : Ptr.ToString();
}

bool FSoftObjectProperty::ImportTextItem(const char*& Buffer, void* Value) const
{
	FString Path;
	if (!ReadToken(Buffer, Path))
		return false;
	// The path is stored as given, with no load and no class test, so text can refer to an asset
	// that isn't in memory. Empty text and None give a null pointer.
	Get(Value) = (Path.IsEmpty() || Path == "None") ? FSoftObjectPtr() : FSoftObjectPtr(FSoftObjectPath(Path));
	return true;
}

FSoftClassProperty::FSoftClassProperty(const FPropertyParams& Params, FCppTypeId Type, UClass* InMetaClass)
    : FSoftObjectProperty(Params, Type, UClass::StaticClass()), MetaClass(InMetaClass)
{
}

bool FSoftClassProperty::SetObjectPropertyValue(void* Value, UObject* Object) const
{
	UClass* Class = Cast<UClass>(Object);
	// Mirrors the class property's rule: null passes, a non-class object is refused, and a set
	// metaclass must be an ancestor of the class or the class itself.
	if (Object && (!Class || (MetaClass && !Class->IsChildOf(MetaClass))))
		return false;
	Get(Value) = FSoftObjectPtr(Object);
	return true;
}

FString FSoftClassProperty::GetCPPType() const
{
	return FString("TSoftClassPtr<U") + MetaClass->GetName() + ">";
}

FInterfaceProperty::FInterfaceProperty(const FPropertyParams& Params, FCppTypeId Type, UClass* InInterfaceClass)
    : TPropertyWithCppOps(Params, Type), InterfaceClass(InInterfaceClass)
{
	Kind = EPropertyKind::Interface;
	bContainsObjectReference = true;
	ClearPropertyFlags(CPF_IsPlainOldData);
}

// Stores the object and its interface pointer as a pair, and every assignment here replaces both.
// It returns false without changing the value if the object's class doesn't implement the
// interface.
bool FInterfaceProperty::SetInterfaceObject(void* Value, UObject* Object) const
{
	FScriptInterface& Ref = Get(Value);
	if (!Object)
	{
		Ref = FScriptInterface();
		return true;
	}
	if (!Object->GetClass()->ImplementsInterface(InterfaceClass))
		return false;
	// With multiple inheritance the interface part can lie at a different address from the object,
	// so its address is looked up rather than cast from the object pointer.
	Ref = FScriptInterface(Object, Object->GetInterfaceAddress(InterfaceClass));
	return true;
}

FString FInterfaceProperty::GetCPPType() const
{
	return FString("TScriptInterface<I") + InterfaceClass->GetName() + ">";
}

void FInterfaceProperty::ExportTextItem(FString& Out, const void* Value) const
{
	UObject* Object = Get(Value).GetObject();
	Out += Object ? Object->GetPathName() : FString("None");
}

bool FInterfaceProperty::ImportTextItem(const char*& Buffer, void* Value) const
{
	FString Path;
	if (!ReadToken(Buffer, Path))
		return false;
	if (Path.IsEmpty() || Path == "None")
		return SetInterfaceObject(Value, nullptr);
	UObject* Object = StaticLoadObject(UObject::StaticClass(), nullptr, Path);
	// Object is tested first because SetInterfaceObject treats null as a request to clear and
	// returns true. Without the test, a path that fails to load would wipe the reference and
	// report success.
	return Object && SetInterfaceObject(Value, Object);
}

void FInterfaceProperty::AddReferencedObjects(FReferenceCollector& Collector, void* Value) const
{
	FScriptInterface& Ref = Get(Value);
	if (Ref.GetObject())
	{
		Collector.HandleObjectReference(Ref.GetObjectRef(), true);
		// The collector may have nulled the object through the reference it was given. The
		// interface pointer would then still point into that object, so it is cleared as well.
		if (!Ref.GetObject())
			Ref.SetInterface(nullptr);
	}
}

// Delegates

FDelegatePropertyBase::FDelegatePropertyBase(const FPropertyParams& Params, FCppTypeId Type,
                                             const FOpaqueValueOps& InOps, UFunction* InSignature)
    : FProperty(Params, InOps.Size, InOps.Alignment, Type), SignatureFunction(InSignature), Ops(InOps)
{
	Kind = EPropertyKind::Delegate;
	// Only delegate types that supply a reference hook are marked for the collector.
	// AddReferencedObjects tests the same hook before calling it.
	bContainsObjectReference = Ops.AddReferencedObjects != nullptr;
}

bool FDelegatePropertyBase::ImportTextItem(const char*& Buffer, void* Value) const
{
	// Delegates aren't restored from text. The value is stepped over so that the members after it
	// can still be read, and the bound functions stay unchanged.
	return SkipValue(Buffer);
}

void FDelegatePropertyBase::AddReferencedObjects(FReferenceCollector& Collector, void* Value) const
{
	if (Ops.AddReferencedObjects)
		Ops.AddReferencedObjects(Collector, Value);
}

// Tagged values: references through the archive's object operator (full paths through the name-as-string proxy),
// soft references as their package and asset names and sub-path.

void FObjectPropertyBase::WriteTaggedValue(FArchive& Ar, void* Value) const
{
	// GetObjectPropertyValue turns each kind of reference into a plain object pointer, so one
	// writer serves them all. The local gives the archive a variable to refer to.
	UObject* Object = GetObjectPropertyValue(Value);
	Ar << Object;
}

bool FObjectPropertyBase::ReadTaggedValue(FArchive& Ar, void* Value, int64 Limit) const
{
	UObject* Object = nullptr;
	Ar << Object;
	// A reference of the wrong class is dropped rather than stored.
	if (!SetObjectPropertyValue(Value, Object))
		SetObjectPropertyValue(Value, nullptr);
	return true;
}

void FSoftObjectProperty::WriteTaggedValue(FArchive& Ar, void* Value) const
{
	const FSoftObjectPath& Path = Get(Value).ToSoftObjectPath();
	// Path is const, and the archive operator takes references it could write to, so the three
	// parts are copied before they are written.
	FName Package = Path.PackageName;
	FName Asset = Path.AssetName;
	FString SubPath = Path.SubPathString;
	Ar << Package << Asset << SubPath;
}

bool FSoftObjectProperty::ReadTaggedValue(FArchive& Ar, void* Value, int64 Limit) const
{
	FSoftObjectPath Path;
	// The order must match WriteTaggedValue: package, asset, then sub-path. Nothing is stored
	// until all three have been read.
	Ar << Path.PackageName << Path.AssetName << Path.SubPathString;
	// After an archive error the old value is kept instead of a partly read path. A package name
	// of None stands for the null pointer.
	if (!Ar.IsError())
		Get(Value) = Path.PackageName.IsNone() ? FSoftObjectPtr() : FSoftObjectPtr(Path);
	return true;
}

void FInterfaceProperty::WriteTaggedValue(FArchive& Ar, void* Value) const
{
	UObject* Object = Get(Value).GetObject();
	Ar << Object;
}

bool FInterfaceProperty::ReadTaggedValue(FArchive& Ar, void* Value, int64 Limit) const
{
	UObject* Object = nullptr;
	Ar << Object;
	// An object that doesn't implement the interface is replaced with null, so the old reference
	// doesn't survive the read.
	if (!SetInterfaceObject(Value, Object))
		SetInterfaceObject(Value, nullptr);
	return true;
}
