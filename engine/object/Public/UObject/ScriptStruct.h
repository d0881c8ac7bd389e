// UScriptStruct: a reflected plain struct, with the C++ operations of its type (construct, destruct, copy,
// compare, optional text forms) and a super chain.
#pragma once

#include "UObject/Struct.h"

#include <algorithm>
#include <new>

class FArchive;

struct FStructOps
{
	int32 Size = 0;
	int32 Alignment = 1;
	bool bIsPlainOldData = false;
	void (*Construct)(void* Dest) = nullptr;
	void (*Destruct)(void* Dest) = nullptr;
	void (*Copy)(void* Dest, const void* Src) = nullptr;
	// Null when the type has no operator==.
	bool (*Identical)(const void* A, const void* B) = nullptr;
	// Own text forms (a guid's digits, a path's text); null to use member text "(X=1.0,Y=2.0)".
	void (*ExportText)(FString& Out, const void* Value) = nullptr;
	bool (*ImportText)(const char*& Buffer, void* Value) = nullptr;
	// Own archive form in tagged streams (a vector's doubles, a guid's words); null to store members as tags.
	// NativeMinBytes is the fewest bytes one value takes, to bound counts read from damaged data.
	void (*SerializeNative)(FArchive& Ar, void* Value) = nullptr;
	int32 NativeMinBytes = 1;
	// Set when the native form in an archive of double-precision math is the value's own bytes (this many), so a
	// read may copy them whole.
	int32 NativeDoubleBytes = 0;

	template <typename T>
	static FStructOps Make();
};

// A struct type declares its own tagged form by defining, next to it:
//   void SerializeNativeStruct(FArchive&, T&);  constexpr int32 NativeStructMinBytes(const T*);
template <typename T>
concept CHasNativeSerializer = requires(FArchive& Ar, T& V, const T* P)
{
	SerializeNativeStruct(Ar, V);
	{
		NativeStructMinBytes(P)
		} -> std::convertible_to<int32>;
};

// A native form that is the value's own bytes in archives of double-precision math is declared by defining:
//   constexpr int32 NativeStructDoubleBytes(const T*);
template <typename T>
concept CHasNativeDoubleForm = requires(const T* P)
{
	{
		NativeStructDoubleBytes(P)
		} -> std::convertible_to<int32>;
};

// A struct type declares its own text form by defining, next to it:
//   void ExportStructText(const T&, FString& Out);  bool ImportStructText(T&, const char*& Buffer);
template <typename T>
concept CHasStructText = requires(const T& C, T& V, FString& Out, const char*& B)
{
	ExportStructText(C, Out);
	{
		ImportStructText(V, B)
		} -> std::same_as<bool>;
};

template <typename T>
FStructOps FStructOps::Make()
{
	FStructOps Ops;
	Ops.Size = int32(sizeof(T));
	Ops.Alignment = int32(alignof(T));
	Ops.bIsPlainOldData = std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>;
	Ops.Construct = [](void* Dest) { new (Dest) T(); };
	Ops.Destruct = [](void* Dest) { static_cast<T*>(Dest)->~T(); };
	Ops.Copy = [](void* Dest, const void* Src) { *static_cast<T*>(Dest) = *static_cast<const T*>(Src); };
	if constexpr (requires(const T& A, const T& B) {
		              {
			              A == B
			              } -> std::convertible_to<bool>;
	              })
		Ops.Identical = [](const void* A, const void* B)
		{ return bool(*static_cast<const T*>(A) == *static_cast<const T*>(B)); };
	if constexpr (CHasStructText<T>)
	{
		Ops.ExportText = [](FString& Out, const void* Value) { ExportStructText(*static_cast<const T*>(Value), Out); };
		Ops.ImportText = [](const char*& Buffer, void* Value)
		{ return ImportStructText(*static_cast<T*>(Value), Buffer); };
	}
	if constexpr (CHasNativeSerializer<T>)
	{
		Ops.SerializeNative = [](FArchive& Ar, void* Value) { SerializeNativeStruct(Ar, *static_cast<T*>(Value)); };
		Ops.NativeMinBytes = std::max<int32>(NativeStructMinBytes(static_cast<const T*>(nullptr)), 1);
		if constexpr (CHasNativeDoubleForm<T>)
		{
			static_assert(NativeStructDoubleBytes(static_cast<const T*>(nullptr)) == int32(sizeof(T)));
			Ops.NativeDoubleBytes = NativeStructDoubleBytes(static_cast<const T*>(nullptr));
		}
	}
	return Ops;
}

class UScriptStruct : public UStruct
{
	DECLARE_CLASS(UScriptStruct, UStruct)

	const FStructOps& GetCppStructOps() const { return Ops; }
	void SetCppStructOps(const FStructOps& InOps);
	UScriptStruct* GetSuperScriptStruct() const { return static_cast<UScriptStruct*>(SuperStruct); }

	void InitializeStruct(void* Dest, int32 Count = 1) const;
	void DestroyStruct(void* Dest, int32 Count = 1) const;
	// Copies the reflected members only, so native members keep their values; a struct with no reflected members
	// is copied whole.
	void CopyScriptStruct(void* Dest, const void* Src, int32 Count = 1) const;
	// Member by member; a struct with no reflected members uses its operator== (unequal when it has none).
	bool CompareScriptStruct(const void* A, const void* B, uint32 PortFlags = 0) const;
	// One value: through the struct's native archive operator when it has one, else as tagged members (delta
	// against Defaults when given).
	void SerializeItem(FArchive& Ar, void* Value, const void* Defaults = nullptr) const;
	void ExportText(FString& Out, const void* Value) const;
	bool ImportText(const char*& Buffer, void* Value) const;

	void StaticLink() override;

private:
	FStructOps Ops;
};

// StaticStruct<FMyStruct>() for a struct declared with DECLARE_STRUCT.
template <typename T>
UScriptStruct* StaticStruct()
{
	return StaticStructOf(static_cast<const T*>(nullptr));
}

template <typename T>
concept CReflectedStruct = requires(const T* P)
{
	{
		StaticStructOf(P)
		} -> std::same_as<UScriptStruct*>;
};
