// FProperty: one reflected member of a class, struct or function (or the inner of a container): where its value
// lives and how to construct, destroy, copy, compare, export and import it.
#pragma once

#include "Core/String.h"
#include "UObject/ObjectMacros.h"

#include <atomic>

class UStruct;
class UObject;
class UClass;
class FReferenceCollector;
class FArchive;

// Identifies the C++ type a property was made from, so typed access can be checked.
struct FCppTypeId
{
	const void* Id = nullptr;
	friend bool operator==(FCppTypeId A, FCppTypeId B) { return A.Id == B.Id; }
};
namespace UE::Object::Private
{
template <typename T>
struct TCppTypeTag
{
	static constexpr char Tag = 0;
};
} // namespace UE::Object::Private
template <typename T>
constexpr FCppTypeId CppTypeIdOf()
{
	return FCppTypeId{&UE::Object::Private::TCppTypeTag<std::remove_cv_t<T>>::Tag};
}

// What a property belongs to: a struct (class, script struct, function) or a container property.
struct FFieldOwner
{
	UStruct* Struct = nullptr;
	class FProperty* Property = nullptr;
};

struct FPropertyParams
{
	FName Name;
	int32 Offset = 0;
	EPropertyFlags Flags = CPF_None;
	int32 ArrayDim = 1;
	FFieldOwner Owner;
};

// The family of a property's value, set by each kind: code that visits every value on a hot path (the net codec's
// comparison pass) switches on it instead of trying casts one after another.
enum class EPropertyKind : uint8
{
	Other,
	Bool,
	Integer,
	Float,
	Enum,
	Name,
	String,
	Text,
	Struct,
	// Strong object and class references.
	Object,
	WeakObject,
	SoftObject,
	Interface,
	Delegate,
	Array,
	Map,
	Set,
};

namespace UE::Object::Private
{
// Moves on whenever a type changes: a struct's member list or a member's flags, a class's super, functions or
// interfaces, or a type goes away (its memory may hold another later). What is worked out from types once (the
// tagged read's plans, function lookups by name) is made again under a newer value. It starts at 1, so zero-filled
// records never match.
extern std::atomic<uint64> GTypeEpoch;
inline void NoteTypeChanged()
{
	GTypeEpoch.fetch_add(1, std::memory_order_acq_rel);
}
} // namespace UE::Object::Private

class FProperty
{
public:
	FProperty(const FPropertyParams& Params, int32 InElementSize, int32 InAlignment, FCppTypeId InCppType);
	virtual ~FProperty();
	FProperty(const FProperty&) = delete;
	FProperty& operator=(const FProperty&) = delete;

	FName GetFName() const { return Name; }
	FString GetName() const { return Name.ToString(); }
	FString GetNameCPP() const { return Name.ToString(); }
	int32 GetOffset_ForInternal() const { return Offset; }
	int32 GetOffset() const { return Offset; }
	int32 GetElementSize() const { return ElementSize; }
	int32 GetSize() const { return ElementSize * ArrayDim; }
	int32 GetMinAlignment() const { return Alignment; }
	int32 ArrayDim = 1;
	FCppTypeId GetCppType() const { return CppType; }
	EPropertyKind GetKind() const { return Kind; }
	template <typename T>
	bool IsCppType() const
	{
		return CppType == CppTypeIdOf<T>();
	}

	// Flags are atomic: the save-game flag may be set at run time on shared definitions while background
	// serialisation reads it. Relaxed order is enough, since nothing else is published through them.
	EPropertyFlags GetPropertyFlags() const { return EPropertyFlags(PropertyFlags.load(std::memory_order_relaxed)); }
	bool HasAnyPropertyFlags(EPropertyFlags Flags) const { return (GetPropertyFlags() & Flags) != 0; }
	bool HasAllPropertyFlags(EPropertyFlags Flags) const { return (GetPropertyFlags() & Flags) == Flags; }
	void SetPropertyFlags(EPropertyFlags Flags)
	{
		if ((PropertyFlags.fetch_or(Flags, std::memory_order_relaxed) & Flags) != Flags)
			UE::Object::Private::NoteTypeChanged();
	}
	void ClearPropertyFlags(EPropertyFlags Flags)
	{
		if (PropertyFlags.fetch_and(~uint64(Flags), std::memory_order_relaxed) & Flags)
			UE::Object::Private::NoteTypeChanged();
	}

	// Owner: the struct this member belongs to, or the container property of an inner.
	const FFieldOwner& GetOwnerVariant() const { return Owner; }
	UStruct* GetOwnerStruct() const { return Owner.Struct; }
	FProperty* GetOwnerProperty() const { return Owner.Property; }
	// The struct at the top of the owner chain (for inner properties, the struct of the outermost container).
	UStruct* GetOwnerOutermost() const;
	UClass* GetOwnerClass() const;
	void SetOwner(const FFieldOwner& InOwner) { Owner = InOwner; }

	// The address of element ArrayIndex inside a container (object, struct instance, parameter block).
	void* ContainerPtrToValuePtr(void* Container, int32 ArrayIndex = 0) const
	{
		return static_cast<uint8*>(Container) + Offset + ArrayIndex * ElementSize;
	}
	const void* ContainerPtrToValuePtr(const void* Container, int32 ArrayIndex = 0) const
	{
		return static_cast<const uint8*>(Container) + Offset + ArrayIndex * ElementSize;
	}
	template <typename T>
	T* ContainerPtrToValuePtr(void* Container, int32 ArrayIndex = 0) const
	{
		return static_cast<T*>(ContainerPtrToValuePtr(Container, ArrayIndex));
	}
	template <typename T>
	const T* ContainerPtrToValuePtr(const void* Container, int32 ArrayIndex = 0) const
	{
		return static_cast<const T*>(ContainerPtrToValuePtr(Container, ArrayIndex));
	}

	// Typed access; null (or false) when T is not the property's C++ type.
	template <typename T>
	T* GetValuePtr_InContainer(void* Container, int32 ArrayIndex = 0) const
	{
		return IsCppType<T>() ? ContainerPtrToValuePtr<T>(Container, ArrayIndex) : nullptr;
	}
	template <typename T>
	const T* GetValuePtr_InContainer(const void* Container, int32 ArrayIndex = 0) const
	{
		return IsCppType<T>() ? ContainerPtrToValuePtr<T>(Container, ArrayIndex) : nullptr;
	}
	template <typename T>
	bool GetValue_InContainer(const void* Container, T& OutValue, int32 ArrayIndex = 0) const
	{
		const T* Value = GetValuePtr_InContainer<T>(Container, ArrayIndex);
		if (Value)
			OutValue = *Value;
		return Value != nullptr;
	}
	template <typename T>
	bool SetValue_InContainer(void* Container, const T& Value, int32 ArrayIndex = 0) const
	{
		T* Target = GetValuePtr_InContainer<T>(Container, ArrayIndex);
		if (Target)
			*Target = Value;
		return Target != nullptr;
	}

	// Value operations on element addresses (not containers).
	virtual void InitializeValue(void* Dest) const = 0;
	virtual void DestroyValue(void* Dest) const = 0;
	// Copies one element. Structs copy their reflected members only, so native members keep their values.
	virtual void CopySingleValue(void* Dest, const void* Src) const = 0;
	void CopyCompleteValue(void* Dest, const void* Src) const
	{
		for (int32 I = 0; I < ArrayDim; ++I)
			CopySingleValue(static_cast<uint8*>(Dest) + I * ElementSize,
			                static_cast<const uint8*>(Src) + I * ElementSize);
	}
	void CopyCompleteValue_InContainer(void* Dest, const void* Src) const
	{
		CopyCompleteValue(ContainerPtrToValuePtr(Dest), ContainerPtrToValuePtr(Src));
	}
	void InitializeValue_InContainer(void* Container) const;
	void DestroyValue_InContainer(void* Container) const;
	// Raw byte copy, for plain-old-data values only.
	void CopyCompleteValueRaw(void* Dest, const void* Src) const;
	virtual bool Identical(const void* A, const void* B, uint32 PortFlags = 0) const = 0;
	bool Identical_InContainer(const void* A, const void* B, int32 ArrayIndex = 0, uint32 PortFlags = 0) const
	{
		return Identical(ContainerPtrToValuePtr(A, ArrayIndex), ContainerPtrToValuePtr(B, ArrayIndex), PortFlags);
	}

	// Config-style text: quoted strings, struct text "(X=1.0,Y=2.0)", arrays "(a,b)", True/False, enum names,
	// object paths.
	virtual void ExportTextItem(FString& Out, const void* Value) const = 0;
	// Reads one value from Buffer and advances it past the value; false (value unspecified but valid) on bad text.
	virtual bool ImportTextItem(const char*& Buffer, void* Value) const = 0;
	FString ExportText(const void* Value) const
	{
		FString Out;
		ExportTextItem(Out, Value);
		return Out;
	}
	bool ImportText(const char* Text, void* Value) const { return Text && ImportTextItem(Text, Value); }

	// The type name used by tagged data, e.g. "IntProperty", "StructProperty".
	virtual FName GetID() const = 0;
	// The C++ spelling of the value type, for messages.
	virtual FString GetCPPType() const = 0;

	// Garbage collection: strong object references inside the value.
	bool ContainsObjectReference() const { return bContainsObjectReference; }
	// Reports every strong reference in the value at Value (one element).
	virtual void AddReferencedObjects(FReferenceCollector& Collector, void* Value) const {}

	// Two properties hold the same kind of value (for copying between unrelated classes).
	virtual bool SameType(const FProperty* Other) const;

	// Tagged streams (Serialization/TaggedProperties.h). The names a tag carries after its index: a struct's name,
	// an enum's name ("None" for a plain byte), a container's inner type; a map's value type. None for most kinds.
	virtual void GetTaggedTypeNames(FName& TypeName, FName& ValueTypeName) const {}
	// False for values that are not data (delegate bindings) and containers of them.
	virtual bool IsTaggedSerializable() const { return true; }
	// The fewest bytes one value takes in a stream, to bound counts read from damaged data; 0 when the archive
	// decides (object references through an archive that cannot carry them).
	virtual int64 GetTaggedMinBytes() const { return ElementSize; }
	// One value (one element) in the stream's form; numbers are their bytes.
	virtual void WriteTaggedValue(FArchive& Ar, void* Value) const;
	// Reads one value, never past Limit; errors are left on the archive. False, with the value untouched and no
	// error, when the data has another shape than the property (an array of another struct).
	virtual bool ReadTaggedValue(FArchive& Ar, void* Value, int64 Limit) const;

	// How tagged streams describe this property's type, worked out on first use; the property owns it.
	struct FTaggedType;
	std::atomic<FTaggedType*>& GetTaggedTypeCache() const { return TaggedType; }

protected:
	FName Name;
	int32 Offset = 0;
	int32 ElementSize = 0;
	int32 Alignment = 1;
	FCppTypeId CppType;
	EPropertyKind Kind = EPropertyKind::Other;
	FFieldOwner Owner;
	std::atomic<uint64> PropertyFlags{0};
	bool bContainsObjectReference = false;

private:
	mutable std::atomic<FTaggedType*> TaggedType{nullptr};
};

// CastField<FStructProperty>(Property): null when the property is of another kind.
template <typename T>
T* CastField(FProperty* Property)
{
	return dynamic_cast<T*>(Property);
}
template <typename T>
const T* CastField(const FProperty* Property)
{
	return dynamic_cast<const T*>(Property);
}
