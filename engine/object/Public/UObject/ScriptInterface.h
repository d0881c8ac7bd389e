// TScriptInterface<I>: an interface reference, holding the object and its native interface pointer (null for
// script-only implementers).
#pragma once

#include "UObject/Object.h"

// Pairs an object with a type-erased pointer to its interface part, so untyped code can handle the
// reference while the typed wrapper below restores the type. Assigning an object to the wrapper
// refreshes both pointers together; the setters here change one each, so their caller must keep
// the pair matched.
class FScriptInterface
{
public:
	FScriptInterface() = default;
	FScriptInterface(UObject* InObject, void* InInterface) : ObjectPointer(InObject), InterfacePointer(InInterface) {}
	UObject* GetObject() const { return ObjectPointer; }
	UObject*& GetObjectRef() { return ObjectPointer; }
	// Tests the object first, so nulling only the object, as through GetObjectRef, also hides a
	// leftover interface pointer.
	void* GetInterface() const { return ObjectPointer ? InterfacePointer : nullptr; }
	void SetObject(UObject* InObject) { ObjectPointer = InObject; }
	void SetInterface(void* InInterface) { InterfacePointer = InInterface; }
	// Tests the object alone: true does not promise a non-null GetInterface.
	explicit operator bool() const { return ObjectPointer != nullptr; }
	friend bool operator==(const FScriptInterface& A, const FScriptInterface& B)
	{
		return A.ObjectPointer == B.ObjectPointer;
	}

protected:
	UObject* ObjectPointer = nullptr;
	void* InterfacePointer = nullptr;
};

template <typename I>
class TScriptInterface : public FScriptInterface
{
public:
	TScriptInterface() = default;
	TScriptInterface(std::nullptr_t) {}
	template <typename U>
	requires std::is_base_of_v<UObject, U> TScriptInterface(U* Object) { *this = static_cast<UObject*>(Object); }
	TScriptInterface& operator=(UObject* Object)
	{
		ObjectPointer = Object;
		InterfacePointer = Object ? Cast<I>(Object) : nullptr;
		return *this;
	}
	// The cast back from void* is valid only if exactly an I* was stored, as operator= does;
	// SetInterface callers must do the same.
	I* GetInterface() const { return static_cast<I*>(FScriptInterface::GetInterface()); }
	I* operator->() const { return GetInterface(); }
	I& operator*() const { return *GetInterface(); }
};
