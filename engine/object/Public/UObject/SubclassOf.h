// TSubclassOf<T>: a class reference that only answers classes derived from T; anything else reads as null.
#pragma once

#include "UObject/Class.h"

template <typename T>
class TSubclassOf
{
public:
	using ElementType = T;
	TSubclassOf() = default;
	TSubclassOf(std::nullptr_t) {}
	TSubclassOf(UClass* InClass) : Class(InClass) {}
	TSubclassOf& operator=(UClass* InClass)
	{
		Class = InClass;
		return *this;
	}

	// The class when it derives from T, else null.
	UClass* Get() const { return Class && Class->IsChildOf(T::StaticClass()) ? Class : nullptr; }
	operator UClass*() const { return Get(); }
	UClass* operator->() const { return Get(); }
	UClass* operator*() const { return Get(); }
	T* GetDefaultObject() const
	{
		UClass* C = Get();
		return C ? static_cast<T*>(C->GetDefaultObject()) : nullptr;
	}
	friend bool operator==(const TSubclassOf& A, const TSubclassOf& B) { return A.Get() == B.Get(); }
	friend uint32 GetTypeHash(const TSubclassOf& S) { return GetTypeHash(static_cast<const void*>(S.Get())); }

private:
	UClass* Class = nullptr;
};
