/*
 * Stores names and object references as text in the wrapped archive, so they do not depend on
 * in-memory indices or pointers.
 */
#include "Serialization/ObjectAndNameAsStringProxyArchive.h"

#include "UObject/ObjectGlobals.h"

FArchive& FObjectAndNameAsStringProxyArchive::operator<<(FName& Name)
{
	SerializeNameAsText(InnerArchive, Name);
	return *this;
}

FArchive& FObjectAndNameAsStringProxyArchive::operator<<(UObject*& Object)
{
	if (IsLoading())
	{
		FString Path;
		InnerArchive << Path;
		Object = nullptr;
		// Null is saved as an empty path, so an empty path loads as null without a search.
		if (IsError() || Path.IsEmpty())
			return *this;
		Object = StaticFindObject(nullptr, nullptr, Path);
		// Only a failed search may load, and only if the flag allows it; otherwise the reference
		// stays null.
		if (!Object && bLoadIfFindFails)
			Object = StaticLoadObject(UObject::StaticClass(), nullptr, Path);
	}
	else
	{
		FString Path = Object ? Object->GetPathName() : FString();
		InnerArchive << Path;
	}
	return *this;
}
