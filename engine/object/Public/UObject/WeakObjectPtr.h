// TWeakObjectPtr: a reference that does not keep its object alive. It stores the object-table index and serial
// number, so it turns null when the object is destroyed, and stays a stable map key afterwards.
#pragma once

#include "UObject/Object.h"

struct FWeakObjectPtr
{
	FWeakObjectPtr() = default;
	FWeakObjectPtr(std::nullptr_t) {}
	FWeakObjectPtr(const UObject* Object) { operator=(Object); }
	FWeakObjectPtr& operator=(const UObject* Object);

	// The object, or null when it is gone, unreachable or garbage. Safe from any thread.
	UObject* Get() const;
	// Also answers objects that are garbage but not yet collected.
	UObject* GetEvenIfUnreachable() const;
	bool IsValid() const { return Get() != nullptr; }
	// Set once, but the object is gone.
	bool IsStale() const { return ObjectSerialNumber != 0 && Get() == nullptr; }
	bool IsExplicitlyNull() const { return ObjectSerialNumber == 0; }
	void Reset()
	{
		ObjectIndex = INDEX_NONE;
		ObjectSerialNumber = 0;
	}

	// Same object, or both null or stale.
	friend bool operator==(const FWeakObjectPtr& A, const FWeakObjectPtr& B)
	{
		return (A.ObjectIndex == B.ObjectIndex && A.ObjectSerialNumber == B.ObjectSerialNumber) ||
		       (!A.IsValid() && !B.IsValid());
	}
	friend uint32 GetTypeHash(const FWeakObjectPtr& P)
	{
		return HashCombine(uint32(P.ObjectIndex), uint32(P.ObjectSerialNumber));
	}
	int32 GetObjectIndex() const { return ObjectIndex; }
	int32 GetSerialNumber() const { return ObjectSerialNumber; }

private:
	int32 ObjectIndex = INDEX_NONE;
	int32 ObjectSerialNumber = 0;
};

template <typename T = UObject>
struct TWeakObjectPtr : FWeakObjectPtr
{
	using ElementType = T;
	TWeakObjectPtr() = default;
	TWeakObjectPtr(std::nullptr_t) {}
	template <typename U>
	requires std::is_convertible_v<U*, T*> TWeakObjectPtr(U* Object)
	    : FWeakObjectPtr(static_cast<const UObject*>(static_cast<const T*>(Object)))
	{
	}
	template <typename U>
	requires std::is_convertible_v<U*, T*> TWeakObjectPtr(const TWeakObjectPtr<U>& Other) : FWeakObjectPtr(Other) {}
	TWeakObjectPtr& operator=(T* Object)
	{
		FWeakObjectPtr::operator=(static_cast<const UObject*>(Object));
		return *this;
	}
	T* Get() const { return static_cast<T*>(FWeakObjectPtr::Get()); }
	T* operator->() const { return Get(); }
	T& operator*() const { return *Get(); }
	explicit operator bool() const { return IsValid(); }
	friend bool operator==(const TWeakObjectPtr& A, const T* B) { return A.Get() == B; }
};

template <typename T>
struct std::hash<TWeakObjectPtr<T>>
{
	size_t operator()(const TWeakObjectPtr<T>& P) const { return GetTypeHash(P); }
};
