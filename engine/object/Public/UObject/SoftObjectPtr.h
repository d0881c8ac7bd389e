// TSoftObjectPtr / TSoftClassPtr: typed soft references. Get() answers only objects that are already loaded.
#pragma once

#include "UObject/Class.h"
#include "UObject/SoftObjectPath.h"

// Stores only the path and caches no object pointer, so the answers follow the object as it is
// loaded or goes away. Equality and hash also use the path alone, which keeps a reference usable
// as a key before its object exists.
struct FSoftObjectPtr
{
	FSoftObjectPtr() = default;
	FSoftObjectPtr(const FSoftObjectPath& InPath) : Path(InPath) {}
	FSoftObjectPtr(const UObject* Object) : Path(Object) {}

	const FSoftObjectPath& ToSoftObjectPath() const { return Path; }
	FString ToString() const { return Path.ToString(); }
	bool IsNull() const { return Path.IsNull(); }
	// Loaded and alive.
	bool IsValid() const { return Get() != nullptr; }
	// Names something that is not loaded.
	bool IsPending() const { return !IsNull() && !IsValid(); }
	UObject* Get() const { return Path.ResolveObject(); }
	UObject* LoadSynchronous() const { return Path.TryLoad(); }
	void Reset() { Path.Reset(); }

	friend bool operator==(const FSoftObjectPtr& A, const FSoftObjectPtr& B) { return A.Path == B.Path; }
	friend uint32 GetTypeHash(const FSoftObjectPtr& P) { return GetTypeHash(P.Path); }

protected:
	FSoftObjectPath Path;
};

// The typed Get() hides the base one without overriding it, and IsValid() and IsPending() still
// ask the untyped one. For a loaded object of another class, Get() is null while IsValid() is true
// and IsPending() is false.
template <typename T>
struct TSoftObjectPtr : FSoftObjectPtr
{
	using ElementType = T;
	using FSoftObjectPtr::FSoftObjectPtr;
	TSoftObjectPtr() = default;
	TSoftObjectPtr(const T* Object) : FSoftObjectPtr(static_cast<const UObject*>(Object)) {}
	T* Get() const { return Cast<T>(FSoftObjectPtr::Get()); }
	T* LoadSynchronous() const { return Cast<T>(FSoftObjectPtr::LoadSynchronous()); }
	// Gives null while the object is not loaded, so test Get() before using the arrow.
	T* operator->() const { return Get(); }
};

template <typename T>
struct TSoftClassPtr : FSoftObjectPtr
{
	using ElementType = T;
	using FSoftObjectPtr::FSoftObjectPtr;
	TSoftClassPtr() = default;
	TSoftClassPtr(const UClass* Class) : FSoftObjectPtr(static_cast<const UObject*>(Class)) {}
	// The loaded class when it derives from T.
	UClass* Get() const
	{
		// The path may name an object that is no class at all; the cast turns that into null
		// before IsChildOf is asked.
		UClass* Class = Cast<UClass>(FSoftObjectPtr::Get());
		return Class && Class->IsChildOf(T::StaticClass()) ? Class : nullptr;
	}
	UClass* LoadSynchronous() const
	{
		UClass* Class = Cast<UClass>(FSoftObjectPtr::LoadSynchronous());
		return Class && Class->IsChildOf(T::StaticClass()) ? Class : nullptr;
	}
};
