// Iterating live objects: of a class and its subclasses, or with a given outer. Class default objects, unreachable
// and garbage objects and objects under construction are left out. Iteration works on a snapshot, so objects
// made inside the loop are safe (and not visited).
#pragma once

#include "UObject/Class.h"

#include <functional>

void GetObjectsOfClass(const UClass* Class, TArray<UObject*>& Out, bool bIncludeDerivedClasses = true,
                       EObjectFlags ExcludeFlags = RF_ClassDefaultObject);
void ForEachObjectOfClass(const UClass* Class, const std::function<void(UObject*)>& Fn,
                          bool bIncludeDerivedClasses = true, EObjectFlags ExcludeFlags = RF_ClassDefaultObject);
void GetObjectsWithOuter(const UObject* Outer, TArray<UObject*>& Out, bool bIncludeNestedObjects = true);
void ForEachObjectWithOuter(const UObject* Outer, const std::function<void(UObject*)>& Fn,
                            bool bIncludeNestedObjects = true);

template <typename T>
class TObjectIterator
{
public:
	explicit TObjectIterator(EObjectFlags ExcludeFlags = RF_ClassDefaultObject, bool bIncludeDerivedClasses = true)
	{
		GetObjectsOfClass(T::StaticClass(), Objects, bIncludeDerivedClasses, ExcludeFlags);
	}
	explicit operator bool() const { return Index < Objects.Num(); }
	TObjectIterator& operator++()
	{
		++Index;
		return *this;
	}
	T* operator*() const { return static_cast<T*>(Objects[Index]); }
	T* operator->() const { return **this; }

private:
	TArray<UObject*> Objects;
	int32 Index = 0;
};
