// The property kinds: numbers, bool, enums, names, strings, text, structs, containers, object, class, weak, soft
// and interface references, and delegates. Container kinds use operation tables made from the C++ type at
// registration, since TArray, TMap and TSet cannot be handled as raw bytes.
#pragma once

#include "Core/Map.h"
#include "Core/Set.h"
#include "Core/Text.h"
#include "UObject/Property.h"
#include "UObject/ScriptInterface.h"
#include "UObject/SoftObjectPtr.h"
#include "UObject/WeakObjectPtr.h"

#include <charconv>
#include <cstdlib>
#include <new>

// Defines how reflected values are built, destroyed, copied, compared, turned into text and saved
// when the caller has only a void pointer to them. Kinds with one fixed C++ storage type inherit
// these operations from TPropertyWithCppOps, which casts the pointer to T; enums forward to a
// numeric property, and containers and delegates call function tables filled by a Make template. A
// property holds type information only, and the value is passed to each call. A value has to be
// initialised before it is copied into, compared or exported, and destroyed last. The script
// helper classes pair a container property with the address of one container, so callers need not
// handle the tables.
class UEnum;
class UScriptStruct;
class UFunction;

// Text helpers shared by the property kinds.
namespace UE::Object::PropertyText
{
// The cursor is a reference to the caller's pointer, so successive calls continue along the same
// text.
void SkipWhitespace(const char*& Buffer);
// Appends S in double quotes with \" \\ \n \r \t escapes.
void AppendQuoted(FString& Out, std::string_view S);
// A quoted string (escapes undone) or a bare token that ends at ',', ')', '=' or the end.
bool ReadToken(const char*& Buffer, FString& Out);
// Skips one value (balanced parentheses and quotes).
bool SkipValue(const char*& Buffer);
// True and advances when the next non-space character is C.
bool Consume(const char*& Buffer, char C);
// Floats come through here too, widened to double by TNumericProperty.
void AppendDouble(FString& Out, double Value);
} // namespace UE::Object::PropertyText

// Value operations implemented from the C++ type.
template <typename T, typename Base>
class TPropertyWithCppOps : public Base
{
public:
	// Size and alignment are taken from T, so they cannot disagree with the casts below. Extra
	// arguments go on to Base, which is how the weak and soft kinds hand their class to
	// FObjectPropertyBase.
	template <typename... ArgTypes>
	explicit TPropertyWithCppOps(const FPropertyParams& Params, FCppTypeId Type, ArgTypes&&... Args)
	    : Base(Params, int32(sizeof(T)), int32(alignof(T)), Type, std::forward<ArgTypes>(Args)...)
	{
		// Tests the C++ type itself: numbers, bool and UObject* get the flag, while a T with its
		// own copy constructor or destructor does not.
		if constexpr (std::is_trivially_copyable_v<T>)
			this->SetPropertyFlags(CPF_IsPlainOldData);
	}
	// Dest must be raw storage with T's size and alignment, since placement new does not end the
	// life of a value already there. The parentheses value-initialise, so numbers start at 0,
	// bools at false and pointers at null.
	void InitializeValue(void* Dest) const override { new (Dest) T(); }
	// Ends the value's life but does not free the storage, which stays with the caller.
	void DestroyValue(void* Dest) const override { static_cast<T*>(Dest)->~T(); }
	// Assigns and does not construct, so Dest must already hold a live value, for example one made
	// by InitializeValue.
	void CopySingleValue(void* Dest, const void* Src) const override
	{
		*static_cast<T*>(Dest) = *static_cast<const T*>(Src);
	}
	bool Identical(const void* A, const void* B, uint32 PortFlags) const override
	{
		// A type without operator== counts as different even from itself. Floating-point values
		// follow C++ rules: NaN differs from NaN, and 0.0 equals -0.0. PortFlags has no effect
		// here.
		if constexpr (requires(const T& X) { X == X; })
			return *static_cast<const T*>(A) == *static_cast<const T*>(B);
		else
			return false;
	}
	// Unchecked casts: the address must hold a live T, so the property and the value must belong
	// together.
	static const T& Get(const void* Value) { return *static_cast<const T*>(Value); }
	static T& Get(void* Value) { return *static_cast<T*>(Value); }
};

// Lets callers read and write a number without knowing its C++ type. Values travel as int64,
// uint64 or double, and the concrete class converts them to and from its own storage.
class FNumericProperty : public FProperty
{
public:
	using FProperty::FProperty;
	virtual bool IsInteger() const = 0;
	// Derived from IsInteger, so a subclass has one answer to give and the two cannot contradict
	// each other.
	virtual bool IsFloatingPoint() const { return !IsInteger(); }
	virtual int64 GetSignedIntPropertyValue(const void* Value) const = 0;
	virtual uint64 GetUnsignedIntPropertyValue(const void* Value) const = 0;
	// A double holds integers exactly up to 2^53, so large 64-bit values are rounded:
	// 9007199254740993 is returned as 9007199254740992.
	virtual double GetFloatingPointPropertyValue(const void* Value) const = 0;
	virtual void SetIntPropertyValue(void* Value, int64 V) const = 0;
	virtual void SetFloatingPointPropertyValue(void* Value, double V) const = 0;
	// An enum attached to a byte property; null otherwise.
	virtual UEnum* GetIntPropertyEnum() const { return nullptr; }
};

namespace UE::Object::Private
{
// Gives the name that GetID returns. The last branch takes whatever is not listed above it, so a
// new number type needs its own branch or it would be called DoubleProperty.
template <typename T>
constexpr const char* NumericPropertyId()
{
	if constexpr (std::is_same_v<T, int8>)
		return "Int8Property";
	else if constexpr (std::is_same_v<T, int16>)
		return "Int16Property";
	else if constexpr (std::is_same_v<T, int32>)
		return "IntProperty";
	else if constexpr (std::is_same_v<T, int64>)
		return "Int64Property";
	else if constexpr (std::is_same_v<T, uint8>)
		return "ByteProperty";
	else if constexpr (std::is_same_v<T, uint16>)
		return "UInt16Property";
	else if constexpr (std::is_same_v<T, uint32>)
		return "UInt32Property";
	else if constexpr (std::is_same_v<T, uint64>)
		return "UInt64Property";
	else if constexpr (std::is_same_v<T, float>)
		return "FloatProperty";
	else
		return "DoubleProperty";
}
// Gives the type as written in C++ source, for GetCPPType. It has the same catch-all last branch
// as NumericPropertyId, so both need extending together.
template <typename T>
constexpr const char* NumericCppName()
{
	if constexpr (std::is_same_v<T, int8>)
		return "int8";
	else if constexpr (std::is_same_v<T, int16>)
		return "int16";
	else if constexpr (std::is_same_v<T, int32>)
		return "int32";
	else if constexpr (std::is_same_v<T, int64>)
		return "int64";
	else if constexpr (std::is_same_v<T, uint8>)
		return "uint8";
	else if constexpr (std::is_same_v<T, uint16>)
		return "uint16";
	else if constexpr (std::is_same_v<T, uint32>)
		return "uint32";
	else if constexpr (std::is_same_v<T, uint64>)
		return "uint64";
	else if constexpr (std::is_same_v<T, float>)
		return "float";
	else
		return "double";
}
} // namespace UE::Object::Private

template <typename T>
class TNumericProperty : public TPropertyWithCppOps<T, FNumericProperty>
{
	using Super = TPropertyWithCppOps<T, FNumericProperty>;

public:
	// Type can be overridden because a one-byte enum shares uint8 storage and yet passes its own
	// type id, through FByteProperty.
	explicit TNumericProperty(const FPropertyParams& Params, FCppTypeId Type = CppTypeIdOf<T>()) : Super(Params, Type)
	{
		// Two kinds cover all the number types; width and sign can be told apart by GetID.
		this->Kind = std::is_floating_point_v<T> ? EPropertyKind::Float : EPropertyKind::Integer;
	}
	bool IsInteger() const override { return std::is_integral_v<T>; }
	// Plain casts: a float 2.9 is returned as 2, and an int8 of -1 read through the unsigned
	// getter below gives 18446744073709551615.
	int64 GetSignedIntPropertyValue(const void* Value) const override { return int64(Super::Get(Value)); }
	uint64 GetUnsignedIntPropertyValue(const void* Value) const override { return uint64(Super::Get(Value)); }
	double GetFloatingPointPropertyValue(const void* Value) const override { return double(Super::Get(Value)); }
	// An integer T keeps the low bits and no range is checked: 300 stored in a uint8 becomes 44.
	// Callers that need clamping must do it first.
	void SetIntPropertyValue(void* Value, int64 V) const override { Super::Get(Value) = T(V); }
	void SetFloatingPointPropertyValue(void* Value, double V) const override { Super::Get(Value) = T(V); }
	FName GetID() const override { return FName(UE::Object::Private::NumericPropertyId<T>()); }
	FString GetCPPType() const override { return UE::Object::Private::NumericCppName<T>(); }
	void ExportTextItem(FString& Out, const void* Value) const override
	{
		if constexpr (std::is_floating_point_v<T>)
			UE::Object::PropertyText::AppendDouble(Out, double(Super::Get(Value)));
		else
		{
			// Room for any 64-bit integer: the longest, -9223372036854775808, takes 20 characters.
			// That is why the error code of to_chars is not looked at.
			char Buf[32];
			const auto R = std::to_chars(Buf, Buf + sizeof(Buf), Super::Get(Value));
			// to_chars writes no terminating zero, so the length has to come from the end pointer.
			Out.Append(std::string_view(Buf, R.ptr - Buf));
		}
	}
	bool ImportTextItem(const char*& Buffer, void* Value) const override
	{
		UE::Object::PropertyText::SkipWhitespace(Buffer);
		char* End = nullptr;
		if constexpr (std::is_floating_point_v<T>)
		{
			const double V = std::strtod(Buffer, &End);
			// End equals Buffer when no number was found. Returning false leaves Value untouched,
			// although Buffer has already moved past leading spaces.
			if (End == Buffer)
				return false;
			Super::Get(Value) = T(V);
		}
		else if constexpr (std::is_signed_v<T>)
		{
			// Base 10 only: 0x10 is read as 0 and leaves the cursor on the x. The result is then
			// converted to T without a range check, so 200 read into an int8 becomes -56.
			const long long V = std::strtoll(Buffer, &End, 10);
			if (End == Buffer)
				return false;
			Super::Get(Value) = T(V);
		}
		else
		{
			// Needed apart from the signed case because uint64 values above the int64 maximum
			// would not fit there. strtoull also accepts a minus sign and wraps, so -1 read into a
			// uint16 becomes 65535.
			const unsigned long long V = std::strtoull(Buffer, &End, 10);
			if (End == Buffer)
				return false;
			Super::Get(Value) = T(V);
		}
		// Moved only after success and just past the digits, so in "5,Y=2" the caller continues at
		// the comma.
		Buffer = End;
		return true;
	}
};

using FInt8Property = TNumericProperty<int8>;
using FInt16Property = TNumericProperty<int16>;
using FIntProperty = TNumericProperty<int32>;
using FInt64Property = TNumericProperty<int64>;
using FUInt16Property = TNumericProperty<uint16>;
using FUInt32Property = TNumericProperty<uint32>;
using FUInt64Property = TNumericProperty<uint64>;
using FFloatProperty = TNumericProperty<float>;
using FDoubleProperty = TNumericProperty<double>;

// uint8, optionally carrying an enum (old-style byte enums), then exported by name.
class FByteProperty : public TNumericProperty<uint8>
{
public:
	// A null enum makes this a plain byte. When there is an enum, the factory also passes the
	// enum's type id in place of the uint8 default.
	FByteProperty(const FPropertyParams& Params, UEnum* InEnum, FCppTypeId Type = CppTypeIdOf<uint8>())
	    : TNumericProperty<uint8>(Params, Type), Enum(InEnum)
	{
	}
	// Null for a plain uint8, so test it before use; GetIntPropertyEnum returns it unchanged.
	UEnum* Enum = nullptr;
	UEnum* GetIntPropertyEnum() const override { return Enum; }
	void ExportTextItem(FString& Out, const void* Value) const override;
	bool ImportTextItem(const char*& Buffer, void* Value) const override;
	void GetTaggedTypeNames(FName& TypeName, FName& ValueTypeName) const override;
	int64 GetTaggedMinBytes() const override;
	void WriteTaggedValue(FArchive& Ar, void* Value) const override;
	bool ReadTaggedValue(FArchive& Ar, void* Value, int64 Limit) const override;
	bool SameType(const FProperty* Other) const override;
};

// The value is a whole C++ bool with its own address and not one bit in a wider word, which is why
// the getter and setter can simply cast. It is not an FNumericProperty, so code that handles
// numbers must treat it separately.
class FBoolProperty : public TPropertyWithCppOps<bool, FProperty>
{
public:
	explicit FBoolProperty(const FPropertyParams& Params) : TPropertyWithCppOps(Params, CppTypeIdOf<bool>())
	{
		Kind = EPropertyKind::Bool;
	}
	bool GetPropertyValue(const void* Value) const { return *static_cast<const bool*>(Value); }
	void SetPropertyValue(void* Value, bool b) const { *static_cast<bool*>(Value) = b; }
	FName GetID() const override { return "BoolProperty"; }
	FString GetCPPType() const override { return "bool"; }
	int64 GetTaggedMinBytes() const override { return 1; }
	void WriteTaggedValue(FArchive& Ar, void* Value) const override;
	bool ReadTaggedValue(FArchive& Ar, void* Value, int64 Limit) const override;
	void ExportTextItem(FString& Out, const void* Value) const override;
	bool ImportTextItem(const char*& Buffer, void* Value) const override;
};

// An enum class (or an enum wider than a byte), stored through its underlying numeric property.
class FEnumProperty : public FProperty
{
public:
	// InUnderlying must have the same size as the enum, because the value operations treat the
	// enum's address as the address of that number.
	FEnumProperty(const FPropertyParams& Params, FCppTypeId Type, UEnum* InEnum, FNumericProperty* InUnderlying);
	~FEnumProperty() override;
	UEnum* GetEnum() const { return Enum; }
	FNumericProperty* GetUnderlyingProperty() const { return Underlying; }
	// A new value is therefore the number 0, even when the enum has no enumerator with that value.
	void InitializeValue(void* Dest) const override { Underlying->InitializeValue(Dest); }
	// Nothing to do, since the storage is a plain integer.
	void DestroyValue(void* Dest) const override {}
	void CopySingleValue(void* Dest, const void* Src) const override { Underlying->CopySingleValue(Dest, Src); }
	bool Identical(const void* A, const void* B, uint32 PortFlags) const override
	{
		return Underlying->Identical(A, B, PortFlags);
	}
	FName GetID() const override { return "EnumProperty"; }
	FString GetCPPType() const override;
	void ExportTextItem(FString& Out, const void* Value) const override;
	bool ImportTextItem(const char*& Buffer, void* Value) const override;
	void GetTaggedTypeNames(FName& TypeName, FName& ValueTypeName) const override;
	// Does not follow the storage width: an enum class of one byte also answers 4, the same
	// minimum as FNameProperty.
	int64 GetTaggedMinBytes() const override { return 4; }
	void WriteTaggedValue(FArchive& Ar, void* Value) const override;
	bool ReadTaggedValue(FArchive& Ar, void* Value, int64 Limit) const override;
	bool SameType(const FProperty* Other) const override;

private:
	// Supplies the names, while Underlying handles the stored number.
	UEnum* Enum = nullptr;
	// Used without a null test by the value operations above, so it has to be set before any value
	// is touched.
	FNumericProperty* Underlying = nullptr;
};

// Keeps the inherited Identical, so names compare with FName's own ==. The string and text kinds
// replace that comparison.
class FNameProperty : public TPropertyWithCppOps<FName, FProperty>
{
public:
	explicit FNameProperty(const FPropertyParams& Params) : TPropertyWithCppOps(Params, CppTypeIdOf<FName>())
	{
		Kind = EPropertyKind::Name;
	}
	FName GetID() const override { return "NameProperty"; }
	FString GetCPPType() const override { return "FName"; }
	int64 GetTaggedMinBytes() const override { return 4; }
	void WriteTaggedValue(FArchive& Ar, void* Value) const override;
	bool ReadTaggedValue(FArchive& Ar, void* Value, int64 Limit) const override;
	void ExportTextItem(FString& Out, const void* Value) const override;
	bool ImportTextItem(const char*& Buffer, void* Value) const override;
};

// An FString owns memory, so each InitializeValue must be matched by a DestroyValue or the
// characters leak.
class FStrProperty : public TPropertyWithCppOps<FString, FProperty>
{
public:
	explicit FStrProperty(const FPropertyParams& Params) : TPropertyWithCppOps(Params, CppTypeIdOf<FString>())
	{
		Kind = EPropertyKind::String;
	}
	// Strings compare exactly (the engine string's == ignores case, a value change in case is still a change).
	bool Identical(const void* A, const void* B, uint32 PortFlags) const override;
	FName GetID() const override { return "StrProperty"; }
	FString GetCPPType() const override { return "FString"; }
	int64 GetTaggedMinBytes() const override { return 4; }
	void WriteTaggedValue(FArchive& Ar, void* Value) const override;
	bool ReadTaggedValue(FArchive& Ar, void* Value, int64 Limit) const override;
	void ExportTextItem(FString& Out, const void* Value) const override;
	bool ImportTextItem(const char*& Buffer, void* Value) const override;
};

class FTextProperty : public TPropertyWithCppOps<FText, FProperty>
{
public:
	explicit FTextProperty(const FPropertyParams& Params) : TPropertyWithCppOps(Params, CppTypeIdOf<FText>())
	{
		Kind = EPropertyKind::Text;
	}
	// Replaces the inherited comparison through ==, so a change to what counts as equal text
	// belongs in this override.
	bool Identical(const void* A, const void* B, uint32 PortFlags) const override;
	FName GetID() const override { return "TextProperty"; }
	FString GetCPPType() const override { return "FText"; }
	// Flags, history and at least one more int32.
	int64 GetTaggedMinBytes() const override { return 9; }
	void WriteTaggedValue(FArchive& Ar, void* Value) const override;
	bool ReadTaggedValue(FArchive& Ar, void* Value, int64 Limit) const override;
	// NSLOCTEXT("Namespace", "Key", "Source"), INVTEXT("Text") or a quoted string.
	void ExportTextItem(FString& Out, const void* Value) const override;
	bool ImportTextItem(const char*& Buffer, void* Value) const override;
};

// Does not use TPropertyWithCppOps, because one class serves all reflected structs and their C++
// types are not known here. What a value consists of is found at run time through Struct.
class FStructProperty : public FProperty
{
public:
	// Unlike the container constructors this one receives no size or alignment, so InStruct has to
	// supply them and must be usable by then.
	FStructProperty(const FPropertyParams& Params, FCppTypeId Type, UScriptStruct* InStruct);
	UScriptStruct* Struct = nullptr;
	void InitializeValue(void* Dest) const override;
	void DestroyValue(void* Dest) const override;
	void CopySingleValue(void* Dest, const void* Src) const override;
	bool Identical(const void* A, const void* B, uint32 PortFlags) const override;
	FName GetID() const override { return "StructProperty"; }
	FString GetCPPType() const override;
	void ExportTextItem(FString& Out, const void* Value) const override;
	bool ImportTextItem(const char*& Buffer, void* Value) const override;
	// A struct can contain object references at any depth, and a collector could not find them
	// from the struct's address alone.
	void AddReferencedObjects(FReferenceCollector& Collector, void* Value) const override;
	void GetTaggedTypeNames(FName& TypeName, FName& ValueTypeName) const override;
	int64 GetTaggedMinBytes() const override;
	void WriteTaggedValue(FArchive& Ar, void* Value) const override;
	bool ReadTaggedValue(FArchive& Ar, void* Value, int64 Limit) const override;
	bool SameType(const FProperty* Other) const override;
};

// Object reference kinds share the class the reference must be an instance of.
class FObjectPropertyBase : public FProperty
{
public:
	// Size and alignment are parameters because the subclasses store different things: a raw
	// pointer, a weak pointer or a soft pointer. TPropertyWithCppOps fills them in from the stored
	// type.
	FObjectPropertyBase(const FPropertyParams& Params, int32 Size, int32 Align, FCppTypeId Type, UClass* InClass)
	    : FProperty(Params, Size, Align, Type), PropertyClass(InClass)
	{
		// The weak and soft subclasses overwrite this in their own constructor bodies, which run
		// after this one.
		Kind = EPropertyKind::Object;
	}
	UClass* PropertyClass = nullptr;
	// Affects later checks only; references already stored are not looked at again.
	void SetPropertyClass(UClass* NewClass) { PropertyClass = NewClass; }
	virtual UObject* GetObjectPropertyValue(const void* Value) const = 0;
	// Stores Object; false (value unchanged) when it is not an instance of the property's class.
	virtual bool SetObjectPropertyValue(void* Value, UObject* Object) const = 0;
	// Whether an object of class Class can be stored here.
	bool CanHoldClass(const UClass* Class) const;
	void ExportTextItem(FString& Out, const void* Value) const override;
	bool ImportTextItem(const char*& Buffer, void* Value) const override;
	// Through the archive's object operator: the archive decides the bytes.
	int64 GetTaggedMinBytes() const override { return 0; }
	void WriteTaggedValue(FArchive& Ar, void* Value) const override;
	bool ReadTaggedValue(FArchive& Ar, void* Value, int64 Limit) const override;
	bool SameType(const FProperty* Other) const override;

protected:
	// Resolves a path read from text; classes check the meta class too.
	virtual bool AcceptImportedObject(UObject* Object) const;
};

// The member is read and written as a UObject* whatever class it was declared with, so one
// implementation serves every object pointer. Checks against the declared class rely on the class
// passed to the constructor.
class FObjectProperty : public TPropertyWithCppOps<UObject*, FObjectPropertyBase>
{
public:
	FObjectProperty(const FPropertyParams& Params, FCppTypeId Type, UClass* InClass);
	UObject* GetObjectPropertyValue(const void* Value) const override { return Get(Value); }
	bool SetObjectPropertyValue(void* Value, UObject* Object) const override;
	FName GetID() const override { return "ObjectProperty"; }
	FString GetCPPType() const override;
	// The weak and soft kinds below have no such override, so they do not report their targets as
	// strong references through this class.
	void AddReferencedObjects(FReferenceCollector& Collector, void* Value) const override;
};

// UClass* or TSubclassOf<T>: an object reference to a class derived from MetaClass.
class FClassProperty : public FObjectProperty
{
public:
	FClassProperty(const FPropertyParams& Params, FCppTypeId Type, UClass* InMetaClass);
	// Concerns the class that is stored, whereas PropertyClass concerns the stored object itself.
	// For TSubclassOf<E> the factory passes E's class here, and the value is a UClass.
	UClass* MetaClass = nullptr;
	bool SetObjectPropertyValue(void* Value, UObject* Object) const override;
	FName GetID() const override { return "ClassProperty"; }
	FString GetCPPType() const override;

protected:
	bool AcceptImportedObject(UObject* Object) const override;
};

// Values are handled as FWeakObjectPtr although the member is a TWeakObjectPtr<E>, so the two must
// keep the same layout.
class FWeakObjectProperty : public TPropertyWithCppOps<FWeakObjectPtr, FObjectPropertyBase>
{
public:
	FWeakObjectProperty(const FPropertyParams& Params, FCppTypeId Type, UClass* InClass)
	    : TPropertyWithCppOps(Params, Type, InClass)
	{
		Kind = EPropertyKind::WeakObject;
	}
	// The first Get casts the address to the stored weak pointer, the second resolves it. The
	// result is null once the target is gone, so callers must test it.
	UObject* GetObjectPropertyValue(const void* Value) const override { return Get(Value).Get(); }
	bool SetObjectPropertyValue(void* Value, UObject* Object) const override;
	FName GetID() const override { return "WeakObjectProperty"; }
	FString GetCPPType() const override;
};

// Stores a path that is resolved on demand, which is why text and tagged data get their own
// overrides and do not go through the object versions in FObjectPropertyBase.
class FSoftObjectProperty : public TPropertyWithCppOps<FSoftObjectPtr, FObjectPropertyBase>
{
public:
	FSoftObjectProperty(const FPropertyParams& Params, FCppTypeId Type, UClass* InClass)
	    : TPropertyWithCppOps(Params, Type, InClass)
	{
		Kind = EPropertyKind::SoftObject;
	}
	// Null while the target is not loaded, even though the value still holds a path. A null result
	// therefore does not mean that the reference is empty.
	UObject* GetObjectPropertyValue(const void* Value) const override { return Get(Value).Get(); }
	bool SetObjectPropertyValue(void* Value, UObject* Object) const override;
	FName GetID() const override { return "SoftObjectProperty"; }
	FString GetCPPType() const override;
	// Package name, asset name, sub-path.
	int64 GetTaggedMinBytes() const override { return 12; }
	// The minimum of 12 above allows four bytes for each of the three parts.
	void WriteTaggedValue(FArchive& Ar, void* Value) const override;
	bool ReadTaggedValue(FArchive& Ar, void* Value, int64 Limit) const override;
	// Soft references keep their path text even when the target is not loaded.
	void ExportTextItem(FString& Out, const void* Value) const override;
	bool ImportTextItem(const char*& Buffer, void* Value) const override;
};

// Inherits the storage, text form and tagged form of a soft object reference. What it adds is its
// names, a meta class and its own rule for storing.
class FSoftClassProperty : public FSoftObjectProperty
{
public:
	FSoftClassProperty(const FPropertyParams& Params, FCppTypeId Type, UClass* InMetaClass);
	// The factory passes the class of E for TSoftClassPtr<E>; a stored class is expected to derive
	// from it.
	UClass* MetaClass = nullptr;
	bool SetObjectPropertyValue(void* Value, UObject* Object) const override;
	FName GetID() const override { return "SoftClassProperty"; }
	FString GetCPPType() const override;
};

// Derives from FProperty and not FObjectPropertyBase, so code that looks for object references
// through that base does not reach this kind. The value is an object together with its native
// interface pointer, and the two have to be set as a pair.
class FInterfaceProperty : public TPropertyWithCppOps<FScriptInterface, FProperty>
{
public:
	FInterfaceProperty(const FPropertyParams& Params, FCppTypeId Type, UClass* InInterfaceClass);
	// The factory fills this from the UClassType of the interface type, not from the interface
	// type directly.
	UClass* InterfaceClass = nullptr;
	// Stores the object with its native interface pointer; false when it does not implement the interface.
	bool SetInterfaceObject(void* Value, UObject* Object) const;
	FName GetID() const override { return "InterfaceProperty"; }
	FString GetCPPType() const override;
	void ExportTextItem(FString& Out, const void* Value) const override;
	bool ImportTextItem(const char*& Buffer, void* Value) const override;
	// Zero, as for the object kinds, so a reader cannot use it to bound the number of values.
	int64 GetTaggedMinBytes() const override { return 0; }
	void WriteTaggedValue(FArchive& Ar, void* Value) const override;
	bool ReadTaggedValue(FArchive& Ar, void* Value, int64 Limit) const override;
	void AddReferencedObjects(FReferenceCollector& Collector, void* Value) const override;
};

// Type-erased operations of a value type whose kind the object module does not know (delegates).
struct FOpaqueValueOps
{
	// A default table describes no type. Use it only after Make has filled it.
	int32 Size = 0;
	int32 Alignment = 1;
	void (*Construct)(void*) = nullptr;
	void (*Destruct)(void*) = nullptr;
	void (*Copy)(void*, const void*) = nullptr;
	// Stays null when the type has no operator==, so test it before calling.
	bool (*Identical)(const void*, const void*) = nullptr;
	// Weak by default; a delegate type that holds strong references reports them here.
	void (*AddReferencedObjects)(FReferenceCollector&, void*) = nullptr;

	// The lambdas below capture nothing, so they convert to plain function pointers. T is fixed
	// inside the functions, and the table can be copied like ordinary data.
	template <typename T>
	static FOpaqueValueOps Make()
	{
		FOpaqueValueOps Ops;
		Ops.Size = int32(sizeof(T));
		Ops.Alignment = int32(alignof(T));
		Ops.Construct = [](void* D) { new (D) T(); };
		Ops.Destruct = [](void* D) { static_cast<T*>(D)->~T(); };
		Ops.Copy = [](void* D, const void* S) { *static_cast<T*>(D) = *static_cast<const T*>(S); };
		// The test is made at compile time so that a type without == still builds. The bool
		// conversion accepts operators that return something merely convertible to bool.
		if constexpr (requires(const T& X) { X == X; })
			Ops.Identical = [](const void* A, const void* B)
			{ return bool(*static_cast<const T*>(A) == *static_cast<const T*>(B)); };
		// AddReferencedObjects is still null here, as T alone does not show whether it holds
		// strong references.
		return Ops;
	}
};

// Delegate kinds. A delegate type makes itself reflectable by specialising TDelegatePropertyTraits (see
// PropertyFactory.h); its values are handled through the type's own operations.
class FDelegatePropertyBase : public FProperty
{
public:
	FDelegatePropertyBase(const FPropertyParams& Params, FCppTypeId Type, const FOpaqueValueOps& InOps,
	                      UFunction* InSignature);
	const FOpaqueValueOps& GetOps() const { return Ops; }
	// May be null, since the default traits and the documented example both return no signature.
	UFunction* SignatureFunction = nullptr;
	// The construct, destruct and copy entries are called without a null test. Make sets all
	// three, and a table filled in another way must do so too.
	void InitializeValue(void* Dest) const override { Ops.Construct(Dest); }
	void DestroyValue(void* Dest) const override { Ops.Destruct(Dest); }
	void CopySingleValue(void* Dest, const void* Src) const override { Ops.Copy(Dest, Src); }
	bool Identical(const void* A, const void* B, uint32 PortFlags) const override
	{
		// With no comparison available two bindings count as different, the same fallback as in
		// TPropertyWithCppOps.
		return Ops.Identical && Ops.Identical(A, B);
	}
	// Bindings have no config text.
	void ExportTextItem(FString& Out, const void* Value) const override {}
	bool ImportTextItem(const char*& Buffer, void* Value) const override;
	// Bindings are not data.
	bool IsTaggedSerializable() const override { return false; }
	void AddReferencedObjects(FReferenceCollector& Collector, void* Value) const override;

private:
	// Held by value, because the factory passes a temporary table that is gone once construction
	// ends.
	FOpaqueValueOps Ops;
};

// Adds only its names; storage and behaviour come from the base class and the operations table.
class FDelegateProperty : public FDelegatePropertyBase
{
public:
	using FDelegatePropertyBase::FDelegatePropertyBase;
	FName GetID() const override { return "DelegateProperty"; }
	FString GetCPPType() const override { return "FScriptDelegate"; }
};

class FMulticastDelegateProperty : public FDelegatePropertyBase
{
public:
	FMulticastDelegateProperty(const FPropertyParams& Params, FCppTypeId Type, const FOpaqueValueOps& InOps,
	                           UFunction* InSignature, bool bInSparse)
	    : FDelegatePropertyBase(Params, Type, InOps, InSignature), bSparse(bInSparse)
	{
	}
	// Selects the id that GetID returns. Value handling is the same for both forms, since it
	// depends on the operations table alone.
	bool bSparse = false;
	FName GetID() const override
	{
		// GetCPPType gives one answer for both forms, so this id is what tells them apart.
		return bSparse ? "MulticastSparseDelegateProperty" : "MulticastInlineDelegateProperty";
	}
	FString GetCPPType() const override { return "FMulticastScriptDelegate"; }
};

// TArray<T> operations, made from the C++ type.
struct FScriptArrayOps
{
	// The entries take the address of the TArray object itself, not of its first element.
	int32 (*Num)(const void* Array) = nullptr;
	// The result may change when the array reallocates, so fetch it again after Resize.
	void* (*GetData)(void* Array) = nullptr;
	// Default-constructs added elements.
	void (*Resize)(void* Array, int32 NewNum) = nullptr;
	void (*RemoveAt)(void* Array, int32 Index, int32 Count) = nullptr;
	void (*Construct)(void* Array) = nullptr;
	void (*Destruct)(void* Array) = nullptr;
	// Requires an ElementType that can be default-constructed, because Resize goes through SetNum.
	template <typename ElementType>
	static FScriptArrayOps Make()
	{
		using A = TArray<ElementType>;
		FScriptArrayOps Ops;
		Ops.Num = [](const void* P) { return static_cast<const A*>(P)->Num(); };
		Ops.GetData = [](void* P) -> void* { return static_cast<A*>(P)->GetData(); };
		// Works in both directions: going from 5 to 3 destroys the last two elements, going from 3
		// to 5 constructs two.
		Ops.Resize = [](void* P, int32 N) { static_cast<A*>(P)->SetNum(N); };
		Ops.RemoveAt = [](void* P, int32 I, int32 C) { static_cast<A*>(P)->RemoveAt(I, C); };
		Ops.Construct = [](void* P) { new (P) A(); };
		Ops.Destruct = [](void* P) { static_cast<A*>(P)->~A(); };
		return Ops;
	}
};

class FArrayProperty : public FProperty
{
public:
	FArrayProperty(const FPropertyParams& Params, FCppTypeId Type, int32 Size, int32 Align, FProperty* InInner,
	               const FScriptArrayOps& InOps);
	~FArrayProperty() override;
	// Describes one element. Its element size must match the real C++ element, since
	// FScriptArrayHelper steps through the data with it.
	FProperty* Inner = nullptr;
	const FScriptArrayOps& GetOps() const { return Ops; }
	// Makes an empty array; elements come into being later, through Resize.
	void InitializeValue(void* Dest) const override { Ops.Construct(Dest); }
	void DestroyValue(void* Dest) const override { Ops.Destruct(Dest); }
	// Element by element, so struct elements keep their native members.
	void CopySingleValue(void* Dest, const void* Src) const override;
	bool Identical(const void* A, const void* B, uint32 PortFlags) const override;
	FName GetID() const override { return "ArrayProperty"; }
	FString GetCPPType() const override;
	void ExportTextItem(FString& Out, const void* Value) const override;
	bool ImportTextItem(const char*& Buffer, void* Value) const override;
	void AddReferencedObjects(FReferenceCollector& Collector, void* Value) const override;
	void GetTaggedTypeNames(FName& TypeName, FName& ValueTypeName) const override;
	// Left to the definition, since an element kind can itself answer false, as the delegate kinds
	// do.
	bool IsTaggedSerializable() const override;
	int64 GetTaggedMinBytes() const override;
	void WriteTaggedValue(FArchive& Ar, void* Value) const override;
	bool ReadTaggedValue(FArchive& Ar, void* Value, int64 Limit) const override;
	bool SameType(const FProperty* Other) const override;

private:
	// Must be made for the same element type that Inner describes. Otherwise the table would
	// construct elements of one type and Inner would read them as another.
	FScriptArrayOps Ops;
};

// Count, element addresses, resize, add and remove on one array value.
class FScriptArrayHelper
{
public:
	// Borrows both pointers, so the property and the array must outlive the helper. The const is
	// cast away so that one class serves readers and writers; a caller holding a truly const array
	// must keep to the reading calls.
	FScriptArrayHelper(const FArrayProperty* InProperty, const void* InArray)
	    : Property(InProperty), Array(const_cast<void*>(InArray)), ElementSize(InProperty->Inner->GetElementSize())
	{
	}
	int32 Num() const { return Property->GetOps().Num(Array); }
	// With three elements, 0 to 2 are valid, and both -1 and 3 are not.
	bool IsValidIndex(int32 Index) const { return Index >= 0 && Index < Num(); }
	// Does not check the index. The data pointer is fetched on each call, so the helper stays
	// usable after a resize, but pointers it returned earlier may not.
	uint8* GetRawPtr(int32 Index = 0) const
	{
		// Widened before multiplying: index 300000000 with 16-byte elements is byte 4800000000,
		// which does not fit in an int32.
		return static_cast<uint8*>(Property->GetOps().GetData(Array)) + int64(Index) * ElementSize;
	}
	void Resize(int32 NewNum) const { Property->GetOps().Resize(Array, NewNum); }
	// Adds default-constructed elements; returns the first new index.
	int32 AddValues(int32 Count) const
	{
		// Read before the resize: with 3 elements and a Count of 2 the array grows to 5 and 3 is
		// returned.
		const int32 First = Num();
		Resize(First + Count);
		return First;
	}
	int32 AddValue() const { return AddValues(1); }
	// Index and Count are passed on unchecked, so the range must lie inside the array.
	void RemoveValues(int32 Index, int32 Count = 1) const { Property->GetOps().RemoveAt(Array, Index, Count); }
	void EmptyValues() const { Resize(0); }

private:
	const FArrayProperty* Property;
	void* Array;
	// Cached because it belongs to the property and does not change as the array grows. The count
	// and the data pointer do change, so they are read each time.
	int32 ElementSize;
};

// TMap<K, V> operations, made from the C++ type.
struct FScriptMapOps
{
	using FVisit = void (*)(void* Context, const void* Key, void* Value);
	int32 (*Num)(const void* Map) = nullptr;
	void (*Empty)(void* Map) = nullptr;
	// Empties it keeping its memory, with room for Count pairs (a read that knows how many follow).
	void (*Reset)(void* Map, int32 Count) = nullptr;
	// Visit gets a const key and a writable value. Changing a key in place would leave it filed
	// under its old hash.
	void (*ForEach)(void* Map, void* Context, FVisit Visit) = nullptr;
	// Null when the key is absent. The address should not be kept across changes to the map.
	void* (*Find)(void* Map, const void* Key) = nullptr;
	// Adds or replaces; returns the value's address.
	void* (*Add)(void* Map, const void* Key, const void* Value) = nullptr;
	// True when a pair was removed, false when the key was absent.
	bool (*Remove)(void* Map, const void* Key) = nullptr;
	void (*Construct)(void* Map) = nullptr;
	void (*Destruct)(void* Map) = nullptr;
	void (*Copy)(void* Dest, const void* Src) = nullptr;
	template <typename K, typename V>
	static FScriptMapOps Make()
	{
		using M = TMap<K, V>;
		FScriptMapOps Ops;
		Ops.Num = [](const void* P) { return static_cast<const M*>(P)->Num(); };
		Ops.Empty = [](void* P) { static_cast<M*>(P)->Empty(); };
		Ops.Reset = [](void* P, int32 Count) { static_cast<M*>(P)->Empty(Count); };
		Ops.ForEach = [](void* P, void* Ctx, FVisit Visit)
		{
			// Context is handed through untouched, which lets a plain function pointer reach the
			// caller's state. The visitor must not add or remove pairs while this loop runs.
			for (TPair<K, V>& Pair : *static_cast<M*>(P))
				Visit(Ctx, &Pair.Key, &Pair.Value);
		};
		Ops.Find = [](void* P, const void* Key) -> void*
		{ return static_cast<M*>(P)->Find(*static_cast<const K*>(Key)); };
		// The returned address is that of the value inside the map, not of the argument, and
		// another Add may move it.
		Ops.Add = [](void* P, const void* Key, const void* Value) -> void*
		{ return &static_cast<M*>(P)->Add(*static_cast<const K*>(Key), *static_cast<const V*>(Value)); };
		// TMap's Remove returns a count, which the comparison turns into found or not found.
		Ops.Remove = [](void* P, const void* Key)
		{ return static_cast<M*>(P)->Remove(*static_cast<const K*>(Key)) > 0; };
		Ops.Construct = [](void* P) { new (P) M(); };
		Ops.Destruct = [](void* P) { static_cast<M*>(P)->~M(); };
		Ops.Copy = [](void* D, const void* S) { *static_cast<M*>(D) = *static_cast<const M*>(S); };
		return Ops;
	}
};

class FMapProperty : public FProperty
{
public:
	FMapProperty(const FPropertyParams& Params, FCppTypeId Type, int32 Size, int32 Align, FProperty* InKey,
	             FProperty* InValue, const FScriptMapOps& InOps);
	~FMapProperty() override;
	// Describes the key alone. It must agree with the K for which the table was made, since the
	// table casts key pointers to K without checking.
	FProperty* KeyProp = nullptr;
	// The factory gives it an offset from the start of the pair. The value pointers from ForEach,
	// Find and Add already point at the value, so that offset must not be added to them again.
	FProperty* ValueProp = nullptr;
	const FScriptMapOps& GetOps() const { return Ops; }
	void InitializeValue(void* Dest) const override { Ops.Construct(Dest); }
	void DestroyValue(void* Dest) const override { Ops.Destruct(Dest); }
	// Uses the map's own assignment, whereas FArrayProperty copies its elements through Inner.
	void CopySingleValue(void* Dest, const void* Src) const override { Ops.Copy(Dest, Src); }
	bool Identical(const void* A, const void* B, uint32 PortFlags) const override;
	FName GetID() const override { return "MapProperty"; }
	FString GetCPPType() const override;
	// ((Key,Value),(Key,Value))
	void ExportTextItem(FString& Out, const void* Value) const override;
	bool ImportTextItem(const char*& Buffer, void* Value) const override;
	void AddReferencedObjects(FReferenceCollector& Collector, void* Value) const override;
	void GetTaggedTypeNames(FName& TypeName, FName& ValueTypeName) const override;
	// Depends on two inner kinds, either of which can be one that answers false.
	bool IsTaggedSerializable() const override;
	int64 GetTaggedMinBytes() const override;
	void WriteTaggedValue(FArchive& Ar, void* Value) const override;
	bool ReadTaggedValue(FArchive& Ar, void* Value, int64 Limit) const override;
	bool SameType(const FProperty* Other) const override;

private:
	// Built for one exact K and V, so it cannot be shared with a map of other types even when
	// their sizes agree.
	FScriptMapOps Ops;
};

// Gives access to one map through its property. It owns neither, so both must stay alive, and it
// can be made on the stack for a few calls.
class FScriptMapHelper
{
public:
	FScriptMapHelper(const FMapProperty* InProperty, const void* InMap)
	    : Property(InProperty), Map(const_cast<void*>(InMap))
	{
	}
	int32 Num() const { return Property->GetOps().Num(Map); }
	// Fn(const void* Key, void* Value) for each pair, in map order.
	template <typename Fn>
	void ForEachPair(Fn&& Visit) const
	{
		// A function pointer cannot carry captures, so the visitor's address travels as the
		// context and the lambda casts it back. This works because ForEach finishes before the
		// visitor goes out of scope.
		Property->GetOps().ForEach(
		    Map, &Visit, [](void* Ctx, const void* Key, void* Value) { (*static_cast<Fn*>(Ctx))(Key, Value); });
	}
	// Key must point to a live value of the map's key type; a value of another type would be
	// reinterpreted. Null means not found.
	void* FindValue(const void* Key) const { return Property->GetOps().Find(Map, Key); }
	// The map copies both arguments, so temporary key and value storage can be destroyed
	// afterwards. An existing key gets the new value and the count stays the same.
	void* AddPair(const void* Key, const void* Value) const { return Property->GetOps().Add(Map, Key, Value); }
	bool RemovePair(const void* Key) const { return Property->GetOps().Remove(Map, Key); }
	void EmptyValues() const { Property->GetOps().Empty(Map); }
	void ResetValues(int32 Count) const { Property->GetOps().Reset(Map, Count); }

private:
	const FMapProperty* Property;
	// Kept without const for the changing calls, as in FScriptArrayHelper.
	void* Map;
};

// TSet<T> operations, made from the C++ type.
struct FScriptSetOps
{
	using FVisit = void (*)(void* Context, const void* Element);
	int32 (*Num)(const void* Set) = nullptr;
	void (*Empty)(void* Set) = nullptr;
	// Empties it keeping its memory, with room for Count elements.
	void (*Reset)(void* Set, int32 Count) = nullptr;
	// Unlike the map version, both the set and its elements are const, because an element is its
	// own key and changing it would misplace it in the hash.
	void (*ForEach)(const void* Set, void* Context, FVisit Visit) = nullptr;
	bool (*Contains)(const void* Set, const void* Element) = nullptr;
	// Adding an element that is already present leaves the count unchanged and nothing is reported
	// back. Call Contains first if the difference matters.
	void (*Add)(void* Set, const void* Element) = nullptr;
	bool (*Remove)(void* Set, const void* Element) = nullptr;
	void (*Construct)(void* Set) = nullptr;
	void (*Destruct)(void* Set) = nullptr;
	void (*Copy)(void* Dest, const void* Src) = nullptr;
	// T must be hashable and comparable as TSet requires, or this instantiation does not compile.
	template <typename T>
	static FScriptSetOps Make()
	{
		using S = TSet<T>;
		FScriptSetOps Ops;
		Ops.Num = [](const void* P) { return static_cast<const S*>(P)->Num(); };
		Ops.Empty = [](void* P) { static_cast<S*>(P)->Empty(); };
		Ops.Reset = [](void* P, int32 Count) { static_cast<S*>(P)->Empty(Count); };
		Ops.ForEach = [](const void* P, void* Ctx, FVisit Visit)
		{
			// Elements are passed by address and not copied, so a visitor must not keep the
			// pointer once the set changes.
			for (const T& E : *static_cast<const S*>(P))
				Visit(Ctx, &E);
		};
		Ops.Contains = [](const void* P, const void* E)
		{ return static_cast<const S*>(P)->Contains(*static_cast<const T*>(E)); };
		Ops.Add = [](void* P, const void* E) { static_cast<S*>(P)->Add(*static_cast<const T*>(E)); };
		Ops.Remove = [](void* P, const void* E) { return static_cast<S*>(P)->Remove(*static_cast<const T*>(E)) > 0; };
		Ops.Construct = [](void* P) { new (P) S(); };
		Ops.Destruct = [](void* P) { static_cast<S*>(P)->~S(); };
		// The source is called Src here because S already names the set type.
		Ops.Copy = [](void* D, const void* Src) { *static_cast<S*>(D) = *static_cast<const S*>(Src); };
		return Ops;
	}
};

class FSetProperty : public FProperty
{
public:
	FSetProperty(const FPropertyParams& Params, FCppTypeId Type, int32 Size, int32 Align, FProperty* InElement,
	             const FScriptSetOps& InOps);
	~FSetProperty() override;
	// Describes one element and must agree with the type the table was made for, since text and
	// comparison use this property while storage uses the table.
	FProperty* ElementProp = nullptr;
	const FScriptSetOps& GetOps() const { return Ops; }
	void InitializeValue(void* Dest) const override { Ops.Construct(Dest); }
	void DestroyValue(void* Dest) const override { Ops.Destruct(Dest); }
	// The set's own assignment replaces the old contents of Dest, so Dest must already be
	// initialised.
	void CopySingleValue(void* Dest, const void* Src) const override { Ops.Copy(Dest, Src); }
	bool Identical(const void* A, const void* B, uint32 PortFlags) const override;
	FName GetID() const override { return "SetProperty"; }
	FString GetCPPType() const override;
	void ExportTextItem(FString& Out, const void* Value) const override;
	bool ImportTextItem(const char*& Buffer, void* Value) const override;
	void AddReferencedObjects(FReferenceCollector& Collector, void* Value) const override;
	void GetTaggedTypeNames(FName& TypeName, FName& ValueTypeName) const override;
	bool IsTaggedSerializable() const override;
	int64 GetTaggedMinBytes() const override;
	void WriteTaggedValue(FArchive& Ar, void* Value) const override;
	bool ReadTaggedValue(FArchive& Ar, void* Value, int64 Limit) const override;
	bool SameType(const FProperty* Other) const override;

private:
	// Copied in at construction and reachable only as const, so the operations stay fixed for the
	// property's life.
	FScriptSetOps Ops;
};

// The set counterpart of FScriptMapHelper, with the same borrowed pointers. It has no call that
// returns a writable element, so changing one means removing it and adding the new value.
class FScriptSetHelper
{
public:
	FScriptSetHelper(const FSetProperty* InProperty, const void* InSet)
	    : Property(InProperty), Set(const_cast<void*>(InSet))
	{
	}
	int32 Num() const { return Property->GetOps().Num(Set); }
	template <typename Fn>
	void ForEachElement(Fn&& Visit) const
	{
		// The same context technique as FScriptMapHelper::ForEachPair, with one argument for each
		// visit.
		Property->GetOps().ForEach(Set, &Visit, [](void* Ctx, const void* E) { (*static_cast<Fn*>(Ctx))(E); });
	}
	bool Contains(const void* Element) const { return Property->GetOps().Contains(Set, Element); }
	void AddElement(const void* Element) const { Property->GetOps().Add(Set, Element); }
	// False when no equal element was found; the set is then unchanged.
	bool RemoveElement(const void* Element) const { return Property->GetOps().Remove(Set, Element); }
	void EmptyElements() const { Property->GetOps().Empty(Set); }
	// Count is room to reserve and not a new size: after ResetElements(10), Num() is 0.
	void ResetElements(int32 Count) const { Property->GetOps().Reset(Set, Count); }

private:
	const FSetProperty* Property;
	void* Set;
};
